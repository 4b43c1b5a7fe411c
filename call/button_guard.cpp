#include "call/button_guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QWidget>

DoorButtonGuard::DoorButtonGuard(const QList<QAbstractButton*>& buttons, QWidget* home, QObject* parent)
    : QObject(parent), FHome(home) {
    for (QAbstractButton* button : buttons)
        FButtons << button;
    FClock.start();
    for (QAbstractButton* button : buttons)
        FSince[button] = 0;
    // The application sees every event first: the presses on the buttons, the clicks anywhere else in their
    // window, and the moves of the panels that carry the buttons.
    qApp->installEventFilter(this);
}

QAbstractButton* DoorButtonGuard::Guarded(QObject* object) const {
    for (const QPointer<QAbstractButton>& button : FButtons) {
        if (button && button == object)
            return button;
    }
    return nullptr;
}

void DoorButtonGuard::RearmButton(QAbstractButton* button) {
    FSince[button] = FClock.elapsed();
    // A press that began before the change does not end in a click.
    if (button->isDown())
        button->setDown(false);
}

void DoorButtonGuard::Rearm() {
    LeaveButtons();
    for (const QPointer<QAbstractButton>& button : FButtons) {
        if (button)
            RearmButton(button);
    }
}

bool DoorButtonGuard::Armed(const QAbstractButton* button) const {
    return FClock.elapsed() - FSince.value(button, 0) >= FArmDelayMs;
}

void DoorButtonGuard::LeaveButtons() {
    QWidget* window = FButtons.isEmpty() || !FButtons.first() ? nullptr : FButtons.first()->window();
    QAbstractButton* focused = window ? Guarded(window->focusWidget()) : nullptr;
    if (!focused)
        return;
    if (FHome && FHome->isEnabled() && FHome->window() == window)
        FHome->setFocus(Qt::OtherFocusReason);
    if (window->focusWidget() == focused)
        focused->clearFocus();
}

bool DoorButtonGuard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        if (QAbstractButton* button = Guarded(watched)) {
            RearmButton(button);
        } else if (event->type() == QEvent::Move && watched->isWidgetType()) {
            // A panel that carries buttons moved them along with it.
            const auto* widget = static_cast<QWidget*>(watched);
            if (!widget->isWindow()) {
                for (const QPointer<QAbstractButton>& carried : FButtons) {
                    if (carried && widget->isAncestorOf(carried))
                        RearmButton(carried);
                }
            }
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!watched->isWidgetType() || FButtons.isEmpty() || !FButtons.first())
            break;
        // Any click in the window ends the keyboard frame on the buttons; the clicked button itself is
        // pressed by the click, not by the focus.
        if (static_cast<QWidget*>(watched)->window() == FButtons.first()->window())
            LeaveButtons();
        if (QAbstractButton* button = Guarded(watched); button && !Armed(button)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::WindowDeactivate:
        // Keys typed after the user comes back must not press the button the user left.
        if (!FButtons.isEmpty() && FButtons.first() && watched == FButtons.first()->window())
            LeaveButtons();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
