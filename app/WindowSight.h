#pragma once
// Whether the main window can be seen: shown, not minimised, on the screen (mapped) and
// not wholly covered where the window system tells. Before the window is first shown
// nothing says otherwise, so it counts as seen. Owns the watch on the native window's
// exposes and the cover watch; tells its owner each time the answer changes, so that
// only what is seen is drawn.
//
// UI thread only.

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QWindow;
namespace platform {
class TCoverWatch;
} // namespace platform

class TWindowSight : public QObject {
    Q_OBJECT
public:
    // window: the top-level window watched; changed: called with the new answer.
    TWindowSight(QWidget& window, std::function<void(bool seen)> changed);

    bool seen() const { return FSeen; }

    // From the window's showEvent: follows a native window made anew, then looks again.
    void shown();
    // Looks again: the window was hidden, minimised or restored.
    void update();
    // The native window's flags changed: they come with Qt's own event mask, so the cover
    // watch asks for its events again.
    void flagsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool canBeSeen() const;

    QWidget& FWindow;
    std::function<void(bool)> FChanged;
    bool FSeen = true;
    bool FEverShown = false;
    QPointer<QWindow> FWatchedWindow; // the native window whose exposes are followed
    platform::TCoverWatch* FCoverWatch = nullptr;
};
