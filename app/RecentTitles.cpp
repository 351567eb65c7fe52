/*
 * Keeps a short newest-first list of titles and converts it to and from one settings value.
 * Changing the list writes nothing: the caller saves after an add that returned true. Loading
 * replaces the whole list and relies on the order, time format and separator that saving uses.
 */
#include "app/RecentTitles.h"

#include <QStringList>

namespace {

constexpr const char* kSection = "Recent";
constexpr const char* kKey = "Titles";
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm");

} // namespace

// Only the newest entry is compared, so A, B, A gives three entries.
bool TRecentTitles::add(const QString& title, const QDateTime& when) {
    if (title.trimmed().isEmpty() || (!FTitles.isEmpty() && FTitles.front().title == title))
        return false;
    QDateTime minute = when;
    // Seconds go, as the stored format has none: 21:07:45 becomes 21:07, the same before and after
    // a reload.
    minute.setTime(QTime(when.time().hour(), when.time().minute()));
    FTitles.prepend({minute, title});
    if (FTitles.size() > kMax)
        FTitles.resize(kMax);
    return true;
}

void TRecentTitles::load(const platform::TIniFile& settings) {
    FTitles.clear();
    // Entries are split at '|' before they are unescaped: a '|' of a title is "%7C".
    const QString stored =
        QString::fromStdString(settings.readString(kSection, kKey, std::string()));
    for (const QString& part : stored.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QString entry = QString::fromStdString(platform::iniUnescape(part.toStdString()));
        const int space = entry.indexOf(QLatin1Char(' '));
        // The first space ends the time; later ones belong to the title. -1 means no space, 0 no
        // time.
        if (space <= 0)
            continue;
        const QDateTime when = QDateTime::fromString(entry.left(space), kTimeFormat);
        const QString title = entry.mid(space + 1);
        if (!when.isValid() || title.trimmed().isEmpty())
            continue;
        FTitles.append({when, title});
        // The newest come first, so stopping here drops the oldest.
        if (FTitles.size() == kMax)
            break;
    }
}

bool TRecentTitles::save(platform::TIniFile& settings) const {
    QStringList parts;
    for (const TRecentTitle& entry : FTitles) {
        const QString text = entry.heardAt.toString(kTimeFormat) + QLatin1Char(' ') + entry.title;
        // The separator inside a title is escaped as well, as %7C.
        parts << QString::fromStdString(platform::iniEscape(text.toStdString()))
                     .replace(QLatin1Char('|'), QStringLiteral("%7C"));
    }
    return settings.writeString(kSection, kKey, parts.join(QLatin1Char('|')).toStdString());
}

QString TRecentTitles::menuText(const TRecentTitle& entry) {
    QString title = entry.title;
    title.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // 61 characters become 59 plus the ellipsis, 60 in all.
    if (title.size() > kMenuChars)
        title = title.left(kMenuChars - 1) + QChar(0x2026);
    // Doubled after the cut, which could otherwise split a pair.
    title.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return entry.heardAt.toString(QStringLiteral("HH:mm")) + QStringLiteral("  ") + title;
}
