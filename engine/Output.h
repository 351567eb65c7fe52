// The output device: SDL2's default output, or the "no sound" device that keeps the
// same real-time clock without hardware. Either calls its render source on its own
// device thread with interleaved 44100 Hz stereo float frames to fill.
//
// Both are opened and run at the priority the program started with (the engine opens
// them through platform/StartPriority), never in the program's idle class.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrova::engine {

constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;

// Frames one render call fills: 1024 (23 ms), for every user. Small periods keep the
// volume, a stop and the analyser's picture close to the sound; the device thread keeps
// the priority the program started with, so it wakes in time for them on a busy machine.
constexpr std::size_t kPeriodFrames = 1024;

// The latency rule of every output: the listener hears a frame this many periods after
// the render call that produced it — the period being played plus the one queued behind
// it (PulseAudio and PipeWire hold about one period for a client that asks for low
// latency; the no-sound device holds two).
constexpr std::size_t kQueuedPeriods = 3;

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
    // Frames one render call is asked for (a device may have changed kPeriodFrames).
    virtual std::size_t periodFrames() const = 0;
    // Frames between a render call's output and the listener's ear.
    std::size_t latencyFrames() const { return kQueuedPeriods * periodFrames(); }
    // Times the device wanted data and the device thread came too late (null device only;
    // SDL does not tell).
    virtual std::uint64_t lateWakes() const { return 0; }
    // The longest the device thread woke after its due time, in frames (null device only).
    virtual std::uint64_t worstWakeDelayFrames() const { return 0; }
};

// Opens the system's default output (SDL chooses PulseAudio, PipeWire or ALSA; tests use
// its "disk" driver). Paused until start(). nullptr when no device can be opened.
// The SDL audio subsystem is initialised by the caller, on the same thread. SDL creates
// its device thread inside the open: it inherits the calling thread's priority.
std::unique_ptr<TOutput> openSdlOutput(IRenderSource& source);

// A device without hardware: its own thread renders in real time and throws the samples
// away, so streams advance and the spectrum works on machines without sound.
std::unique_ptr<TOutput> openNullOutput(IRenderSource& source);

} // namespace kestrova::engine
