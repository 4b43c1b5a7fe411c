#pragma once
// The About window: picture, version and a short description of the program.
#include <QDialog>
#include <QPixmap>

namespace Ui {
class TForm_About;
}

class TForm_About : public QDialog {
    Q_OBJECT
public:
    explicit TForm_About(QWidget* parent = nullptr);
    ~TForm_About() override;

    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // At every showing: the picture for the screen scale, the version text and the contact address.
    void FormShow();
    // Lays the picture under the texts (see resizeEvent).
    void FitPicture();

    Ui::TForm_About* ui;
    bool Centred = false;
    QPixmap Picture; // the picture at its own size
};
