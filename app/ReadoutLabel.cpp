#include "app/ReadoutLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTextDocument>

#include <cmath>

namespace {

constexpr char16_t kFirst = u' ';
constexpr char16_t kLast = u'~';
constexpr int kGlyphs = kLast - kFirst + 1;

} // namespace

int TReadoutLabel::glyphAt(QChar c) const {
    const char16_t u = c.unicode();
    if (u < kFirst || u > kLast || !FExact[u - kFirst])
        return -1;
    return (u - kFirst) * FCellWidth;
}

bool TReadoutLabel::prepareStrip() {
    if (FStripTried)
        return FStripUsable;
    FStripTried = true;
    FStripUsable = false;
    const QFontMetrics metrics(font());
    FCellWidth = metrics.horizontalAdvance(QChar(u'0'));
    const int height = metrics.height();
    const QBrush background = palette().brush(QPalette::Window);
    if (FCellWidth <= 0 || height <= 0 || background.style() != Qt::SolidPattern)
        return false;
    FStrip = QImage(FCellWidth * kGlyphs, height, QImage::Format_RGB32);
    FStrip.fill(background.color());
    FExact = QList<bool>(kGlyphs, false);
    // Each glyph is drawn on a scratch three cells wide, the way QLabel draws a line, to
    // see that it keeps to its own cell: only such glyphs are put together side by side.
    QImage scratch(3 * FCellWidth, height, QImage::Format_RGB32);
    for (int i = 0; i < kGlyphs; ++i) {
        const QChar c(static_cast<char16_t>(kFirst + i));
        if (metrics.horizontalAdvance(c) != FCellWidth)
            continue;
        scratch.fill(background.color());
        {
            QPainter painter(&scratch);
            painter.setFont(font());
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(QRect(FCellWidth, 0, FCellWidth, height), Qt::AlignLeft | Qt::AlignTop,
                             QString(c));
        }
        QImage outside = scratch.copy();
        {
            QPainter painter(&outside);
            painter.fillRect(FCellWidth, 0, FCellWidth, height, background.color());
        }
        QImage empty(scratch.size(), QImage::Format_RGB32);
        empty.fill(background.color());
        if (outside != empty)
            continue;
        QPainter painter(&FStrip);
        painter.drawImage(i * FCellWidth, 0, scratch, FCellWidth, 0, FCellWidth, height);
        FExact[i] = true;
    }
    FStripUsable = true;
    return true;
}

void TReadoutLabel::changeEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        FStripTried = false;
        FStrip = QImage();
        break;
    default:
        break;
    }
    QLabel::changeEvent(event);
}

void TReadoutLabel::paintEvent(QPaintEvent* event) {
    const QString shown = text();
    const bool plain = textFormat() == Qt::PlainText ||
                       (textFormat() == Qt::AutoText && !Qt::mightBeRichText(shown));
    const bool simple = plain && isEnabled() && alignment() == (Qt::AlignHCenter | Qt::AlignTop) &&
                        margin() == 0 && indent() <= 0 && frameWidth() == 0 && !wordWrap() &&
                        layoutDirection() == Qt::LeftToRight && autoFillBackground() &&
                        prepareStrip();
    QList<int> glyphs;
    if (simple) {
        glyphs.reserve(shown.size());
        for (const QChar c : shown) {
            const int at = glyphAt(c);
            if (at < 0) {
                glyphs.clear();
                break;
            }
            glyphs.push_back(at);
        }
    }
    if (glyphs.isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    // Centred as QLabel centres a line: half the spare width, rounded down (also when the
    // text is wider than the label).
    const QRect area = contentsRect();
    const int spare = area.width() - FCellWidth * static_cast<int>(glyphs.size());
    int x = area.x() + static_cast<int>(std::floor(spare / 2.0));
    QPainter painter(this);
    for (const int at : glyphs) {
        painter.drawImage(x, area.y(), FStrip, at, 0, FCellWidth, FStrip.height());
        x += FCellWidth;
    }
}
