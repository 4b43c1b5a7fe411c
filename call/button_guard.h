#pragma once
// Keeps the call, door and minimise buttons from acting on a click or a key the user did not mean for them.
//
// A click reaches a button only once it has stood where it is, usable, for a moment (ArmDelayMs): a ring
// switches the door-phone tab and lays out other buttons under the pointer, and a click aimed at one door
// phone's button must not land on another's door. Every move, resize, show or enabling of a button makes it
// wait again, and so does Rearm (a ring, a tab change, a layout change), for every button at once. The
// window's shortcuts ask Armed too.
//
// The keyboard frame of a button is the user's only while the user keeps it there: a mouse click anywhere
// in the window, leaving the window, or Rearm takes the focus from these buttons to a widget where no key
// opens a door (the door-phone tabs), so the space bar no longer presses a button the user left. A button
// reached with Tab is still pressed by the space bar, and the accessible press action always works.
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

class QAbstractButton;
class QWidget;

class DoorButtonGuard : public QObject {
    Q_OBJECT
public:
    // How long a button waits, from its last move or change, before a click reaches it.
    static constexpr int ArmDelayMs = 500;

    // `home` is where the keyboard focus goes when it leaves the buttons.
    DoorButtonGuard(const QList<QAbstractButton*>& buttons, QWidget* home, QObject* parent = nullptr);

    // Tests shorten the wait.
    void SetArmDelay(int ms) { FArmDelayMs = ms; }

    // Every button waits again, and the keyboard focus leaves them.
    void Rearm();
    // The button has been where it is, usable, long enough for a click to reach it.
    bool Armed(const QAbstractButton* button) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractButton* Guarded(QObject* object) const;
    void RearmButton(QAbstractButton* button);
    // Takes the keyboard focus from the buttons, if one has it.
    void LeaveButtons();

    QList<QPointer<QAbstractButton>> FButtons;
    QPointer<QWidget> FHome;
    QPointer<QWidget> FWindow; // the window the buttons are in, once they are in one
    QElapsedTimer FClock;
    QHash<const QAbstractButton*, qint64> FSince; // by FClock: when each button last moved or changed
    int FArmDelayMs = ArmDelayMs;
};
