// The output device: SDL2's default output, or the "no sound" device that keeps the
// same real-time clock without hardware. Either calls its render source on its own
// device thread with interleaved 44100 Hz stereo float frames to fill.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrova::engine {

constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;

class IRenderSource {
public:
    // Device thread only. Must fill all `frames` frames; never blocks, allocates or logs.
    virtual void render(float* stereo, std::size_t frames) = 0;

protected:
    ~IRenderSource() = default;
};

class TOutput {
public:
    virtual ~TOutput() = default;

    // Starts (or resumes) calling the source. Returns false if the device refused.
    virtual bool start() = 0;
    // Frames the device holds between our render and the listener's ear (about).
    virtual std::size_t latencyFrames() const = 0;
    // Frames one render call is asked for.
    virtual std::size_t periodFrames() const = 0;
    // Times the device wanted data and the device thread came too late (null device only;
    // SDL does not tell).
    virtual std::uint64_t lateWakes() const { return 0; }
    // The longest the device thread woke after its due time, in frames (null device only).
    virtual std::uint64_t worstWakeDelayFrames() const { return 0; }
};

// Frames the device side buffers ahead of the listener. A device thread that cannot be
// given a better nice value runs at whatever the program runs at, up to nice 19, and on a
// machine whose cores are all busy it may then wake 0.4 s late: it gets 16384 frames
// (372 ms a period, twice that buffered). Otherwise 2048 (46 ms) keep the volume and the
// picture close to the sound.
std::size_t outputPeriodFrames();

// Opens the system's default output (SDL chooses PulseAudio, PipeWire or ALSA; tests use
// its "disk" driver). Paused until start(). nullptr when no device can be opened.
// The SDL audio subsystem is initialised by the caller.
std::unique_ptr<TOutput> openSdlOutput(IRenderSource& source);

// A device without hardware: its own thread renders in real time and throws the samples
// away, so streams advance and the spectrum works on machines without sound.
std::unique_ptr<TOutput> openNullOutput(IRenderSource& source);

} // namespace kestrova::engine
