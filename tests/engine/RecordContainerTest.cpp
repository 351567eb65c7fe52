#include "engine/RecordContainer.h"
#include "engine/RecordStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kestrova::engine {
namespace {

TRecordSource sourceOf(AVCodecID codec, std::vector<std::uint8_t> extradata = {}) {
    TRecordSource s;
    s.codecId = codec;
    s.sampleRate = 44100;
    s.channels = 2;
    s.timeBaseNum = 1;
    s.timeBaseDen = 44100;
    s.extradata = std::move(extradata);
    return s;
}

TEST(RecordContainer, ChoosesTheFileByCodecAndAacByItsFirstBytes) {
    const std::vector<std::uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    const std::vector<std::uint8_t> layer1 = {0xFF, 0xF7, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    const std::vector<std::uint8_t> raw = {0x21, 0x10, 0x05, 0x00, 0x00, 0x00, 0x00};
    const struct {
        AVCodecID codec;
        const std::vector<std::uint8_t>* first;
        std::size_t size;
        const char* muxer; // nullptr: the bytes as they are
        const char* extension;
    } cases[] = {
        {AV_CODEC_ID_MP3, &raw, 7, "mp3", ".mp3"},
        {AV_CODEC_ID_MP2, &raw, 7, nullptr, ".mp2"},
        {AV_CODEC_ID_AAC, &adts, 7, nullptr, ".aac"},  // ADTS frames go as they are
        {AV_CODEC_ID_AAC, &adts, 6, "adts", ".aac"},   // too short for a header
        {AV_CODEC_ID_AAC, &layer1, 7, "adts", ".aac"}, // the layer bits must be 0
        {AV_CODEC_ID_AAC, &raw, 7, "adts", ".aac"},    // raw AAC gets its headers made
        {AV_CODEC_ID_VORBIS, &raw, 7, "ogg", ".ogg"},
        {AV_CODEC_ID_OPUS, &raw, 7, "ogg", ".opus"},
        {AV_CODEC_ID_FLAC, &raw, 7, "flac", ".flac"},
        {AV_CODEC_ID_PCM_S16LE, &raw, 7, "matroska", ".mka"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << c.codec << ", " << c.size << " bytes");
        const TContainer got = containerFor(sourceOf(c.codec), c.first->data(), c.size);
        EXPECT_STREQ(got.muxer, c.muxer);
        EXPECT_STREQ(got.extension, c.extension);
    }
}

TEST(RecordContainer, RefusesAnEmptySourceAndRawAacWithoutItsConfig) {
    const TContainer adtsMuxer{"adts", ".aac"};
    EXPECT_FALSE(recordable(TRecordSource{}, TContainer{"matroska", ".mka"}));
    EXPECT_FALSE(recordable(sourceOf(AV_CODEC_ID_AAC), adtsMuxer));
    EXPECT_TRUE(recordable(sourceOf(AV_CODEC_ID_AAC, {0x12, 0x10}), adtsMuxer));
    EXPECT_TRUE(recordable(sourceOf(AV_CODEC_ID_AAC), TContainer{nullptr, ".aac"}));
}

TEST(RecordContainer, ASourceGoesOnInTheSameFileOnlyWhenNothingTheHeadersSayChanged) {
    const TRecordSource base = sourceOf(AV_CODEC_ID_VORBIS, {1, 2, 3});
    EXPECT_TRUE(continues(base, base));
    TRecordSource bitRate = base;
    bitRate.bitRate = 128000; // not in the headers: the file goes on
    EXPECT_TRUE(continues(base, bitRate));
    const struct {
        const char* what;
        void (*change)(TRecordSource&);
    } cases[] = {
        {"codec", [](TRecordSource& s) { s.codecId = AV_CODEC_ID_OPUS; }},
        {"rate", [](TRecordSource& s) { s.sampleRate = 48000; }},
        {"channels", [](TRecordSource& s) { s.channels = 1; }},
        {"time base", [](TRecordSource& s) { s.timeBaseDen = 48000; }},
        {"padding", [](TRecordSource& s) { s.initialPadding = 312; }},
        {"headers", [](TRecordSource& s) { s.extradata.back() = 4; }},
    };
    for (const auto& c : cases) {
        TRecordSource next = base;
        c.change(next);
        EXPECT_FALSE(continues(base, next)) << c.what;
    }
}

std::vector<std::uint8_t> streaminfo() {
    std::vector<std::uint8_t> s(kStreaminfoBytes);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return s;
}

std::uint64_t totalSamples(const std::uint8_t* s) {
    std::uint64_t n = s[13] & 0x0Fu;
    for (int i = 14; i < 18; ++i) {
        n = (n << 8) | s[i];
    }
    return n;
}

TEST(RecordContainer, FindsStreaminfoAloneOrAfterTheFlacMarker) {
    std::vector<std::uint8_t> marked = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    const std::vector<std::uint8_t> info = streaminfo();
    marked.insert(marked.end(), info.begin(), info.end());
    std::vector<std::uint8_t> shortMarked(marked.begin(), marked.end() - 1); // 41 bytes
    const struct {
        const char* what;
        std::vector<std::uint8_t> extradata;
        std::optional<std::size_t> offset;
    } cases[] = {
        {"alone", info, 0},
        {"after the marker", marked, 8},
        {"marker, block cut short: read as a bare block", shortMarked, 0},
        {"too short", std::vector<std::uint8_t>(info.begin(), info.end() - 1), std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(streaminfoOffset(c.extradata), c.offset) << c.what;
    }
}

TEST(RecordContainer, AFlacFileBeginsWithStreaminfoItsCountAndMd5Unknown) {
    std::vector<std::uint8_t> extradata = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    const std::vector<std::uint8_t> info = streaminfo();
    extradata.insert(extradata.end(), info.begin(), info.end());
    extradata.push_back(0x55); // a later block's bytes are left out
    const auto headers = flacFileHeaders(extradata);
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->size(), kStreaminfoBytes);
    EXPECT_TRUE(std::equal(info.begin(), info.begin() + 13, headers->begin()));
    EXPECT_EQ((*headers)[13], info[13] & 0xF0); // the sample size's low bits stay
    EXPECT_EQ(totalSamples(headers->data()), 0u);
    EXPECT_TRUE(std::all_of(headers->begin() + 18, headers->end(), [](auto b) { return b == 0; }));
    EXPECT_FALSE(flacFileHeaders({1, 2, 3}));
}

TEST(RecordContainer, TheSampleCountTakes36BitsAndKeepsTheSampleSizeBits) {
    for (const std::uint64_t samples :
         {std::uint64_t{0}, std::uint64_t{44100} * 3600, (std::uint64_t{1} << 36) - 1}) {
        std::vector<std::uint8_t> s = streaminfo();
        setFlacTotalSamples(s.data(), samples);
        EXPECT_EQ(totalSamples(s.data()), samples);
        EXPECT_EQ(s[13] & 0xF0, 0xA0);
        EXPECT_EQ(s[12], 0xAC);
        EXPECT_EQ(s[18], 0xB2);
    }
    std::vector<std::uint8_t> s = streaminfo();
    setFlacTotalSamples(s.data(), std::uint64_t{1} << 40); // past 36 bits: the largest
    EXPECT_EQ(totalSamples(s.data()), (std::uint64_t{1} << 36) - 1);
}

TEST(RecordContainer, TheFileHeadIsCheckedBeforeItsCountIsWritten) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> head8;
        bool ok;
    } cases[] = {
        {"as the muxer writes it", {'f', 'L', 'a', 'C', 0, 0, 0, 34}, true},
        {"last block", {'f', 'L', 'a', 'C', 0x80, 0, 0, 34}, true},
        {"another block type", {'f', 'L', 'a', 'C', 0x04, 0, 0, 34}, false},
        {"another length", {'f', 'L', 'a', 'C', 0, 0, 1, 34}, false},
        {"no marker", {'O', 'g', 'g', 'S', 0, 0, 0, 34}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> head = c.head8;
        head.resize(kFlacHeadBytes);
        EXPECT_EQ(flacFileHead(head.data()), c.ok) << c.what;
    }
}

TEST(RecordContainer, OnlyTheMp3MuxerGetsOptions) {
    const auto mp3 = muxerOptions("mp3");
    ASSERT_EQ(mp3.size(), 1u);
    EXPECT_STREQ(mp3[0].first, "id3v2_version");
    EXPECT_STREQ(mp3[0].second, "3");
    EXPECT_TRUE(muxerOptions("ogg").empty());
    EXPECT_TRUE(muxerOptions(nullptr).empty());
}

TEST(RecordStorage, NamesTheFolderAndSaysWhetherAFileWasCutShort) {
    const struct {
        int error;
        bool midFile;
        const char* message;
    } cases[] = {
        {ENOSPC, false, "Cannot record: the disk is full (/m)"},
        {EDQUOT, true, "Recording stopped: the disk is full (/m)"},
        {EACCES, true, "Cannot record: no permission to write in /m"},
        {EPERM, false, "Cannot record: no permission to write in /m"},
        {EROFS, false, "Cannot record: /m is on a read-only disk"},
        {EIO, false, "Cannot record in /m: Input/output error"},
        {EIO, true, "Recording stopped: writing in /m: Input/output error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storageMessage(c.error, "/m", c.midFile), c.message);
    }
}

} // namespace
} // namespace kestrova::engine
