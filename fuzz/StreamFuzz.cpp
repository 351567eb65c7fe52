// A whole station under arbitrary bytes: the input is what a station answers, served over
// HTTP on 127.0.0.1 (TLoopbackStation) to a real stream (TStream), which connects, sniffs
// the answer, follows a playlist or HLS, demuxes, decodes and resamples it and, once it
// plays and the connection ends, connects again and joins the new answer to the old one.
// Something like a device thread takes the audio as fast as it comes.
//
// The input:
//   byte 0      the Content-Type (kTypes) of the first answer (low nibble) and of the
//               later ones (high nibble)
//   byte 1      bits 0-1 the icy-metaint header (kMetaints), bit 2 whether the stream
//               asks for titles, bits 3-4 the station's path (kPaths), bits 5-6 the status
//               of the later answers (kLaterStatus), bit 7 whether the stream is recorded
//   bytes 2-3   cut, big-endian: the first answer is payload[0, cut)
//   bytes 4-5   from, big-endian: every later answer (a playlist's entry, the station
//               asked again) is payload[from, end); from < cut is a catch-up burst that
//               repeats what was sent, from > cut a drop longer than the burst
//   bytes 6-7   head, big-endian: the later answers begin with payload[0, head) (the
//               header pages an Ogg station sends every listener first)
//   the rest    the payload
//
// The stream ends by itself within its short time limits and its reader is never left
// behind. A recording (into a folder under TMPDIR, emptied after each input) makes its
// files in that folder and nowhere else, whatever the titles say. The rejoin matcher is also fed
// the two answers directly, for each framing, the way the reader feeds it (a growing answer, not
// complete, then complete), and keeps:
//   - a decision only where the answer says enough: never undecided once complete;
//   - its places within the answer: from <= answer size, keep <= from; keep is 0, or for
//     Ogg the end of the answer's header pages;
//   - a seamless join goes on right after the last bytes received: the answer before
//     `from` ends with them (the last 64, or all when fewer were received);
//   - where the true place can be told for sure (no 64 bytes of the payload twice, no
//     header pages before the answer's slice, 64 bytes of whole frames received), a
//     seamless join is exactly there, and a fresh one replays no whole frame received
//     (but for under 64 bytes that the answer's first bytes may match by chance);
// and its framing helpers: a run starts three chained frames (two whole ones and the
// header of the third), every frame holds at least its header, the last frame end and the
// end of Ogg's header pages lie within the bytes, the latter on a page boundary.

#include "engine/Output.h"
#include "engine/Recorder.h"
#include "engine/Rejoin.h"
#include "engine/Stream.h"
#include "engine/TimeLimits.h"

#include "fuzz/FuzzCheck.h"
#include "fuzz/LoopbackOnly.h"
#include "fuzz/LoopbackStation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace {

using namespace kestrova::engine;
using kestrova::fuzz::TAnswer;
using kestrova::fuzz::TLoopbackStation;
using namespace std::chrono_literals;

constexpr std::size_t npos = static_cast<std::size_t>(-1);
constexpr std::size_t kHeaderBytes = 8;

constexpr const char* kTypes[] = {
    "audio/mpeg", "audio/aac",     "application/ogg", "audio/ogg",
    "audio/flac", "audio/x-scpls", "audio/x-mpegurl", "application/vnd.apple.mpegurl",
    "text/plain", nullptr}; // no Content-Type at all
// None; what stations use; below the floor the connector accepts (an abuse).
constexpr unsigned kMetaints[] = {0, 0, 1024, 64};
constexpr const char* kPaths[] = {"/live", "/live.mp3", "/list.pls", "/list.m3u8"};
// Asked again, the station answers, fails for now (503: a segment is asked for again), is
// away (404) or refuses for good (403).
constexpr int kLaterStatus[] = {200, 503, 404, 403};

// Short enough that an input which waits for something (an HLS reload, a stall) costs
// half a second, long enough for a loaded machine to connect and decode half a second of
// audio from the loopback; the reconnect limit 0 ends the stream once its audio has run
// out.
constexpr TTimeLimits kLimits{500ms, 500ms, 0ms};
// A reader that needs longer than this to stop after its stream ended hangs somewhere.
constexpr auto kFinishWithin = 5s;

TLoopbackStation& station() {
    static TLoopbackStation s;
    return s;
}

TAnswer answerOf(std::string_view body, const char* type, unsigned metaint, int status) {
    TAnswer a;
    a.status = status;
    if (type) {
        a.head += std::string("Content-Type: ") + type + "\r\n";
    }
    if (metaint != 0) {
        a.head += "icy-metaint: " + std::to_string(metaint) + "\r\n";
    }
    a.body = body;
    return a;
}

// KESTROVA_FUZZ_TRACE=1 prints what each input came to (to see what a seed reaches).
bool tracing() {
    static const bool on = [] {
        const char* v = std::getenv("KESTROVA_FUZZ_TRACE");
        return v && *v && std::string_view(v) != "0";
    }();
    return on;
}

// The recordings' folder, of this process: a path under TMPDIR.
const std::filesystem::path& recordFolder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("kestrova-fuzz-record-" + std::to_string(::getpid()));
    return folder;
}

// Every file of the folder is one the recorder names, and each of those lies in the
// folder itself; then the folder goes.
FUZZ_NO_COVERAGE void checkRecorded(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        FUZZ_CHECK(std::filesystem::path(file).parent_path() == recordFolder());
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(recordFolder(), error)) {
        FUZZ_CHECK(entry.is_regular_file());
        FUZZ_CHECK(std::find(files.begin(), files.end(), entry.path().string()) != files.end());
    }
    std::filesystem::remove_all(recordFolder(), error);
}

// The stream, from the open to its end, its audio taken as fast as it comes.
void playStream(const std::string& url, bool wantTitles, bool record) {
    TStreamOptions options;
    options.wantTitles = wantTitles;
    options.limits = kLimits;
    auto engineAbort = std::make_shared<std::atomic<bool>>(false);
    auto stream = std::make_shared<TStream>(url, options, engineAbort,
                                            std::make_shared<const TNetworkState>());
    if (record) {
        stream->setRecorder(std::make_shared<TRecorder>(recordFolder().string(), "127.0.0.1"));
    }
    const bool opened = stream->open();
    if (opened) {
        std::array<float, kPeriodFrames * kOutputChannels> period{};
        std::uint64_t deviceFrame = 0;
        while (!stream->ended()) {
            if (stream->bufferedFrames() == 0) {
                std::this_thread::sleep_for(100us);
            }
            stream->render(period.data(), kPeriodFrames, deviceFrame);
            deviceFrame += kPeriodFrames;
            (void)stream->heardTitle(stream->playedFrames());
        }
    }
    FUZZ_CHECK(stream->finish(std::chrono::steady_clock::now() + kFinishWithin));
    if (std::shared_ptr<TRecorder> recorder = stream->setRecorder(nullptr)) {
        // As the engine does with a recorder it takes back (the stream's end stopped it
        // only if a packet came); its writer then finishes what is queued.
        recorder->stop();
        const auto giveUpAt = std::chrono::steady_clock::now() + kFinishWithin;
        while (recorder->state() == TRecorder::TState::rsRecording &&
               std::chrono::steady_clock::now() < giveUpAt) {
            std::this_thread::sleep_for(1ms);
        }
        FUZZ_CHECK(recorder->state() != TRecorder::TState::rsRecording);
        const std::vector<std::string> files = recorder->filesWritten();
        const std::string failure = recorder->failure();
        recorder.reset();
        if (tracing()) {
            std::fprintf(stderr, "recorded %zu files%s%s\n", files.size(),
                         failure.empty() ? "" : ", failed: ", failure.c_str());
        }
        checkRecorded(files);
    }
    if (tracing()) {
        std::fprintf(stderr,
                     "stream %s: %s, %llu frames, %llu reconnects (%llu seamless, %llu fresh), "
                     "%llu decode errors, end %d, title \"%s\"\n",
                     url.c_str(), opened ? "played" : "did not open",
                     static_cast<unsigned long long>(stream->playedFrames()),
                     static_cast<unsigned long long>(stream->reconnects()),
                     static_cast<unsigned long long>(stream->seamlessJoins()),
                     static_cast<unsigned long long>(stream->freshJoins()),
                     static_cast<unsigned long long>(stream->decodeErrors()),
                     static_cast<int>(stream->endReason()), stream->title().c_str());
    }
}

// The header of each framing: a frame is never shorter.
FUZZ_NO_COVERAGE std::size_t headerOf(TFraming framing) {
    return framing == TFraming::fmMp3 ? 4 : framing == TFraming::fmAdts ? 7 : 27;
}

FUZZ_NO_COVERAGE void checkFraming(TFraming framing, TBytes bytes) {
    const std::size_t run = firstFrameRun(framing, bytes, 0);
    if (run != npos) {
        std::size_t at = run;
        for (int frame = 0; frame < 3; ++frame) {
            const std::size_t length = frameLength(framing, bytes, at);
            FUZZ_CHECK(length >= headerOf(framing));
            FUZZ_CHECK(frame == 2 || at + length <= bytes.size());
            at += length;
        }
    }
    const std::size_t end = lastFrameEnd(framing, bytes);
    FUZZ_CHECK(end == npos || (run != npos && end >= run && end <= bytes.size()));
    if (framing == TFraming::fmOgg) {
        const std::size_t headersEnd = oggHeadersEnd(bytes);
        if (headersEnd != npos) {
            FUZZ_CHECK(headersEnd <= bytes.size());
            std::size_t at = 0;
            while (at < headersEnd) {
                const std::size_t length = frameLength(framing, bytes, at);
                FUZZ_CHECK(length > 0);
                at += length;
            }
            FUZZ_CHECK(at == headersEnd);
        }
    }
}

// Where the answer truly goes on from what was received, where that can be told for sure:
// the answer is a slice of the payload (nothing put before it), no 64 bytes of the payload
// occur twice, the framing has no header pages to skip (not Ogg) and at least 64 bytes of
// whole frames were received. Answer indexes.
struct TTruth {
    bool known = false;
    bool overlaps = false;     // the answer begins within what was received
    std::size_t resumes = 0;   // the byte after the last one received
    std::size_t framesEnd = 0; // where the last whole frame received ends (0: before it)
};

// By a rolling hash of every 64 bytes in an open-addressed table, all in this function:
// no container's or memcmp's branches and operands for the fuzzer to chase. Two equal
// hashes count as the same bytes, which only ever leaves an input unchecked.
FUZZ_NO_COVERAGE bool no64BytesTwice(TBytes bytes) {
    constexpr std::size_t kGram = 64;
    constexpr std::uint64_t kBase = 0x100000001B3;
    constexpr std::size_t kSlots = std::size_t{1} << 18; // over twice the most grams
    static std::vector<std::uint64_t> table(kSlots);
    if (bytes.size() <= kGram) {
        return true;
    }
    std::fill(table.begin(), table.end(), 0);
    std::uint64_t top = 1; // kBase^63, the weight of the byte that leaves the window
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < kGram; ++i) {
        hash = hash * kBase + bytes[i];
        top = i + 1 < kGram ? top * kBase : top;
    }
    for (std::size_t at = 0;; ++at) {
        const std::uint64_t key = hash | 1; // 0 marks an empty slot
        for (std::size_t slot = (key * 0x9E3779B97F4A7C15) >> 46;; slot = (slot + 1) % kSlots) {
            if (table[slot] == key) {
                return false;
            }
            if (table[slot] == 0) {
                table[slot] = key;
                break;
            }
        }
        if (at + kGram == bytes.size()) {
            return true;
        }
        hash = (hash - bytes[at] * top) * kBase + bytes[at + kGram];
    }
}

FUZZ_NO_COVERAGE TTruth truthOf(TFraming framing, bool unique, std::size_t cut, std::size_t from,
                                TBytes received) {
    const std::size_t end = lastFrameEnd(framing, received);
    TTruth t;
    t.known = unique && framing != TFraming::fmOgg && end != npos && end >= 64;
    t.overlaps = from <= cut;
    t.resumes = t.overlaps ? cut - from : 0;
    t.framesEnd = t.known && end > from ? end - from : 0;
    return t;
}

FUZZ_NO_COVERAGE void checkJoin(TFraming framing, TBytes received, TBytes answer, bool complete,
                                const TJoin& join, const TTruth& truth) {
    using TKind = TJoin::TKind;
    FUZZ_CHECK(!complete || join.kind != TKind::jkUndecided);
    if (join.kind == TKind::jkUndecided) {
        return;
    }
    FUZZ_CHECK(join.from <= answer.size());
    FUZZ_CHECK(join.keep <= join.from);
    FUZZ_CHECK(join.keep == 0 ||
               (framing == TFraming::fmOgg && join.keep == oggHeadersEnd(answer)));
    if (join.kind == TKind::jkSeamless) {
        FUZZ_CHECK(join.keep == 0);
        const std::size_t k = std::min<std::size_t>(received.size(), 64);
        FUZZ_CHECK(join.from >= k);
        FUZZ_CHECK(std::equal(received.end() - static_cast<std::ptrdiff_t>(k), received.end(),
                              answer.begin() + static_cast<std::ptrdiff_t>(join.from - k)));
    }
    if (!truth.known) {
        return;
    }
    // Seamless exactly where it goes on; fresh past every whole frame received (but for
    // the under 64 bytes that the answer's first bytes may match by chance).
    if (join.kind == TKind::jkSeamless) {
        FUZZ_CHECK(truth.overlaps && join.from == truth.resumes);
    } else {
        FUZZ_CHECK(join.from + 63 >= std::min(answer.size(), truth.framesEnd));
    }
}

// As the reader does: the answer as it grows by reads of up to 16 KiB (here in steps of
// 4 KiB), until a decision, and at the end complete.
void joinAsTheReaderDoes(TFraming framing, TBytes received, TBytes answer, const TTruth& truth) {
    constexpr std::size_t kStep = 4096;
    for (std::size_t n = 0;; n = std::min(n + kStep, answer.size())) {
        const TBytes part = answer.first(n);
        const TJoin early = findJoin(framing, {received}, part, false);
        checkJoin(framing, received, part, false, early, truth);
        if (early.kind != TJoin::TKind::jkUndecided) {
            return;
        }
        if (n == answer.size()) {
            checkJoin(framing, received, answer, true, findJoin(framing, {received}, answer, true),
                      truth);
            // The same with the stream's start and skipped bytes known: an intro, content
            // begun again. Where such a join lands is the matcher's choice; only its bounds
            // hold for every input.
            const TBytes start = received.first(std::min(received.size(), answer.size() / 2));
            for (const std::size_t unheard : {std::size_t{0}, kUnheardLimit}) {
                const TJoin join =
                    findJoin(framing, {received, start, unheard}, answer, true, true);
                FUZZ_CHECK(join.kind != TJoin::TKind::jkUndecided);
                FUZZ_CHECK(join.from <= answer.size() && join.keep <= join.from);
            }
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    station();
    // FFmpeg's own connections must meet the guard, or an input's addresses would be
    // reached. Port 1 of the loopback: were the guard not in place, the attempt would
    // only be refused by the kernel.
    const int refused = kestrova::fuzz::refusedConnections();
    AVIOContext* io = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "http,tcp", 0);
    if (avio_open2(&io, "http://127.0.0.1:1/", AVIO_FLAG_READ, nullptr, &options) >= 0) {
        avio_closep(&io);
    }
    av_dict_free(&options);
    if (kestrova::fuzz::refusedConnections() == refused) {
        std::fprintf(stderr, "fuzz_stream: FFmpeg's connections bypass the network guard\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    const std::uint8_t flags = data[1];
    const char* firstType = kTypes[(data[0] & 15) % std::size(kTypes)];
    const char* laterType = kTypes[(data[0] >> 4) % std::size(kTypes)];
    const unsigned metaint = kMetaints[flags & 3];
    const bool wantTitles = (flags & 4) != 0;
    const char* path = kPaths[(flags >> 3) & 3];
    const int laterStatus = kLaterStatus[(flags >> 5) & 3];
    const TBytes payload(data + kHeaderBytes, size - kHeaderBytes);
    const std::size_t cut = std::min<std::size_t>((data[2] << 8) | data[3], payload.size());
    const std::size_t from = std::min<std::size_t>((data[4] << 8) | data[5], payload.size());
    const std::size_t head = std::min<std::size_t>((data[6] << 8) | data[7], payload.size());
    const TBytes first = payload.first(cut);
    std::vector<std::uint8_t> laterBytes(payload.begin(), payload.begin() + head);
    laterBytes.insert(laterBytes.end(), payload.begin() + from, payload.end());
    const TBytes later(laterBytes);
    const auto text = [](TBytes b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };

    TLoopbackStation& s = station();
    s.serve(answerOf(text(first), firstType, metaint, 200),
            answerOf(text(later), laterType, metaint, laterStatus));
    playStream("http://127.0.0.1:" + std::to_string(s.port()) + path, wantTitles,
               (flags & 0x80) != 0);
    const int requests = s.endRound();
    if (tracing()) {
        std::fprintf(stderr, "station: %d requests\n", requests);
    }

    const bool unique = head == 0 && no64BytesTwice(payload);
    for (TFraming framing : {TFraming::fmMp3, TFraming::fmAdts, TFraming::fmOgg}) {
        checkFraming(framing, first);
        checkFraming(framing, later);
        joinAsTheReaderDoes(framing, first, later, truthOf(framing, unique, cut, from, first));
    }
    return 0;
}
