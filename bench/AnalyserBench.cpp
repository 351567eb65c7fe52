// Cost of one analyser tick on the 91 x 26 image, against the fake engine.
//   BM_AnalyserTick/active   bars and peaks from a changing synthetic spectrum
//   BM_AnalyserTick/nosignal the one "No signal" frame (text included)
//   BM_AnalyserTick/idle     a stopped stream after its frame: one activity query
// Times are per tick; the real tick comes every 50 ms.
#include "platform/Canvas.h"
#include "tests/fakeengine/FakeEngine.h"
#include "visual/Analyser.h"
#include "visual/Random.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// 64 spectra of 512 magnitudes, bars from 0 to past the top of the image.
std::vector<std::vector<float>> syntheticSpectra() {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> magnitude(0.0f, 0.25f);
    std::vector<std::vector<float>> spectra(64, std::vector<float>(512));
    for (auto& spectrum : spectra)
        for (float& value : spectrum)
            value = magnitude(generator);
    return spectra;
}

HSTREAM openFakeStream(bool active) {
    fake::reset();
    ClearPeaks();
    NoSignalShown = false;
    Randomize();
    const HSTREAM stream = BASS_StreamCreateURL("http://127.0.0.1:1/", 0, 0, nullptr);
    fake::setActive(active);
    return stream;
}

void BM_AnalyserTickActive(benchmark::State& state) {
    const auto spectra = syntheticSpectra();
    const HSTREAM stream = openFakeStream(true);
    platform::TCanvas canvas(91, 26);
    size_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fake::setSpectrum(spectra[frame++ % spectra.size()].data(), 512);
        state.ResumeTiming();
        AnalyserTick(canvas, stream);
    }
    benchmark::DoNotOptimize(canvas.pixel(2, 25));
}
BENCHMARK(BM_AnalyserTickActive)->Name("BM_AnalyserTick/active")->Unit(benchmark::kMicrosecond);

void BM_AnalyserTickNoSignal(benchmark::State& state) {
    const HSTREAM stream = openFakeStream(false);
    platform::TCanvas canvas(91, 26);
    for (auto _ : state) {
        NoSignalShown = false;
        AnalyserTick(canvas, stream);
    }
}
BENCHMARK(BM_AnalyserTickNoSignal)->Name("BM_AnalyserTick/nosignal")->Unit(benchmark::kMicrosecond);

void BM_AnalyserTickIdle(benchmark::State& state) {
    const HSTREAM stream = openFakeStream(false);
    platform::TCanvas canvas(91, 26);
    AnalyserTick(canvas, stream); // the one frame
    for (auto _ : state)
        AnalyserTick(canvas, stream);
}
BENCHMARK(BM_AnalyserTickIdle)->Name("BM_AnalyserTick/idle")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Text needs the font system of a GUI application; no display is used.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
