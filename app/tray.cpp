// Into the tray and back: the tray menu, the program's own minimise button, the title bar's minimise, and
// the window brought up for a ring without the keyboard.
#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "call/call_control.h"
#include "config/config_model.h"
#include "ui_main_window.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWindow>

void TForm_Main::MinimizeQorin() {
    if (!Calls->EngineReady())
        return;
    if (Calls->Calls().shownState() != CallSession::State::Idle) {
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
    if (!Desktop->canShowWithoutKeyboard()) {
        // A window that the compositor maps would take the keyboard: a hidden or minimised window stays so, and
        // a shown one is neither raised nor activated. The tray icon and the notification tell of the ring; the
        // window asks for attention the compositor's way where Qt offers one.
        QApplication::alert(this);
        return;
    }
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

void TForm_Main::RestoreWindow(bool activate, const QString& activationToken) {
    if (InTray || !isVisible() || isMinimized()) {
        // On Wayland the compositor may still hold the window minimised while Qt thinks it shown: only a new
        // surface is sure to come up.
        const bool mapAnew = InTray && isVisible() && !Desktop->canSeeMinimised();
        InTray = false;
        if (mapAnew)
            hide();
        showNormal();
        SetStayOnTop(true);
        ShownAgain();
    }
    if (activate)
        Desktop->bringToFront(this, activationToken);
}

void TForm_Main::ShownAgain() {
    InTray = false;
    LogMessage(QStringLiteral("INFO: Restore Application"));
    if (Config.Doors > 0 && !Config.FirstRun)
        StartVideo(ui->TabDoors->currentIndex());
    ShowDoorPhone(ui->TabDoors->currentIndex());
}

void TForm_Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        // On Wayland the only sign that the user brought a minimised window back (task bar, overview) is that
        // it gets the keyboard.
        if (InTray && isVisible() && isActiveWindow() && !Desktop->canSeeMinimised())
            QTimer::singleShot(0, this, [this] {
                if (InTray && isVisible() && isActiveWindow())
                    ShownAgain();
            });
        return;
    }
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The title bar's minimise button and the task bar minimise and restore the application too. A Wayland
    // compositor reports no minimised state: its next configure clears the minimise Qt just asked for, and the
    // window must not count as shown for that.
    if (isMinimized())
        QTimer::singleShot(0, this, &TForm_Main::ApplicationMinimize);
    else if (InTray && isVisible() && Desktop->canSeeMinimised())
        QTimer::singleShot(0, this, &TForm_Main::ApplicationRestore);
}

void TForm_Main::CreateTrayMenu() {
    TrayShow = new QAction(this);
    TrayShow->setObjectName(QStringLiteral("TrayShow"));
    connect(TrayShow, &QAction::triggered, this, &TForm_Main::ApplicationRestore);
    QMenu* menu = Desktop->trayMenu();
    menu->setObjectName(QStringLiteral("TrayMenu"));
    menu->addAction(TrayShow);
    menu->addSeparator();
    menu->addAction(ui->Settings);
    menu->addAction(ui->Manul1);
    // Later entries go before this separator, so that Quit stays last.
    TrayQuitSeparator = menu->addSeparator();
    menu->addAction(ui->MExit);
}
