// Into the tray and back, the program's own minimise button, and the rule that keeps the window's
// proportions when it is resized.
#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "ui/window_placement.h"
#include "ui_main_window.h"

#include <QApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {
// Height to width of the window, the designed 676 : 658.
constexpr double FormProportion = 1.02736;
} // namespace

bool TForm_Main::FormCanResize(int& newWidth, int& newHeight, bool visible) {
    if (!visible)
        return true;
    if (Config.FirstRun || newWidth <= MinFormWidth)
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
    const QSize extra = frameGeometry().size() - size();
    const int width = std::min(free.width(), int(std::floor(free.height() / FormProportion)));
    // On a screen too small for the proportions at the narrowest width the window keeps to the screen's height
    // instead: the picture area is lower than designed, but nothing is off the screen.
    if (width <= MinFormWidth)
        setMaximumSize(QWIDGETSIZE_MAX, free.height() - extra.height());
    else
        setMaximumSize(width - extra.width(), free.height() - extra.height());
    if (!free.contains(frameGeometry()))
        PlaceCentred(this, frameGeometry());
}

void TForm_Main::MinimizeQorin() {
    if (!SIPReady)
        return;
    if (CallState == 1 || CallState == 2) {
        SendLinphoneCommand(QStringLiteral("terminate"));
        MinimizeTimer->start();
        return;
    }
    MinimizeApplication();
}

void TForm_Main::MinimizeTimerTimer() {
    MinimizeTimer->stop();
    if (Config.NATcase > 0) {
        SendLinphoneCommand(QStringLiteral("pwindow hide"));
        QTimer::singleShot(100, this, &TForm_Main::MinimizeApplication);
        return;
    }
    MinimizeApplication();
}

void TForm_Main::MinimizeApplication() {
    if (Desktop->isTrayAvailable())
        ApplicationMinimize();
    else
        showMinimized(); // the state change runs ApplicationMinimize
}

void TForm_Main::ApplicationMinimize() {
    if (InTray)
        return;
    InTray = true;
    LogMessage(QStringLiteral("INFO: Minimize Application"));
    StopVideo();
    if (Desktop->isTrayAvailable()) {
        hide();
        Desktop->showTrayIcon();
    } else if (!isMinimized()) {
        showMinimized();
    }
}

void TForm_Main::ApplicationRestore() {
    RestoreWindow(true);
}

void TForm_Main::ShowForRing() {
    // The user may be typing in another program: the window comes to the front without taking the keyboard,
    // so that no keystroke meant for that program reaches a door button.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (QWindow* handle = windowHandle())
        handle->setProperty("_q_showWithoutActivating", true);
    RestoreWindow(false);
    raise();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (QWindow* handle = windowHandle())
        handle->setProperty("_q_showWithoutActivating", false);
    // The task bar entry asks for attention where the window manager supports it.
    QApplication::alert(this);
}

void TForm_Main::RestoreWindow(bool activate) {
    if (InTray || !isVisible() || isMinimized()) {
        InTray = false;
        LogMessage(QStringLiteral("INFO: Restore Application"));
        showNormal();
        SetStayOnTop(true);
        if (Config.Doors > 0 && !Config.FirstRun)
            StartVideo(ui->TabDoors->currentIndex());
        ShowDoorPhone(ui->TabDoors->currentIndex());
    }
    if (activate) {
        raise();
        activateWindow();
    }
}

void TForm_Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The title bar's minimise button and the task bar minimise and restore the application too.
    if (isMinimized())
        QTimer::singleShot(0, this, &TForm_Main::ApplicationMinimize);
    else if (InTray && isVisible())
        QTimer::singleShot(0, this, &TForm_Main::ApplicationRestore);
}

void TForm_Main::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The first layout of a window is no resize by the user; neither are our own corrections.
    if (ApplyingResizeRule || !event->oldSize().isValid() || !isVisible() || isMinimized())
        return;
    const QRect frame = frameGeometry();
    int width = frame.width();
    int height = frame.height();
    if (!FormCanResize(width, height, true)) {
        const QSize old = event->oldSize() + (frame.size() - size());
        width = old.width();
        height = old.height();
    }
    if (width != frame.width() || height != frame.height())
        SetOuterSize(width, height);
}
