#include "visual/Analyser.h"

#include "visual/Colors.h"
#include "visual/Random.h"

#include <algorithm>
#include <cmath>
#include <mutex>

TPeak Peaks[kMaxBars] = {};
bool NoSignalShown = false;

namespace {

// Bar heights are magnitudes times this, in pixels.
constexpr float kPixelsPerUnit = 120.0f;

void drawInactiveFrame(platform::TCanvas& canvas) {
    if (NoSignalShown)
        return;
    const int W = canvas.width();
    const int H = canvas.height();
    // The pen style is left as it is: clear once any active frame has run, so this
    // clearing then leaves the rightmost column alone.
    canvas.setBrushColor(BackColor);
    canvas.setPenColor(BackColor);
    canvas.Rectangle(0, 0, W, H + 2);
    canvas.setFontName("Terminal");
    canvas.setFontColor(platform::RGB(255, 255, 255));
    static constexpr const char* kMessage = "No signal";
    // Centred on the height of "#", not of the message.
    const int Y = (H - canvas.TextHeight("#")) / 2;
    const int X = (W - canvas.TextWidth(kMessage)) / 2;
    canvas.TextOut(X, Y, kMessage);
    NoSignalShown = true;
}

// spectrum: the engine's FFT magnitudes, bin k at index k.
void drawActiveFrame(platform::TCanvas& canvas, const float* spectrum) {
    const int W = canvas.width();
    const int H = canvas.height();
    // The divisor is 9 although bars stand 7 px apart: 12 bars over columns 2 .. 84
    // of a 91 px image. Capped at the peak table's size (images up to 134 px wide).
    const int N = std::min(W / 9 + 2, kMaxBars);
    for (int i = 0; i < N; ++i) {
        const float v = spectrum[2 * i + 2]; // elements 2, 4, ... 2N
        float x = v * kPixelsPerUnit;
        if (x == 0.0f)
            x = 1.0f; // silence still shows one row
        if (x > static_cast<float>(H))
            x = static_cast<float>(H + 5 - RandomInt(5)); // H + 1 .. H + 5
        // Halves go to the even neighbour (the default rounding mode).
        const int r = static_cast<int>(std::nearbyint(x));
        const int left = 7 * i + 2;

        canvas.setBrushColor(BarColor);
        canvas.setPenStyle(platform::TPenStyle::psClear);
        canvas.Rectangle(left, H - r, left + 5, H + 1);
        // The space above stops two rows short of the bar: the row just above it
        // keeps last tick's colour, so a shrinking bar leaves one BarColor row behind.
        canvas.setBrushColor(BackColor);
        canvas.Rectangle(left, 0, left + 7, H - r);

        TPeak& peak = Peaks[i];
        if (static_cast<float>(peak.Level) > x) {
            canvas.setBrushColor(PeakColor);
            if (peak.Hold < 4)
                ++peak.Hold;
            else
                peak.Level -= 2;
            canvas.Rectangle(left, H - peak.Level - 2, left + 5, H - peak.Level);
        } else {
            peak.Level = r;
            peak.Hold = 0;
        }
    }
}

} // namespace

void ClearPeaks() {
    std::fill(std::begin(Peaks), std::end(Peaks), TPeak{0, 0});
}

void AnalyserSkip(std::uint32_t ticks) {
    for (TPeak& peak : Peaks) {
        // At most 4 holds and half the image's height of falls per marker.
        for (std::uint32_t left = ticks; left > 0; --left) {
            if (peak.Level <= 0) {
                peak = TPeak{0, 0}; // down at the bottom, where the bar's next tick takes it
                break;
            }
            if (peak.Hold < 4)
                ++peak.Hold;
            else
                peak.Level -= 2;
        }
    }
}

void AnalyserTick(platform::TCanvas& canvas, HSTREAM stream) {
    // The engine is not asked about a stream that does not exist.
    if (stream == 0 || BASS_ChannelIsActive(stream) == 0) {
        std::lock_guard<platform::TCanvas> guard(canvas);
        drawInactiveFrame(canvas);
        return;
    }
    NoSignalShown = false;
    // Zeroed so that a failed request still leaves defined values behind; the result
    // is not examined. Fetched before the canvas lock is taken.
    float spectrum[BASS_DATA_FFT512_FLOATS] = {};
    BASS_ChannelGetData(stream, spectrum, BASS_DATA_FFT512);
    std::lock_guard<platform::TCanvas> guard(canvas);
    // A frame that comes out as the last one (steady bars, markers holding or resting)
    // asks for no repaint, although it paints every bar and background again.
    canvas.drawAsOne([&] { drawActiveFrame(canvas, spectrum); });
}
