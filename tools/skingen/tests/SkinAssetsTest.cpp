// Checks the artwork the program ships, as it loads it: from the kestrova_assets resources.
// The committed files must be exactly what the generator draws (so nobody edits a picture
// by hand and loses it on the next run), the outline must cut the window the way the player
// needs, and each piece laid over the face must fit it seamlessly.
#include "Bmp24.h"
#include "IconArt.h"
#include "Outline.h"
#include "SkinArt.h"
#include "SkinLayout.h"

#include <assets/Assets.h>

#include <QFile>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace skingen {
namespace {

QByteArray resource(const char* path) {
    assets::initAssets();
    QFile file(QString::fromLatin1(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
}

QImage picture(const char* path) {
    QImage img = QImage::fromData(resource(path));
    EXPECT_FALSE(img.isNull()) << path;
    return img.convertToFormat(QImage::Format_RGB32);
}

int luma(QRgb c) {
    return (qRed(c) * 3 + qGreen(c) * 6 + qBlue(c)) / 10;
}

TEST(SkinOutline, StoredDataIsTheWindowOutline) {
    const QByteArray data = resource(assets::OutlineData);
    for (const std::string& fault : checkOutline(data)) {
        ADD_FAILURE() << fault;
    }
    const std::optional<TRgnData> rgn = decodeOutline(data);
    ASSERT_TRUE(rgn);
    EXPECT_EQ(rgn->rects.front(), (TRgnRect{0, 0, 201, 43}));
    // The four lowest rows are one short strip, well inside the width.
    EXPECT_EQ(rgn->rects.back().top, 108);
    EXPECT_EQ(rgn->rects.back().bottom, 112);
    // What the window shows is what the face was drawn for.
    EXPECT_EQ(rgn->rects, outlineRects());
}

// The checker is what guards the outline, so it must notice each kind of damage.
TEST(SkinOutline, CheckerRejectsDamagedData) {
    const QByteArray good = encodeOutline(outlineRects());
    ASSERT_TRUE(checkOutline(good).empty());

    auto setInt = [](QByteArray& d, int offset, std::int32_t v) {
        qToLittleEndian<std::int32_t>(v, d.data() + offset);
    };
    auto rectOffset = [](int index) { return 36 + 16 * index; };
    struct TCase {
        const char* what;
        std::function<void(QByteArray&)> damage;
    };
    const TCase cases[] = {
        {"short by one byte", [](QByteArray& d) { d.chop(1); }},
        {"count N disagrees", [&](QByteArray& d) { setInt(d, 0, 800); }},
        {"region type 2", [&](QByteArray& d) { setInt(d, 8, 2); }},
        {"bounding box one column wider", [&](QByteArray& d) { setInt(d, 28, 202); }},
        {"top band one column short", [&](QByteArray& d) { setInt(d, rectOffset(0) + 8, 200); }},
        {"bands out of order",
         [&](QByteArray& d) {
             const QByteArray a = d.mid(rectOffset(3), 16), b = d.mid(rectOffset(4), 16);
             d.replace(rectOffset(3), 16, b);
             d.replace(rectOffset(4), 16, a);
         }},
        {"analyser rows cut short", // the band holding row 90 ends left of column 93
         [&](QByteArray& d) {
             const std::optional<TRgnData> rgn = decodeOutline(d);
             for (int i = 0; i < rgn->count; ++i) {
                 if (rgn->rects[std::size_t(i)].top <= 90 &&
                     rgn->rects[std::size_t(i)].bottom > 90) {
                     setInt(d, rectOffset(i) + 8, 90);
                 }
             }
         }},
        {"foot as wide as the body", [&](QByteArray& d) { setInt(d, rectOffset(49), 0); }},
    };
    for (const TCase& c : cases) {
        QByteArray bad = good;
        c.damage(bad);
        EXPECT_FALSE(checkOutline(bad).empty()) << c.what;
    }
}

TEST(SkinPictures, SizesAndFormats) {
    struct TCase {
        const char* path;
        int width, height;
        bool bmp;
    };
    const TCase cases[] = {
        {assets::SkinBitmap, 202, 122, true},    {assets::OnHoverBitmap, 51, 41, true},
        {assets::MenuHoverBitmap, 73, 12, true}, {assets::VolumeLitBitmap, 20, 13, true},
        {assets::RecordingBitmap, 22, 9, true},  {assets::Icon16, 16, 16, false},
        {assets::Icon32, 32, 32, false},
    };
    for (const TCase& c : cases) {
        const QByteArray bytes = resource(c.path);
        const QImage img = QImage::fromData(bytes);
        EXPECT_EQ(img.size(), QSize(c.width, c.height)) << c.path;
        if (c.bmp) {
            // Uncompressed 24-bit Windows bitmap, rows padded to 4 bytes.
            ASSERT_GE(bytes.size(), 54) << c.path;
            EXPECT_TRUE(bytes.startsWith("BM")) << c.path;
            EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 28), 24) << c.path;
            EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 30), 0u) << c.path;
            EXPECT_EQ(bytes.size(), 54 + c.height * ((c.width * 3 + 3) & ~3)) << c.path;
        } else {
            // Icons: see-through corners, solid middle.
            EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << c.path;
            EXPECT_EQ(qAlpha(img.pixel(c.width / 2, c.height / 2)), 255) << c.path;
        }
    }
}

// A hover look replaces its piece of the face while shown: its outer ring must be the
// face's own pixels, and inside it must visibly light up.
TEST(SkinPictures, HoverLooksFitTheFace) {
    const QImage skin = picture(assets::SkinBitmap);
    struct TCase {
        const char* path;
        QRect place;
    };
    for (const TCase& c : {TCase{assets::OnHoverBitmap, OnButtonRect},
                           TCase{assets::MenuHoverBitmap, MenuLabelRect}}) {
        const QImage hover = picture(c.path);
        const QImage under = skin.copy(c.place);
        int ringDiffs = 0, litPixels = 0;
        for (int y = 0; y < hover.height(); ++y) {
            for (int x = 0; x < hover.width(); ++x) {
                const bool ring =
                    x == 0 || y == 0 || x == hover.width() - 1 || y == hover.height() - 1;
                const QRgb h = hover.pixel(x, y), s = under.pixel(x, y);
                if (ring) {
                    ringDiffs += h != s;
                } else if (qRed(h) > qRed(s) + 60 && qRed(h) > qBlue(h) + 80) {
                    ++litPixels; // clearly warmer and brighter than the normal look
                }
            }
        }
        EXPECT_EQ(ringDiffs, 0) << c.path;
        EXPECT_GT(litPixels, 20) << c.path;
    }
}

// The lit gauge is shown clipped to level x 4 columns, so it may differ from the face only
// in the bar pixels: bar k at columns 4k-3..4k-1, standing on the bottom row.
TEST(SkinPictures, LitGaugeDiffersOnlyInItsBars) {
    const QImage skin = picture(assets::SkinBitmap).copy(GaugeRect);
    const QImage lit = picture(assets::VolumeLitBitmap);
    for (int y = 0; y < GaugeRect.height(); ++y) {
        for (int x = 0; x < GaugeRect.width(); ++x) {
            const int k = (x + 3) / 4; // the bar whose columns could hold x
            const bool bar = x % 4 != 0 && y >= GaugeRect.height() - GaugeBarHeights[k - 1];
            if (bar) {
                EXPECT_GT(luma(lit.pixel(x, y)), 140) << x << "," << y;
                EXPECT_LT(luma(skin.pixel(x, y)), 40) << x << "," << y;
            } else {
                EXPECT_EQ(lit.pixel(x, y), skin.pixel(x, y)) << x << "," << y;
            }
        }
    }
}

// The recording mark is laid over the face only while recording: its outer ring is the
// face's own pixels, it lies on the skin clear of every control and display, it is
// clearly red (not the amber of the lit controls), and the face itself shows none of it.
TEST(SkinPictures, TheRecordingMarkFitsTheFaceAndOnlyItIsRed) {
    const QImage skin = picture(assets::SkinBitmap);
    const QImage mark = picture(assets::RecordingBitmap);
    const QImage under = skin.copy(RecordMarkRect);
    const std::vector<TRgnRect> outline = outlineRects();
    const auto red = [](QRgb c) { return qRed(c) > 180 && qGreen(c) < 110 && qBlue(c) < 110; };
    int ringDiffs = 0, redPixels = 0, redUnder = 0;
    for (int y = 0; y < mark.height(); ++y) {
        for (int x = 0; x < mark.width(); ++x) {
            const bool ring = x == 0 || y == 0 || x == mark.width() - 1 || y == mark.height() - 1;
            ringDiffs += ring && mark.pixel(x, y) != under.pixel(x, y);
            redPixels += red(mark.pixel(x, y));
            redUnder += red(under.pixel(x, y));
            EXPECT_TRUE(insideRects(outline, RecordMarkRect.x() + x, RecordMarkRect.y() + y))
                << x << "," << y;
        }
    }
    EXPECT_EQ(ringDiffs, 0);
    EXPECT_GT(redPixels, 25) << "the lamp and the letters";
    EXPECT_EQ(redUnder, 0);
    // The displays' recesses reach two pixels beyond them.
    for (const QRect& other :
         {OnButtonRect, MenuLabelRect, GaugeRect, AnalyserRect.adjusted(-2, -2, 2, 2),
          ReadoutRect.adjusted(-2, -2, 2, 2)}) {
        EXPECT_FALSE(RecordMarkRect.intersects(other));
    }
}

TEST(SkinPictures, CommittedFilesAreWhatTheGeneratorDraws) {
    const TSkinArt art = generateArt();
    struct TCase {
        const char* path;
        const QImage& image;
    };
    for (const TCase& c :
         {TCase{assets::SkinBitmap, art.skin}, TCase{assets::OnHoverBitmap, art.onHover},
          TCase{assets::MenuHoverBitmap, art.menuHover},
          TCase{assets::VolumeLitBitmap, art.volumeLit},
          TCase{assets::RecordingBitmap, art.recordMark}}) {
        const QByteArray bmp = encodeBmp24(c.image);
        EXPECT_EQ(resource(c.path), bmp) << c.path << " is stale: run kestrova-skingen";
        // The hand-written bitmap reads back as the picture, padding and all.
        EXPECT_EQ(QImage::fromData(bmp).convertToFormat(QImage::Format_RGB32), c.image) << c.path;
    }
    for (const TCase& c :
         {TCase{assets::Icon16, art.icons.at(16)}, TCase{assets::Icon32, art.icons.at(32)}}) {
        EXPECT_EQ(QImage::fromData(resource(c.path)).convertToFormat(QImage::Format_ARGB32),
                  c.image)
            << c.path << " is stale: run kestrova-skingen";
    }
    EXPECT_EQ(resource(assets::OutlineData), art.outline);
}

// The icon at every size the desktop's icon theme gets (the 16 and 32 px files are also the
// window's and the tray's): committed as drawn, see-through corners, a solid middle, and the
// letter's stem on whole pixels, so a row through it holds only the face's colour and the
// ink's, no blend between them.
TEST(SkinIcons, EverySizeIsCommittedAsDrawnAndCrisp) {
    for (const int size : IconSizes) {
        const QString path = QStringLiteral(KESTROVA_SOURCE_DIR "/assets/icon%1.png").arg(size);
        const QImage img = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(img.size(), QSize(size, size)) << qPrintable(path);
        EXPECT_EQ(img, drawIcon(size)) << qPrintable(path) << " is stale: run kestrova-skingen";
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << size;
        EXPECT_EQ(qAlpha(img.pixel(size / 2, size / 2)), 255) << size;

        const int unit = size / 16, y = unit * 21 / 2; // design row 10.5, below the arms
        QList<QRgb> colours;
        for (int x = 4 * unit - 2; x <= 13 * unit / 2 + 1; ++x) {
            if (!colours.contains(img.pixel(x, y))) {
                colours.append(img.pixel(x, y));
            }
        }
        EXPECT_EQ(colours.size(), 2) << size << " px: the stem's edges are blended";
    }
}

} // namespace
} // namespace skingen
