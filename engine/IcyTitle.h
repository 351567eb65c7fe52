// Station titles as they arrive: the ICY metadata block of MP3/AAC mounts
// ("StreamTitle='Artist - Song';StreamUrl='';") or an Ogg comment. Servers send
// UTF-8 or, from older source clients, Latin-1/CP1252 bytes; both end up as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

// The StreamTitle value of an ICY metadata block, as raw bytes; nullopt without one.
// The value ends at the first "';" so that apostrophes inside a title survive.
std::optional<std::string> icyStreamTitle(std::string_view metadataBlock);

// `bytes` unchanged when they are valid UTF-8, otherwise read as CP1252 (Latin-1 for
// the five codes CP1252 leaves undefined) and re-encoded as UTF-8.
std::string titleToUtf8(std::string_view bytes);

// The station title of in-band comments (Ogg's `artist` and `title`), read as an ICY
// title reads: "Artist - Title". Without an artist (empty: none) or a title, or with a
// title that already begins with "Artist - ", the title stays as it is.
std::string commentTitle(std::string_view artist, std::string_view title);

} // namespace kestrova::engine
