#pragma once
// "Recently played" in the menu: filled from the titles heard lately each time it opens,
// newest first; choosing an entry copies its title to the clipboard and the X selection;
// "Clear" empties the list, in the settings file too.
//
// UI thread only.

#include <QObject>

class QMenu;
class TRecentTitles;
namespace platform {
class TIniFile;
} // namespace platform

class TRecentlyPlayedMenu : public QObject {
    Q_OBJECT
public:
    // The list and the settings file outlive this.
    TRecentlyPlayedMenu(QMenu& submenu, TRecentTitles& titles, platform::TIniFile& settings);

    void RecentlyPlayed1Popup();
    void ClearRecent1Click();

private:
    QMenu& FMenu;
    TRecentTitles& FTitles;
    platform::TIniFile& FSettings;
};
