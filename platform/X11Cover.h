#pragma once
// Whether the X server reports a top-level window as wholly covered by other windows.
//
// Qt follows maps, unmaps and exposes of a window but not its visibility in the X sense
// (VisibilityNotify): a window that lies mapped under others counts as exposed to Qt. The
// watch asks the server for those events on the window and reads them from Qt's event
// stream. Under a compositing manager a window always counts as unobscured, and off X11
// nothing is ever covered: both are the safe answer, which is to go on drawing.
//
// Qt sets its own event mask again when it changes a window's flags or re-creates it, so
// the owner calls watch() again after each show and expose; an expose itself means part
// of the window is on the screen, so it also ends a covered state that went unreported.
//
// UI thread only.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>

class QWidget;

namespace platform {

class TCoverWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // window: a top-level widget; changed is called each time covered() changes.
    TCoverWatch(QWidget* window, std::function<void()> changed);
    ~TCoverWatch() override;

    bool covered() const { return FCovered; }
    // Asks for visibility events on the window's native window, when it has one.
    void watch();
    // Part of the window was exposed: whatever was reported before, it is not covered.
    void exposed();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void set(bool covered);

    QWidget* FWindow;
    std::function<void()> FChanged;
    bool FCovered = false;
    std::uint32_t FWatched = 0; // the native window asked about; 0 for none
};

} // namespace platform
