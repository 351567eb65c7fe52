// The main window's connect handlers with the real engine against real servers: an
// Icecast mount, addresses that fail, a server that never answers.
#include "app/SharedState.h"
#include "app/fMain.h"
#include "app/uCommandLine.h"
#include "components/ThdTimer.h"
#include "platform/Mailbox.h"
#include "playback/PlayerState.h"
#include "tests/support/TestServers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using kestrova::enginetest::TTestServers;

namespace {

class StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(settingsPath());
        ResetSharedState();
    }
    void TearDown() override {
        stop();
        QFile::remove(settingsPath());
    }
    // The close the user makes: the engine is released before the next start.
    void stop() {
        if (FForm)
            FForm->close();
        FForm.reset();
    }
    static QString settingsPath() { return QCoreApplication::applicationDirPath() + "/kestrova"; }
    TformKestrova& start(const std::string& url) {
        FForm = std::make_unique<TformKestrova>(parseCommandLine(
            QStringList{QStringLiteral("kestrova-player"), QString::fromStdString(url)}));
        FForm->Beep = [this] { ++FBeeps; };
        return *FForm;
    }
    // Serves events for ms milliseconds, as the message loop would.
    static void serve(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    std::unique_ptr<TformKestrova> FForm;
    int FBeeps = 0;
};

} // namespace

TEST_F(StationTest, AConnectToALiveMountPlaysAndTheReadoutCountsPlayedSeconds) {
    auto& form = start(TTestServers::get().mountUrl("/sine.mp3"));
    ASSERT_TRUE(form.started());
    form.btnONClick();
    ASSERT_EQ(PlayerState, TPlayerState::psPlaying);
    EXPECT_NE(BASS_ChannelIsActive(StreamHandle), 0u);
    EXPECT_EQ(form.mainLayout().StateTimer->interval(), 200u);
    EXPECT_EQ(form.mainLayout().VisTimer->interval(), 50u);
    EXPECT_TRUE(form.mainLayout().VisTimer->enabled());
    serve(2600);
    // About 2.6 s have been heard; the readout ticks every 200 ms, later under load. A
    // clock made from the data read ahead would be far off.
    const QString shown = form.mainLayout().lCzas->text();
    ASSERT_TRUE(shown.startsWith("00:")) << shown.toStdString();
    const int seconds = shown.mid(3).toInt();
    EXPECT_GE(seconds, 1) << shown.toStdString();
    EXPECT_LE(seconds, 4) << shown.toStdString();
}

TEST_F(StationTest, BadAndEmptyAddressesEndInNotAvailable) {
    for (const char* url : {"http://127.0.0.1:1/nothing.mp3", "", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        auto& form = start(TTestServers::get().mountUrl("/sine.mp3"));
        StreamUrl = url;
        FBeeps = 0;
        form.btnONClick();
        EXPECT_EQ(PlayerState, TPlayerState::psFailed);
        EXPECT_EQ(form.mainLayout().lCzas->text(), "n/a");
        EXPECT_EQ(FBeeps, 1);
        EXPECT_FALSE(form.mainLayout().VisTimer->enabled());
        stop();
    }
}

TEST_F(StationTest, ClosingDuringAConnectToAServerThatNeverAnswersEndsAtOnceAndQuietly) {
    auto& form = start(TTestServers::get().faultUrl("/silent.mp3"));
    QElapsedTimer closing;
    QTimer::singleShot(500, &form, [&] {
        closing.start();
        form.close();
    });
    form.btnONClick();
    const qint64 closeMs = closing.elapsed();
    EXPECT_EQ(StreamHandle.load(), 0u);
    EXPECT_FALSE(ConnectPending.load());
    // The open the close cut short is no failure to report: the program ends quietly.
    EXPECT_NE(PlayerState, TPlayerState::psFailed);
    EXPECT_NE(form.mainLayout().lCzas->text().toStdString(), "n/a");
    EXPECT_EQ(FBeeps, 0);
    // The server would hold the open for its 10 s read time-out; the close aborts it.
    EXPECT_LT(closeMs, 3000);
    RecordProperty("close_ms", static_cast<int>(closeMs));
}

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // What the player plays goes nowhere, in real time.
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    platform::TMailbox mailbox;
    // A message box ("Bass init error") would wait for a user: close it, and let the
    // test's own checks fail.
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    dismiss.start(100);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TTestServers);
    return RUN_ALL_TESTS();
}
