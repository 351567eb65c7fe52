#include "playback/StatusReadout.h"

#include "BuildSettings.h"

#include <cmath>
#include <cstdio>

const std::string& BannerText() {
    static const std::string text = [] {
        std::string banner = "    <<<<  Kestrova Player       <<<<  ";
        banner += settings::HomePageHost; // at most 22 characters, checked by the build
        banner.resize(60, ' ');
        return banner;
    }();
    return text;
}

std::string ElapsedText() {
    const HSTREAM handle = StreamHandle.load(std::memory_order_relaxed);
    if (handle == 0 || BASS_ChannelIsActive(handle) == 0)
        return "00:00";
    const float seconds = BASS_ChannelBytes2Seconds(handle, BASS_ChannelGetPosition(handle));
    // A stream that ends between the two calls reports an error position.
    if (!std::isfinite(seconds) || seconds < 0.0f)
        return "00:00";
    // Whole seconds, halves to the even neighbour (the default rounding mode).
    const long rounded = std::lrint(seconds);
    const long r = rounded % 3600;
    char text[16];
    std::snprintf(text, sizeof text, "%.2ld:%.2ld", r / 60, r % 60);
    return text;
}

std::optional<std::string> StatusStep(TPlayerState state, int& tag, const std::string& current) {
    switch (state) {
    case TPlayerState::psIdle: {
        tag = tag + 1 == 60 ? 0 : tag + 1;
        // Position 0 shows what position 1 shows; the text does not wrap at the end.
        const std::size_t from = tag < 1 ? 0 : static_cast<std::size_t>(tag - 1);
        return BannerText().substr(from, 4);
    }
    case TPlayerState::psConnecting:
        if (current == ">   <")
            return ">>  <";
        if (current == ">>  <")
            return ">> <<";
        if (current == ">> <<")
            return ">   <";
        return std::nullopt;
    case TPlayerState::psPlaying: {
        std::string text = ElapsedText();
        if (text == current)
            return std::nullopt; // unchanged text: no repaint
        return text;
    }
    case TPlayerState::psFailed:
        return std::nullopt;
    }
    return std::nullopt;
}
