#include "app/MainLayout.h"

#include "BuildSettings.h"
#include "app/ReadoutLabel.h"
#include "assets/Assets.h"
#include "components/ThdTimer.h"
#include "components/UPlasmaForm.h"
#include "platform/CanvasImage.h"
#include "platform/Image.h"
#include "platform/ThreadPriority.h"

#include <QActionGroup>
#include <QApplication>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMenu>

namespace {

QImage picture(const char* path) {
    return QImage(QString::fromLatin1(path));
}

platform::TImage* hoverButton(QWidget& form, const QString& name, const char* picturePath,
                              const QPoint& position) {
    // Sized to its hover picture, hidden until the pointer comes over it.
    auto* button = new platform::TImage(&form);
    button->setObjectName(name);
    button->setAutoSize(true);
    button->setPicture(picture(picturePath));
    button->move(position);
    button->hide();
    return button;
}

} // namespace

void TMainLayout::build(QWidget& form, TClock& clock) {
    createComponents(form, clock);
    createMenu(form);
}

void TMainLayout::createComponents(QWidget& form, TClock& clock) {
    // The form's Windows face does not exist here: Liberation Sans at 11 px stands in.
    QFont formFont(QStringLiteral("Liberation Sans"));
    formFont.setPixelSize(11);
    form.setFont(formFont);
    // The program's main icon, also the application's: the task bar, the tray and the
    // About box show it.
    QIcon icon;
    icon.addFile(QString::fromLatin1(assets::Icon16));
    icon.addFile(QString::fromLatin1(assets::Icon32));
    QApplication::setWindowIcon(icon);
    form.setWindowIcon(icon);

    // The skin fills the window: it removes the frame, sizes the client area to the
    // picture and cuts the window to the stored outline.
    PlasmaForm1 = new TPlasmaForm(&form);
    PlasmaForm1->setObjectName(QStringLiteral("PlasmaForm1"));
    PlasmaForm1->setPicture(picture(assets::SkinBitmap));
    {
        QFile outline(QString::fromLatin1(assets::OutlineData));
        if (outline.open(QIODevice::ReadOnly))
            PlasmaForm1->plasmaMask()->readData(outline);
    }
    PlasmaForm1->loaded();

    // Image controls, bottom to top: btnON, VolMask, btnMenu, VolImg.
    btnON = hoverButton(form, QStringLiteral("btnON"), assets::OnHoverBitmap, QPoint(103, 12));

    VolMask = new platform::TImage(&form);
    VolMask->setObjectName(QStringLiteral("VolMask"));
    VolMask->setPicture(picture(assets::VolumeLitBitmap));
    VolMask->setGeometry(3, 63, 20, 13);

    btnMenu = hoverButton(form, QStringLiteral("btnMenu"), assets::MenuHoverBitmap, QPoint(25, 64));

    // Shown while recording; presses and moves over it reach the skin beneath.
    imgRecording = new platform::TImage(&form);
    imgRecording->setObjectName(QStringLiteral("imgRecording"));
    imgRecording->setAutoSize(true);
    imgRecording->setPicture(picture(assets::RecordingBitmap));
    imgRecording->move(163, 8);
    imgRecording->setAttribute(Qt::WA_TransparentForMouseEvents);
    imgRecording->hide();

    VolImg = new platform::TImage(&form);
    VolImg->setObjectName(QStringLiteral("VolImg"));
    VolImg->setGeometry(3, 63, 20, 13);

    // The two display panels are child windows above every image control.
    Panel1 = new QWidget(&form);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(3, 79, 91, 26);
    imgVisualizer = new platform::TCanvasImage(91, 26, Panel1);
    imgVisualizer->setObjectName(QStringLiteral("imgVisualizer"));
    imgVisualizer->move(0, 0);

    Panel2 = new QWidget(&form);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(159, 27, 31, 12);
    lCzas = new TReadoutLabel(QStringLiteral("Tarvik"), Panel2);
    lCzas->setObjectName(QStringLiteral("lCzas"));
    lCzas->setGeometry(0, 0, 31, 12);
    lCzas->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lCzas->setAutoFillBackground(true);
    {
        QPalette palette = lCzas->palette();
        palette.setColor(QPalette::Window, Qt::black);
        palette.setColor(QPalette::WindowText, Qt::white);
        lCzas->setPalette(palette);
        // A terminal raster look: the Terminus bitmap strike, 6 px cells, so five
        // characters fit the 31 px label.
        QFont terminal(QStringLiteral("Terminus"));
        terminal.setPixelSize(12);
        terminal.setStyleStrategy(QFont::NoAntialias);
        lCzas->setFont(terminal);
    }

    for (QWidget* w : {static_cast<QWidget*>(btnON), static_cast<QWidget*>(VolMask),
                       static_cast<QWidget*>(btnMenu), static_cast<QWidget*>(VolImg),
                       static_cast<QWidget*>(imgRecording), Panel1, Panel2})
        w->raise();

    // Enabled before the window sets its handler: ticks are served on the UI thread, which
    // is still building the window.
    StateTimer = new TThreadedTimer(nullptr, clock);
    StateTimer->setObjectName(QStringLiteral("StateTimer"));
    StateTimer->setInterval(150);
    StateTimer->setEnabled(true);

    VisTimer = new TThreadedTimer(nullptr, clock);
    VisTimer->setObjectName(QStringLiteral("VisTimer"));
    VisTimer->setInterval(50);
    VisTimer->setThreadPriority(platform::TThreadPriority::tpIdle);
}

void TMainLayout::setPanelColour(platform::TColor color) {
    for (QWidget* panel : {Panel1, Panel2}) {
        QPalette palette = panel->palette();
        palette.setColor(QPalette::Window,
                         QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
        panel->setPalette(palette);
        panel->setAutoFillBackground(true);
    }
}

void TMainLayout::createMenu(QWidget& form) {
    MenuMenu = new QMenu(&form);
    MenuMenu->setObjectName(QStringLiteral("MenuMenu"));
    // Default settings: a popup is a window of its own and takes the desktop's menu font,
    // not the skin's.
    OpenURL1 = MenuMenu->addAction(QStringLiteral("Open URL..."));
    Record1 = MenuMenu->addAction(QStringLiteral("Record"));
    Record1->setCheckable(true);
    SaveSong1 = MenuMenu->addAction(QStringLiteral("Save this song"));
    SaveSong1->setEnabled(false);
    Pause1 = MenuMenu->addAction(QStringLiteral("Pause"));
    Pause1->setEnabled(false);
    BackToLive1 = MenuMenu->addAction(QStringLiteral("Back to live"));
    BackToLive1->setEnabled(false);
    SleepTimer1 = MenuMenu->addMenu(QStringLiteral("Sleep timer"));
    SleepTimer1->setObjectName(QStringLiteral("SleepTimer1"));
    {
        auto* group = new QActionGroup(SleepTimer1);
        for (int minutes : {0, 15, 30, 45, 60, 90}) {
            QAction* item = SleepTimer1->addAction(
                minutes == 0 ? QStringLiteral("Off") : QStringLiteral("%1 minutes").arg(minutes));
            item->setCheckable(true);
            item->setChecked(minutes == 0);
            item->setData(minutes);
            group->addAction(item);
        }
    }
    RecentlyPlayed1 = MenuMenu->addMenu(QStringLiteral("Recently played"));
    RecentlyPlayed1->setObjectName(QStringLiteral("RecentlyPlayed1"));
    MenuMenu->addSeparator();
    miTrayIcon = MenuMenu->addAction(QStringLiteral("Display in system tray"));
    miTrayIcon->setCheckable(true);
    Stayontop1 = MenuMenu->addAction(QStringLiteral("Stay on top"));
    Stayontop1->setCheckable(true);
    MenuMenu->addSeparator();
    HomePage1 = MenuMenu->addAction(QString::fromLatin1(settings::HomePageHost));
    About1 = MenuMenu->addAction(QStringLiteral("About"));
    Terminate1 = MenuMenu->addAction(QStringLiteral("Terminate"));
}
