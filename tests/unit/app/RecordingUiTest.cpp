// Record and Save this song as the window shows them: the folder, the marks, the faults.
#include "app/RecordingUi.h"
#include "assets/Assets.h"
#include "components/ThdTimer.h"
#include "platform/Image.h"
#include "playback/PlayerState.h"
#include "tests/unit/app/WindowFixture.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {
using RecordingUiTest = WindowTest;
} // namespace

// ---------------------------------------------------------------- recording

namespace {

// A desktop whose user-dirs.dirs names the music folder "$HOME/Müsik", for one test.
class TMusicHome {
public:
    TMusicHome() : FOldHome(qgetenv("HOME")), FOldConfig(qgetenv("XDG_CONFIG_HOME")) {
        QDir(FHome.path()).mkpath(QStringLiteral(".config"));
        QFile dirs(FHome.path() + QStringLiteral("/.config/user-dirs.dirs"));
        if (dirs.open(QIODevice::WriteOnly))
            dirs.write("# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/M\xc3\xbcsik\"\n");
        qputenv("HOME", FHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (FHome.path() + QStringLiteral("/.config")).toUtf8());
    }
    ~TMusicHome() {
        qputenv("HOME", FOldHome);
        if (FOldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", FOldConfig);
    }
    // The folder the recordings go to, UTF-8, as the engine gets it.
    std::string recordFolder() const {
        return (FHome.path() + QString::fromUtf8("/M\xc3\xbcsik/Kestrova")).toStdString();
    }

private:
    QTemporaryDir FHome;
    QByteArray FOldHome, FOldConfig;
};

QImage markPlace(TformKestrova& form) {
    return form.grab(QRect(163, 8, 22, 9)).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage asset(const char* path) {
    return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Record: the desktop's music folder + /Kestrova to the engine, the skin's mark and the tray
// tip's first line while it records; unchecked, the engine stops and the face is as it
// was. Never kept: the next start records nothing.
TEST_F(RecordingUiTest, RecordSendsTheMusicFolderShowsItselfAndIsOffAtTheNextStart) {
    TMusicHome home;
    auto& form = start();
    form.show();
    const QImage face = asset(assets::SkinBitmap).copy(163, 8, 22, 9);
    EXPECT_FALSE(form.mainLayout().Record1->isChecked());
    EXPECT_EQ(markPlace(form), face);
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setMeta("StreamTitle='Kestrel Band - First Light';");
    form.btnONClick();

    form.mainLayout().Record1->trigger();
    EXPECT_EQ(fake::recordFoldersSent(), std::vector<std::string>{home.recordFolder()});
    EXPECT_TRUE(form.mainLayout().Record1->isChecked());
    EXPECT_TRUE(form.recordingUi().recording());
    EXPECT_EQ(markPlace(form), asset(assets::RecordingBitmap));
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova (recording)\nKestrel Band - First Light");
    QAccessibleInterface* mark =
        QAccessible::queryAccessibleInterface(form.mainLayout().imgRecording);
    EXPECT_EQ(mark->role(), QAccessible::Graphic);
    EXPECT_EQ(mark->text(QAccessible::Name), "Recording");
    EXPECT_FALSE(mark->state().invisible);
    fake::setActive(false); // the stream ended: the recording stays on for the next one
    form.StateTimerTimer();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova (recording)");

    form.mainLayout().Record1->trigger();
    EXPECT_EQ(fake::recordFoldersSent(), (std::vector<std::string>{home.recordFolder(), ""}));
    EXPECT_FALSE(form.mainLayout().Record1->isChecked());
    EXPECT_EQ(markPlace(form), face);
    EXPECT_TRUE(mark->state().invisible);
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova");

    form.mainLayout().Record1->trigger(); // on again, and the program closes so
    form.FormClose();
    FForm.reset();
    fake::reset();
    auto& again = start();
    again.show();
    EXPECT_FALSE(again.mainLayout().Record1->isChecked());
    EXPECT_FALSE(again.recordingUi().recording());
    EXPECT_EQ(markPlace(again), face);
    EXPECT_EQ(inside(again).TrayIcon->toolTip(), "Kestrova");
    EXPECT_TRUE(fake::recordFoldersSent().empty());
    EXPECT_EQ(readSettings().find("Record"), std::string::npos);
}

// A fault the engine reports is noticed on the state timer's own tick: told once, in a
// message that does not hold the tick up (shown as plain text: a file name may hold a
// station's title), the item unchecked and the engine's recording stopped, while the
// stream plays on.
TEST_F(RecordingUiTest, ARecordingFaultIsToldOnceAndEndsTheRecordingNotTheStream) {
    auto& form = start();
    form.show();
    form.recordingUi().RecordFolder = [] { return QStringLiteral("/music/Kestrova"); };
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    form.mainLayout().Record1->trigger();
    ASSERT_TRUE(form.recordingUi().recording());

    const QString why = QStringLiteral("Cannot record: too many files named "
                                       "/music/Kestrova/<b>Loud</b>.mp3");
    fake::failRecording(why.toStdString());
    step(200); // the state timer's next tick
    ASSERT_EQ(shownMessages(form).size(), 1);
    step(600); // more ticks
    const QList<QMessageBox*> shown = shownMessages(form);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->text(), why);
    EXPECT_EQ(shown[0]->textFormat(), Qt::PlainText);
    EXPECT_FALSE(shown[0]->isModal());
    EXPECT_EQ(fake::recordFoldersSent(), (std::vector<std::string>{"/music/Kestrova", ""}));
    EXPECT_FALSE(form.mainLayout().Record1->isChecked());
    EXPECT_TRUE(form.mainLayout().imgRecording->isHidden());
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova");
    EXPECT_TRUE(fake::streamsFreed().empty()) << "the stream plays on";
    EXPECT_EQ(PlayerState, TPlayerState::psPlaying);

    // Recording again works; the message is closed like any window.
    form.mainLayout().Record1->trigger();
    EXPECT_TRUE(form.mainLayout().Record1->isChecked());
    shown[0]->close();
    EXPECT_TRUE(shownMessages(form).isEmpty());
}

// Save this song: enabled while a title is heard whose start the memory holds, and not
// while Record is on, when it says so; it sends Record's folder, and a fault is told as
// Record's are.
TEST_F(RecordingUiTest, SaveThisSongFollowsTheTitleTheMemoryAndRecord) {
    auto& form = start();
    form.show();
    form.recordingUi().RecordFolder = [] { return QStringLiteral("/music/Kestrova"); };
    QAction* save = form.mainLayout().SaveSong1;
    const auto show = [&form] { emit form.mainLayout().MenuMenu->aboutToShow(); };
    show();
    EXPECT_FALSE(save->isEnabled()) << "nothing plays";
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setSongSavable(true);
    form.btnONClick();
    const struct {
        bool title;
        bool savable;
        bool recording;
        const char* text;
        bool enabled;
    } states[] = {
        {false, true, false, "Save this song", false},
        {true, false, false, "Save this song", false},
        {true, true, false, "Save this song", true},
        {true, true, true, "Save this song (recording)", false},
        {true, true, false, "Save this song", true},
    };
    for (const auto& st : states) {
        fake::setMeta(st.title
                          ? std::optional<std::string>("StreamTitle='Kestrel Band - First Light';")
                          : std::nullopt);
        fake::setSongSavable(st.savable);
        if (form.recordingUi().recording() != st.recording)
            form.mainLayout().Record1->trigger();
        form.StateTimerTimer();
        show();
        EXPECT_EQ(save->text(), st.text);
        EXPECT_EQ(save->isEnabled(), st.enabled) << st.title << st.savable << st.recording;
    }
    save->trigger();
    EXPECT_EQ(fake::songFoldersSent(), std::vector<std::string>{"/music/Kestrova"});

    const QString why = QStringLiteral("Cannot record: the disk is full");
    fake::setSaveState(ENGINE_RECORD_FAILED, why.toStdString());
    step(200);
    ASSERT_EQ(shownMessages(form).size(), 1);
    step(600); // more ticks: told once
    const QList<QMessageBox*> shown = shownMessages(form);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->text(), why);
    EXPECT_TRUE(fake::streamsFreed().empty()) << "the stream plays on";
}

// Without a music folder nothing records, and the user learns why.
TEST_F(RecordingUiTest, WithoutAMusicFolderRecordTellsWhyAndStaysOff) {
    auto& form = start();
    form.recordingUi().RecordFolder = [] { return QString(); };
    form.mainLayout().Record1->trigger();
    EXPECT_TRUE(fake::recordFoldersSent().empty());
    EXPECT_FALSE(form.mainLayout().Record1->isChecked());
    EXPECT_FALSE(form.recordingUi().recording());
    EXPECT_TRUE(form.mainLayout().imgRecording->isHidden());
    const QList<QMessageBox*> shown = shownMessages(form);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0]->text().contains("music folder")) << shown[0]->text().toStdString();
    EXPECT_EQ(inside(form).TrayIcon->toolTip(), "Kestrova");
}
