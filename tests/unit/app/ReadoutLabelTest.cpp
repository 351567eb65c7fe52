// The readout paints from its glyph strip exactly what a stock label with its settings
// paints, for every text it shows, and repaints only when its text changes.
#include "app/ReadoutLabel.h"
#include "app/MainLayout.h"
#include "components/Clock.h"
#include "components/ThdTimer.h"
#include "playback/StatusReadout.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the paint events of one widget.
class TPaintCounter : public QObject {
public:
    int FPaints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++FPaints;
        return false;
    }
};

class Readout : public ::testing::Test {
protected:
    void SetUp() override {
        FLayout.build(FForm, TClock::steady());
        // The window's timers stay idle here: nobody handles their ticks.
        FLayout.StateTimer->setEnabled(false);
        FReadout = FLayout.lCzas;
        // A stock label with the readout's settings paints today's picture.
        FStock = std::make_unique<QLabel>();
        FStock->setFont(FReadout->font());
        FStock->setPalette(FReadout->palette());
        FStock->setAlignment(FReadout->alignment());
        FStock->setAutoFillBackground(FReadout->autoFillBackground());
        FStock->setFixedSize(FReadout->size());
    }
    void TearDown() override {
        delete FLayout.StateTimer;
        delete FLayout.VisTimer;
    }

    QImage picture(QWidget& label, const QString& text) {
        static_cast<QLabel&>(label).setText(text);
        return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QWidget FForm;
    TMainLayout FLayout;
    QLabel* FReadout = nullptr;
    std::unique_ptr<QLabel> FStock;
};

TEST_F(Readout, EveryTextItShowsLooksAsAStockLabelPaintsIt) {
    ASSERT_NE(qobject_cast<TReadoutLabel*>(FReadout), nullptr);
    std::vector<std::string> texts = {"Tarvik", ">   <", ">>  <", ">> <<", "n/a", "", "X"};
    // Every banner position, and play times with every digit in every place.
    for (std::size_t from = 0; from + 4 <= BannerText().size(); ++from)
        texts.push_back(BannerText().substr(from, 4));
    for (int m = 0; m < 60; m += 7)
        for (int s = 0; s < 60; s += 3) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2d:%.2d", m, s);
            texts.push_back(text);
        }
    // Beyond what it shows: characters outside the strip and a text wider than the label.
    texts.push_back("\u00e4bc");
    texts.push_back("a wide text");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const QString string = QString::fromStdString(text);
        const QImage stock = picture(*FStock, string);
        const QImage ours = picture(*FReadout, string);
        ASSERT_EQ(ours.size(), stock.size());
        EXPECT_TRUE(ours == stock);
    }
    // The pictures compared show text at all: white glyphs on black.
    const QImage lit = picture(*FReadout, QStringLiteral("0000"));
    int white = 0;
    for (int y = 0; y < lit.height(); ++y)
        for (int x = 0; x < lit.width(); ++x)
            white += lit.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_TRUE(lit.pixelColor(0, 0) == QColor(Qt::black));
    EXPECT_GT(white, 8);
}

TEST_F(Readout, AStepThatKeepsTheTextPaintsNothing) {
    FForm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FForm));
    TPaintCounter counter;
    FReadout->installEventFilter(&counter);
    FReadout->setText(QStringLiteral(">   <"));
    QTest::qWait(50);
    const int afterChange = counter.FPaints;
    EXPECT_GE(afterChange, 1);
    // What a step that keeps the text does: it sets the text it has.
    for (int i = 0; i < 3; ++i) {
        FReadout->setText(FReadout->text());
        QApplication::processEvents();
    }
    QTest::qWait(50);
    EXPECT_EQ(counter.FPaints, afterChange);
    FReadout->setText(QStringLiteral(">>  <"));
    QTest::qWait(50);
    EXPECT_EQ(counter.FPaints, afterChange + 1);
    FReadout->removeEventFilter(&counter);
}

} // namespace
