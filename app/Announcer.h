#pragma once
// Words for a screen reader to speak now (a new title, the answer to T), said only while
// one runs: org.a11y.Status's ScreenReaderEnabled on the session bus, followed as it
// changes. Said two ways, both as AT-SPI events of the window (which has the focus) sent
// on the bus connection of Qt's own bridge:
// - a change of the window's description, which a screen reader speaks for the object
//   it is on (Orca 43 does; a change of the readout, which never has the focus, it
//   ignores). Qt's own event for it carries the object instead of the text, which Orca
//   cannot speak, so the event is this class's;
// - AT-SPI's Announcement, for which Qt has no call, and which newer screen readers
//   speak whatever has the focus.
//
// UI thread only.

#include <QObject>
#include <QString>

class QWidget;

class TAnnouncer : public QObject {
    Q_OBJECT
public:
    // `window` is the object that speaks: the main window, which keeps the focus.
    explicit TAnnouncer(QWidget* window);

    // Says `text` when a screen reader runs; the same words again are said again.
    void say(const QString& text);
    bool screenReaderRunning() const { return FRunning; }
    // What was said last: the window's accessible description.
    const QString& spoken() const { return FSpoken; }
    // As the bus says it; tests without that bus say it themselves.
    void setScreenReaderRunning(bool running) { FRunning = running; }

signals:
    // With each thing said (tests listen here; the bus may not be there).
    void said(const QString& text);

private slots:
    void statusChanged(const QString& interface, const QVariantMap& changed, const QStringList&);

private:
    QWidget* FWindow;
    bool FRunning = false;
    QString FSpoken;
};
