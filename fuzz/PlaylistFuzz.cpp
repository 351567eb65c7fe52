// Station playlists under arbitrary bytes. The first byte picks the Content-Type the
// answer came with, the rest is the answer.
//
// classifyAnswer takes any bytes. For every kind of list, playlistEntries gives at most
// kMaxPlaylistEntries addresses, none twice, each of them:
//   - an http:// or https:// address with a host, without a fragment, blanks or control
//     characters;
//   - free of "." and ".." path segments;
//   - its own resolution: resolving it against any base gives it back unchanged.
// resolveReference of every line against the base gives "" or such an address.

#include "engine/Playlist.h"

#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace kestrova::engine;

constexpr std::string_view kBase = "http://radio.example:8000/lists/a/station.pls?x=1";

FUZZ_NO_COVERAGE void checkAddress(const std::string& a) {
    const bool https = a.rfind("https://", 0) == 0;
    FUZZ_CHECK(https || a.rfind("http://", 0) == 0);
    const std::size_t hostAt = https ? 8 : 7;
    const std::size_t pathAt = a.find('/', hostAt);
    FUZZ_CHECK(pathAt != std::string::npos && pathAt > hostAt);
    FUZZ_CHECK(a.find('#') == std::string::npos);
    FUZZ_CHECK(std::none_of(a.begin(), a.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    }));
    const std::string path = a.substr(pathAt, a.find('?', pathAt) - pathAt) + "/";
    FUZZ_CHECK(path.find("/./") == std::string::npos);
    FUZZ_CHECK(path.find("/../") == std::string::npos);
    FUZZ_CHECK(resolveReference(kBase, a) == a);
    FUZZ_CHECK(resolveReference("https://other/", a) == a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kTypes[] = {"",
                                         "audio/x-scpls",
                                         "audio/x-mpegurl",
                                         "audio/mpegurl; charset=UTF-8",
                                         "application/vnd.apple.mpegurl",
                                         "text/plain",
                                         "audio/mpeg"};
    if (size == 0) {
        return 0;
    }
    const char* type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    classifyAnswer(body, type, (data[0] & 0x80) != 0);
    for (TAnswerKind kind : {TAnswerKind::akPls, TAnswerKind::akM3u, TAnswerKind::akHlsMaster}) {
        const auto entries = playlistEntries(body, kind, kBase);
        FUZZ_CHECK(entries.size() <= kMaxPlaylistEntries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            checkAddress(entries[i]);
            FUZZ_CHECK(std::find(entries.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 entries.end(), entries[i]) == entries.end());
        }
    }
    std::string_view rest = body;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string resolved = resolveReference(kBase, rest.substr(0, end));
        if (!resolved.empty()) {
            checkAddress(resolved);
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return 0;
}
