/*
 * Draws a highlight-coloured rectangle over whichever widget from the Watch list holds the
 * keyboard focus, and stays hidden otherwise. On every application focus change it unhooks its
 * event filter from the previous widget, looks the new focus widget up among the watched ones and,
 * on a match, filters that widget's events and becomes its child, covering its whole rect. The
 * watched widgets are kept as QPointer, so destroyed ones never match.
 */
#include "app/focus_frame.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

TFocusFrame::TFocusFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FocusFrame"));
    // Clicks pass through the frame to the button underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // Only the widget that gains the focus matters; the one that lost it is ignored.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { FocusChanged(now); });
}

void TFocusFrame::Watch(const QList<QWidget*>& widgets) {
    for (QWidget* widget : widgets)
        FWatched << widget;
}

void TFocusFrame::FocusChanged(QWidget* now) {
    // Unhooked first, so the old widget's resizes no longer move the frame.
    if (FAround)
        FAround->removeEventFilter(this);
    FAround = nullptr;
    for (const QPointer<QWidget>& widget : FWatched) {
        if (widget && widget == now)
            FAround = now;
    }
    if (!FAround) {
        hide();
        return;
    }
    FAround->installEventFilter(this);
    Follow();
}

void TFocusFrame::Follow() {
    // A hidden or zero-width widget leaves nothing to frame, so the frame hides.
    if (!FAround || !FAround->isVisible() || FAround->width() <= 0) {
        hide();
        return;
    }
    // A child of the button: drawn over its picture and moved along with it.
    setParent(FAround);
    setGeometry(FAround->rect());
    show();
    raise();
}

bool TFocusFrame::eventFilter(QObject* watched, QEvent* event) {
    // Resize, show and hide of the framed widget re-run Follow, so the frame keeps its size and
    // visibility.
    if (watched == FAround &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Hide))
        Follow();
    return QWidget::eventFilter(watched, event);
}

void TFocusFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int width = 3;
    QPen pen(palette().color(QPalette::Highlight), width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // Keeps the 3-pixel stroke inside the widget: in a 100-pixel-wide frame the lines run at x 2
    // and 97, covering pixels 1 to 3 and 96 to 98.
    const int inset = width / 2 + 1;
    painter.drawRect(rect().adjusted(inset, inset, -inset - 1, -inset - 1));
}
