// TvexUrlLabel: the link builder, hover look, hint rules, and the click handing the link
// to the desktop's handler (seen through the platform's seam, no browser started).
#include "components/UrlLabel.h"

#include "platform/OpenLink.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

const QColor kBlue(0, 0, 255);
const QColor kNavy(0, 0, 128);

struct TLinkCase {
    TUrlType type;
    const char* custom;
    const char* subject;
    const char* body;
    const char* link;
};

void PrintTo(const TLinkCase& c, std::ostream* os) {
    *os << static_cast<int>(c.type) << " -> " << c.link;
}

void sendEnter(QWidget* widget) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(widget, &enter);
}

void sendLeave(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

struct TStyle {
    bool bold, italic, underline, strikeOut;
    bool operator==(const TStyle&) const = default;
};

TStyle styleOf(const QWidget& widget) {
    const QFont f = widget.font();
    return {f.bold(), f.italic(), f.underline(), f.strikeOut()};
}

} // namespace

class UrlLabelLink : public ::testing::TestWithParam<TLinkCase> {};

TEST_P(UrlLabelLink, IsBuiltFromTheTypeAndJoinedUnescaped) {
    const TLinkCase& c = GetParam();
    const QString url = "me@x.example/a b?c=d&e";
    EXPECT_EQ(BuildLink(c.type, c.custom, url, c.subject, c.body), QString(c.link));
    TvexUrlLabel label;
    label.setURLType(c.type);
    label.setCustomURLType(c.custom);
    label.setURL(url);
    label.setMailSubject(c.subject);
    label.setMailBody(c.body);
    EXPECT_EQ(label.link(), QString(c.link));
    EXPECT_EQ(label.hint(), QString(c.link));
}

// Subject and body matter only for mail links; every other type ignores them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlLabelLink,
    ::testing::Values(
        TLinkCase{TUrlType::utCustom, "", "", "", "me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utCustom, "irc://", "S", "B", "irc://me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utFile, "x", "S", "B", "file://me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utFtp, "", "S", "", "ftp://me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utGopher, "", "", "B", "gopher://me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utHttp, "", "S", "B", "http://me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utHttps, "", "", "", "https://me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utMail, "", "", "", "mailto:me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utMail, "", "Kestrova Player", "",
                  "mailto:me@x.example/a b?c=d&e?Subject=Kestrova Player"},
        TLinkCase{TUrlType::utMail, "", "Kestrova Player", "hi there",
                  "mailto:me@x.example/a b?c=d&e?Subject=Kestrova Player&Body=hi there"},
        TLinkCase{TUrlType::utMail, "", "", "hi", "mailto:me@x.example/a b?c=d&e?Body=hi"},
        TLinkCase{TUrlType::utNews, "", "S", "B", "news:me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utTelnet, "", "", "", "telnet:me@x.example/a b?c=d&e"},
        TLinkCase{TUrlType::utWais, "", "S", "", "wais:me@x.example/a b?c=d&e"}));

TEST(UrlLabel, NewLabelHasItsDefaults) {
    TvexUrlLabel label;
    EXPECT_EQ(label.urlType(), TUrlType::utHttp);
    EXPECT_TRUE(label.showUrlHint());
    EXPECT_EQ(label.hint(), "http://");
    EXPECT_TRUE(label.detectMouse());
    EXPECT_EQ(label.activeColor(), kBlue);
    EXPECT_EQ(label.inactiveColor(), kNavy);
    EXPECT_EQ(label.fontColor(), kNavy);
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(label.font().underline()); // switching DetectMouse on at creation adds none
    const bool hasVerdana = QFontDatabase::families().contains("Verdana", Qt::CaseInsensitive);
    EXPECT_EQ(label.font().family(), hasVerdana ? "Verdana" : "DejaVu Sans");
}

TEST(UrlLabel, FollowsTheMouseOnlyWithDetectMouse) {
    QWidget form;
    QFont formFont = form.font();
    formFont.setPointSize(8);
    form.setFont(formFont);
    auto* label = new TvexUrlLabel(&form);
    std::vector<QString> raised;
    label->OnMouseEnter = [&](QObject* sender) {
        EXPECT_EQ(sender, label);
        raised.push_back("enter");
    };
    label->OnMouseLeave = [&](QObject* sender) {
        EXPECT_EQ(sender, label);
        raised.push_back("leave");
    };
    QFont bold = label->font();
    bold.setBold(true);
    bold.setItalic(true);
    label->setFont(bold);

    sendEnter(label);
    EXPECT_EQ(label->fontColor(), kBlue);
    EXPECT_EQ(styleOf(*label), (TStyle{false, false, true, false})); // underline alone
    EXPECT_EQ(label->font().pointSize(), 8);                         // size still the form's
    sendLeave(label);
    EXPECT_EQ(label->fontColor(), kNavy);
    EXPECT_EQ(styleOf(*label), (TStyle{false, false, false, false})); // no style at all

    // Other colours are used as set.
    label->setActiveColor(Qt::red);
    label->setInactiveColor(Qt::darkGreen);
    sendEnter(label);
    EXPECT_EQ(label->fontColor(), QColor(Qt::red));
    sendLeave(label);
    EXPECT_EQ(label->fontColor(), QColor(Qt::darkGreen));

    // Off: underlined from that moment, and the mouse changes nothing.
    label->setDetectMouse(false);
    EXPECT_TRUE(label->font().underline());
    label->setFontColor(Qt::black);
    sendEnter(label);
    EXPECT_EQ(label->fontColor(), QColor(Qt::black));
    EXPECT_EQ(styleOf(*label), (TStyle{false, false, true, false}));
    sendLeave(label);
    EXPECT_EQ(label->fontColor(), QColor(Qt::black));
    EXPECT_TRUE(label->font().underline());
    // On again: the label rests without underline.
    label->setDetectMouse(true);
    EXPECT_FALSE(label->font().underline());

    // The events come every time, with or without DetectMouse.
    EXPECT_EQ(raised, (std::vector<QString>{"enter", "leave", "enter", "leave", "enter", "leave"}));
}

TEST(UrlLabel, HintFollowsItsRules) {
    TvexUrlLabel label;
    label.setURLType(TUrlType::utMail);
    EXPECT_EQ(label.hint(), "http://"); // the type alone does not rebuild it
    label.setURL("me@x.example");
    label.setMailSubject("Kestrova Player");
    EXPECT_EQ(label.hint(), "mailto:me@x.example?Subject=Kestrova Player");
    label.setURLType(TUrlType::utHttp);
    label.setCustomURLType("irc://");
    EXPECT_EQ(label.hint(), "mailto:me@x.example?Subject=Kestrova Player");
    label.setMailBody("hi");
    EXPECT_EQ(label.hint(), "http://me@x.example");

    // Switching ShowUrlHint off clears a hint that is the link...
    label.setShowUrlHint(false);
    EXPECT_EQ(label.hint(), "");
    // ...writes no longer touch the hint...
    label.setURL("other.example");
    EXPECT_EQ(label.hint(), "");
    // ...and switching it on sets the current link.
    label.setShowUrlHint(true);
    EXPECT_EQ(label.hint(), "http://other.example");

    // A hint typed by hand is kept when ShowUrlHint goes off.
    label.setHint("Write to us");
    label.setShowUrlHint(false);
    EXPECT_EQ(label.hint(), "Write to us");
    label.setURL("third.example");
    EXPECT_EQ(label.hint(), "Write to us");
}

TEST(UrlLabel, ClickHandsTheLinkToTheDesktopAndNothingElse) {
    std::vector<QString> opened;
    platform::setOpenLinkHandler([&](const QString& link) {
        opened.push_back(link);
        return false; // the desktop could not open it: nothing is shown
    });
    QWidget form;
    form.resize(200, 50);
    auto* label = new TvexUrlLabel(&form);
    label->setGeometry(10, 10, 100, 20);
    label->setText("me@x.example");
    label->setURLType(TUrlType::utMail);
    label->setURL("me@x.example");
    label->setMailSubject("Kestrova Player");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QWindow* window = form.windowHandle();

    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(20, 15));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "mailto:me@x.example?Subject=Kestrova Player");
    // Right and middle clicks, and a left release outside the label, open nothing.
    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(20, 15));
    QTest::mouseClick(window, Qt::MiddleButton, {}, QPoint(20, 15));
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(20, 15));
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(150, 40));
    EXPECT_EQ(opened.size(), 1u);
    // A double-click is one click.
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(opened.size(), 2u);
    // An empty or malformed link still goes to the desktop as it is.
    label->setURLType(TUrlType::utCustom);
    label->setURL("");
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(20, 15));
    label->setURL("::not a link::");
    label->click();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[2], "");
    EXPECT_EQ(opened[3], "::not a link::");
    platform::setOpenLinkHandler({});
}
