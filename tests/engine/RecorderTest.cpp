// The recorder, fed the packets FFmpeg's demuxers give for real encoded audio (made with the
// ffmpeg program in a folder of the test's own): every file it makes decodes from start to
// end with the source's codec and as long as the packets it was given; titles split files
// and name them; faults of the disk fail the recording with a message, never the reader.
#include "engine/Recorder.h"
#include "engine/RecordName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr const char* kHost = "radio.example.org";

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Runs a shell command; its exit status and what it printed (both streams).
std::pair<int, std::string> run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return {-1, "popen failed"};
    }
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), p)) {
        out.append(buffer.data(), n);
    }
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A folder of the test's own, removed with what is in it (closed folders opened first).
class TTempDir {
public:
    TTempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrova-rec.XXXXXX";
        if (mkdtemp(pattern.data())) {
            FPath = pattern;
        }
    }
    ~TTempDir() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(FPath, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(FPath, ec);
    }
    const std::string& path() const { return FPath; }

private:
    std::string FPath;
};

struct TPacket {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0;
    std::int64_t duration = 0;
};

// The audio stream of a file as a station's reader gets it.
struct TDemuxed {
    TRecordSource source;
    std::vector<TPacket> packets;
    double secondsPerTick = 0;

    double seconds(std::size_t from, std::size_t to) const {
        double s = 0;
        for (std::size_t i = from; i < to; ++i) {
            s += static_cast<double>(packets[i].duration) * secondsPerTick;
        }
        return s;
    }
    double seconds() const { return seconds(0, packets.size()); }
};

TDemuxed demux(const std::string& path) {
    av_log_set_level(AV_LOG_ERROR); // FFmpeg's notes on the fixtures are of no interest
    TDemuxed d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return d;
    }
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream& st = *fmt->streams[index];
            d.source = recordSourceOf(st);
            d.secondsPerTick = av_q2d(st.time_base);
            AVPacket* p = av_packet_alloc();
            while (p && av_read_frame(fmt, p) >= 0) {
                if (p->stream_index == index) {
                    d.packets.push_back({{p->data, p->data + p->size}, p->pts, p->duration});
                }
                av_packet_unref(p);
            }
            av_packet_free(&p);
        }
    }
    avformat_close_input(&fmt);
    EXPECT_FALSE(d.packets.empty()) << path;
    return d;
}

struct TDecoded {
    std::string codec;
    double seconds = 0;  // decoded audio
    int errors = 0;      // packets or frames the decoder refused
    double declared = 0; // the container's own duration, 0 when it has none
};

TDecoded decode(const std::string& path) {
    TDecoded r;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        r.errors = 1;
        return r;
    }
    AVCodecContext* codec = nullptr;
    const AVCodec* decoder = nullptr;
    int index = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0 &&
        (index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) >= 0) {
        r.codec = avcodec_get_name(fmt->streams[index]->codecpar->codec_id);
        if (fmt->duration != AV_NOPTS_VALUE &&
            fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            r.declared = static_cast<double>(fmt->duration) / AV_TIME_BASE;
        }
        codec = avcodec_alloc_context3(decoder);
    }
    if (!codec || avcodec_parameters_to_context(codec, fmt->streams[index]->codecpar) < 0 ||
        avcodec_open2(codec, decoder, nullptr) < 0) {
        r.errors = 1;
    } else {
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        std::int64_t samples = 0;
        int rate = 0;
        bool more = true;
        while (more) {
            more = av_read_frame(fmt, p) >= 0;
            if (more && p->stream_index != index) {
                av_packet_unref(p);
                continue;
            }
            if (avcodec_send_packet(codec, more ? p : nullptr) < 0) {
                ++r.errors;
            }
            av_packet_unref(p);
            for (int got; (got = avcodec_receive_frame(codec, f)) != AVERROR(EAGAIN) &&
                          got != AVERROR_EOF;) {
                if (got < 0) {
                    ++r.errors;
                    break;
                }
                samples += f->nb_samples;
                rate = f->sample_rate;
                av_frame_unref(f);
            }
        }
        r.seconds = rate > 0 ? static_cast<double>(samples) / rate : 0;
        av_frame_free(&f);
        av_packet_free(&p);
    }
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
    return r;
}

// What the ffmpeg program says decoding the whole file: "" when nothing went wrong.
std::string ffmpegComplaints(const std::string& path) {
    const auto [status, out] = run("ffmpeg -v error -nostdin -i " + quoted(path) + " -f null -");
    return status == 0 ? out : "exit status " + std::to_string(status) + ": " + out;
}

std::map<std::string, std::string> tags(const std::string& path) {
    const auto [status, out] = run("ffprobe -v error -show_entries format_tags=title,artist "
                                   "-of default=nw=1 " +
                                   quoted(path));
    std::map<std::string, std::string> t;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && eq != std::string::npos) {
            t[line.substr(4, eq - 4)] = line.substr(eq + 1);
        }
    }
    return t;
}

// Checks that `path` plays from start to end as `codec` for `seconds`.
void expectWhole(const std::string& path, const std::string& codec, double seconds,
                 bool declaresDuration) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ffmpegComplaints(path), "");
    const TDecoded d = decode(path);
    EXPECT_EQ(d.codec, codec);
    EXPECT_EQ(d.errors, 0);
    EXPECT_NEAR(d.seconds, seconds, 0.1);
    if (declaresDuration) {
        EXPECT_NEAR(d.declared, seconds, 0.1) << "the container's duration";
    }
}

// Makes `name` in `folder` from a generated tone; "" when ffmpeg failed.
std::string encode(const std::string& folder, const std::string& name, const std::string& args,
                   double seconds = 6) {
    const std::string path = folder + "/" + name;
    const auto [status, out] =
        run("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=frequency=440:duration=" +
            std::to_string(seconds) + "' -ac 2 " + args + " " + quoted(path));
    EXPECT_EQ(status, 0) << out;
    return status == 0 ? path : std::string();
}

void feed(TRecorder& r, const TDemuxed& d, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const TPacket& p = d.packets[i];
        r.packet(p.data.data(), p.data.size(), p.pts, p.duration);
    }
}

bool waitForState(const TRecorder& r, TRecorder::TState state, std::chrono::milliseconds limit) {
    const auto until = TClock::now() + limit;
    while (r.state() != state && TClock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    return r.state() == state;
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string baseName(const std::string& path) {
    return fs::path(path).filename().string();
}

std::string localStamp(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    return recordFileName(local, "", "");
}

// A gate the writer's test hook waits at, standing in for a disk that does not answer
// (after `passes` writes that go through).
struct TGate {
    void wait() {
        std::unique_lock lock(mutex);
        if (passes > 0) {
            --passes;
            return;
        }
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool waitEntered(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return entered; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int passes = 0;
    bool open = false;
    bool entered = false;
};

struct TFormatCase {
    const char* name;
    const char* encodeArgs;
    const char* fixture;
    const char* codec;
    const char* extension;
    bool declaresDuration; // the file says how long it is (raw ADTS and MP2 do not)
};

class RecorderFormats : public ::testing::TestWithParam<TFormatCase> {};

// A recording that starts with the stream and is split by a title mid-way: the second file
// begins mid-stream, so it plays only if it starts on a whole packet with its headers.
TEST_P(RecorderFormats, EachFileDecodesWholeWithTheSourcesCodecAndLength) {
    const TFormatCase& c = GetParam();
    const TTempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string fixture = encode(dir.path(), c.fixture, c.encodeArgs);
    ASSERT_FALSE(fixture.empty());
    const TDemuxed d = demux(fixture);
    ASSERT_GT(d.packets.size(), 20u);
    const std::size_t split = d.packets.size() * 2 / 5;

    const std::string folder = dir.path() + "/Music/Kestrova/";
    TRecorder r(folder, kHost);
    r.beginSource(d.source);
    feed(r, d, 0, split);
    r.title("Tone - " + std::string(c.name));
    feed(r, d, split, d.packets.size());
    r.stop();
    ASSERT_TRUE(waitForState(r, TRecorder::TState::rsStopped, 10s)) << r.failure();

    // Oldest first: the host's part, then the title's.
    const std::vector<std::string> files = r.filesWritten();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{std::min(files[0], files[1]),
                                                         std::max(files[0], files[1])}));
    EXPECT_EQ(baseName(files[0]).substr(19), std::string(" ") + kHost + c.extension);
    EXPECT_EQ(baseName(files[1]).substr(19), std::string(" Tone - ") + c.name + c.extension);
    expectWhole(files[0], c.codec, d.seconds(0, split), c.declaresDuration);
    expectWhole(files[1], c.codec, d.seconds(split, d.packets.size()), c.declaresDuration);
}

INSTANTIATE_TEST_SUITE_P(
    Stations, RecorderFormats,
    ::testing::Values(
        TFormatCase{"mp3", "-c:a libmp3lame -b:a 128k", "in.mp3", "mp3", ".mp3", true},
        TFormatCase{"aac", "-c:a aac -b:a 96k -f adts", "in.aac", "aac", ".aac", false},
        TFormatCase{"vorbis", "-c:a libvorbis", "in.ogg", "vorbis", ".ogg", true},
        TFormatCase{"opus", "-c:a libopus", "in.opus", "opus", ".opus", true},
        // Icecast's FLAC mounts are Ogg FLAC; the files are native FLAC.
        TFormatCase{"flac", "-c:a flac -f ogg", "in.oga", "flac", ".flac", true},
        // An HLS station: AAC in MPEG-TS segments, through FFmpeg's HLS demuxer.
        TFormatCase{"hls", "-c:a aac -b:a 64k -f hls -hls_time 2 -hls_list_size 0", "in.m3u8",
                    "aac", ".aac", false},
        TFormatCase{"mp2", "-c:a mp2 -f mpegts", "in.ts", "mp2", ".mp2", false},
        // Anything else goes into Matroska.
        TFormatCase{"pcm", "-c:a pcm_s16le", "in.wav", "pcm_s16le", ".mka", true}),
    [](const ::testing::TestParamInfo<TFormatCase>& info) { return info.param.name; });

TEST(Recorder, TitlesSplitAndNameTheFilesAndTagTheMp3s) {
    const TTempDir dir;
    const TDemuxed d = demux(encode(dir.path(), "in.mp3", "-c:a libmp3lame -b:a 128k", 9));
    ASSERT_GT(d.packets.size(), 300u);
    const std::size_t a = 100;
    const std::size_t b = 220;
    const std::string folder = dir.path() + "/rec";
    const auto startedAt = std::chrono::system_clock::now();
    TRecorder r(folder, kHost);
    r.title("");      // an empty title before any: still the host's part
    feed(r, d, 0, 1); // before the source: dropped
    r.beginSource(d.source);
    feed(r, d, 0, a);
    r.title("AC/DC - Back in Black");
    feed(r, d, a, a + 50);
    r.title("AC/DC - Back in Black"); // the same title again, as stations repeat it
    feed(r, d, a + 50, b);
    r.title("Ärzte – Schrei nach Liebe");
    const std::size_t last = d.packets.size() - 1;
    feed(r, d, b, last);
    r.title("Heard - For One Frame"); // as the recording stops: no file of its own
    feed(r, d, last, d.packets.size());
    r.stop();
    ASSERT_TRUE(waitForState(r, TRecorder::TState::rsStopped, 10s)) << r.failure();
    const auto stoppedAt = std::chrono::system_clock::now();

    const std::vector<std::string> files = r.filesWritten();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(filesIn(folder).size(), 3u);
    // "YYYY-MM-DD HH-MM-SS ": digits where the pattern has a 9.
    const auto stamped = [](const std::string& name) {
        const std::string pattern = "9999-99-99 99-99-99 ";
        return name.size() > pattern.size() &&
               std::equal(pattern.begin(), pattern.end(), name.begin(),
                          [](char p, char c) { return p == '9' ? c >= '0' && c <= '9' : p == c; });
    };
    const char* labels[] = {"radio.example.org.mp3", "AC-DC - Back in Black.mp3",
                            "Ärzte – Schrei nach Liebe.mp3"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = baseName(files[i]);
        EXPECT_TRUE(stamped(name)) << name;
        EXPECT_EQ(name.substr(20), labels[i]);
        EXPECT_GE(name.substr(0, 19), localStamp(startedAt));
        EXPECT_LE(name.substr(0, 19), localStamp(stoppedAt));
    }
    expectWhole(files[0], "mp3", d.seconds(0, a), true);
    expectWhole(files[1], "mp3", d.seconds(a, b), true);
    expectWhole(files[2], "mp3", d.seconds(b, last), true);
    EXPECT_TRUE(tags(files[0]).empty());
    EXPECT_EQ(tags(files[1]), (std::map<std::string, std::string>{{"artist", "AC/DC"},
                                                                  {"title", "Back in Black"}}));
    EXPECT_EQ(tags(files[2]), (std::map<std::string, std::string>{
                                  {"title", "Ärzte – Schrei nach Liebe"}})); // no " - "
    // The Info frame that carries the exact length follows the ID3 tag.
    std::ifstream in(files[1], std::ios::binary);
    const std::string head((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(head.substr(0, 2048).find("Info"), std::string::npos);
}

// A reconnect brings a new demuxer: with the same codec and headers the file goes on, its
// timestamps following on although the new demuxer's start again (even where its Vorbis
// comments hold another title); another format begins a new file.
TEST(Recorder, ANewSourceGoesOnWhenAlikeAndStartsAFileWhenNot) {
    const TTempDir dir;
    const TDemuxed vorbis = demux(encode(dir.path(), "in.ogg", "-c:a libvorbis", 4));
    const TDemuxed later =
        demux(encode(dir.path(), "later.ogg", "-c:a libvorbis -metadata title=Later", 3));
    const TDemuxed opus = demux(encode(dir.path(), "in.opus", "-c:a libopus", 3));
    ASSERT_FALSE(vorbis.packets.empty() || later.packets.empty() || opus.packets.empty());
    const std::size_t half = vorbis.packets.size() / 2;
    const std::string folder = dir.path() + "/rec";
    TRecorder r(folder, kHost);
    r.beginSource(vorbis.source);
    feed(r, vorbis, 0, half);
    r.beginSource(later.source);
    feed(r, later, 0, later.packets.size());
    r.beginSource(opus.source);
    feed(r, opus, 0, opus.packets.size());
    r.stop();
    ASSERT_TRUE(waitForState(r, TRecorder::TState::rsStopped, 10s)) << r.failure();
    const std::vector<std::string> files = r.filesWritten();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fs::path(files[0]).extension(), ".ogg");
    EXPECT_EQ(fs::path(files[1]).extension(), ".opus");
    expectWhole(files[0], "vorbis", vorbis.seconds(0, half) + later.seconds(), true);
    expectWhole(files[1], "opus", opus.seconds(), true);
}

// The small file system for the disk-full case: mounted by the root test runner before it
// drops to the test user (tests/engine/small-fs.sh), named by KESTROVA_SMALL_FS.
std::string smallFileSystem() {
    const char* dir = std::getenv("KESTROVA_SMALL_FS");
    struct stat here {};
    struct stat above {};
    struct statvfs size {};
    if (!dir || ::stat(dir, &here) != 0 ||
        ::stat((std::string(dir) + "/..").c_str(), &above) != 0 || here.st_dev == above.st_dev ||
        ::statvfs(dir, &size) != 0 ||
        static_cast<double>(size.f_blocks) * size.f_frsize > 1 << 20) {
        return {};
    }
    return dir;
}

struct TFaultCase {
    const char* name;
    // Prepares the folder to record into under `base`; "" with `skip` set to skip.
    std::function<std::string(const std::string& base, std::string& skip)> prepare;
    const char* message; // part of the failure; nullptr: no failure
    std::function<void(const std::string& folder, const TRecorder& r, const TDemuxed& d)> check;
};

// Each fault ends the recording with a message and nothing half-done; the reader's calls
// go on returning at once.
TEST(Recorder, FaultsOfTheDiskFailTheRecordingWithAMessage) {
    const TTempDir dir;
    const TDemuxed d = demux(encode(dir.path(), "in.mp3", "-c:a libmp3lame -b:a 128k", 10));
    ASSERT_GT(d.packets.size(), 300u);
    const bool root = ::geteuid() == 0;
    const auto noFiles = [](const std::string& folder, const TRecorder& r, const TDemuxed&) {
        EXPECT_TRUE(r.filesWritten().empty());
        EXPECT_TRUE(filesIn(folder).empty());
    };
    const auto existing = std::make_shared<std::vector<std::string>>();
    const TFaultCase cases[] = {
        {"folder cannot be made",
         [](const std::string& base, std::string&) {
             std::ofstream(base + "/Music") << "a file where the folder would go";
             return base + "/Music/Kestrova/";
         },
         "cannot be made", noFiles},
        {"no permission to make the folder",
         [root](const std::string& base, std::string& skip) {
             skip = root ? "root may write anywhere" : "";
             fs::create_directory(base + "/Music");
             fs::permissions(base + "/Music", fs::perms(0555));
             return base + "/Music/Kestrova/";
         },
         "no permission", noFiles},
        {"no permission in the folder",
         [root](const std::string& base, std::string& skip) {
             skip = root ? "root may write anywhere" : "";
             fs::create_directory(base + "/Kestrova");
             fs::permissions(base + "/Kestrova", fs::perms(0555));
             return base + "/Kestrova";
         },
         "no permission", noFiles},
        {"disk full",
         [](const std::string&, std::string& skip) {
             const std::string small = smallFileSystem();
             if (small.empty()) {
                 skip = "no small file system mounted (KESTROVA_SMALL_FS; needs the root test "
                        "runner)";
                 return std::string();
             }
             return small + "/rec." + std::to_string(::getpid());
         },
         "disk is full",
         [](const std::string& folder, const TRecorder& r, const TDemuxed& all) {
             const std::vector<std::string> files = r.filesWritten();
             ASSERT_EQ(files.size(), 1u);
             ASSERT_EQ(filesIn(folder).size(), 1u);
             // What fitted stays, cut to whole frames, with its Info frame: its declared
             // length is what it holds.
             const std::uintmax_t size = fs::file_size(files[0]);
             EXPECT_GT(size, 16u * 1024);
             SCOPED_TRACE(files[0]);
             EXPECT_EQ(ffmpegComplaints(files[0]), "");
             const TDecoded got = decode(files[0]);
             EXPECT_EQ(got.errors, 0);
             EXPECT_GT(got.seconds, 1.0);
             EXPECT_LT(got.seconds, all.seconds() - 1.0);
             EXPECT_NEAR(got.declared, got.seconds, 0.1);
         }},
        {"a name taken already",
         [existing](const std::string& base, std::string&) {
             // Every name the file could get in the next seconds exists.
             const auto now = std::chrono::system_clock::now();
             for (int s = -2; s <= 10; ++s) {
                 const std::time_t t = std::chrono::system_clock::to_time_t(now + s * 1s);
                 std::tm local{};
                 localtime_r(&t, &local);
                 const std::string path = base + "/" + recordFileName(local, kHost, ".mp3");
                 std::ofstream(path) << "keep";
                 existing->push_back(path);
             }
             return base;
         },
         nullptr,
         [existing](const std::string& folder, const TRecorder& r, const TDemuxed& all) {
             const std::vector<std::string> files = r.filesWritten();
             ASSERT_EQ(files.size(), 1u);
             EXPECT_EQ(baseName(files[0]).substr(19), std::string(" ") + kHost + " (2).mp3");
             EXPECT_EQ(filesIn(folder).size(), existing->size() + 1);
             for (const std::string& path : *existing) {
                 std::ifstream in(path);
                 EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
             }
             expectWhole(files[0], "mp3", all.seconds(), true);
         }},
    };
    std::string skipped;
    for (const TFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir.path() + "/" + std::string(c.name);
        fs::create_directory(base);
        std::string skip;
        std::string folder = c.prepare(base, skip);
        if (!skip.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name + ": " + skip;
            continue;
        }
        {
            TRecorder r(folder, kHost);
            r.beginSource(d.source);
            auto slowest = TClock::duration::zero();
            for (const TPacket& p : d.packets) {
                const auto t0 = TClock::now();
                r.packet(p.data.data(), p.data.size(), p.pts, p.duration);
                slowest = std::max(slowest, TClock::now() - t0);
            }
            r.stop();
            const auto wanted =
                c.message ? TRecorder::TState::rsFailed : TRecorder::TState::rsStopped;
            EXPECT_TRUE(waitForState(r, wanted, 10s)) << r.failure();
            if (c.message) {
                EXPECT_NE(r.failure().find(c.message), std::string::npos) << r.failure();
                std::printf("[ message  ] %s: %s\n", c.name, r.failure().c_str());
            } else {
                EXPECT_EQ(r.failure(), "");
            }
            EXPECT_LT(slowest, 50ms) << "the reader waited";
            c.check(folder, r, d);
        }
        std::error_code ec;
        if (folder.find("rec.") != std::string::npos) {
            fs::remove_all(folder, ec); // the small file system is shared by the run
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "not run: " << skipped;
    }
}

// A disk that does not answer: the queue fills, the recording fails with a message while
// every call of the reader returns at once, and once the disk answers again what the queue
// held is written and the file finished.
TEST(Recorder, AFullQueueStopsTheRecordingAndTheReaderNeverWaits) {
    const TTempDir dir;
    const TDemuxed d = demux(encode(dir.path(), "in.mp3", "-c:a libmp3lame -b:a 128k", 10));
    ASSERT_GT(d.packets.size(), 300u);
    const auto gate = std::make_shared<TGate>();
    TRecorderOptions options;
    options.queueBytes = 48 * 1024;
    options.beforeWrite = [gate] { gate->wait(); };
    auto r = std::make_unique<TRecorder>(dir.path() + "/rec", kHost, options);
    r->beginSource(d.source);
    r->packet(d.packets[0].data.data(), d.packets[0].data.size(), d.packets[0].pts,
              d.packets[0].duration);
    ASSERT_TRUE(gate->waitEntered(5s)) << "the writer never wrote";

    std::size_t accepted = 1;
    auto slowest = TClock::duration::zero();
    for (std::size_t i = 1; i < d.packets.size(); ++i) {
        const TPacket& p = d.packets[i];
        const auto t0 = TClock::now();
        r->packet(p.data.data(), p.data.size(), p.pts, p.duration);
        slowest = std::max(slowest, TClock::now() - t0);
        if (r->state() == TRecorder::TState::rsFailed) {
            break;
        }
        ++accepted;
    }
    EXPECT_EQ(r->state(), TRecorder::TState::rsFailed);
    EXPECT_NE(r->failure().find("did not keep up"), std::string::npos) << r->failure();
    std::printf("[ message  ] %s\n", r->failure().c_str());
    EXPECT_LT(accepted, d.packets.size() / 2);
    EXPECT_LT(slowest, 20ms) << "the reader waited";
    // Later calls are no-ops.
    r->title("C - D");
    r->packet(d.packets[0].data.data(), d.packets[0].data.size(), 0, 0);
    r->stop();

    gate->release();
    const auto t0 = TClock::now();
    r.reset();
    EXPECT_LT(TClock::now() - t0, 1s);
    const std::vector<std::string> files = filesIn(dir.path() + "/rec");
    ASSERT_EQ(files.size(), 1u);
    expectWhole(files[0], "mp3", d.seconds(0, accepted), true);
}

// A write that never returns holds the owner no longer than about 1.5 s; the writer left
// behind finishes the file and frees itself once the write returns.
TEST(Recorder, AHungDiskHoldsTheDestructorBriefly) {
    const TTempDir dir;
    const TDemuxed d = demux(encode(dir.path(), "in.mp3", "-c:a libmp3lame -b:a 128k", 2));
    ASSERT_FALSE(d.packets.empty());
    auto gate = std::make_shared<TGate>();
    gate->passes = 20; // the header and some frames, one write each
    const std::weak_ptr<TGate> held = gate;
    TRecorderOptions options;
    options.beforeWrite = [gate] { gate->wait(); };
    auto r = std::make_unique<TRecorder>(dir.path() + "/rec", kHost, options);
    r->beginSource(d.source);
    feed(*r, d, 0, d.packets.size());
    r->stop();
    ASSERT_TRUE(gate->waitEntered(5s));
    const auto t0 = TClock::now();
    r.reset();
    const auto heldFor = TClock::now() - t0;
    EXPECT_GT(heldFor, 1s);
    EXPECT_LT(heldFor, 2500ms);

    // From here on only the writer's copy of the hook holds the gate.
    options.beforeWrite = nullptr;
    gate->release();
    gate.reset();
    const auto until = TClock::now() + 5s;
    while (!held.expired() && TClock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(held.expired()) << "the writer left behind never ended";
    const std::vector<std::string> files = filesIn(dir.path() + "/rec");
    ASSERT_EQ(files.size(), 1u);
    const TDecoded got = decode(files[0]);
    EXPECT_EQ(got.errors, 0);
    EXPECT_GT(got.seconds, 0.3);
    EXPECT_LT(got.seconds, d.seconds() - 0.5) << "what was queued was dropped";
    EXPECT_NEAR(got.declared, got.seconds, 0.1) << "the file was finished";
}

} // namespace
} // namespace kestrova::engine
