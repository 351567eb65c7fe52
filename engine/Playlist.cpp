#include "engine/Playlist.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace kestrova::engine {

namespace {

// std::tolower is undefined for negative values other than EOF, so a char of 0x80 or above must go
// through unsigned char first.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The text without a UTF-8 byte order mark and leading blank lines.
std::string_view textStart(std::string_view s) {
    // substr clamps to the length, so a text shorter than three bytes simply fails the comparison.
    if (s.substr(0, 3) == "\xEF\xBB\xBF") {
        s.remove_prefix(3);
    }
    return trim(s);
}

// Calls `fn` with each line, trimmed.
template <typename TFn> void forEachLine(std::string_view text, TFn fn) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a further newline `end` is npos and substr yields the whole rest. Trimming also
        // removes the CR of a CRLF ending.
        fn(trim(text.substr(0, end)));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

bool isNetworkUrl(std::string_view s) {
    return startsWithNoCase(s, "http://") || startsWithNoCase(s, "https://");
}

// Lines of addresses and # comments, nothing binary (audio is full of control bytes).
// Without a playlist Content-Type only absolute http(s) addresses count, so that no stray
// text is taken for a list.
bool isAddressList(std::string_view text, bool relativeAllowed) {
    // Bytes from 0x80 up pass, so comments and names in UTF-8 or Latin-1 do not disqualify a list.
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 && c != '\t' && c != '\r' && c != '\n';
        })) {
        return false;
    }
    bool any = false;
    bool all = true;
    forEachLine(text, [&](std::string_view line) {
        if (line.empty() || line.front() == '#') {
            return;
        }
        any = true;
        all = all && (relativeAllowed || isNetworkUrl(line));
    });
    // `all` stays true for a text of nothing but comments and blank lines; `any` keeps that, and
    // an empty answer, from passing as a list.
    return any && all;
}

// The value of attribute `name` in an HLS attribute list (NAME=value,NAME="a,b").
std::string_view hlsAttribute(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const std::size_t eq = list.find('=');
        if (eq == std::string_view::npos) {
            break;
        }
        const std::string_view key = trim(list.substr(0, eq));
        list.remove_prefix(eq + 1);
        std::string_view value;
        if (!list.empty() && list.front() == '"') {
            // A quoted value may itself hold commas, as in CODECS="avc1.4d401e,mp4a.40.2", so it
            // ends at the closing quote and only then is the next comma looked for. Without a
            // closing quote the rest of the list is the value.
            const std::size_t close = list.find('"', 1);
            value = list.substr(1, close == std::string_view::npos ? list.size() - 1 : close - 1);
            list.remove_prefix(close == std::string_view::npos ? list.size() : close + 1);
            const std::size_t comma = list.find(',');
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        } else {
            const std::size_t comma = list.find(',');
            value = list.substr(0, comma);
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        }
        // Equal lengths turn the prefix test into a comparison of the whole name, ignoring case.
        if (key.size() == name.size() && startsWithNoCase(key, name)) {
            return value;
        }
    }
    // A missing attribute and an empty one look the same to the callers.
    return {};
}

bool hasVideo(std::string_view attributes) {
    if (!hlsAttribute(attributes, "RESOLUTION").empty()) {
        return true;
    }
    const std::string codecs = lowered(hlsAttribute(attributes, "CODECS"));
    for (std::string_view video :
         {"avc1", "avc3", "hvc1", "hev1", "vp09", "vp8", "av01", "mp4v", "dvh1", "dvhe"}) {
        if (codecs.find(video) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct TVariant {
    std::string address;
    unsigned long long bandwidth = 0;
    bool video = false;
};

// A variant spans two lines: the tag fills `next` and sets `pending`, and the next line that is
// neither blank nor a comment supplies the address. Address lines without a tag before them are
// ignored.
std::vector<std::string> masterEntries(std::string_view body, std::string_view base) {
    std::vector<TVariant> variants;
    bool pending = false;
    TVariant next;
    forEachLine(body, [&](std::string_view line) {
        constexpr std::string_view kTag = "#EXT-X-STREAM-INF:";
        if (startsWithNoCase(line, kTag)) {
            const std::string_view attributes = line.substr(kTag.size());
            next = TVariant{};
            // strtoull needs a terminated string, hence the copy. A missing BANDWIDTH reads as 0,
            // which puts the variant last among the audio-only ones but first among those with
            // video.
            next.bandwidth = std::strtoull(
                std::string(hlsAttribute(attributes, "BANDWIDTH")).c_str(), nullptr, 10);
            next.video = hasVideo(attributes);
            pending = true;
        } else if (pending && !line.empty() && line.front() != '#') {
            next.address = resolveReference(base, line);
            if (!next.address.empty()) {
                variants.push_back(std::move(next));
            }
            // Cleared even if the address was refused, so that a later line cannot take over
            // attributes that were not meant for it.
            pending = false;
        }
    });
    // A radio needs no pictures: audio-only variants first, the best sound first; the
    // variants with video after them, the least wasteful first.
    std::stable_sort(variants.begin(), variants.end(), [](const TVariant& a, const TVariant& b) {
        // Audio at 64000 and 128000 with video at 2000000 and 800000 comes out as audio 128000,
        // audio 64000, video 800000, video 2000000. Equal variants keep the order of the listing.
        if (a.video != b.video) {
            return !a.video;
        }
        return a.video ? a.bandwidth < b.bandwidth : a.bandwidth > b.bandwidth;
    });
    std::vector<std::string> out;
    for (auto& v : variants) {
        out.push_back(std::move(v.address));
    }
    return out;
}

// The order comes from the number in FileN, not from the position of the line, so the entries are
// collected with their numbers and sorted afterwards.
std::vector<std::string> plsEntries(std::string_view body, std::string_view base) {
    std::vector<std::pair<unsigned long, std::string>> numbered;
    forEachLine(body, [&](std::string_view line) {
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || !startsWithNoCase(line, "file")) {
            return;
        }
        // The line starts with the four letters "file", so the first '=' is at index 4 or later
        // and eq - 4 cannot wrap around.
        const std::string_view digits = trim(line.substr(4, eq - 4));
        // Only digits may stand between "File" and '=', so a key such as "Filename" is not taken
        // for an entry.
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            })) {
            return;
        }
        // Split at the first '=' only: further ones, as in a query, stay part of the address.
        std::string address = resolveReference(base, line.substr(eq + 1));
        if (!address.empty()) {
            numbered.emplace_back(std::strtoul(std::string(digits).c_str(), nullptr, 10),
                                  std::move(address));
        }
    });
    // Compared as numbers, File10 follows File2; entries with the same number keep their order in
    // the list.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& entry : numbered) {
        out.push_back(std::move(entry.second));
    }
    return out;
}

std::vector<std::string> m3uEntries(std::string_view body, std::string_view base) {
    std::vector<std::string> out;
    forEachLine(body, [&](std::string_view line) {
        if (!line.empty() && line.front() != '#') {
            std::string address = resolveReference(base, line);
            if (!address.empty()) {
                out.push_back(std::move(address));
            }
        }
    });
    return out;
}

// RFC 3986's removal of "." and ".." segments from a path that starts with '/'.
std::string withoutDotSegments(std::string_view path) {
    std::vector<std::string_view> kept;
    bool endsInDirectory = false;
    // The first character is dropped unchecked, so callers must pass a path that begins with '/';
    // an empty one would be undefined behaviour.
    path.remove_prefix(1);
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (segment == "." || segment == "..") {
            // A ".." with nothing left to remove is dropped, so a path cannot climb above the root
            // of its host.
            if (segment == ".." && !kept.empty()) {
                kept.pop_back();
            }
            // A dot segment at the very end names a directory, which needs its slash back:
            // "/a/b/.." becomes "/a/", not "/a".
            endsInDirectory = last;
        } else {
            // Empty segments are kept too: the one after a final slash is what makes "/a/" come
            // out as "/a/".
            kept.push_back(segment);
        }
        if (last) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    std::string out;
    for (std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    if (endsInDirectory || out.empty()) {
        out += '/';
    }
    return out;
}

// "path?query" with the dot segments of the path removed.
std::string normalisedTail(std::string_view tail) {
    // The query is split off first because dots and slashes in it are data: "/a/../b?x=/../y"
    // becomes "/b?x=/../y".
    const std::size_t query = tail.find('?');
    return withoutDotSegments(tail.substr(0, query)) +
           std::string(query == std::string_view::npos ? std::string_view{} : tail.substr(query));
}

} // namespace

// The tests run from the strongest evidence to the weakest: the text's own header line, then the
// Content-Type, then the look of the lines. What none of them claims is left to the demuxer as
// media.
TAnswerKind classifyAnswer(std::string_view head, std::string_view contentType,
                           bool formatRecognised) {
    const std::string_view text = textStart(head);
    if (startsWithNoCase(text, "#EXTM3U")) {
        // Must come before the "#EXT-X-" test, which a master playlist would pass as well.
        if (text.find("#EXT-X-STREAM-INF") != std::string_view::npos) {
            return TAnswerKind::akHlsMaster;
        }
        if (text.find("#EXT-X-") != std::string_view::npos) {
            return TAnswerKind::akHlsMedia;
        }
        return TAnswerKind::akM3u;
    }
    if (startsWithNoCase(text, "[playlist]")) {
        return TAnswerKind::akPls;
    }
    const std::string mime = lowered(trim(contentType.substr(0, contentType.find(';'))));
    // The type alone, without a [playlist] header, counts only if the prober did not recognise
    // audio.
    if (mime == "audio/x-scpls" && !formatRecognised) {
        return TAnswerKind::akPls;
    }
    const bool listType = mime == "audio/x-mpegurl" || mime == "audio/mpegurl" ||
                          mime == "application/x-mpegurl" ||
                          mime == "application/vnd.apple.mpegurl";
    // Lines of text never pass for audio: the prober's guess (it trusts an address that
    // ends in .mp3) does not count here.
    if (isAddressList(text, listType)) {
        return TAnswerKind::akM3u;
    }
    return TAnswerKind::akMedia;
}

std::vector<std::string> playlistEntries(std::string_view body, TAnswerKind kind,
                                         std::string_view base) {
    std::vector<std::string> entries;
    switch (kind) {
    case TAnswerKind::akPls:
        entries = plsEntries(body, base);
        break;
    case TAnswerKind::akM3u:
        entries = m3uEntries(body, base);
        break;
    case TAnswerKind::akHlsMaster:
        entries = masterEntries(body, base);
        break;
    case TAnswerKind::akMedia:
    case TAnswerKind::akHlsMedia:
        break;
    }
    // The same address twice would only be tried twice.
    std::vector<std::string> out;
    for (auto& entry : entries) {
        // Counts the addresses kept, so repeats do not use up the limit.
        if (out.size() == kMaxPlaylistEntries) {
            break;
        }
        // The entries are already resolved, so two spellings such as "/a/../b" and "/b" on one
        // host compare equal here. The limit keeps this linear search short.
        if (std::find(out.begin(), out.end(), entry) == out.end()) {
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::string resolveReference(std::string_view base, std::string_view reference) {
    reference = trim(reference.substr(0, reference.find('#'))); // never sent to a server
    // A control character would end up in the request line (a CR or LF could add headers
    // of the list's choosing); blanks are sent encoded.
    if (reference.empty() || std::any_of(reference.begin(), reference.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        return {};
    }
    if (reference.find(' ') != std::string_view::npos) {
        std::string escaped;
        for (char c : reference) {
            escaped += c == ' ' ? std::string("%20") : std::string(1, c);
        }
        return resolveReference(base, escaped);
    }
    // An absolute address names its scheme: letters, digits, + - . up to a colon.
    const std::size_t colon = reference.find(':');
    const std::size_t firstOther = reference.find_first_of("/?");
    if (colon != std::string_view::npos && colon > 0 && colon < firstOther &&
        std::isalpha(static_cast<unsigned char>(reference.front())) &&
        std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                               c == '-' || c == '.';
                    })) {
        const std::string scheme = lowered(reference.substr(0, colon));
        std::string_view rest = reference.substr(colon + 1);
        if ((scheme != "http" && scheme != "https") || rest.substr(0, 2) != "//") {
            return {};
        }
        rest.remove_prefix(2);
        const std::size_t tailAt = rest.find_first_of("/?");
        const std::string_view authority = rest.substr(0, tailAt);
        if (authority.empty()) {
            return {};
        }
        const std::string_view tail =
            tailAt == std::string_view::npos ? std::string_view("/") : rest.substr(tailAt);
        return scheme + "://" + std::string(authority) +
               normalisedTail(tail.front() == '?' ? "/" + std::string(tail) : std::string(tail));
    }
    // Relative: against the base, which must be an http(s) address itself.
    base = base.substr(0, base.find('#'));
    const std::string absoluteBase = resolveReference("", base);
    if (absoluteBase.empty()) {
        return {};
    }
    const std::size_t schemeEnd = absoluteBase.find("://") + 3;
    const std::size_t pathAt = absoluteBase.find('/', schemeEnd);
    const std::string origin = absoluteBase.substr(0, pathAt);
    const std::string basePath =
        absoluteBase.substr(pathAt, absoluteBase.find('?', pathAt) - pathAt);
    std::string tail;
    if (reference.substr(0, 2) == "//") {
        return resolveReference("", absoluteBase.substr(0, schemeEnd - 2) + std::string(reference));
    }
    if (reference.front() == '/') {
        tail = reference;
    } else if (reference.front() == '?') {
        tail = basePath + std::string(reference);
    } else {
        tail = basePath.substr(0, basePath.rfind('/') + 1) + std::string(reference);
    }
    return origin + normalisedTail(tail);
}

} // namespace kestrova::engine
