#pragma once
// A text label that acts as a link: under the mouse it takes its active colour and an
// underline, and a click hands the link it builds from its properties to the desktop's
// handler (browser, mail program), never through a shell.
//
// Its hint always holds the link built at the last write of URL, MailSubject, MailBody
// or ShowUrlHint (while ShowUrlHint is on); a later change of URLType or CustomURLType
// alone leaves it as it was. The hint is kept as text and not shown as a tooltip.
//
// Font: "Verdana" when the font database has it, otherwise "DejaVu Sans" (the Linux
// stand-in for the usual fallback); only the family is set, size and the rest follow
// the parent's font.
//
// UI thread only.

#include <QColor>
#include <QLabel>
#include <QString>

#include <cstdint>
#include <functional>

enum class TUrlType : std::uint8_t {
    utCustom,
    utFile,
    utFtp,
    utGopher,
    utHttp,
    utHttps,
    utMail,
    utNews,
    utTelnet,
    utWais
};

// The link from its parts, joined as they are: nothing is escaped or encoded.
// utCustom: customUrlType + url; utMail: "mailto:" + url, then "?Subject=" + subject
// when there is one, then the body as "&Body=" + body after a subject, or as
// "?Body=" + body without one.
QString BuildLink(TUrlType type, const QString& customUrlType, const QString& url,
                  const QString& mailSubject, const QString& mailBody);

class TvexUrlLabel : public QLabel {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* sender)>;

    explicit TvexUrlLabel(QWidget* parent = nullptr);

    int Tag = 0;
    // Raised after the label's own hover handling, with the label as sender.
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

    // The text colour under the mouse (default blue 0,0,255) and at rest (navy 0,0,128).
    QColor activeColor() const { return FActiveColor; }
    void setActiveColor(const QColor& value) { FActiveColor = value; }
    QColor inactiveColor() const { return FInactiveColor; }
    void setInactiveColor(const QColor& value) { FInactiveColor = value; }

    // On: colour and underline follow the mouse, the label rests without underline.
    // Off: the label is underlined and its look no longer follows the mouse.
    bool detectMouse() const { return FDetectMouse; }
    void setDetectMouse(bool value);

    // On: the hint is the link. Off: a hint equal to the link is cleared, any other kept.
    bool showUrlHint() const { return FShowUrlHint; }
    void setShowUrlHint(bool value);

    // These rebuild the hint.
    QString url() const { return FURL; }
    void setURL(const QString& value);
    QString mailSubject() const { return FMailSubject; }
    void setMailSubject(const QString& value);
    QString mailBody() const { return FMailBody; }
    void setMailBody(const QString& value);

    // These do not rebuild the hint.
    TUrlType urlType() const { return FURLType; }
    void setURLType(TUrlType value) { FURLType = value; }
    QString customURLType() const { return FCustomURLType; }
    void setCustomURLType(const QString& value) { FCustomURLType = value; }

    QString hint() const { return FHint; }
    void setHint(const QString& value) { FHint = value; }

    // The text colour (the font colour of the label).
    QColor fontColor() const;
    void setFontColor(const QColor& value);

    // The link from the current properties.
    QString link() const;
    // Hands the link to the desktop's handler, whatever it holds; nothing else happens.
    void click();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuildHint();
    void setFontStyle(bool underline);

    bool FDetectMouse = true;
    bool FShowUrlHint = false; // switched on through its operation by the constructor
    QString FCustomURLType;
    QString FMailBody;
    QString FMailSubject;
    QString FURL;
    QColor FActiveColor{0, 0, 255};
    QColor FInactiveColor{0, 0, 128};
    TUrlType FURLType = TUrlType::utHttp;
    QString FHint;
    bool FClickArmed = false; // a left press that may still become a click
};
