// The output device: a PulseAudio stream wherever a sound server answers, SDL2's default
// output elsewhere (ALSA, or SDL's disk driver when SDL_AUDIODRIVER asks for it), or the
// "no sound" device that keeps the same real-time clock without hardware. Each calls its
// render source on its own device thread with interleaved 44100 Hz stereo float frames to
// fill.
//
// All are opened and run at the priority the program started with (the engine opens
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

// The latency rule of SDL's output and the no-sound device: the listener hears a frame
// this many periods after the render call that produced it — the period being played plus
// the one queued behind it (a sound server holds about one period for SDL, which asks for
// low latency; the no-sound device holds two). The PulseAudio output tells instead.
constexpr std::size_t kQueuedPeriods = 3;

class IRenderSource {
public:
    // Device thread only. Must fill all `frames` frames; never blocks, allocates or logs.
    virtual void render(float* stereo, std::size_t frames) = 0;
    // Device thread, after render: true once when what the device still queues is stale
    // (the machine slept): a device that holds much drops it, keeping only the new audio.
    virtual bool takeQueueDrop() { return false; }
    // The device's own threads (or the operations' thread), holding the device's locks:
    // the device went away (failed() is true now), so that it is replaced at once rather
    // than when someone next looks. Never blocks.
    virtual void deviceFailed() {}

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
    // The most frames there can be between a render call's output and the listener's
    // ear. The fixed rule for SDL and the no-sound device.
    virtual std::size_t latencyFrames() const { return kQueuedPeriods * periodFrames(); }
    // Frames of this device's own render calls (counted from its start) that have reached
    // the ear by now; false where the device does not tell (the engine then uses the fixed
    // rule). Any thread; lock-free.
    virtual bool heardFrames(std::uint64_t& /*frames*/) const { return false; }
    // Times the device wanted data and the device thread came too late (null device only;
    // SDL does not tell).
    virtual std::uint64_t lateWakes() const { return 0; }
    // The longest the device thread woke after its due time, in frames (null device only).
    virtual std::uint64_t worstWakeDelayFrames() const { return 0; }

    // --- a device that applies the volume itself (the sound server), so that a change is
    // heard at once instead of after the audio already queued. The others leave it to the
    // engine's own gain.
    virtual bool appliesVolume() const { return false; }
    // The master gain (linear, 0..1). Before start(), the gain the device starts with.
    virtual void setVolume(float /*gain*/) {}
    // The gain the server applies now, which a desktop mixer may have changed.
    virtual bool serverVolume(float& /*gain*/) const { return false; }

    // The last stream left the mix: drop what the device still queues and rest, so that the
    // stop is heard at once. resume(): a stream plays again (no-op unless quiet). Called by
    // the operations' thread, never by the device thread.
    virtual void quiet() {}
    virtual void resume() {}
    // Whether quiet() drops what the device queues (the sound server), so that a pause
    // must replay what was dropped unheard; elsewhere the queue plays out.
    virtual bool quietDropsQueue() const { return false; }
    // The desktop said the machine woke: what the device queues is stale. A device that
    // holds much drops it now, not at its next request (takeQueueDrop), so the old audio
    // is not heard. Operations' thread.
    virtual void dropQueue() {}
    // The device went away (the sound server ended): it will render no more.
    virtual bool failed() const { return false; }
};

// Opens the system's default output (SDL chooses PulseAudio, PipeWire or ALSA; tests use
// its "disk" driver). Paused until start(). nullptr when no device can be opened.
// The SDL audio subsystem is initialised by the caller, on the same thread. SDL creates
// its device thread inside the open: it inherits the calling thread's priority.
std::unique_ptr<TOutput> openSdlOutput(IRenderSource& source);

// A stream at the PulseAudio server (libpulse's asynchronous API, its own threaded main
// loop as the device thread, started at the program's start priority and marked). Paused
// until start(): the server stream itself is made then, at the volume given before.
// Every wait for the server is bounded (about 1 s), so a hung server costs a second,
// never a hang. `result` tells a missing server (no socket, refused: use another output)
// from one that answered but failed or did not finish in time.
enum class TPulseOpen : std::uint8_t { poOpen, poNoServer, poFailed };
std::unique_ptr<TOutput> openPulseOutput(IRenderSource& source, TPulseOpen& result);

// A device without hardware: its own thread renders in real time and throws the samples
// away, so streams advance and the spectrum works on machines without sound.
std::unique_ptr<TOutput> openNullOutput(IRenderSource& source);

} // namespace kestrova::engine
