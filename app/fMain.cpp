#include "app/fMain.h"

#include "BuildSettings.h"
#include "about/fAbout.h"
#include "app/Accessibility.h"
#include "app/Mpris.h"
#include "app/NowPlayingPublisher.h"
#include "app/SleepTimer.h"
#include "app/TrayPresence.h"
#include "app/WindowSight.h"
#include "app/uCommandLine.h"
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
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

// The caption of the program's own dialogs; the main window shows the application title.
constexpr const char* kCaption = "Tarvik Kestrova Player";
constexpr const char* kSection = "Main";
// Open URL... shows a station's address of this many characters whole.
constexpr int kWholeAddressChars = 60;
// A playing stream whose station dropped keeps connecting again for this long after its
// audio ran out; then it ends, and the analyser shows "No signal".
constexpr std::chrono::milliseconds kReconnectLimit = std::chrono::minutes(1);
// While the window cannot be seen the state timer only looks whether the stream still
// plays and what its title is, for the tray tip and the desktop's media controls: once a
// second is soon enough for those.
constexpr std::uint32_t kUnseenStateIntervalMs = 1000;
// The station's memory, which pause and the way back live in: the keys of the settings
// file that set it (read only; the player never writes them), their defaults, and the
// most they may ask for, so that a slip of a digit cannot take the machine's memory.
constexpr const char* kMemoryMinutesKey = "MemoryMinutes";
constexpr const char* kMemoryMiBKey = "MemoryMiB";
constexpr int kMemoryMinutes = 30;
constexpr int kMemoryMiB = 32;
constexpr int kMostMemoryMinutes = 24 * 60;
constexpr int kMostMemoryMiB = 1024;

QColor qColor(platform::TColor color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void placePanel(QWidget* panel, platform::TColor color) {
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, qColor(color));
    panel->setPalette(palette);
    panel->setAutoFillBackground(true);
}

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

TformKestrova::TformKestrova(const QStringList& args)
    : QWidget(nullptr), FArgs(args),
      FSettings(platform::openSettings(QCoreApplication::applicationDirPath().toStdString())) {
    setObjectName(QStringLiteral("formKestrova"));
    // The application title: the task bar, the window switcher and window lists show it.
    setWindowTitle(QApplication::applicationName());
    FErrorSound =
        std::make_unique<platform::TErrorSound>("dialog-error", [] { QApplication::beep(); });
    Beep = [this] { FErrorSound->play(); };
    RecordFolder = [] {
        // XDG_MUSIC_DIR of the desktop's user-dirs.dirs, else ~/Music.
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        return music.isEmpty() ? QString() : QDir::cleanPath(music + QStringLiteral("/Kestrova"));
    };
    assets::initAssets();
    FLayout.build(*this);
    FSight = new TWindowSight(*this, [this](bool seen) {
        if (seen)
            catchUp(); // the timers still hold the ticks they missed
        applyTimers();
    });
    FTray = new TTrayPresence(*this, TrayMode);
    connectHandlers();
    Access = new TSkinAccess(this);
    FPublisher = new TNowPlayingPublisher(*FTray, FRecording, this);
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
    connect(ui.Record1, &QAction::triggered, this, [this] { Record1Click(); });
    connect(ui.SaveSong1, &QAction::triggered, this, [this] { SaveSong1Click(); });
    connect(ui.Pause1, &QAction::triggered, this, [this] { Pause1Click(); });
    connect(ui.BackToLive1, &QAction::triggered, this, [this] { BackToLive1Click(); });
    connect(ui.MenuMenu, &QMenu::aboutToShow, this, [this] { showPlayback(); });
    for (QAction* item : ui.SleepTimer1->actions())
        connect(item, &QAction::triggered, this,
                [this, minutes = item->data().toInt()] { SleepTimer1Click(minutes); });
    connect(ui.RecentlyPlayed1, &QMenu::aboutToShow, this, [this] { RecentlyPlayed1Popup(); });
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

    const TCommandLine commandLine = parseCommandLine(FArgs);
    if (commandLine.stationAddress)
        StreamUrl = commandLine.stationAddress->toStdString();
    // A value out of range reads as the default, one past the most as the most.
    const auto memoryKey = [this](const char* key, int fallback, int most) {
        const std::int32_t v = FSettings.readInteger(kSection, key, fallback);
        return v < 1 ? fallback : std::min(v, most);
    };
    EngineSetMemory(DWORD(memoryKey(kMemoryMinutesKey, kMemoryMinutes, kMostMemoryMinutes)) * 60,
                    DWORD(memoryKey(kMemoryMiBKey, kMemoryMiB, kMostMemoryMiB)) << 20);
    Sleep = new TSleepTimer(commandLine.timeScale, this);
    Sleep->OnExpired = [this] { stopStream(); };
    connect(Sleep, &TSleepTimer::changed, this, [this] { showSleepTimer(); });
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
    EngineSetReconnectLimit(static_cast<DWORD>(commandLine.scaled(kReconnectLimit).count()));

    // The main window needs no tool-window style here: on X11 it is its own task-bar
    // entry, which tray mode takes away (see miTrayIconClick).

    BackColor = platform::RGB(30, 35, 40);
    BarColor = platform::RGB(174, 182, 186);
    PeakColor = platform::RGB(255, 255, 255);
    placePanel(FLayout.Panel1, BackColor);
    placePanel(FLayout.Panel2, BackColor);

    FLayout.VolMask->resize(VolumeMaskWidth(), FLayout.VolMask->height());
    ClearPeaks();
    VisualThread = new TVisualThread(false, FLayout.imgVisualizer);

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
            Pause1Click();
    };
    actions.resume = [this] {
        if (FPublisher->streamPaused())
            Pause1Click();
    };
    actions.openUri = [this](const QString& uri) {
        StreamUrl = uri.toStdString();
        btnONClick();
    };
    actions.seek = [this](qint64 offsetUs) {
        seekBy(int(std::clamp<qint64>(offsetUs / 1000, INT_MIN + 1, INT_MAX)));
    };
    actions.setVolume = [this](double fraction) {
        VolumeSetFraction(fraction);
        FLayout.VolMask->resize(VolumeMaskWidth(), FLayout.VolMask->height());
        FPublisher->publishState();
    };
    FPublisher->startBus(std::move(actions));
    SleepWatch = new platform::TSleepWatch(this);
    connect(SleepWatch, &platform::TSleepWatch::resumed, this, [] { EngineResumed(); });
    connect(new platform::TNetworkWatch(this), &platform::TNetworkWatch::changed, this,
            [](bool up) { EngineNetworkChanged(up ? 1 : 0); });
    FPublisher->publishState();
    FStarted = true;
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
    FSight->shown();
    FormShow();
}

void TformKestrova::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    FSight->update();
}

void TformKestrova::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        FSight->update(); // minimised, or back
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
    setStateInterval(400);
    FLayout.lCzas->setText(QStringLiteral(">   <"));
    FPublisher->publishState();
    ConnectPending.store(true, std::memory_order_release);

    // What this connect plays, whatever "Open URL..." stores for the next ON meanwhile.
    const std::string connectUrl = StreamUrl;
    if (!FConnectWorker.start(StreamUrl)) {
        QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kCaption),
                        QStringLiteral("Error ;/\rMail To: %1").arg(settings::ContactMail),
                        QMessageBox::Ok, this);
        box.exec();
        ConnectPending.store(false, std::memory_order_release);
        PlayerState = TPlayerState::psIdle;
        applyTimers();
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
        applyTimers();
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
    setStateInterval(200);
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
    QInputDialog dialog; // no owner: centred on the screen
    dialog.setWindowTitle(QString::fromLatin1(kCaption));
    dialog.setLabelText(QStringLiteral("URL to open: "));
    dialog.setInputMode(QInputDialog::TextInput);
    const QString current = QString::fromStdString(StreamUrl);
    // Typing stops at 255 characters. An address already longer than that (given on the
    // command line) is shown whole and cannot grow; the limit is set before the text,
    // which it would cut otherwise.
    auto* edit = dialog.findChild<QLineEdit*>();
    if (edit) {
        edit->setMaxLength(static_cast<int>(std::max(kOpenUrlMaxLength, current.size())));
        // Wide enough for a station's address of 60 characters, seen whole: digits are
        // as wide as an address's average character. The frame and margins come on top.
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        edit->setMinimumWidth(
            edit->fontMetrics().horizontalAdvance(QString(kWholeAddressChars, QLatin1Char('0'))) +
            2 * frame + 8);
    }
    dialog.setTextValue(current);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    if (edit)
        edit->selectAll();
    if (dialog.exec() != QDialog::Accepted)
        return;
    StreamUrl = dialog.textValue().toStdString();
    btnONClick();
}

void TformKestrova::RecentlyPlayed1Popup() {
    FLayout.RecentlyPlayed1->clear();
    for (const TRecentTitle& entry : FRecent.titles()) {
        const QString title = entry.title;
        FLayout.RecentlyPlayed1->addAction(TRecentTitles::menuText(entry), this, [title] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->setText(title, QClipboard::Clipboard);
            if (clipboard->supportsSelection())
                clipboard->setText(title, QClipboard::Selection);
        });
    }
    FLayout.RecentlyPlayed1->addSeparator();
    QAction* clear = FLayout.RecentlyPlayed1->addAction(QStringLiteral("Clear"), this,
                                                        [this] { ClearRecent1Click(); });
    clear->setEnabled(!FRecent.titles().isEmpty());
}

void TformKestrova::ClearRecent1Click() {
    FRecent.clear();
    FRecent.save(FSettings);
}

// ---------------------------------------------------------------- timers

void TformKestrova::StateTimerTimer() {
    // Unseen, the timer runs only while a stream plays, and the readout is left alone: it
    // shows the play time of the moment once it is seen again.
    if (FSight->seen()) {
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
    checkRecording();
}

void TformKestrova::VisTimerTimer() {
    AnalyserTick(FLayout.imgVisualizer->Canvas(), StreamHandle.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------- pause

void TformKestrova::Pause1Click() {
    if (!FPublisher->streamPlaying())
        return;
    const HSTREAM stream = StreamHandle.load(std::memory_order_relaxed);
    if (FPublisher->streamPaused())
        BASS_StreamPlay(stream, -1, 0); // on from where it paused
    else
        EnginePause(stream);
    FPublisher->publishState();
    showPlayback();
}

void TformKestrova::BackToLive1Click() {
    if (!FPublisher->streamPlaying())
        return;
    EngineBackToLive(StreamHandle.load(std::memory_order_relaxed));
    FPublisher->publishState();
    showPlayback();
}

void TformKestrova::seekBy(int milliseconds) {
    if (!FPublisher->streamPlaying())
        return;
    EngineSeek(StreamHandle.load(std::memory_order_relaxed), milliseconds);
    FPublisher->publishState();
    showPlayback();
}

const QString& TformKestrova::behindLive() const {
    return FPublisher->behindLive();
}

void TformKestrova::showPlayback() {
    FLayout.Pause1->setText(FPublisher->streamPaused() ? QStringLiteral("Resume")
                                                       : QStringLiteral("Pause"));
    FLayout.Pause1->setEnabled(FPublisher->streamPlaying());
    FLayout.BackToLive1->setEnabled(FPublisher->streamPlaying() &&
                                    !FPublisher->behindLive().isEmpty());
    FLayout.SaveSong1->setText(FRecording ? QStringLiteral("Save this song (recording)")
                                          : QStringLiteral("Save this song"));
    FLayout.SaveSong1->setEnabled(!FRecording && FPublisher->streamPlaying() &&
                                  !FPublisher->title().isEmpty() &&
                                  EngineCanSaveSong(StreamHandle.load(std::memory_order_relaxed)));
}

// ---------------------------------------------------------------- recording

void TformKestrova::Record1Click() {
    if (FRecording) {
        FRecording = false;
        EngineRecordStop(); // the files are finished off this thread
        showRecording();
        return;
    }
    const QString folder = RecordFolder ? RecordFolder() : QString();
    if (folder.isEmpty()) {
        showRecording();
        tellRecordFault(QStringLiteral("Cannot record: the desktop names no music folder."));
        return;
    }
    if (!EngineRecordStart(folder.toUtf8().constData())) {
        showRecording();
        tellRecordFault(QStringLiteral("Cannot record into %1.").arg(folder));
        return;
    }
    FRecording = true;
    showRecording();
}

void TformKestrova::SaveSong1Click() {
    if (FRecording || !FPublisher->streamPlaying())
        return;
    const QString folder = RecordFolder ? RecordFolder() : QString();
    if (folder.isEmpty()) {
        tellRecordFault(QStringLiteral("Cannot record: the desktop names no music folder."));
        return;
    }
    if (!EngineSaveSong(StreamHandle.load(std::memory_order_relaxed), folder.toUtf8().constData()))
        tellRecordFault(QStringLiteral("Cannot record into %1.").arg(folder));
    showPlayback();
}

void TformKestrova::showRecording() {
    FLayout.Record1->setChecked(FRecording);
    showPlayback();
    setShown(FLayout.imgRecording, FRecording);
    FPublisher->showTip();
}

void TformKestrova::checkRecording() {
    // A song being saved that a fault stopped is told the way a recording's fault is.
    if (EngineSaveState() == ENGINE_RECORD_FAILED) {
        const QString why = QString::fromUtf8(EngineSaveFailure());
        tellRecordFault(why.isEmpty() ? QStringLiteral("Recording stopped.") : why);
    }
    if (!FRecording || EngineRecordState() != ENGINE_RECORD_FAILED)
        return;
    const QString why = QString::fromUtf8(EngineRecordFailure());
    // The stream plays on; the recording is over (which also clears the engine's fault,
    // so it is told once).
    FRecording = false;
    EngineRecordStop();
    showRecording();
    tellRecordFault(why.isEmpty() ? QStringLiteral("Recording stopped.") : why);
}

void TformKestrova::tellRecordFault(const QString& text) {
    // Opened, not run: this may be the state timer's tick, which must return, and the
    // stream and the window go on while the message shows.
    if (!FRecordMessage) {
        FRecordMessage = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kCaption),
                                         QString(), QMessageBox::Ok, this);
        FRecordMessage->setAttribute(Qt::WA_DeleteOnClose);
        FRecordMessage->setWindowModality(Qt::NonModal);
        // Paths and file names may hold a station's title: never read as markup.
        FRecordMessage->setTextFormat(Qt::PlainText);
    }
    FRecordMessage->setText(text);
    FRecordMessage->show();
    FRecordMessage->raise();
}

// ---------------------------------------------------------------- sleep timer and stop

void TformKestrova::SleepTimer1Click(int minutes) {
    if (Sleep)
        Sleep->start(minutes);
}

void TformKestrova::showSleepTimer() {
    const int chosen = Sleep->minutes();
    for (QAction* item : FLayout.SleepTimer1->actions())
        item->setChecked(item->data().toInt() == chosen);
    FLayout.SleepTimer1->setTitle(
        Sleep->fading() ? QStringLiteral("Sleep timer (falling asleep)")
        : chosen == 0   ? QStringLiteral("Sleep timer")
                        : QStringLiteral("Sleep timer (%1 min left)").arg(Sleep->minutesLeft()));
    FPublisher->showTip();
}

void TformKestrova::stopStream() {
    // A connect under way is left to finish: the engine cannot cut one open short alone.
    if (ConnectPending.load(std::memory_order_acquire))
        return;
    if (const HSTREAM stream = StreamHandle.load(std::memory_order_relaxed); stream != 0)
        BASS_StreamFree(stream); // the timers then show what they show for an ended stream
    FPublisher->publishState();
    showPlayback();
}

// ---------------------------------------------------------------- drawing only what is seen

void TformKestrova::catchUp() {
    // The readout: the play time of the moment; the banner or the connecting frames as far
    // on as the missed ticks would have taken them (both cycles divide 60 ticks).
    if (PlayerState == TPlayerState::psPlaying) {
        StateTimerTimer();
    } else {
        std::string text = FLayout.lCzas->text().toStdString();
        bool changed = false;
        for (std::uint32_t left = FLayout.StateTimer->missedTicks() % 60; left > 0; --left) {
            if (auto next = StatusStep(PlayerState, FLayout.StateTimer->Tag, text)) {
                text = std::move(*next);
                changed = true;
            }
        }
        if (changed)
            FLayout.lCzas->setText(QString::fromStdString(text));
    }
    // The analyser: the missed ticks but the last move the peaks alone; the last one is
    // drawn now, from the stream as it is (or "No signal" for one that ended meanwhile).
    if (FLayout.VisTimer->enabled()) {
        if (const std::uint32_t missed = FLayout.VisTimer->missedTicks(); missed > 0) {
            AnalyserSkip(missed - 1);
            VisTimerTimer();
        }
    }
}

void TformKestrova::applyTimers() {
    // Unseen, nothing is drawn and nothing wakes for it: the analyser and the idle
    // animation rest, and the state timer rests too unless a stream plays, whose end and
    // title it keeps looking for at a slower pace.
    const bool playing = PlayerState == TPlayerState::psPlaying;
    const bool seen = FSight->seen();
    FLayout.VisTimer->setSuspended(!seen);
    FLayout.StateTimer->setInterval(
        seen || !playing ? FStateIntervalMs : std::max(FStateIntervalMs, kUnseenStateIntervalMs));
    FLayout.StateTimer->setSuspended(!seen && !playing);
    if (VisualThread)
        VisualThread->setShown(seen);
}

void TformKestrova::setStateInterval(std::uint32_t intervalMs) {
    FStateIntervalMs = intervalMs;
    applyTimers();
}

// ---------------------------------------------------------------- menu

void TformKestrova::miTrayIconClick() {
    TrayMode = !TrayMode;
    FLayout.miTrayIcon->setChecked(TrayMode);
    FTray->modeChanged(FPublisher->trayTip());
}

void TformKestrova::WMTrayIcon(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        FTray->bringToFront();
        break;
    case QSystemTrayIcon::Trigger:
        // XEmbed hosts send Trigger for the first click of a double-click too, so a
        // single click does nothing there; StatusNotifierItem hosts send only Trigger.
        if (FTray->statusNotifierHost())
            FTray->bringToFront();
        break;
    case QSystemTrayIcon::Context:
        // The icon reports the press from inside its own event handler. The menu runs
        // once that handler has returned: a command chosen in it may remove the icon
        // ("Display in system tray", "Terminate"), and the handler must not resume on
        // an icon that is gone.
        QTimer::singleShot(0, this, [this] {
            FTray->bringToFront();
            FLayout.MenuMenu->exec(QCursor::pos());
        });
        break;
    default:
        break;
    }
}

void TformKestrova::applyStayOnTop(bool on) {
    // Changing the native window's flags keeps the X window; QWidget::setWindowFlags
    // would destroy and re-create it.
    if (QWindow* window = windowHandle()) {
        window->setFlag(Qt::WindowStaysOnTopHint, on);
        overrideWindowFlags(window->flags());
        FSight->flagsChanged();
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
    return FSight->seen();
}

const QString& TformKestrova::nowPlaying() const {
    return FPublisher->title();
}
