#include "app/OnScreenPosition.h"

#include <QGuiApplication>
#include <QScreen>

QPoint OnScreenPosition(const QPoint& stored, const QRegion& outline) {
    // In 64 bits: a stored position near the end of the int range plus a rectangle's
    // corner overflows an int (QRect's own corners included).
    const auto overlaps = [&](const QRect& part, const QRect& screen) {
        const qint64 left = qint64(stored.x()) + part.x(), top = qint64(stored.y()) + part.y();
        const qint64 right = left + part.width(), bottom = top + part.height(); // exclusive
        const qint64 screenRight = qint64(screen.x()) + screen.width();
        const qint64 screenBottom = qint64(screen.y()) + screen.height();
        return !part.isEmpty() && left < screenRight && screen.x() < right && top < screenBottom &&
               screen.y() < bottom;
    };
    for (const QScreen* screen : QGuiApplication::screens())
        for (const QRect& part : outline)
            if (overlaps(part, screen->geometry()))
                return stored;
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().topLeft() : QPoint(0, 0);
}
