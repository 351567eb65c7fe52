// The titles heard lately: what is added, what is kept, how it is stored and shown.
#include "app/RecentTitles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

QDateTime at(int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, 12, 16), QTime(hour, minute, second));
}

// Keeps the list's own order, so comparing the result checks order as well as content.
QStringList titlesOf(const TRecentTitles& recent) {
    QStringList out;
    for (const auto& entry : recent.titles())
        out << entry.title;
    return out;
}

} // namespace

TEST(RecentTitles, NewestFirstAtMostTenWithoutEmptiesOrRepeats) {
    TRecentTitles recent;
    const struct {
        const char* title;
        bool added;
    } steps[] = {{"", false},        {"   ", false},    {"A - One", true},
                 {"A - One", false}, {"B - Two", true}, {"A - One", true}};
    for (const auto& step : steps)
        EXPECT_EQ(recent.add(QString::fromUtf8(step.title), at(9, 0)), step.added) << step.title;
    EXPECT_EQ(titlesOf(recent), QStringList({"A - One", "B - Two", "A - One"}));
    for (int i = 0; i < 12; ++i)
        recent.add(QStringLiteral("Song %1").arg(i), at(10, i));
    ASSERT_EQ(recent.titles().size(), TRecentTitles::kMax);
    EXPECT_EQ(recent.titles().front().title, "Song 11");
    EXPECT_EQ(recent.titles().back().title, "Song 2");
}

TEST(RecentTitles, SurviveTheSettingsFileWhateverTheStationSent) {
    QTemporaryDir dir;
    platform::TIniFile ini(QDir(dir.path()).filePath(QStringLiteral("kestrova")).toStdString());
    ASSERT_TRUE(ini.writeInteger("Main", "Left", 40));
    TRecentTitles recent;
    const QStringList hostile = {
        QStringLiteral("Plain - Song"), QStringLiteral("Evil\r\n[Main]\r\nLeft=0"),
        QStringLiteral("Pipes | and | 100%"), QStringLiteral("Bj\u00f6rk - J\u00f3ga")};
    for (int i = 0; i < hostile.size(); ++i)
        recent.add(hostile[i], at(8, i, 42));
    ASSERT_TRUE(recent.save(ini));
    EXPECT_EQ(ini.readInteger("Main", "Left", -1), 40);

    TRecentTitles again;
    again.load(ini);
    ASSERT_EQ(titlesOf(again), titlesOf(recent));
    EXPECT_EQ(again.titles().front().heardAt, at(8, 3)) << "kept to the minute";

    // An entry the player cannot read is skipped, the rest kept.
    ASSERT_TRUE(ini.writeString("Recent", "Titles", "garbage|2026-12-16T07:05 Good - One|"));
    again.load(ini);
    EXPECT_EQ(titlesOf(again), QStringList({"Good - One"}));
}

TEST(RecentTitles, MenuTextsShowTimeAndTitleAsTheyAre) {
    const struct {
        QString title;
        QString text;
    } cases[] = {
        {QStringLiteral("Simon & Garfunkel - Boxer"),
         QStringLiteral("07:05  Simon && Garfunkel - Boxer")},
        {QStringLiteral("Tab\tin title"), QStringLiteral("07:05  Tab in title")},
        {QString(70, QLatin1Char('x')),
         QStringLiteral("07:05  ") + QString(59, QLatin1Char('x')) + QChar(0x2026)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRecentTitles::menuText({at(7, 5), c.title}), c.text);
}
