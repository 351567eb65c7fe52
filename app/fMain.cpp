#include "app/fMain.h"

#include "BuildSettings.h"
#include "about/fAbout.h"
#include "app/DisplayTimers.h"
#include "app/NowPlayingPublisher.h"
#include "app/OnScreenPosition.h"
#include "app/OpenUrlDialog.h"
#include "app/RecentlyPlayedMenu.h"
#include "app/RecordingUi.h"
#include "app/SharedState.h"
#include "app/SleepTimer.h"
#include "app/SleepTimerMenu.h"
#include "app/StationMemoryUi.h"
#include "app/TrayPresence.h"
#include "app/WindowSight.h"
#include "assets/Assets.h"
#include "components/ThdTimer.h"
#include "components/UPlasmaForm.h"
#include "platform/CanvasImage.h"
#include "platform/Image.h"
#include "platform/NetworkWatch.h"
#include "platform/OpenLink.h"
#include "platform/SettingsLocation.h"
#include "platform/SleepWatch.h"
#include "platform/ThreadPriority.h"
#include "platform/UiWait.h"
#include "playback/ConnectWorker.h"
#include "playback/PlayerState.h"
#include "playback/StatusReadout.h"
#include "playback/Volume.h"
#include "visual/Analyser.h"
#include "visual/Colors.h"
#include "visual/uVisual.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

constexpr const char* kSection = "Main";
// A playing stream whose station dropped keeps connecting again for this long after its
// audio ran out; then it ends, and the analyser shows "No signal".
constexpr std::chrono::milliseconds kReconnectLimit = std::chrono::minutes(1);

// Strictly inside on all four sides, with the control's current bounds.
bool inside(const QWidget* control, int x, int y) {
    const QRect r = control->geometry();
    return r.left() < x && x < r.left() + r.width() && r.top() < y && y < r.top() + r.height();
}

// The control's own visibility, whatever its window's.
void setShown(QWidget* control, bool shown) {
    if (control->isHidden() == shown)
        control->setVisible(shown);
}

} // namespace

TformKestrova::TformKestrova(const TCommandLine& commandLine, TClock& clock)
    : QWidget(nullptr), FClock(clock), FCommandLine(commandLine),
      FSettings(platform::openSettings(QCoreApplication::applicationDirPath().toStdString())) {
    setObjectName(QStringLiteral("formKestrova"));
    // The application title: the task bar, the window switcher and window lists show it.
    setWindowTitle(QApplication::applicationName());
    FErrorSound =
        std::make_unique<platform::TErrorSound>("dialog-error", [] { QApplication::beep(); });
    Beep = [this] { FErrorSound->play(); };
    assets::initAssets();
    FLayout.build(*this, FClock);
    FDisplays = new TDisplayTimers(*this, FLayout,
                                   {[this] { StateTimerTimer(); }, [this] { VisTimerTimer(); }});
    FTray = new TTrayPresence(*this, TrayMode);
    Recording = new TRecordingUi(*this, FLayout,
                                 {[this] { return FPublisher->streamPlaying(); },
                                  [this] { showPlayback(); }, [this] { FPublisher->showTip(); }});
    new TRecentlyPlayedMenu(*FLayout.RecentlyPlayed1, FRecent, FSettings);
    connectHandlers();
    Access = new TSkinAccess(*this, FLayout, skinActions());
    FPublisher = new TNowPlayingPublisher(*FTray, Recording->recording(), this);
    FMemory = new TStationMemoryUi(
        FLayout, *FPublisher, [this] { showPlayback(); }, this);
    FPublisher->OnPublished = [this] {
        if (Access)
            Access->stateMaybeChanged();
    };
    FPublisher->OnTitleChanged = [this](const QString& title) {
        // Written at once, so a crash loses none; a file that cannot be written keeps the
        // list for this run (the close reports such a file).
        if (FRecent.add(title, QDateTime::currentDateTime()))
            FRecent.save(FSettings);
        if (Access)
            Access->titleHeard(title);
    };
    FormCreate();
}

TformKestrova::~TformKestrova() {
    // The skin's keys and focus mark filter this window's events, and QWidget's own
    // destructor still sends some (the focus going) once this class's parts are gone.
    delete Access;
    Access = nullptr;
    FErrorSound.reset();
    // The idle animation draws on imgVisualizer: it ends before the image goes.
    StopVisualThread();
    delete FLayout.StateTimer;
    delete FLayout.VisTimer;
}

void TformKestrova::connectHandlers() {
    TMainLayout& ui = FLayout;
    ui.PlasmaForm1->OnMouseMove = [this](QObject*, platform::TShiftState, int x, int y) {
        PlasmaForm1MouseMove(x, y);
    };
    ui.btnON->OnClick = [this](QObject*) { btnONClick(); };
    ui.btnMenu->OnClick = [this](QObject*) { btnMenuClick(); };
    ui.VolImg->OnMouseDown = [this](QObject*, platform::TMouseButton button, platform::TShiftState,
                                    int, int) {
        VolImgMouseDown(button == platform::TMouseButton::mbLeft    ? Qt::LeftButton
                        : button == platform::TMouseButton::mbRight ? Qt::RightButton
                                                                    : Qt::MiddleButton);
    };
    ui.imgVisualizer->OnMouseDown = [this](QObject* sender, Qt::MouseButton button) {
        lCzasMouseDown(sender, button);
    };
    ui.lCzas->installEventFilter(this);
    ui.StateTimer->OnTimer = [this](TThreadedTimer*) { StateTimerTimer(); };
    ui.VisTimer->OnTimer = [this](TThreadedTimer*) { VisTimerTimer(); };

    // A checkable action toggles its own mark before the handler runs; the handlers then
    // set the mark from the state they keep, so a stray toggle never shows.
    connect(ui.OpenURL1, &QAction::triggered, this, [this] { OpenURL1Click(); });
    connect(ui.MenuMenu, &QMenu::aboutToShow, this, [this] { showPlayback(); });
    connect(ui.miTrayIcon, &QAction::triggered, this, [this] { miTrayIconClick(); });
    connect(ui.Stayontop1, &QAction::triggered, this, [this] { Stayontop1Click(); });
    connect(ui.HomePage1, &QAction::triggered, this, [this] { HomePage1Click(); });
    connect(ui.About1, &QAction::triggered, this, [this] { About1Click(); });
    connect(ui.Terminate1, &QAction::triggered, this, [this] { Terminate1Click(); });

    connect(FTray->icon(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { WMTrayIcon(reason); });
}

// ---------------------------------------------------------------- life cycle

void TformKestrova::FormCreate() {
    FRecent.load(FSettings);
    if (FSettings.readBool(kSection, "Tray", true))
        miTrayIconClick();

    // Saturated: the stored value may be the smallest int.
    Stayontop1Tag = static_cast<int>(
        std::max<qint64>(qint64(FSettings.readInteger(kSection, "StayOnTop", 1)) - 1, INT_MIN));
    Stayontop1Click();

    const QPoint stored(FSettings.readInteger(kSection, "Left", 0),
                        FSettings.readInteger(kSection, "Top", 0));
    placeAt(OnScreenPosition(stored, mask().isEmpty() ? QRegion(rect()) : mask()));

    if (FCommandLine.stationAddress)
        StreamUrl = FCommandLine.stationAddress->toStdString();
    TStationMemoryUi::applySettings(FSettings, kSection);
    Sleep = new TSleepTimer(FCommandLine.timeScale, this);
    Sleep->OnExpired = [this] { stopStream(); };
    new TSleepTimerMenu(*FLayout.SleepTimer1, *Sleep, [this] { FPublisher->showTip(); });
    FPublisher->setSleepTimer(Sleep);

    // The idle priority class: every thread that exists now goes to nice 19, the UI
    // thread with them (the idle level of the timers' mapping is nice 19 as well).
    platform::setProcessIdle();
    platform::setThreadNice(platform::currentThreadId(),
                            platform::niceOf(platform::TThreadPriority::tpIdle));

    if (!BASS_Init(BASS_DEVICE_DEFAULT, 44100, 0, reinterpret_cast<void*>(internalWinId()))) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                        QStringLiteral("Bass init error"), QMessageBox::Ok);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        FormClose();
        return;
    }
    BASS_Start();
    EngineSetReconnectLimit(static_cast<DWORD>(FCommandLine.scaled(kReconnectLimit).count()));

    // The main window needs no tool-window style here: on X11 it is its own task-bar
    // entry, which tray mode takes away (see miTrayIconClick).

    FixDisplayColours();
    FLayout.setPanelColour(BackColor);

    FLayout.VolMask->resize(VolumeMaskWidth(), FLayout.VolMask->height());
    ClearPeaks();
    VisualThread = new TVisualThread(false, FLayout.imgVisualizer, FClock);

    FPublisher->startBus(mprisActions());
    SleepWatch = new platform::TSleepWatch(this);
    connect(SleepWatch, &platform::TSleepWatch::resumed, this, [] { EngineResumed(); });
    connect(new platform::TNetworkWatch(this), &platform::TNetworkWatch::changed, this,
            [](bool up) { EngineNetworkChanged(up ? 1 : 0); });
    FPublisher->publishState();
    FStarted = true;
}

TMprisActions TformKestrova::mprisActions() {
    TMprisActions actions;
    actions.raise = [this] { FTray->bringToFront(); };
    actions.quit = [this] { close(); };
    actions.play = [this] {
        if (!FPublisher->streamPlaying())
            btnONClick();
    };
    actions.stop = [this] { stopStream(); };
    actions.pause = [this] {
        if (FPublisher->streamPlaying() && !FPublisher->streamPaused())
            FMemory->Pause1Click();
    };
    actions.resume = [this] {
        if (FPublisher->streamPaused())
            FMemory->Pause1Click();
    };
    actions.openUri = [this](const QString& uri) {
        StreamUrl = uri.toStdString();
        btnONClick();
    };
    actions.seek = [this](qint64 offsetUs) {
        FMemory->seekBy(int(std::clamp<qint64>(offsetUs / 1000, INT_MIN + 1, INT_MAX)));
    };
    actions.setVolume = [this](double fraction) {
        VolumeSetFraction(fraction);
        FLayout.VolMask->resize(VolumeMaskWidth(), FLayout.VolMask->height());
        FPublisher->publishState();
    };
    return actions;
}

TSkinActions TformKestrova::skinActions() {
    TSkinActions actions;
    actions.play = [this] { btnONClick(); };
    actions.volume = [this](Qt::MouseButton button) { VolImgMouseDown(button); };
    actions.pause = [this] { FMemory->Pause1Click(); };
    actions.seek = [this](int milliseconds) { FMemory->seekBy(milliseconds); };
    actions.title = [this] { return FPublisher->title(); };
    actions.behindLive = [this] { return FPublisher->behindLive(); };
    return actions;
}

void TformKestrova::placeAt(const QPoint& position) {
    // The position is the user's choice, also (0, 0): without that hint the window
    // manager would place the window where it likes.
    setAttribute(Qt::WA_Moved);
    if (QWindow* window = windowHandle())
        window->setPosition(position);
    else
        move(position);
}

void TformKestrova::FormShow() {
    FTray->windowShown();
}

void TformKestrova::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FDisplays->sight().shown();
    FormShow();
}

void TformKestrova::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FDisplays->sight().update();
}

void TformKestrova::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        FDisplays->sight().update(); // minimised, or back
}

void TformKestrova::FormClose() {
    if (FClosing)
        return;
    FClosing = true;

    // A settings file that cannot be written is reported, and the close goes on: the
    // program must never become impossible to quit.
    const bool written = FSettings.writeBool(kSection, "Tray", TrayMode) &&
                         FSettings.writeInteger(kSection, "StayOnTop", Stayontop1Tag) &&
                         FSettings.writeInteger(kSection, "Left", x()) &&
                         FSettings.writeInteger(kSection, "Top", y());
    if (!written) {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                        QStringLiteral("Unable to write to %1.")
                            .arg(QString::fromStdString(FSettings.fileName())),
                        QMessageBox::Ok, this);
        box.exec();
    }

    FTray->hideIcon();

    // The release aborts an open in progress; the worker then stores its (empty)
    // result and returns, which the close waits for while serving events.
    BASS_Free();
    platform::waitUntil([] { return !ConnectPending.load(std::memory_order_acquire); });
    FConnectWorker.join();
}

void TformKestrova::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept(); // the close always goes on, also after a failed settings write
}

// ---------------------------------------------------------------- controls

void TformKestrova::PlasmaForm1MouseMove(int x, int y) {
    if (inside(FLayout.btnON, x, y)) {
        setShown(FLayout.btnON, true);
        return;
    }
    setShown(FLayout.btnON, false);
    setShown(FLayout.btnMenu, inside(FLayout.btnMenu, x, y));
}

void TformKestrova::lCzasMouseDown(QObject*, Qt::MouseButton button) {
    if (button != Qt::LeftButton)
        return;
    // The window manager moves the window until the button is let go.
    if (QWindow* window = windowHandle())
        window->startSystemMove();
}

bool TformKestrova::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FLayout.lCzas && (event->type() == QEvent::MouseButtonPress ||
                                     event->type() == QEvent::MouseButtonDblClick)) {
        lCzasMouseDown(watched, static_cast<QMouseEvent*>(event)->button());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TformKestrova::btnMenuClick() {
    FLayout.MenuMenu->exec(QCursor::pos());
}

void TformKestrova::VolImgMouseDown(Qt::MouseButton button) {
    VolumePress(button == Qt::LeftButton    ? TVolumeButton::vbLeft
                : button == Qt::RightButton ? TVolumeButton::vbRight
                                            : TVolumeButton::vbMiddle);
    FLayout.VolMask->resize(VolumeMaskWidth(), FLayout.VolMask->height());
    FPublisher->publishState();
}

// ---------------------------------------------------------------- connect

void TformKestrova::btnONClick() {
    // Once the program closes no connect starts ("Open URL..." confirmed in a dialog
    // that outlived the close).
    if (FClosing || ConnectPending.load(std::memory_order_acquire))
        return;
    // ON: the listener is awake.
    if (Sleep && Sleep->minutes() != 0)
        Sleep->cancel();
    FLayout.VisTimer->setEnabled(false);
    if (const HSTREAM old = StreamHandle.load(std::memory_order_relaxed); old != 0)
        BASS_StreamFree(old); // StreamHandle keeps the value until the worker stores
    PlayerState = TPlayerState::psConnecting;
    FDisplays->setStateInterval(400);
    FLayout.lCzas->setText(QStringLiteral(">   <"));
    FPublisher->publishState();
    ConnectPending.store(true, std::memory_order_release);

    // What this connect plays, whatever "Open URL..." stores for the next ON meanwhile.
    const std::string connectUrl = StreamUrl;
    if (!FConnectWorker.start(StreamUrl)) {
        QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kFormCaption),
                        QStringLiteral("Error ;/\rMail To: %1").arg(settings::ContactMail),
                        QMessageBox::Ok, this);
        box.exec();
        ConnectPending.store(false, std::memory_order_release);
        PlayerState = TPlayerState::psIdle;
        FDisplays->apply();
        return;
    }

    // Timers, paints, input and the menu go on while the server is contacted. A connect
    // started inside this wait, after the worker ended, runs in full; this handler then
    // carries on with whatever StreamHandle holds.
    platform::waitUntil([] { return !ConnectPending.load(std::memory_order_acquire); });
    FConnectWorker.join(); // its result is in; it has only its return left

    // The program was closed during the wait: the close released the engine, which cut
    // the open short. Whatever the worker returned, the program ends quietly, with no
    // "n/a", no beep and nothing played.
    if (FClosing)
        return;

    const HSTREAM stream = StreamHandle.load(std::memory_order_relaxed);
    if (stream == 0) {
        PlayerState = TPlayerState::psFailed;
        FDisplays->apply();
        FLayout.lCzas->setText(QStringLiteral("n/a"));
        FPublisher->publishState();
        Beep();
        return;
    }
    // The first success ends the idle animation; later ones find none. Its pattern under
    // way finishes without the pauses while the stream already starts, so the first
    // sound never waits for it. The image is cleared only once the animation has ended.
    HurryVisualThread();
    FPublisher->setPlayingUrl(QString::fromStdString(connectUrl));
    BASS_StreamPlay(stream, -1, 0);
    StopVisualThread();
    PlayerState = TPlayerState::psPlaying;
    FDisplays->setStateInterval(200);
    {
        platform::TCanvas& canvas = FLayout.imgVisualizer->Canvas();
        std::lock_guard<platform::TCanvas> guard(canvas);
        canvas.setBrushColor(BackColor);
        canvas.setPenColor(BackColor);
        canvas.Rectangle(0, 0, canvas.width(), canvas.height());
    }
    FLayout.VisTimer->setEnabled(true);
    FPublisher->publishState();
    showPlayback();
}

void TformKestrova::OpenURL1Click() {
    const std::optional<QString> address = AskStationAddress(QString::fromStdString(StreamUrl));
    if (!address)
        return;
    StreamUrl = address->toStdString();
    btnONClick();
}

// ---------------------------------------------------------------- timers

void TformKestrova::StateTimerTimer() {
    // Unseen, the timer runs only while a stream plays, and the readout is left alone: it
    // shows the play time of the moment once it is seen again.
    if (FDisplays->sight().seen()) {
        const auto text =
            StatusStep(PlayerState, FLayout.StateTimer->Tag, FLayout.lCzas->text().toStdString());
        if (text)
            FLayout.lCzas->setText(QString::fromStdString(*text));
    }
    // A desktop mixer may have moved the player's volume: the gauge shows its nearest step.
    if (VolumeFollowOutput())
        FLayout.VolMask->resize(VolumeMaskWidth(), FLayout.VolMask->height());
    // The title changes, and the stream ends, without a word to the window: both are
    // looked for here, and so is a recording that a fault stopped.
    FPublisher->publishState();
    showPlayback();
    Recording->checkRecording();
}

void TformKestrova::VisTimerTimer() {
    AnalyserTick(FLayout.imgVisualizer->Canvas(), StreamHandle.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------- pause

void TformKestrova::showPlayback() {
    FMemory->showItems();
    Recording->showSaveSong(FPublisher->streamPlaying() && !FPublisher->title().isEmpty());
}

// ---------------------------------------------------------------- stop

void TformKestrova::stopStream() {
    // A connect under way is left to finish: the engine cannot cut one open short alone.
    if (ConnectPending.load(std::memory_order_acquire))
        return;
    if (const HSTREAM stream = StreamHandle.load(std::memory_order_relaxed); stream != 0)
        BASS_StreamFree(stream); // the timers then show what they show for an ended stream
    FPublisher->publishState();
    showPlayback();
}

// ---------------------------------------------------------------- menu

void TformKestrova::miTrayIconClick() {
    TrayMode = !TrayMode;
    FLayout.miTrayIcon->setChecked(TrayMode);
    FTray->modeChanged(FPublisher->trayTip());
}

void TformKestrova::WMTrayIcon(QSystemTrayIcon::ActivationReason reason) {
    FTray->activated(reason, [this] { FLayout.MenuMenu->exec(QCursor::pos()); });
}

void TformKestrova::applyStayOnTop(bool on) {
    // Changing the native window's flags keeps the X window; QWidget::setWindowFlags
    // would destroy and re-create it.
    if (QWindow* window = windowHandle()) {
        window->setFlag(Qt::WindowStaysOnTopHint, on);
        overrideWindowFlags(window->flags());
        FDisplays->sight().flagsChanged();
    } else {
        overrideWindowFlags(on ? windowFlags() | Qt::WindowStaysOnTopHint
                               : windowFlags() & ~Qt::WindowStaysOnTopHint);
    }
}

void TformKestrova::Stayontop1Click() {
    Stayontop1Tag = Stayontop1Tag == 0 ? 1 : 0;
    applyStayOnTop(Stayontop1Tag == 1);
    FLayout.Stayontop1->setChecked(Stayontop1Tag > 0);
}

void TformKestrova::HomePage1Click() {
    platform::openLink(QStringLiteral("http://%1/").arg(settings::HomePageHost));
}

void TformKestrova::About1Click() {
    TformAbout about(this);
    about.exec();
}

void TformKestrova::Terminate1Click() {
    close();
}

bool TformKestrova::seen() const {
    return FDisplays->sight().seen();
}

const QString& TformKestrova::nowPlaying() const {
    return FPublisher->title();
}
