// PulseAudio output through libpulse's asynchronous API.
//
// A threaded main loop of its own is the device thread: the server asks for data (a write
// request) and the write callback renders straight into the client library's shared
// memory. The buffer is chosen for few wake-ups: asked for in pieces of about 125 ms, with
// ADJUST_LATENCY, the server keeps about 100 ms in the sink (half of what is asked for
// beyond two pieces) and about 350 ms in all, so the device thread wakes for a request
// about 8 times a second (and about as often again for another message of the server's)
// instead of for every 23 ms period, and the server wakes no more often than with smaller
// pieces. A stale queue (the machine slept) is dropped at once when the desktop says so,
// else at the next request, within those 125 ms. What a larger buffer would cost is
// handled at the server instead: the volume is the stream's volume there (heard at once),
// and a stop flushes the server's queue and corks the stream.
//
// The server's timing (what it still holds) is asked for when it is needed, not every
// 100 ms as libpulse's automatic updates would: once the stream runs, after every flush
// and then about once a second, so that the clock the analyser follows is corrected for
// drift and underruns. In between libpulse interpolates it from the last answer; each
// answer is one wake-up of the device thread.
//
// No device name and no DONT_MOVE: the server moves the stream to a new default sink
// (headphones plugged in) unless the user put it somewhere in a mixer.
//
// Threads: the operations' thread (open, start, the volume, quiet/resume, the close) takes
// the main loop's lock; the callbacks run on the main loop's thread with that lock held.
// Nothing waits for the server without a time limit, so a hung server (SIGSTOP) costs an
// open at most kServerWaitUsec and a close never waits for it at all.
#include "engine/Clock.h"
#include "engine/Output.h"
#include "platform/StartPriority.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

namespace kestrova::engine {

namespace {

// Every wait for the server (connecting) gives up after this.
constexpr pa_usec_t kServerWaitUsec = 1'000'000;
// The stream's buffer: what the server holds in all, and the size of its requests.
constexpr pa_usec_t kTargetUsec = 450'000;
constexpr pa_usec_t kRequestUsec = 125'000;
// How old the server's timing may grow while the stream plays before it is asked again.
constexpr pa_usec_t kTimingEveryUsec = 1'000'000;
constexpr std::size_t kFrameBytes = kOutputChannels * sizeof(float);

constexpr std::size_t usecToFrames(pa_usec_t usec) {
    return static_cast<std::size_t>(usec * kOutputRate / 1'000'000);
}

// The largest request the server makes: the whole target length, for a stream that
// starts or was flushed.
constexpr std::size_t kLargestRequestFrames = usecToFrames(kTargetUsec);
// The most that can be between a render call and the ear: the target length, a request
// the client may run ahead by, and a margin for a sink that cannot go as low as asked (a
// Bluetooth headset's own buffer). The spectrum's history is sized for it.
constexpr pa_usec_t kSinkMarginUsec = 250'000;
constexpr std::size_t kMaxLatencyFrames =
    usecToFrames(kTargetUsec) + usecToFrames(kRequestUsec) + usecToFrames(kSinkMarginUsec);

class TPulseOutput final : public TOutput {
public:
    explicit TPulseOutput(IRenderSource& source) : FSource(source) {}

    ~TPulseOutput() override {
        if (FLoop) {
            // Disconnecting only sends; nothing here waits for the server.
            pa_threaded_mainloop_lock(FLoop);
            if (FStream) {
                pa_stream_set_state_callback(FStream, nullptr, nullptr);
                pa_stream_set_write_callback(FStream, nullptr, nullptr);
                pa_stream_disconnect(FStream);
                pa_stream_unref(FStream);
                FStream = nullptr;
            }
            if (FContext) {
                pa_context_set_state_callback(FContext, nullptr, nullptr);
                pa_context_set_subscribe_callback(FContext, nullptr, nullptr);
                pa_context_disconnect(FContext);
                pa_context_unref(FContext);
                FContext = nullptr;
            }
            pa_threaded_mainloop_unlock(FLoop);
            pa_threaded_mainloop_stop(FLoop); // ends the device thread
            pa_threaded_mainloop_free(FLoop);
        }
        for (pid_t tid : FThreads) {
            platform::unmarkStartPriority(tid);
        }
    }

    TPulseOpen open() {
        FLoop = pa_threaded_mainloop_new();
        if (!FLoop) {
            return TPulseOpen::poFailed;
        }
        pa_threaded_mainloop_set_name(FLoop, "kestrova-pulse");
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kestrova Player");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "kestrova-player");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "org.kestrova.Player");
        FContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(FLoop),
                                                "Kestrova Player", props);
        pa_proplist_free(props);
        if (!FContext) {
            return TPulseOpen::poFailed;
        }
        pa_context_set_state_callback(FContext, &TPulseOutput::onContextState, this);
        // No server is started for us: a machine without one uses another output.
        if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return missingServer(pa_context_errno(FContext)) ? TPulseOpen::poNoServer
                                                             : TPulseOpen::poFailed;
        }
        bool started = false;
        // The main loop's thread is the device thread: born at the start priority.
        FThreads = platform::runAtStartPriorityMarkingNew(
            [&] { started = pa_threaded_mainloop_start(FLoop) == 0; });
        if (!started) {
            return TPulseOpen::poFailed;
        }
        pa_threaded_mainloop_lock(FLoop);
        waitLocked([this] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(FContext)) ||
                   pa_context_get_state(FContext) == PA_CONTEXT_READY;
        });
        const pa_context_state_t state = pa_context_get_state(FContext);
        TPulseOpen result = TPulseOpen::poOpen;
        if (state == PA_CONTEXT_READY) {
            // A desktop mixer's change of our volume is kept and shown.
            pa_context_set_subscribe_callback(FContext, &TPulseOutput::onSubscribe, this);
            unrefOp(
                pa_context_subscribe(FContext, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        } else if (state == PA_CONTEXT_FAILED && missingServer(pa_context_errno(FContext))) {
            result = TPulseOpen::poNoServer;
        } else {
            result = TPulseOpen::poFailed; // refused us, or hung past the time limit
        }
        pa_threaded_mainloop_unlock(FLoop);
        return result;
    }

    // Makes the server stream; its requests then start the render calls.
    bool start() override {
        pa_threaded_mainloop_lock(FLoop);
        const bool ok = FStream || connectStreamLocked();
        if (!ok) {
            markFailed();
        }
        pa_threaded_mainloop_unlock(FLoop);
        return ok;
    }

    std::size_t periodFrames() const override { return kLargestRequestFrames; }
    std::size_t latencyFrames() const override { return kMaxLatencyFrames; }

    bool heardFrames(std::uint64_t& frames) const override {
        std::uint64_t written = 0;
        std::uint64_t latency = 0;
        std::int64_t atNs = 0;
        for (;;) {
            const std::uint64_t seq = FSnapSeq.load();
            if (seq & 1u) {
                continue; // the device thread is writing it: a few stores
            }
            written = FSnapWritten.load();
            latency = FSnapLatencyFrames.load();
            atNs = FSnapNs.load();
            if (FSnapSeq.load() == seq) {
                break;
            }
        }
        if (atNs == 0) {
            return false; // no timing from the server yet
        }
        // The server's clock runs on between two writes (interpolated timing); a stream
        // that ran dry hears no more than was written.
        const std::int64_t sinceNs = std::max<std::int64_t>(0, nowNs() - atNs);
        const auto advanced = static_cast<std::uint64_t>(sinceNs) * kOutputRate / 1'000'000'000u;
        // A sink slower still is shown a little early rather than not at all.
        const std::uint64_t held = std::min<std::uint64_t>(latency, kMaxLatencyFrames);
        const std::uint64_t left = held > advanced ? held - advanced : 0;
        frames = written > left ? written - left : 0;
        return true;
    }

    bool appliesVolume() const override { return true; }

    void setVolume(float gain) override {
        FGain.store(gain);
        FServerGain.store(gain);
        pa_threaded_mainloop_lock(FLoop);
        if (FStream && pa_stream_get_state(FStream) == PA_STREAM_READY) {
            sendVolumeLocked(gain);
        }
        pa_threaded_mainloop_unlock(FLoop);
    }

    bool serverVolume(float& gain) const override {
        gain = FServerGain.load();
        return true;
    }

    void quiet() override {
        pa_threaded_mainloop_lock(FLoop);
        FQuiet = true;
        syncCorkLocked();
        pa_threaded_mainloop_unlock(FLoop);
    }

    void dropQueue() override {
        pa_threaded_mainloop_lock(FLoop);
        // Corked, the queue is gone already. Else the server asks for a full queue at
        // once, which the next write fills with what the streams hold after their own
        // stale audio went.
        if (FStream && pa_stream_get_state(FStream) == PA_STREAM_READY && !FCorked) {
            unrefOp(pa_stream_flush(FStream, nullptr, nullptr));
            FTimingAsked = 0; // asked again after that write
        }
        pa_threaded_mainloop_unlock(FLoop);
    }

    void resume() override {
        pa_threaded_mainloop_lock(FLoop);
        FQuiet = false;
        syncCorkLocked();
        pa_threaded_mainloop_unlock(FLoop);
    }

    bool quietDropsQueue() const override { return true; }

    bool failed() const override { return FFailed.load(); }

    // Once: the engine replaces the device at once.
    void markFailed() {
        if (!FFailed.exchange(true)) {
            FSource.deviceFailed();
        }
    }

private:
    static bool missingServer(int error) {
        return error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER ||
               error == PA_ERR_NOENTITY;
    }

    static void unrefOp(pa_operation* op) {
        if (op) {
            pa_operation_unref(op);
        }
    }

    // Main loop locked: waits until `done` or kServerWaitUsec has passed.
    template <class TDone> bool waitLocked(TDone done) {
        FTimedOut = false;
        pa_time_event* timer = pa_context_rttime_new(FContext, pa_rtclock_now() + kServerWaitUsec,
                                                     &TPulseOutput::onTimer, this);
        if (!timer) {
            return done();
        }
        while (!done() && !FTimedOut) {
            pa_threaded_mainloop_wait(FLoop);
        }
        pa_threaded_mainloop_get_api(FLoop)->time_free(timer);
        return done();
    }

    bool connectStreamLocked() {
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, kOutputRate, kOutputChannels};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        FStream = pa_stream_new_with_proplist(FContext, "Radio", &sampleFormat, &map, props);
        pa_proplist_free(props);
        if (!FStream) {
            return false;
        }
        pa_stream_set_state_callback(FStream, &TPulseOutput::onStreamState, this);
        pa_stream_set_write_callback(FStream, &TPulseOutput::onWrite, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetUsec, &sampleFormat));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUsec, &sampleFormat));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // Made at the current volume: a volume the server remembers for the application
        // never overrides the player's own.
        FConnectGain = FGain.load();
        pa_cvolume volume;
        pa_cvolume_set(&volume, kOutputChannels, pa_sw_volume_from_linear(FConnectGain));
        // Nothing to play yet: made corked, so that no silence queues up in front of the
        // first stream.
        FCorked = FQuiet;
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                           (FCorked ? PA_STREAM_START_CORKED : 0));
        return pa_stream_connect_playback(FStream, nullptr, &attr, flags, &volume, nullptr) == 0;
    }

    // Main loop locked: brings the server stream in line with FQuiet once it is ready.
    void syncCorkLocked() {
        if (!FStream || pa_stream_get_state(FStream) != PA_STREAM_READY) {
            return; // made corked or not; the ready callback comes back here
        }
        if (FQuiet && !FCorked) {
            // The queue is dropped and the stream paused: the stop is heard now, not after
            // the 350 ms the server holds. Requests meanwhile are left unanswered.
            unrefOp(pa_stream_flush(FStream, nullptr, nullptr));
            unrefOp(pa_stream_cork(FStream, 1, nullptr, nullptr));
            FCorked = true;
        } else if (!FQuiet && FCorked) {
            // The first audio goes out now, into the emptied queue, and plays at once. The
            // lock keeps the device thread out of render meanwhile.
            writeLocked(pa_stream_writable_size(FStream));
            unrefOp(pa_stream_cork(FStream, 0, nullptr, nullptr));
            FCorked = false;
            updateTimingLocked(); // the flush and the cork left libpulse without timing
        }
    }

    void sendVolumeLocked(float gain) {
        pa_cvolume volume;
        pa_cvolume_set(&volume, kOutputChannels, pa_sw_volume_from_linear(gain));
        unrefOp(pa_context_set_sink_input_volume(FContext, pa_stream_get_index(FStream), &volume,
                                                 nullptr, nullptr));
    }

    // Device thread (or an operation holding the main loop's lock): renders `bytes` into
    // the client library's memory block and queues it. No allocation of ours.
    void writeLocked(std::size_t bytes) {
        bool wrote = false;
        while (bytes >= kFrameBytes) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(FStream, &data, &size) < 0 || !data) {
                break;
            }
            const std::size_t frames = std::min(size, bytes) / kFrameBytes;
            if (frames == 0) {
                pa_stream_cancel_write(FStream);
                break;
            }
            FSource.render(static_cast<float*>(data), frames);
            if (FSource.takeQueueDrop()) {
                // Stale (the machine slept): what the server holds goes; this comes next.
                unrefOp(pa_stream_flush(FStream, nullptr, nullptr));
                FTimingAsked = 0; // asked again below, after the write
            }
            if (pa_stream_write(FStream, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                break;
            }
            FWritten += frames;
            bytes -= frames * kFrameBytes;
            wrote = true;
        }
        if (wrote) {
            storeTiming();
            // The write that ends a cork asks after the cork has gone (syncCorkLocked).
            if (!FCorked && pa_rtclock_now() - FTimingAsked >= kTimingEveryUsec) {
                updateTimingLocked();
            }
        }
    }

    // Main loop locked: asks the server for its timing, unless an answer is awaited.
    void updateTimingLocked() {
        if (FTimingPending) {
            FTimingAsked = 0; // asked again when that answer has come
            return;
        }
        pa_operation* op = pa_stream_update_timing_info(FStream, &TPulseOutput::onTiming, this);
        if (!op) {
            return;
        }
        pa_operation_unref(op);
        FTimingPending = true;
        FTimingAsked = pa_rtclock_now();
    }

    // Device thread: what the server holds now, for heardFrames(). Interpolated timing
    // answers without a round trip.
    void storeTiming() {
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(FStream, &usec, &negative) < 0) {
            return; // no timing update yet
        }
        const std::uint64_t latency = negative ? 0 : usec * kOutputRate / 1'000'000;
        FSnapSeq.fetch_add(1);
        FSnapWritten.store(FWritten);
        FSnapLatencyFrames.store(latency);
        FSnapNs.store(nowNs());
        FSnapSeq.fetch_add(1);
    }

    static void onTiming(pa_stream* /*stream*/, int /*success*/, void* user) {
        auto* self = static_cast<TPulseOutput*>(user);
        self->FTimingPending = false;
        if (self->FTimingAsked == 0) {
            self->updateTimingLocked(); // a flush came after the question was sent
            return;
        }
        self->storeTiming(); // the snapshot from the server's own answer
    }

    static void onContextState(pa_context* context, void* user) {
        auto* self = static_cast<TPulseOutput*>(user);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            self->markFailed(); // the server went away
        }
        pa_threaded_mainloop_signal(self->FLoop, 0);
    }

    static void onStreamState(pa_stream* stream, void* user) {
        auto* self = static_cast<TPulseOutput*>(user);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            const float gain = self->FGain.load();
            if (gain != self->FConnectGain) {
                self->sendVolumeLocked(gain); // changed while the stream was being made
            }
            self->syncCorkLocked();
        } else if (!PA_STREAM_IS_GOOD(state)) {
            self->markFailed();
        }
        pa_threaded_mainloop_signal(self->FLoop, 0);
    }

    static void onWrite(pa_stream* /*stream*/, std::size_t bytes, void* user) {
        auto* self = static_cast<TPulseOutput*>(user);
        if (!self->FQuiet && !self->FCorked) {
            self->writeLocked(bytes);
        }
    }

    static void onTimer(pa_mainloop_api* /*api*/, pa_time_event* /*event*/,
                        const struct timeval* /*tv*/, void* user) {
        auto* self = static_cast<TPulseOutput*>(user);
        self->FTimedOut = true;
        pa_threaded_mainloop_signal(self->FLoop, 0);
    }

    static void onSubscribe(pa_context* context, pa_subscription_event_type_t type,
                            std::uint32_t index, void* user) {
        auto* self = static_cast<TPulseOutput*>(user);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE ||
            !self->FStream || index != pa_stream_get_index(self->FStream)) {
            return;
        }
        unrefOp(pa_context_get_sink_input_info(context, index, &TPulseOutput::onInputInfo, self));
    }

    static void onInputInfo(pa_context* /*context*/, const pa_sink_input_info* info, int eol,
                            void* user) {
        if (eol || !info) {
            return;
        }
        auto* self = static_cast<TPulseOutput*>(user);
        const float gain =
            info->mute ? 0.0f
                       : static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume)));
        self->FServerGain.store(gain);
    }

    IRenderSource& FSource;
    // Set by open(), freed by the destructor.
    pa_threaded_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    std::vector<pid_t> FThreads; // the main loop's thread, marked while it runs

    // --- main loop's lock held
    pa_stream* FStream = nullptr;
    bool FTimedOut = false;
    bool FQuiet = false;         // no stream in the mix: the server stream is to rest
    bool FCorked = false;        // flushed and corked at the server
    float FConnectGain = 1.0f;   // the volume the stream was made with
    std::uint64_t FWritten = 0;  // frames rendered since start
    pa_usec_t FTimingAsked = 0;  // when the server's timing was last asked for; 0: ask now
    bool FTimingPending = false; // an answer to that question is awaited

    // --- any thread
    std::atomic<bool> FFailed{false};
    std::atomic<float> FGain{1.0f};       // the player's volume
    std::atomic<float> FServerGain{1.0f}; // the stream's volume at the server
    // What the server held right after the last write: a sequence lock over three values,
    // written by the device thread only.
    std::atomic<std::uint64_t> FSnapSeq{0};
    std::atomic<std::uint64_t> FSnapWritten{0};
    std::atomic<std::uint64_t> FSnapLatencyFrames{0};
    std::atomic<std::int64_t> FSnapNs{0};
};

} // namespace

std::unique_ptr<TOutput> openPulseOutput(IRenderSource& source, TPulseOpen& result) {
    auto out = std::make_unique<TPulseOutput>(source);
    result = out->open();
    if (result != TPulseOpen::poOpen) {
        return nullptr;
    }
    return out;
}

} // namespace kestrova::engine
