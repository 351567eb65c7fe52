#pragma once
// Words for a screen reader to speak now (a new title, the answer to T), said only while
// one runs: org.a11y.Status's ScreenReaderEnabled on the session bus, followed as it
// changes. Said two ways, for the screen readers of then and of now:
// - as the description of the window that has the focus, whose change a screen reader
//   speaks for the object it is on (the readout's own changes would be ignored: it never
//   has the focus);
// - as AT-SPI's Announcement event of that window on the accessibility bus, which Qt
//   has no call for: it is sent on the bus connection of Qt's own bridge.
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
};
