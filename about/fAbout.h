#pragma once
// The About box: product, copyright, the people who made it and the people thanked,
// the application icon in a white header band, and an OK button. The main window
// creates it modally and destroys it when it closes.

#include <QDialog>

class QLabel;
class QPushButton;
class TvexUrlLabel;

class TformAbout : public QDialog {
    Q_OBJECT
public:
    explicit TformAbout(QWidget* owner);

    QWidget* Shape1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    TvexUrlLabel* vexUrlLabel1 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    TvexUrlLabel* vexUrlLabel2 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QPushButton* btnOK = nullptr;

    void FormCreate();
    void btnOKClick();
};
