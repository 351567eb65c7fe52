#include "platform/Canvas.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Terminus ships as bitmap strikes; Qt 6.4 renders only its 12 px strike, and any
// other size silently falls back to it, so every face is asked for at 12 px.
constexpr int kFontPixelSize = 12;

QRgb toQRgb(TColor color) {
    return qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont fontFor(const std::string& name) {
    QFont font;
    if (name == "Terminal")
        font.setFamily(QStringLiteral("Terminus"));
    else if (!name.empty())
        font.setFamily(QString::fromStdString(name));
    font.setPixelSize(kFontPixelSize);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

} // namespace

TCanvas::TCanvas(int width, int height)
    : FImage(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32),
      FFont(fontFor(FFontName)) {
    FImage.fill(qRgb(0, 0, 0));
}

void TCanvas::setFontName(std::string_view name) {
    if (name == FFontName)
        return;
    FFontName.assign(name);
    FFont = fontFor(FFontName);
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
    // 64-bit so that coordinates near the int limits cannot overflow.
    const std::int64_t shrink = FPenStyle == TPenStyle::psClear ? 1 : 0;
    const std::int64_t left = std::max<std::int64_t>(X1, 0);
    const std::int64_t top = std::max<std::int64_t>(Y1, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(X2) - shrink, width());
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(Y2) - shrink, height());
    if (left >= right || top >= bottom)
        return;
    const QRgb brush = toQRgb(FBrushColor);
    const QRgb pen = toQRgb(FPenColor);
    const bool outlined = FPenStyle == TPenStyle::psSolid;
    // The ring lies on the unclipped edges, so a clipped side shows no outline.
    const std::int64_t lastColumn = std::int64_t(X2) - 1;
    const std::int64_t lastRow = std::int64_t(Y2) - 1;
    // Only the pixels that take another colour count as drawn: most rectangles of a steady
    // picture (the analyser's bars, their backgrounds) write what is already there.
    QRect drawn;
    for (std::int64_t y = top; y < bottom; ++y) {
        auto* line = reinterpret_cast<QRgb*>(FImage.scanLine(static_cast<int>(y)));
        const bool edgeRow = outlined && (y == Y1 || y == lastRow);
        std::int64_t first = right;
        std::int64_t last = left - 1;
        for (std::int64_t x = left; x < right; ++x) {
            const bool edge = edgeRow || (outlined && (x == X1 || x == lastColumn));
            const QRgb colour = edge ? pen : brush;
            if (line[x] == colour)
                continue;
            line[x] = colour;
            first = std::min(first, x);
            last = x;
        }
        if (first <= last)
            drawn |= QRect(static_cast<int>(first), static_cast<int>(y),
                           static_cast<int>(last - first + 1), 1);
    }
    changed(drawn);
}

void TCanvas::beginBatch() {
    FBatching = true;
    FBatchDrawn = QRect();
    // A copy the size of the picture (the analyser's is 9 KB), made into the same buffer
    // every time.
    if (FBatchBefore.size() != FImage.size())
        FBatchBefore = QImage(FImage.size(), FImage.format());
    const qsizetype bytes = FImage.sizeInBytes();
    std::memcpy(FBatchBefore.bits(), FImage.constBits(), static_cast<std::size_t>(bytes));
}

void TCanvas::endBatch() {
    FBatching = false;
    // The box of the pixels that differ from the picture before the batch.
    QRect net;
    for (int y = FBatchDrawn.top(); y <= FBatchDrawn.bottom(); ++y) {
        const auto* now = reinterpret_cast<const QRgb*>(FImage.constScanLine(y));
        const auto* before = reinterpret_cast<const QRgb*>(FBatchBefore.constScanLine(y));
        int first = -1;
        int last = -1;
        for (int x = FBatchDrawn.left(); x <= FBatchDrawn.right(); ++x) {
            if (now[x] == before[x])
                continue;
            if (first < 0)
                first = x;
            last = x;
        }
        if (first >= 0)
            net |= QRect(first, y, last - first + 1, 1);
    }
    changed(net);
}

int TCanvas::TextWidth(std::string_view text) const {
    return QFontMetrics(FFont).horizontalAdvance(toQString(text));
}

int TCanvas::TextHeight(std::string_view text) const {
    // The line height of the font, the same for every text (as on Windows).
    (void)text;
    return QFontMetrics(FFont).height();
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
    const QString string = toQString(text);
    const QFontMetrics metrics(FFont);
    // The text stays inside its filled cell.
    const QRect cell =
        QRect(x, y, metrics.horizontalAdvance(string), metrics.height()) & FImage.rect();
    const QImage before = FImage.copy(cell);
    {
        QPainter painter(&FImage);
        painter.setFont(FFont);
        painter.fillRect(x, y, metrics.horizontalAdvance(string), metrics.height(),
                         QColor(toQRgb(FBrushColor)));
        painter.setPen(QColor(toQRgb(FFontColor)));
        painter.drawText(x, y + metrics.ascent(), string);
    }
    // The same text drawn again over itself changes nothing.
    changed(before == FImage.copy(cell) ? QRect() : cell);
}

TColor TCanvas::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return clInvalid;
    const QRgb value = FImage.pixel(x, y);
    return RGB(static_cast<std::uint8_t>(qRed(value)), static_cast<std::uint8_t>(qGreen(value)),
               static_cast<std::uint8_t>(qBlue(value)));
}

} // namespace platform
