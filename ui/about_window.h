#pragma once
// The About window: picture, version and a short description of the program.
#include <QWidget>

namespace Ui {
class TForm_About;
}

class TForm_About : public QWidget {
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

    Ui::TForm_About* ui;
    bool Centred = false;
};
