#pragma once
// A clearly visible frame around the picture button that has the keyboard focus, drawn over the button's own
// picture (the pictures fill the buttons, so the style's own focus hint would hardly show).
#include <QList>
#include <QPointer>
#include <QWidget>

class TFocusFrame : public QWidget {
    Q_OBJECT
public:
    explicit TFocusFrame(QWidget* parent);
    // The buttons that get the frame while they have the focus.
    void Watch(const QList<QWidget*>& widgets);
    // The widget the frame is around; nullptr while hidden.
    QWidget* Around() const { return isVisible() ? FAround.data() : nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FocusChanged(QWidget* now);
    void Follow();

    QList<QPointer<QWidget>> FWatched;
    QPointer<QWidget> FAround;
};
