#include "components/UrlLabel.h"

#include "platform/OpenLink.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QMouseEvent>

QString BuildLink(TUrlType type, const QString& customUrlType, const QString& url,
                  const QString& mailSubject, const QString& mailBody) {
    switch (type) {
    case TUrlType::utCustom:
        return customUrlType + url;
    case TUrlType::utFile:
        return "file://" + url;
    case TUrlType::utFtp:
        return "ftp://" + url;
    case TUrlType::utGopher:
        return "gopher://" + url;
    case TUrlType::utHttp:
        return "http://" + url;
    case TUrlType::utHttps:
        return "https://" + url;
    case TUrlType::utMail: {
        QString link = "mailto:" + url;
        if (!mailSubject.isEmpty())
            link += "?Subject=" + mailSubject;
        // Without a subject the body opens the query part itself; "&Body=" right after
        // the address would read as part of the address.
        if (!mailBody.isEmpty())
            link += (mailSubject.isEmpty() ? "?Body=" : "&Body=") + mailBody;
        return link;
    }
    case TUrlType::utNews:
        return "news:" + url;
    case TUrlType::utTelnet:
        return "telnet:" + url;
    case TUrlType::utWais:
        return "wais:" + url;
    }
    return url;
}

TvexUrlLabel::TvexUrlLabel(QWidget* parent) : QLabel(parent) {
    setFontColor(QColor(0, 0, 128));
    // Only the family is set, so the size and style still come from the parent's font.
    QFont family;
    family.setFamily(QFontDatabase::families().contains("Verdana", Qt::CaseInsensitive)
                         ? QStringLiteral("Verdana")
                         : QStringLiteral("DejaVu Sans"));
    setFont(family);
    setCursor(Qt::PointingHandCursor);
    setShowUrlHint(true); // the hint becomes the link of the still empty address
}

void TvexUrlLabel::setDetectMouse(bool value) {
    FDetectMouse = value;
    QFont changed = font();
    changed.setUnderline(!value);
    setFont(changed);
}

void TvexUrlLabel::setShowUrlHint(bool value) {
    FShowUrlHint = value;
    if (value)
        FHint = link();
    else if (FHint == link())
        FHint.clear();
}

void TvexUrlLabel::setURL(const QString& value) {
    FURL = value;
    rebuildHint();
}

void TvexUrlLabel::setMailSubject(const QString& value) {
    FMailSubject = value;
    rebuildHint();
}

void TvexUrlLabel::setMailBody(const QString& value) {
    FMailBody = value;
    rebuildHint();
}

QColor TvexUrlLabel::fontColor() const {
    return palette().color(foregroundRole());
}

void TvexUrlLabel::setFontColor(const QColor& value) {
    QPalette changed = palette();
    changed.setColor(foregroundRole(), value);
    setPalette(changed);
}

QString TvexUrlLabel::link() const {
    return BuildLink(FURLType, FCustomURLType, FURL, FMailSubject, FMailBody);
}

void TvexUrlLabel::click() {
    platform::openLink(link()); // what the desktop reports is not looked at
}

void TvexUrlLabel::rebuildHint() {
    if (FShowUrlHint)
        FHint = link();
}

void TvexUrlLabel::setFontStyle(bool underline) {
    QFont changed = font();
    changed.setBold(false);
    changed.setItalic(false);
    changed.setStrikeOut(false);
    changed.setUnderline(underline);
    setFont(changed);
}

void TvexUrlLabel::enterEvent(QEnterEvent* event) {
    if (FDetectMouse) {
        setFontColor(FActiveColor);
        setFontStyle(true);
    }
    QLabel::enterEvent(event);
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TvexUrlLabel::leaveEvent(QEvent* event) {
    if (FDetectMouse) {
        setFontColor(FInactiveColor);
        setFontStyle(false);
    }
    QLabel::leaveEvent(event);
    if (OnMouseLeave)
        OnMouseLeave(this);
}

void TvexUrlLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        FClickArmed = true;
    QLabel::mousePressEvent(event);
}

void TvexUrlLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click makes no click of its own.
    // (QWidget's own handling would pass it on as a press, which would arm a click.)
    if (event->button() == Qt::LeftButton)
        FClickArmed = false;
    QLabel::mousePressEvent(event);
}

void TvexUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool clicked = event->button() == Qt::LeftButton && FClickArmed &&
                         rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        FClickArmed = false;
    QLabel::mouseReleaseEvent(event);
    if (clicked)
        click();
}
