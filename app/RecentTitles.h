#pragma once
// The titles heard lately: the last ten, newest first, each with the moment it was first
// heard. An empty title, or the one heard just before, is not added again. Kept in the
// settings file's section "Recent" as one value, each entry "YYYY-MM-DDTHH:MM title",
// the entries joined by '|' and escaped (a station's title is outside input: it can never
// make a key or a section there).
//
// UI thread only.

#include "platform/IniFile.h"

#include <QDateTime>
#include <QString>
#include <QVector>

struct TRecentTitle {
    QDateTime heardAt; // local time, to the minute
    QString title;     // "Artist - Title" as the station sent it, cleaned
};

class TRecentTitles {
public:
    static constexpr int kMax = 10;

    // Adds a title heard at `when`; false when it was empty or repeats the newest.
    bool add(const QString& title, const QDateTime& when);
    void clear() { FTitles.clear(); }
    const QVector<TRecentTitle>& titles() const { return FTitles; }

    // Reads the list from the settings file (an entry it cannot read is skipped) or
    // writes it there; false when the file could not be written.
    void load(const platform::TIniFile& settings);
    bool save(platform::TIniFile& settings) const;

    // The menu item for an entry: "HH:MM  Artist - Title", the title shortened with an
    // ellipsis after kMenuChars characters, '&' doubled and tabs made spaces, so that Qt
    // shows the text as it is (no accelerator, no shortcut column).
    static constexpr int kMenuChars = 60;
    static QString menuText(const TRecentTitle& entry);

private:
    QVector<TRecentTitle> FTitles; // newest first
};
