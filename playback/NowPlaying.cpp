#include "playback/NowPlaying.h"

#include <QStringView>

#include <cstring>

QString TitleFromMeta(const char* meta) {
    static constexpr char kPrefix[] = "StreamTitle='";
    static constexpr char kSuffix[] = "';";
    if (!meta)
        return {};
    const std::size_t length = std::strlen(meta);
    const std::size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (length < prefix + suffix || std::strncmp(meta, kPrefix, prefix) != 0 ||
        std::strcmp(meta + length - suffix, kSuffix) != 0)
        return {};
    // The engine puts exactly one field there: everything between the two marks is the
    // title, "';" inside it included.
    return CleanTitle(
        QString::fromUtf8(meta + prefix, static_cast<qsizetype>(length - prefix - suffix)));
}

QString CleanTitle(const QString& title) {
    QString clean;
    clean.reserve(title.size());
    // A tab is a space, as in a recording's file name; other controls go.
    for (const QChar c : title)
        if (c == QLatin1Char('\t'))
            clean.append(QLatin1Char(' '));
        else if (c.category() != QChar::Other_Control)
            clean.append(c);
    return clean.trimmed();
}

QString ElideTitle(const QString& title, int maxChars) {
    // Characters, not UTF-16 units: a surrogate pair is one character.
    qsizetype chars = 0;
    qsizetype cut = -1; // where the text is cut, leaving room for the ellipsis
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i].isLowSurrogate() && i > 0 && title[i - 1].isHighSurrogate())
            continue;
        if (chars == maxChars - 1)
            cut = i;
        if (++chars > maxChars)
            return title.left(cut).trimmed() + QChar(0x2026);
    }
    return title;
}

TTrackParts SplitTitle(const QString& title) {
    const qsizetype at = title.indexOf(QLatin1String(" - "));
    if (at > 0) {
        const QString artist = title.left(at).trimmed();
        const QString rest = title.mid(at + 3).trimmed();
        if (!artist.isEmpty() && !rest.isEmpty())
            return {artist, rest};
    }
    return {QString(), title};
}
