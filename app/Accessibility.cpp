#include "app/Accessibility.h"

#include "app/Announcer.h"
#include "app/MainLayout.h"
#include "app/ReadoutLabel.h"
#include "components/UPlasmaForm.h"
#include "components/UrlLabel.h"
#include "platform/CanvasImage.h"
#include "platform/Image.h"
#include "playback/PlayerState.h"
#include "playback/StatusReadout.h"
#include "playback/Volume.h"
#include "visual/Analyser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

namespace {

// The keys Left and Right wind the place heard by this much.
constexpr int kSeekStepMs = 10'000;

enum class TReadoutState : int { rsBanner, rsConnecting, rsPlaying, rsPaused, rsStopped, rsFailed };

TReadoutState readoutState() {
    switch (PlayerState) {
    case TPlayerState::psConnecting:
        return TReadoutState::rsConnecting;
    case TPlayerState::psFailed:
        return TReadoutState::rsFailed;
    case TPlayerState::psIdle:
        return TReadoutState::rsBanner;
    case TPlayerState::psPlaying:
        break;
    }
    // A stream that ended keeps the playing state; the readout then shows "00:00".
    const HSTREAM stream = StreamHandle.load(std::memory_order_relaxed);
    const DWORD active = stream != 0 ? BASS_ChannelIsActive(stream) : BASS_ACTIVE_STOPPED;
    return active == BASS_ACTIVE_STOPPED  ? TReadoutState::rsStopped
           : active == BASS_ACTIVE_PAUSED ? TReadoutState::rsPaused
                                          : TReadoutState::rsPlaying;
}

// The skin's access of the window `widget` lies in, or null outside a skin's window.
TSkinAccess* accessOf(QWidget* widget) {
    return widget ? widget->window()->findChild<TSkinAccess*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// One control of the skin. What it is comes from the form at each question, not at
// creation: Qt may make the interface while the form is still being built.
class TAccessibleSkinPart : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TAccessibleSkinPart(QWidget* widget) : QAccessibleWidget(widget) {}

    enum class TKind { kOther, kWindow, kOn, kGauge, kMenu, kReadout, kAnalyser, kRecording };

    TKind kind() const {
        const TSkinAccess* access = accessOf(widget());
        const QWidget* w = widget();
        if (!access)
            return TKind::kOther;
        if (w == &access->window())
            return TKind::kWindow;
        const TMainLayout& ui = access->layout();
        if (w == ui.btnON)
            return TKind::kOn;
        if (w == ui.VolImg)
            return TKind::kGauge;
        if (w == ui.btnMenu)
            return TKind::kMenu;
        if (w == ui.lCzas)
            return TKind::kReadout;
        if (w == ui.imgVisualizer)
            return TKind::kAnalyser;
        if (w == ui.imgRecording)
            return TKind::kRecording;
        return TKind::kOther;
    }

    QAccessible::Role role() const override {
        switch (kind()) {
        case TKind::kWindow:
            return QAccessible::Window;
        case TKind::kOn:
            return QAccessible::Button;
        case TKind::kGauge:
            return QAccessible::Slider;
        case TKind::kMenu:
            return QAccessible::ButtonMenu;
        case TKind::kReadout:
            return QAccessible::StatusBar;
        case TKind::kAnalyser:
        case TKind::kRecording:
            return QAccessible::Graphic;
        case TKind::kOther:
            break;
        }
        return QAccessibleWidget::role();
    }

    QString text(QAccessible::Text t) const override {
        const TSkinAccess* access = accessOf(widget());
        const TKind k = kind();
        if (t == QAccessible::Name) {
            switch (k) {
            case TKind::kWindow:
                return QApplication::applicationName();
            case TKind::kOn:
                return QStringLiteral("Play");
            case TKind::kGauge:
                return QStringLiteral("Volume");
            case TKind::kMenu:
                return QStringLiteral("Menu");
            case TKind::kReadout:
                return access->readoutSpeech();
            case TKind::kAnalyser:
                return QStringLiteral("Spectrum analyser");
            case TKind::kRecording: // there (not invisible) only while recording
                return QStringLiteral("Recording");
            case TKind::kOther:
                break;
            }
        }
        if (t == QAccessible::Description && k == TKind::kAnalyser)
            return NoSignalShown ? QStringLiteral("No signal") : QString();
        if (t == QAccessible::Description && k == TKind::kWindow) {
            // What a screen reader was told last.
            const auto* announcer =
                widget()->findChild<TAnnouncer*>(QString(), Qt::FindDirectChildrenOnly);
            return announcer ? announcer->spoken() : QString();
        }
        if (t == QAccessible::Value && k == TKind::kGauge)
            return QString::number(VolumeLevel);
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (kind() == TKind::kOn || kind() == TKind::kMenu) {
            // Shown only under the pointer, yet always there to be pressed.
            s.invisible = false;
            s.offscreen = false;
        }
        if (kind() == TKind::kMenu)
            s.hasPopup = true;
        return s;
    }

    // Qt gives an empty rectangle for a hidden widget, which would leave the ON and menu buttons
    // without a place on screen while the pointer is elsewhere. Their position in the window is
    // known even then, so it is mapped by hand, but only while the window itself is visible.
    QRect rect() const override {
        const QWidget* w = widget();
        if (!w->isVisible() && (kind() == TKind::kOn || kind() == TKind::kMenu) &&
            w->window()->isVisible())
            return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
        return QAccessibleWidget::rect();
    }

    QStringList actionNames() const override {
        switch (kind()) {
        case TKind::kOn:
            return {pressAction()};
        case TKind::kMenu:
            return {pressAction(), showMenuAction()};
        case TKind::kGauge:
            return {increaseAction(), decreaseAction()};
        default:
            return QAccessibleWidget::actionNames();
        }
    }

    void doAction(const QString& action) override {
        const TSkinAccess* access = accessOf(widget());
        if (!access)
            return;
        switch (kind()) {
        case TKind::kOn:
            if (action == pressAction())
                access->actions().play();
            return;
        case TKind::kMenu:
            if (action == pressAction() || action == showMenuAction())
                OpenMenuAtSkin(access->layout());
            return;
        case TKind::kGauge:
            if (action == increaseAction())
                access->actions().volume(Qt::LeftButton);
            else if (action == decreaseAction())
                access->actions().volume(Qt::RightButton);
            return;
        default:
            QAccessibleWidget::doAction(action);
        }
    }

    QStringList keyBindingsForAction(const QString& action) const override {
        switch (kind()) {
        case TKind::kOn:
            return {QStringLiteral("Space")};
        case TKind::kMenu:
            return {QStringLiteral("M")};
        case TKind::kGauge:
            return {action == increaseAction() ? QStringLiteral("Up") : QStringLiteral("Down")};
        default:
            return QAccessibleWidget::keyBindingsForAction(action);
        }
    }

    // Deriving from QAccessibleValueInterface is not enough: Qt learns of a value through this
    // call, so just the gauge offers one. The cast must stay, because the value interface is the
    // second base and lies at another address than the object's start; a bare this, passed on as
    // void*, would point at the wrong base.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface && kind() == TKind::kGauge)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // --- the gauge's value: its level, 0..5
    QVariant currentValue() const override { return int(VolumeLevel); }
    void setCurrentValue(const QVariant& value) override {
        const TSkinAccess* access = accessOf(widget());
        bool ok = false;
        const int wanted = std::clamp(value.toInt(&ok), 0, 5);
        if (!access || !ok)
            return;
        // As that many presses would: each press sets the level and the volume.
        do {
            access->actions().volume(wanted >= VolumeLevel ? Qt::LeftButton : Qt::RightButton);
        } while (VolumeLevel != wanted);
    }
    QVariant maximumValue() const override { return 5; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// A link of the About box.
class TAccessibleLink : public QAccessibleWidget {
public:
    explicit TAccessibleLink(TvexUrlLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        // The constructor accepts nothing but a TvexUrlLabel, so this cast, like the one in
        // doAction, needs no check.
        auto* label = static_cast<TvexUrlLabel*>(widget());
        if (t == QAccessible::Name)
            return label->text();
        if (t == QAccessible::Description)
            return label->link();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction())
            static_cast<TvexUrlLabel*>(widget())->click();
    }
};

QAccessibleInterface* skinFactory(const QString&, QObject* object) {
    if (auto* label = qobject_cast<TvexUrlLabel*>(object))
        return new TAccessibleLink(label);
    auto* widget = qobject_cast<QWidget*>(object);
    const TSkinAccess* access = accessOf(widget);
    if (!access)
        return nullptr;
    // Only the skin's own pictures and labels and the window; the menu and dialogs keep
    // Qt's own interfaces.
    if (widget->isWindow() ? widget != &access->window()
                           : !(qobject_cast<platform::TImage*>(widget) ||
                               qobject_cast<platform::TCanvasImage*>(widget) ||
                               qobject_cast<TReadoutLabel*>(widget)))
        return nullptr;
    return new TAccessibleSkinPart(widget);
}

} // namespace

QString TSkinAccess::readoutSpeech() const {
    const QString behind = FActions.behindLive();
    switch (readoutState()) {
    case TReadoutState::rsBanner:
        return QStringLiteral("Kestrova internet radio");
    case TReadoutState::rsConnecting:
        return QStringLiteral("Connecting");
    case TReadoutState::rsPlaying:
        // The time the readout shows at its next tick, when the label may still show
        // the connecting arrows.
        return (behind.isEmpty() ? QStringLiteral("Playing, ")
                                 : QStringLiteral("Playing %1, ").arg(behind)) +
               QString::fromStdString(ElapsedText());
    case TReadoutState::rsPaused:
        // The time stands still meanwhile.
        return (behind.isEmpty() ? QStringLiteral("Paused, ")
                                 : QStringLiteral("Paused, %1, ").arg(behind)) +
               QString::fromStdString(ElapsedText());
    case TReadoutState::rsStopped:
        return QStringLiteral("Stopped");
    case TReadoutState::rsFailed:
        return QStringLiteral("Not available");
    }
    return {};
}

void OpenMenuAtSkin(const TMainLayout& layout) {
    layout.MenuMenu->popup(layout.btnMenu->mapToGlobal(QPoint(0, layout.btnMenu->height())));
}

QString TSkinAccess::playingSpeech() const {
    // A paused stream's title is what the listener will hear on from.
    const TReadoutState state = readoutState();
    const QString title = FActions.title();
    if ((state == TReadoutState::rsPlaying || state == TReadoutState::rsPaused) && !title.isEmpty())
        return title + QStringLiteral(", ") + QString::fromStdString(ElapsedText());
    return readoutSpeech();
}

TSkinAccess::TSkinAccess(QWidget& window, const TMainLayout& layout, TSkinActions actions)
    : QObject(&window), FWindow(window), FLayout(layout), FActions(std::move(actions)),
      FAnnouncer(new TAnnouncer(&window)) {
    static const bool installed = [] {
        QAccessible::installFactory(skinFactory);
        return true;
    }();
    (void)installed;
    // A name of its own keeps the label from announcing every new text (the banner
    // scrolls, the time ticks); the readout's interface says what it shows, and
    // stateMaybeChanged announces the changes of state.
    layout.lCzas->setAccessibleName(QStringLiteral("readout"));
    window.setFocusPolicy(Qt::StrongFocus);
    window.setFocus(Qt::OtherFocusReason);
    window.installEventFilter(this);
    // Mouse moves over the skin go to its picture, not to the window.
    layout.PlasmaForm1->installEventFilter(this);
    FSpokenState = static_cast<int>(readoutState());
    FSpokenVolume = VolumeLevel;
}

void TSkinAccess::stateMaybeChanged() {
    const int state = static_cast<int>(readoutState());
    if (state != FSpokenState) {
        FSpokenState = state;
        QAccessibleEvent event(FLayout.lCzas, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
        emit readoutAnnounced(readoutSpeech());
    }
    if (VolumeLevel != FSpokenVolume) {
        FSpokenVolume = VolumeLevel;
        QAccessibleValueChangeEvent event(FLayout.VolImg, int(VolumeLevel));
        QAccessible::updateAccessibility(&event);
    }
}

void TSkinAccess::titleHeard(const QString& title) {
    // A stream that drops and comes back hears its title again: that is no new one.
    if (title.isEmpty() || title == FSpokenTitle)
        return;
    FSpokenTitle = title;
    FAnnouncer->say(title);
}

bool TSkinAccess::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (watched == &FWindow) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (keyPressed(key->key(), key->modifiers()))
                return true;
        }
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
        // The mouse is back: the skin's hover rules decide what shows.
        showFocusMark(false);
        break;
    case QEvent::FocusOut:
        // The menu opened from the keys takes the focus for a while; leaving the window
        // takes the mark away.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            showFocusMark(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool TSkinAccess::keyPressed(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (mods != Qt::NoModifier)
            return false;
        showFocusMark(true);
        FActions.play();
        break;
    case Qt::Key_Up:
    case Qt::Key_Plus:
        showFocusMark(true);
        FActions.volume(Qt::LeftButton);
        break;
    case Qt::Key_Down:
    case Qt::Key_Minus:
        showFocusMark(true);
        FActions.volume(Qt::RightButton);
        break;
    case Qt::Key_Menu:
        OpenMenuAtSkin(FLayout);
        break;
    case Qt::Key_F10:
        if (mods != Qt::ShiftModifier)
            return false;
        OpenMenuAtSkin(FLayout);
        break;
    case Qt::Key_M:
        if (mods != Qt::NoModifier)
            return false;
        OpenMenuAtSkin(FLayout);
        break;
    case Qt::Key_P:
        if (mods != Qt::NoModifier)
            return false;
        FActions.pause();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (mods != Qt::NoModifier)
            return false;
        FActions.seek(key == Qt::Key_Left ? -kSeekStepMs : kSeekStepMs);
        break;
    case Qt::Key_T:
        if (mods != Qt::NoModifier)
            return false;
        FAnnouncer->say(playingSpeech());
        break;
    default:
        return false;
    }
    stateMaybeChanged();
    return true;
}

void TSkinAccess::showFocusMark(bool on) {
    if (on == FMarkShown)
        return;
    FMarkShown = on;
    // The ON button's lit look, which the pointer over it shows too: Space presses it.
    // Taken away only where the pointer does not hold it up.
    if (on)
        FLayout.btnON->show();
    else if (!FLayout.btnON->underMouse())
        FLayout.btnON->hide();
}
