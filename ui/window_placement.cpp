#include "ui/window_placement.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace {
// Room for a window manager's frame and title bar around a window that is not shown yet.
constexpr int FrameAllowance = 16;
constexpr int TitleAllowance = 48;

QRect FreeArea(const QScreen* screen) {
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}
} // namespace

QSize SizeOnScreen(const QSize& wanted, const QScreen* screen) {
    const QRect free = FreeArea(screen);
    if (free.isEmpty())
        return wanted;
    return wanted.boundedTo(QSize(free.width() - FrameAllowance, free.height() - TitleAllowance));
}

void PlaceCentred(QWidget* window, const QRect& around) {
    const QRect free = FreeArea(window->screen());
    // Before the first show the layout has not yet grown the window to its final size: place it by that size.
    if (window->layout())
        window->layout()->activate();
    QRect frame = window->frameGeometry();
    frame.moveCenter(around.center());
    window->move(KeptInside(frame, free).topLeft());
}

QRect ExpectedFrame(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    if (frame != window->geometry())
        return frame;
    return frame.adjusted(0, 0, 0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window));
}

QRect KeptInside(QRect frame, const QRect& free) {
    if (free.isEmpty())
        return frame;
    if (frame.right() > free.right())
        frame.moveRight(free.right());
    if (frame.bottom() > free.bottom())
        frame.moveBottom(free.bottom());
    if (frame.left() < free.left())
        frame.moveLeft(free.left());
    if (frame.top() < free.top())
        frame.moveTop(free.top());
    return frame;
}
