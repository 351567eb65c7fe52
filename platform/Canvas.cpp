#include "platform/Canvas.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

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
    if (left < right && top < bottom) {
        const QRgb brush = toQRgb(FBrushColor);
        const QRgb pen = toQRgb(FPenColor);
        const bool outlined = FPenStyle == TPenStyle::psSolid;
        // The ring lies on the unclipped edges, so a clipped side shows no outline.
        const std::int64_t lastColumn = std::int64_t(X2) - 1;
        const std::int64_t lastRow = std::int64_t(Y2) - 1;
        for (std::int64_t y = top; y < bottom; ++y) {
            auto* line = reinterpret_cast<QRgb*>(FImage.scanLine(static_cast<int>(y)));
            const bool edgeRow = outlined && (y == Y1 || y == lastRow);
            for (std::int64_t x = left; x < right; ++x) {
                const bool edge = edgeRow || (outlined && (x == X1 || x == lastColumn));
                line[x] = edge ? pen : brush;
            }
        }
        FChanged |= QRect(static_cast<int>(left), static_cast<int>(top),
                          static_cast<int>(right - left), static_cast<int>(bottom - top));
    }
    changed();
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
    {
        QPainter painter(&FImage);
        painter.setFont(FFont);
        painter.fillRect(x, y, metrics.horizontalAdvance(string), metrics.height(),
                         QColor(toQRgb(FBrushColor)));
        painter.setPen(QColor(toQRgb(FFontColor)));
        painter.drawText(x, y + metrics.ascent(), string);
    }
    // The text stays inside its filled cell.
    FChanged |= QRect(x, y, metrics.horizontalAdvance(string), metrics.height()) & FImage.rect();
    changed();
}

TColor TCanvas::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return clInvalid;
    const QRgb value = FImage.pixel(x, y);
    return RGB(static_cast<std::uint8_t>(qRed(value)), static_cast<std::uint8_t>(qGreen(value)),
               static_cast<std::uint8_t>(qBlue(value)));
}

} // namespace platform
