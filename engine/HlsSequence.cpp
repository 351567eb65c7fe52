#include "engine/HlsSequence.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestrova::engine {

namespace {

// Where the scheme's "://" of an absolute address ends, or npos.
std::size_t authorityStart(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        })) {
        return std::string_view::npos;
    }
    return colon + 3;
}

// The path `path` (from its first '/') without its "." and ".." steps.
std::string withoutDotSteps(std::string_view path) {
    std::vector<std::string_view> steps;
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view step = path.substr(at, end - at);
        const bool last = end == path.size();
        if (step == "..") {
            if (!steps.empty()) {
                steps.pop_back();
            }
            if (last) {
                steps.emplace_back();
            }
        } else if (step == ".") {
            if (last) {
                steps.emplace_back();
            }
        } else {
            steps.push_back(step);
        }
        at = end + 1;
    }
    std::string out;
    for (std::string_view step : steps) {
        out.append("/").append(step);
    }
    return out.empty() ? "/" : out;
}

// The value of URI="..." in a tag's attribute list, or "".
std::string_view uriAttribute(std::string_view attributes) {
    constexpr std::string_view kKey = "URI=\"";
    const std::size_t at = attributes.find(kKey);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::size_t from = at + kKey.size();
    const std::size_t to = attributes.find('"', from);
    return to == std::string_view::npos ? std::string_view{} : attributes.substr(from, to - from);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string resolveHlsUri(std::string_view base, std::string_view uri) {
    if (authorityStart(uri) != std::string_view::npos) {
        return std::string(uri);
    }
    const std::size_t authority = authorityStart(base);
    if (authority == std::string_view::npos) {
        return {};
    }
    if (startsWith(uri, "//")) {
        return std::string(base.substr(0, authority - 2)).append(uri);
    }
    const std::size_t pathAt = std::min(base.find_first_of("/?#", authority), base.size());
    const std::string_view origin = base.substr(0, pathAt);
    std::string_view basePath = base.substr(pathAt);
    basePath = basePath.substr(0, basePath.find_first_of("?#"));
    // The query of `uri` is not a path: its dots and slashes stay as they are.
    const std::size_t queryAt = std::min(uri.find_first_of("?#"), uri.size());
    std::string path;
    if (startsWith(uri, "/")) {
        path = uri.substr(0, queryAt);
    } else {
        const std::size_t dir = basePath.rfind('/');
        path = dir == std::string_view::npos ? "/" : std::string(basePath.substr(0, dir + 1));
        path.append(uri.substr(0, queryAt));
    }
    return std::string(origin).append(withoutDotSteps(path)).append(uri.substr(queryAt));
}

std::optional<THlsPlaylist> parseHlsPlaylist(std::string_view text, std::string_view base) {
    if (startsWith(text, "\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    if (!startsWith(text, "#EXTM3U")) {
        return std::nullopt;
    }
    THlsPlaylist p;
    bool segmentDue = false; // an #EXTINF names the next address a segment
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.remove_suffix(1);
        }
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
            line.remove_prefix(1);
        }
        if (line.empty()) {
            continue;
        }
        if (line.front() != '#') {
            if (segmentDue) {
                p.segments.push_back(resolveHlsUri(base, line));
                segmentDue = false;
            }
        } else if (startsWith(line, "#EXTINF:")) {
            segmentDue = true;
        } else if (startsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
            p.firstSequence =
                std::strtoll(std::string(line.substr(line.find(':') + 1)).c_str(), nullptr, 10);
        } else if (startsWith(line, "#EXT-X-ENDLIST")) {
            p.ended = true;
        } else if (startsWith(line, "#EXT-X-KEY:") || startsWith(line, "#EXT-X-MAP:")) {
            if (const std::string_view uri = uriAttribute(line); !uri.empty()) {
                p.others.push_back(resolveHlsUri(base, uri));
            }
        }
    }
    return p;
}

std::int64_t hlsFirstSegment(const THlsPlaylist& p, int index) {
    const auto n = static_cast<std::int64_t>(p.segments.size());
    if (p.ended) {
        return p.firstSequence;
    }
    if (index < 0) {
        return p.firstSequence + std::max<std::int64_t>(n + index, 0);
    }
    return p.firstSequence + std::max<std::int64_t>(std::min<std::int64_t>(index, n - 1), 0);
}

std::optional<THlsResume> hlsResume(const THlsPlaylist& p, std::int64_t lastHeard) {
    const auto n = static_cast<std::int64_t>(p.segments.size());
    const std::int64_t next = lastHeard + 1;
    if (p.ended || n == 0 || next < p.firstSequence || next > p.firstSequence + n) {
        return std::nullopt;
    }
    if (next == p.firstSequence + n) {
        return THlsResume{static_cast<int>(n - 1), lastHeard};
    }
    return THlsResume{static_cast<int>(next - p.firstSequence), std::nullopt};
}

void THlsTrack::endReader() {
    FUrl.clear();
    FCurrent.reset();
    FDropUpTo.reset();
}

std::optional<int> THlsTrack::begin(const std::string& url, std::string_view base,
                                    std::string_view text, bool complete) {
    endReader();
    std::optional<THlsPlaylist> p = complete ? parseHlsPlaylist(text, base) : std::nullopt;
    if (!p) {
        return std::nullopt;
    }
    FPlaylist = std::move(*p);
    FUrl = url;
    std::optional<int> index;
    if (FLastHeard && FHeardUrl == url) {
        if (const std::optional<THlsResume> resume = hlsResume(FPlaylist, *FLastHeard)) {
            index = resume->startIndex;
            FDropUpTo = resume->dropUpTo;
        }
    }
    // FFmpeg's own start: three segments from the end.
    FNext = hlsFirstSegment(FPlaylist, index.value_or(-3));
    return index;
}

void THlsTrack::playlistLoaded(std::string_view base, std::string_view text, bool complete) {
    if (FUrl.empty() || !complete) {
        return;
    }
    if (std::optional<THlsPlaylist> p = parseHlsPlaylist(text, base)) {
        FPlaylist = std::move(*p);
    }
}

bool THlsTrack::isSegment(std::string_view url) const {
    return !FUrl.empty() && url != FUrl &&
           std::find(FPlaylist.others.begin(), FPlaylist.others.end(), url) ==
               FPlaylist.others.end();
}

void THlsTrack::segmentOpened(std::string_view url, bool ok) {
    if (FUrl.empty()) {
        return;
    }
    const auto& segments = FPlaylist.segments;
    const std::int64_t expected = FNext - FPlaylist.firstSequence;
    if (expected < 0 || expected >= static_cast<std::int64_t>(segments.size()) ||
        segments[static_cast<std::size_t>(expected)] != url) {
        const auto it = std::find(segments.begin(), segments.end(), url);
        if (it != segments.end()) {
            FNext = FPlaylist.firstSequence + (it - segments.begin());
        }
    }
    if (ok) {
        FCurrent = FNext;
    }
    ++FNext;
}

bool THlsTrack::dropsPacket() const {
    return FDropUpTo && FCurrent && *FCurrent <= *FDropUpTo;
}

void THlsTrack::heard() {
    if (FCurrent) {
        FLastHeard = FCurrent;
        FHeardUrl = FUrl;
    }
}

void THlsTrack::forget() {
    FLastHeard.reset();
    FHeardUrl.clear();
}

} // namespace kestrova::engine
