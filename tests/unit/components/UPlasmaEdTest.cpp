// TPlasmaRegion: the stored outline data, read and written through a real QIODevice.
#include "components/UPlasmaEd.h"

#include "OutlineData.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

using namespace outline_data;

namespace {

TPlasmaRegion readFrom(const QByteArray& bytes, qint64* consumed = nullptr) {
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    TPlasmaRegion mask;
    mask.setRegion(QRegion(1, 1, 5, 5)); // reading replaces whatever was there
    mask.readData(in);
    if (consumed)
        *consumed = in.pos();
    return mask;
}

QByteArray writeOut(const TPlasmaRegion& mask) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    mask.writeData(out);
    return out.data();
}

} // namespace

TEST(PlasmaRegion, OutlineRoundTripIsByteIdenticalAndReadsOnlyItsBlock) {
    const std::vector<TRegionRect> outline = skinLikeOutline();
    const QByteArray stored = block(regionData(outline));
    qint64 consumed = 0;
    // Whatever follows the block (the next stored property) is left alone.
    const TPlasmaRegion mask = readFrom(stored + QByteArray("next"), &consumed);
    EXPECT_EQ(consumed, stored.size());
    EXPECT_EQ(mask.rects(), outline);
    EXPECT_EQ(mask.region().boundingRect(), QRect(0, 0, 201, 112));
    EXPECT_TRUE(mask.region().contains(QPoint(200, 0)));
    EXPECT_FALSE(mask.region().contains(QPoint(201, 0)));
    EXPECT_FALSE(mask.region().contains(QPoint(95, 104))); // the gap between two spans
    EXPECT_FALSE(mask.region().contains(QPoint(90, 112)));
    EXPECT_EQ(writeOut(mask), stored);
}

TEST(PlasmaRegion, ShippedOutlineParsesAndWritesBackByteIdentical) {
    QFile file(KESTROVA_SOURCE_DIR "/assets/outline.rgn");
    if (!file.exists())
        GTEST_SKIP() << "assets/outline.rgn not there yet";
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    EXPECT_EQ(stored.size(), 836);
    const TPlasmaRegion mask = readFrom(stored);
    EXPECT_EQ(mask.rects().size(), 50u);
    EXPECT_EQ(mask.region().boundingRect(), QRect(QPoint(0, 0), QPoint(200, 111)));
    EXPECT_EQ(writeOut(mask), stored);
}

TEST(PlasmaRegion, WritesAnyRectanglesInCanonicalBandedForm) {
    // Unsorted, overlapping, touching and empty rectangles: the union is written as the
    // window system would return it.
    const std::vector<TRegionRect> given = {
        {10, 0, 20, 10}, {0, 0, 12, 10}, {0, 10, 20, 20}, {5, 30, 9, 34}, {3, 3, 3, 9},
    };
    const TPlasmaRegion mask = readFrom(block(regionData(given)));
    const std::vector<TRegionRect> banded = {{0, 0, 20, 20}, {5, 30, 9, 34}};
    EXPECT_EQ(mask.rects(), banded);
    EXPECT_EQ(writeOut(mask), block(regionData(banded)));
}

TEST(PlasmaRegion, EmptyMaskIsFourZeroBytesBothWays) {
    EXPECT_EQ(writeOut(TPlasmaRegion()), QByteArray(4, '\0'));
    qint64 consumed = 0;
    EXPECT_TRUE(readFrom(QByteArray(4, '\0') + QByteArray("next"), &consumed).isEmpty());
    EXPECT_EQ(consumed, 4);
    // A negative count stores nothing after it either.
    QByteArray negative;
    le32(negative, -5);
    EXPECT_TRUE(readFrom(negative + QByteArray(64, 'x'), &consumed).isEmpty());
    EXPECT_EQ(consumed, 4);
    // A header without rectangles is no region, and is stored as such.
    EXPECT_EQ(writeOut(readFrom(block(regionData({})))), QByteArray(4, '\0'));
}

struct TDamaged {
    const char* name;
    QByteArray bytes;
    bool regionDataBad = true; // false: only N disagrees with the bytes that follow
};

void PrintTo(const TDamaged& c, std::ostream* os) {
    *os << c.name;
}

class PlasmaRegionDamaged : public ::testing::TestWithParam<TDamaged> {};

TEST_P(PlasmaRegionDamaged, GivesAnEmptyMaskAndStaysWithinTheBytes) {
    const QByteArray& bytes = GetParam().bytes;
    qint64 consumed = 0;
    const TPlasmaRegion mask = readFrom(bytes, &consumed);
    EXPECT_TRUE(mask.isEmpty());
    EXPECT_LE(consumed, bytes.size());
    // The same through the plain span entry point, on an exact-size heap copy, so a
    // read past the end shows under AddressSanitizer.
    if (GetParam().regionDataBad && bytes.size() > 4) {
        const QByteArray data = bytes.mid(4);
        std::vector<char> exact(data.begin(), data.end());
        TPlasmaRegion direct;
        direct.replaceFromData(exact.data(), static_cast<qsizetype>(exact.size()));
        EXPECT_TRUE(direct.isEmpty());
    }
}

namespace {

const std::vector<TRegionRect> kTwo = {{0, 0, 10, 10}, {0, 10, 5, 20}};

std::vector<TDamaged> damagedCases() {
    const QByteArray good = regionData(kTwo);
    QByteArray huge;
    le32(huge, 0x7fffffff);
    huge.append(good);
    return {
        {"CountTruncated", QByteArray("\x10\x00", 2)},
        {"HugeCountShortRemainder", huge, false},
        {"CountBeyondRemainder", block(good, good.size() + 16), false},
        {"TruncatedRectangles", block(good.left(good.size() - 8), good.size())},
        {"ShorterThanHeader", block(good.left(16))},
        {"HeaderSize40", block(regionData(kTwo, {.headerSize = 40}))},
        {"TypeTwo", block(regionData(kTwo, {.type = 2}))},
        {"RectCountAboveData", block(regionData(kTwo, {.count = 3}))},
        {"RectCountBelowData", block(regionData(kTwo, {.count = 1}))},
        {"RectCountNegative", block(regionData(kTwo, {.count = -2 & 0xffffffff}))},
        {"RectCountHuge", block(regionData(kTwo, {.count = 0x10000001}))},
        {"CoordinateOutOfRange", block(regionData({{0, 0, 10, 10}, {0, 10, 0x7fffffff, 20}}))},
    };
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, PlasmaRegionDamaged, ::testing::ValuesIn(damagedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlasmaRegion, AssignCopiesTheRegionAndNullEmpties) {
    TPlasmaRegion source;
    source.setRegion(QRegion(0, 0, 10, 10));
    TPlasmaRegion target;
    target.assign(&source);
    source.setRegion(QRegion(0, 0, 3, 3)); // the copy is private
    EXPECT_EQ(target.region(), QRegion(0, 0, 10, 10));
    target.assign(nullptr);
    EXPECT_TRUE(target.isEmpty());
}
