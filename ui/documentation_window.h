#pragma once
// The documentation window: the list of manuals, each opened in the desktop's PDF viewer by a click on
// its PDF picture.
#include <QList>
#include <QWidget>

namespace Ui {
class TDocumentation;
}
class QFrame;
class QLabel;
class QPoint;

class TDocumentation : public QWidget {
    Q_OBJECT
public:
    explicit TDocumentation(QWidget* parent = nullptr);
    ~TDocumentation() override;

    // The manuals in the order of the list, relative to the program's folder.
    static const QStringList& ManualFiles();

    // Opens manual `index` (0 … 7 in the order of the list) with the desktop's default PDF viewer; where there
    // is none, a message says so.
    void OpenManual(int index);

    // Shows the window in front of `opener` (the window whose button or menu opened it), on the screen.
    void ShowFrom(QWidget* opener);

    // The wheel over the list scrolls it by the desktop's lines per notch, one notch at a time. True
    // (handled) exactly when `globalPos` lies inside the list's visible area.
    bool FormMouseWheel(int angleDelta, const QPoint& globalPos);

    void Button1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ShowNoViewer(const QString& file);

    Ui::TDocumentation* ui;
    // The manual whose row holds `widget` (the row itself, its title or its picture); -1 for none.
    int RowOf(const QObject* widget) const;

    QList<QLabel*> Images; // the PDF pictures, in the order of ManualFiles()
    QList<QFrame*> Rows;   // the rows of the list, in the same order
    int WheelRemainder = 0;
    bool Centred = false;
};
