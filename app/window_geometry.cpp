// The window's size and place: the rule that keeps its proportions when it is resized, the limit of its
// maximised size, the geometry of the last run applied at start, and staying on top.
#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "ui/window_placement.h"

#include <QResizeEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {
// Height to width of the window, the designed 676 : 658.
constexpr double FormProportion = 1.02736;
} // namespace

bool TForm_Main::FormCanResize(int& newWidth, int& newHeight, bool visible, bool firstRun, int minFormWidth) {
    if (!visible)
        return true;
    if (firstRun || newWidth <= minFormWidth)
        return false;
    // Keeps the designed proportions 658 : 676; halves round to the even neighbour.
    newHeight = int(std::nearbyint(newWidth * FormProportion));
    return true;
}

void TForm_Main::LimitMaximisedSize() {
    // Maximised, the window takes the largest size the window manager allows; with no limit that would be the
    // whole screen, and the resizing rule would then make it taller than the screen.
    const QScreen* shown = screen();
    if (!shown)
        return;
    const QRect free = shown->availableGeometry();
    // Before the window manager has framed the window its title bar counts as the style's: without it the window
    // would end that much below the screen (openbox moves the window down by its title bar).
    const QSize extra = ExpectedFrame(this).size() - size();
    const int width = std::min(free.width(), int(std::floor(free.height() / FormProportion)));
    // On a screen too small for the proportions at the narrowest width the window keeps to the screen's height
    // instead: the picture area is lower than designed, but nothing is off the screen.
    if (width <= MinFormWidth)
        setMaximumSize(QWIDGETSIZE_MAX, free.height() - extra.height());
    else
        setMaximumSize(width - extra.width(), free.height() - extra.height());
    const QRect frame = ExpectedFrame(this);
    if (!free.contains(frame))
        move(KeptInside(frame, free).topLeft());
}

void TForm_Main::ApplyOuterGeometry(int height, int width, int left, int top) {
    // Each change passes the resizing rule, as a drag by the user would.
    int newWidth = frameGeometry().width();
    int newHeight = height;
    if (FormCanResize(newWidth, newHeight, isVisible(), Config.FirstRun, MinFormWidth))
        SetOuterSize(newWidth, newHeight);
    newWidth = width;
    newHeight = frameGeometry().height();
    if (FormCanResize(newWidth, newHeight, isVisible(), Config.FirstRun, MinFormWidth))
        SetOuterSize(newWidth, newHeight);
    move(left, top);
    // The size and place saved by the last run may not fit the screen now: after a change of the screen's scale
    // (the same pixels are half as many logical ones) or of the screen itself. The window keeps to the screen's
    // free area, its frame now known, as when it is shown.
    LimitMaximisedSize();
}

void TForm_Main::SetOuterSize(int width, int height) {
    const QSize extra = frameGeometry().size() - size();
    ApplyingResizeRule = true;
    resize(width - extra.width(), height - extra.height());
    ApplyingResizeRule = false;
}

QRect TForm_Main::OuterGeometry() const {
    return frameGeometry();
}

void TForm_Main::SetStayOnTop(bool on) {
    // Where the compositor ignores the hint, changing it would only map the window anew.
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on || !Desktop->canKeepOnTop())
        return;
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing the flags hides a shown window.
    if (wasVisible)
        show();
}

void TForm_Main::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The first layout of a window is no resize by the user; neither are our own corrections.
    if (ApplyingResizeRule || !event->oldSize().isValid() || !isVisible() || isMinimized())
        return;
    const QRect frame = frameGeometry();
    int width = frame.width();
    int height = frame.height();
    if (!FormCanResize(width, height, true, Config.FirstRun, MinFormWidth)) {
        const QSize old = event->oldSize() + (frame.size() - size());
        width = old.width();
        height = old.height();
    }
    if (width != frame.width() || height != frame.height())
        SetOuterSize(width, height);
}
