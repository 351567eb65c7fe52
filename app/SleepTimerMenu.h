#pragma once
// The sleep timer in the menu: the submenu's items (Off, 15 to 90 minutes, each item's
// data its minutes) start and stop it, the one chosen checked, and the submenu's title
// tells the minutes left or the fade.
//
// UI thread only.

#include <QObject>

#include <functional>

class QMenu;
class TSleepTimer;

class TSleepTimerMenu : public QObject {
    Q_OBJECT
public:
    // changed: after the menu followed the timer (the tray tip tells it too).
    TSleepTimerMenu(QMenu& submenu, TSleepTimer& timer, std::function<void()> changed);

    void SleepTimer1Click(int minutes);

private:
    void showSleepTimer();

    QMenu& FMenu;
    TSleepTimer& FTimer;
    const std::function<void()> FChanged;
};
