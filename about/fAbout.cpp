#include "about/fAbout.h"

#include "BuildSettings.h"
#include "components/UrlLabel.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

// The header band: white with a black 1-pixel outline, placed so that only its bottom
// line shows.
class TShape : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(Qt::black);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The light look the box is drawn for, in every state: black texts on the button face,
// white fields. A dark desktop theme's light texts would vanish on the white header band.
QPalette lightPalette() {
    const QColor face(240, 240, 240);
    return QPalette(/*windowText*/ Qt::black, /*button*/ face, /*light*/ Qt::white,
                    /*dark*/ QColor(160, 160, 160), /*mid*/ QColor(160, 160, 160),
                    /*text*/ Qt::black, /*brightText*/ Qt::white, /*base*/ Qt::white,
                    /*window*/ face);
}

QLabel* label(QWidget* parent, const QString& text, int left, int top, bool bold) {
    auto* result = new QLabel(text, parent);
    QFont font = parent->font();
    font.setBold(bold);
    result->setFont(font);
    result->move(left, top);
    result->adjustSize(); // labels size themselves to their text
    return result;
}

TvexUrlLabel* mailLabel(QWidget* parent, const char* address, int left, int top) {
    auto* result = new TvexUrlLabel(parent);
    result->setText(QString::fromLatin1(address));
    result->setURLType(TUrlType::utMail);
    result->setMailSubject(QStringLiteral("Kestrova Player"));
    result->setURL(QString::fromLatin1(address));
    result->setDetectMouse(true);
    result->setFont(parent->font()); // the dialog's face and size, as every label here
    result->move(left, top);
    result->adjustSize();
    return result;
}

} // namespace

TformAbout::TformAbout(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("formAbout"));
    setWindowTitle(QStringLiteral("formAbout"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A fixed dialog with the close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(273, 193);
    // Fixed, whatever the desktop's theme: the children take it over as they are made.
    setPalette(lightPalette());
    // The dialog's Windows face does not exist here: Liberation Sans, with the metrics
    // of the usual Windows sans face, at 11 px (8 points at 96 dpi) stands in for it.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    setFont(font);

    Shape1 = new TShape(this);
    Shape1->setGeometry(-1, -1, 226, 50);
    Image1 = new QLabel(this);
    Image1->move(8, 8);
    Label1 = label(this, QStringLiteral("Kestrova Player 1.0"), 48, 8, true);
    Label2 = label(this, QString::fromUtf8(settings::AboutCopyright), 48, 22, true);
    Label3 = label(this, QString::fromUtf8(settings::AboutCoder), 16, 64, true);
    Label4 = label(this, QStringLiteral("code"), 120, 64, false);
    vexUrlLabel1 = mailLabel(this, settings::AboutCoderMail, 168, 64);
    Label5 = label(this, QString::fromUtf8(settings::AboutArtist), 16, 80, true);
    Label6 = label(this, QStringLiteral("gfx"), 120, 80, false);
    vexUrlLabel2 = mailLabel(this, settings::AboutArtistMail, 168, 80);
    Label7 = label(this, QStringLiteral("Thx go to:"), 16, 112, true);
    Label8 = label(this, QString::fromUtf8(settings::AboutThanks), 16, 126, false);
    btnOK = new QPushButton(QStringLiteral("&OK"), this);
    btnOK->setGeometry(192, 160, 75, 25);
    btnOK->setDefault(true);
    btnOK->setFocus();
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });

    FormCreate();
}

void TformAbout::FormCreate() {
    // The application's icon, shown, not taken over: it stays with the application.
    Image1->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    Image1->resize(32, 32);
    // Wider than the window by its frame on both sides: of the band's outline only the
    // bottom line shows, at y = 48, under the white rows 0 to 47.
    Shape1->resize(frameGeometry().width() + 1, Shape1->height());
    if (Shape1->width() < width() + 2)
        Shape1->resize(width() + 2, Shape1->height());
    setWindowTitle(QApplication::applicationName());
    // Centred on the screen, not over the owner.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TformAbout::btnOKClick() {
    reject();
}
