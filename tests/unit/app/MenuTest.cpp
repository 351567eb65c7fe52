// The popup menu's commands: the toggles, Open URL..., About, Recently played, Pause.
#include "about/fAbout.h"
#include "app/Mpris.h"
#include "components/ThdTimer.h"
#include "components/UrlLabel.h"
#include "platform/Image.h"
#include "playback/PlayerState.h"
#include "tests/unit/app/WindowFixture.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {
using MenuTest = WindowTest;
} // namespace

TEST_F(MenuTest, ToggleRulesForStayOnTopAndTrayMode) {
    auto& form = start();
    for (int tag : {2, -1}) {
        inside(form).Stayontop1Tag = tag;
        form.Stayontop1Click();
        EXPECT_EQ(inside(form).Stayontop1Tag, 0);
        EXPECT_FALSE(form.mainLayout().Stayontop1->isChecked());
    }
    form.miTrayIconClick();
    form.miTrayIconClick();
    EXPECT_TRUE(inside(form).TrayMode);
    EXPECT_TRUE(form.mainLayout().miTrayIcon->isChecked());
}

// The address field shows the whole address, also one longer than 255 characters given
// on the command line; typing stops at 255 characters or at that longer length.
TEST_F(MenuTest, OpenUrlShowsTheWholeAddressAndTypingStopsAtItsLimit) {
    const QString longUrl = QStringLiteral("http://host/") + QString(288, QLatin1Char('p'));
    const QString shortUrl = QString::fromStdString(DefaultStreamUrl());
    const struct {
        const char* way;
        QString argument; // empty: none
        bool replace;     // typing replaces the selected address, else it appends
        QString typed;
        QString result;
    } cases[] = {
        {"short, replaced",
         {},
         true,
         QString(400, QLatin1Char('a')),
         QString(255, QLatin1Char('a'))},
        {"short, appended",
         {},
         false,
         QString(400, QLatin1Char('a')),
         shortUrl + QString(255 - shortUrl.size(), QLatin1Char('a'))},
        {"long, appended", longUrl, false, QStringLiteral("xyz"), longUrl},
        {"long, replaced", longUrl, true, QString(400, QLatin1Char('b')),
         QString(300, QLatin1Char('b'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        fake::reset();
        ResetSharedState();
        QStringList args{QStringLiteral("kestrova-player")};
        if (!c.argument.isEmpty())
            args << c.argument;
        auto& form = start(args);
        const QString current = QString::fromStdString(StreamUrl);
        QString shown, selected, caption;
        int limit = -1;
        QTimer typist;
        typist.setInterval(20);
        QObject::connect(&typist, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            auto* edit = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
            if (!edit)
                return;
            typist.stop();
            caption = dialog->windowTitle();
            shown = edit->text();
            selected = edit->selectedText();
            limit = edit->maxLength();
            if (!c.replace)
                edit->end(false); // the cursor to the end, nothing selected
            QTest::keyClicks(edit, c.typed);
            dialog->accept();
        });
        typist.start();
        form.OpenURL1Click();
        EXPECT_EQ(caption, "Tarvik Kestrova Player") << "the program's own caption, not the title";
        EXPECT_EQ(shown, current);
        EXPECT_EQ(selected, current);
        EXPECT_EQ(limit, std::max(255, static_cast<int>(current.size())));
        EXPECT_EQ(QString::fromStdString(StreamUrl), c.result);
        EXPECT_EQ(fake::urlsOpened(), std::vector<std::string>{c.result.toStdString()});
        FForm.reset();
    }
}

// A station's address of 60 characters shows whole: the end of the text is where its
// width puts it, with nothing scrolled out at the front.
TEST_F(MenuTest, OpenUrlShowsAStationAddressWhole) {
    for (const QString& address :
         {QStringLiteral("http://icecast.radiostation-example.com:8000/stream/high.aac"),
          QStringLiteral("https://www.mmmwww-example.com:8443/live/mountpoint-main.mp3")}) {
        SCOPED_TRACE(address.toStdString());
        ASSERT_EQ(address.size(), 60);
        auto& form = start({QStringLiteral("kestrova-player"), address});
        int textWidth = -1, shownWidth = -1, right = -1, editWidth = -1;
        QTimer looker;
        looker.setInterval(20);
        QObject::connect(&looker, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            auto* edit = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
            if (!edit || !edit->isVisible())
                return;
            looker.stop();
            textWidth = edit->fontMetrics().horizontalAdvance(address);
            edit->home(false);
            const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            edit->end(false);
            right = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            shownWidth = right - start;
            editWidth = edit->width();
            dialog->reject();
        });
        looker.start();
        form.OpenURL1Click();
        EXPECT_EQ(shownWidth, textWidth) << "the address scrolled: it does not fit";
        EXPECT_LT(right, editWidth);
        FForm.reset();
    }
}

TEST_F(MenuTest, TheAboutBoxOpensModallyTwiceAndLeavesTheIconIntact) {
    auto& form = start();
    TModalDismisser dismisser;
    for (int i = 0; i < 2; ++i)
        form.About1Click();
    EXPECT_EQ(dismisser.FSeen,
              (QStringList{QStringLiteral("Kestrova"), QStringLiteral("Kestrova")}));
    EXPECT_TRUE(form.findChildren<QDialog*>().isEmpty()) << "destroyed when it closes";
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(inside(form).TrayIcon->icon().isNull());
}

namespace {

// WCAG contrast ratio of two colours: 1 (none) to 21 (black on white).
double contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between a text's ink and the background it lies on: the most
// frequent colour of the text's box is taken for the background.
double textContrast(const QImage& image, const QRect& box) {
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[image.pixel(x, y)];
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    double best = 1.0;
    for (const auto& [colour, count] : counts)
        best = std::max(best, contrast(colour, background));
    return best;
}

} // namespace

// Under a dark desktop theme the About box keeps its light look: the texts on the white
// header band and below it stand out as much as under a light theme.
TEST_F(MenuTest, TheAboutBoxTextsStandOutUnderADarkTheme) {
    const QPalette saved = QApplication::palette();
    QPalette dark(QColor(53, 53, 53), QColor(42, 42, 42)); // button, window
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    {
        TformAbout about(nullptr);
        const QImage shot = about.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const struct {
            const char* name;
            QWidget* text;
        } texts[] = {
            {"Label1 (header)", about.Label1},
            {"Label2 (header)", about.Label2},
            {"Label3", about.Label3},
            {"Label4", about.Label4},
            {"vexUrlLabel1", about.vexUrlLabel1},
            {"Label8", about.Label8},
            {"btnOK", about.btnOK},
        };
        for (const auto& t : texts) {
            SCOPED_TRACE(t.name);
            const double ratio = textContrast(shot, t.text->geometry());
            RecordProperty(t.name, static_cast<int>(ratio * 10));
            EXPECT_GE(ratio, 4.5); // the least contrast readable text needs
        }
        // The header band is still white, the dialog's face still light.
        EXPECT_EQ(shot.pixel(4, 30), qRgb(255, 255, 255));
        EXPECT_GT(qGray(shot.pixel(4, 170)), 200);
    }
    QApplication::setPalette(saved);
}

// The titles heard fill "Recently played", newest first and once each; choosing one copies
// it; the list outlives the program, and "Clear" empties it for good.
TEST_F(MenuTest, HeardTitlesFillRecentlyPlayedAndAChoiceCopiesIt) {
    auto& form = start();
    fake::setCreateResult(7);
    fake::setActive(true);
    fake::setMeta("StreamTitle='Alpha - One';");
    form.btnONClick();
    for (const char* meta : {"StreamTitle='Beta - Two';", "StreamTitle='';",
                             "StreamTitle='Beta - Two';", "StreamTitle='Gamma & Co - Three';"}) {
        fake::setMeta(std::string(meta));
        form.StateTimerTimer();
    }
    const QStringList heard = {"Gamma & Co - Three", "Beta - Two", "Alpha - One"};
    auto titles = [](const TformKestrova& f) {
        QStringList out;
        for (const auto& entry : f.recentTitles().titles())
            out << entry.title;
        return out;
    };
    EXPECT_EQ(titles(form), heard);

    emit form.mainLayout().RecentlyPlayed1->aboutToShow();
    const QList<QAction*> items = form.mainLayout().RecentlyPlayed1->actions();
    ASSERT_EQ(items.size(), 5); // three titles, a separator, "Clear"
    EXPECT_TRUE(items[0]->text().endsWith("  Gamma && Co - Three"));
    EXPECT_TRUE(items[3]->isSeparator());
    EXPECT_EQ(items[4]->text(), "Clear");
    EXPECT_TRUE(items[4]->isEnabled());
    items[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Gamma & Co - Three");

    form.FormClose();
    FForm.reset();
    auto& again = start();
    EXPECT_EQ(titles(again), heard) << "kept in the settings file";
    emit again.mainLayout().RecentlyPlayed1->aboutToShow();
    again.mainLayout().RecentlyPlayed1->actions().back()->trigger(); // "Clear"
    FForm.reset();
    EXPECT_TRUE(titles(start()).isEmpty());
    emit FForm->mainLayout().RecentlyPlayed1->aboutToShow();
    EXPECT_FALSE(FForm->mainLayout().RecentlyPlayed1->actions().back()->isEnabled())
        << "nothing to clear";
}

// Pause in the menu, the key P and the bus's Pause and Play pause the stream and resume it;
// the item reads Resume while paused and is enabled only while a stream plays; Stop while
// paused ends the stream.
TEST_F(MenuTest, PauseAndResumeFromTheMenuTheKeyAndTheBus) {
    auto& form = start();
    form.show();
    QAction* pause = form.mainLayout().Pause1;
    const auto menuShows = [&form] {
        QStringList texts;
        emit form.mainLayout().MenuMenu->aboutToShow();
        for (QAction* a : form.mainLayout().MenuMenu->actions())
            if (!a->isSeparator())
                texts << a->text();
        return texts.mid(0, 7);
    };
    EXPECT_EQ(menuShows(), (QStringList{"Open URL...", "Record", "Save this song", "Pause",
                                        "Back to live", "Sleep timer", "Recently played"}));
    EXPECT_FALSE(pause->isEnabled()) << "nothing plays";
    fake::setCreateResult(7);
    fake::setActive(true);
    form.btnONClick();
    const TMpris& bus = *inside(form).Mpris;
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_EQ(pause->text(), "Pause");

    struct TStep {
        std::function<void()> act;
        bool paused;
        std::size_t plays; // BASS_StreamPlay calls so far
    };
    const TStep steps[] = {
        {[pause] { pause->trigger(); }, true, 1},
        {[pause] { pause->trigger(); }, false, 2},
        {[&form] { QTest::keyClick(&form, Qt::Key_P); }, true, 2},
        {[&form] { QTest::keyClick(&form, Qt::Key_P); }, false, 3},
        {[&bus] { bus.actions().pause(); }, true, 3},
        {[&bus] { bus.actions().pause(); }, true, 3}, // paused already
        {[&bus] { bus.actions().resume(); }, false, 4},
        {[&bus] { bus.actions().resume(); }, false, 4}, // plays already
        {[&bus] { bus.actions().play(); }, false, 4},   // nor does Play connect again
    };
    std::size_t pauses = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const TStep& step = steps[i];
        step.act();
        if (step.paused && fake::streamsPaused().size() > pauses)
            ++pauses;
        EXPECT_EQ(fake::streamsPaused().size(), pauses) << "step " << i;
        EXPECT_EQ(fake::streamsPlayed().size(), step.plays) << "step " << i;
        EXPECT_EQ(pause->text(), step.paused ? "Resume" : "Pause") << "step " << i;
        EXPECT_TRUE(pause->isEnabled()) << "step " << i;
        EXPECT_EQ(PlaybackStatusOf(bus.state()), step.paused ? "Paused" : "Playing")
            << "step " << i;
        EXPECT_EQ(fake::urlsOpened().size(), 1u) << "no new connect, step " << i;
    }
    EXPECT_EQ(pauses, 3u);

    pause->trigger();
    bus.actions().stop(); // ends the stream, paused as it is
    EXPECT_EQ(fake::streamsFreed(), std::vector<HSTREAM>{7});
    EXPECT_EQ(PlaybackStatusOf(bus.state()), "Stopped");
    EXPECT_EQ(menuShows()[3], "Pause");
    EXPECT_FALSE(pause->isEnabled());
    QTest::keyClick(&form, Qt::Key_P); // nothing to pause
    EXPECT_EQ(fake::streamsPaused().size(), 4u);
}
