#pragma once
// What the station plays now, as the desktop shows it: the title the engine hands out for
// the audio being heard, cleaned for display, and its "Artist - Title" parts.
//
// Stations type titles by hand or let old source clients do it: stray spaces, tabs, line
// breaks and other control characters are common, "Artist - Title" is the usual form but
// no rule. Pure functions; UI thread or any.

#include <QString>
#include <QStringList>

// Characters the tray tip gives the title line (whole characters, the ellipsis included).
constexpr int kTipTitleChars = 63;

struct TTrackParts {
    QString artist; // empty when the title has no "Artist - Title" form
    QString title;  // the title alone, or the whole title
};

// The title inside the engine's "StreamTitle='...';" text (UTF-8), cleaned: control
// characters dropped, blanks trimmed at both ends. Empty for null or any other text.
QString TitleFromMeta(const char* meta);

// Control characters dropped, blanks trimmed at both ends.
QString CleanTitle(const QString& title);

// At most maxChars characters: a longer title is cut after whole characters (a character
// outside the Basic Multilingual Plane counts once and is never split) and ends in "…".
QString ElideTitle(const QString& title, int maxChars = kTipTitleChars);

// "Artist - Title" split at its first " - " when both sides have text; otherwise the whole
// title with no artist.
TTrackParts SplitTitle(const QString& title);
