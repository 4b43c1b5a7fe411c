#pragma once
// The main window's bottom bar, top bar and door tabs built as the window's form has them, with the call
// logic on top and every service it calls recorded as one line in `events`, in order:
// "send: COMMAND", "log: TEXT", "start video N" (the door phone's camera wanted, -1 the unknown caller),
// "camera N", "restore", "minimize", "beep", "wait MS", and the notices of a door opening that failed:
// "door phone busy", "door phone did not answer", "door phone: call ended before the code", "door phone: code
// not confirmed".
#include "call/button_guard.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "config/config_model.h"
#include "core/app_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <functional>
#include <memory>

struct CallFixture {
    QWidget form;
    QLabel* Panel5 = nullptr;
    std::array<QPushButton*, 4> BtnCam{};
    QLabel* Picture = nullptr; // the picture area
    QFrame* Panel1 = nullptr;
    QPushButton* BtnCall = nullptr;
    std::array<QPushButton*, 4> BtnDoor{};
    QPushButton* BtnMinimize = nullptr;
    TDoorTabBar* TabDoors = nullptr;
    QTimer RingTimer;
    std::array<QTimer, 4> TDoor;

    QStringList events;
    QElapsedTimer clock;                    // started with the fixture
    QList<qint64> sentAt;                   // when each command was sent, by `clock`
    QMap<QAbstractButton*, QString> glyphs; // the last picture name each button was given
    // Runs inside each wait (the 1st, 2nd ... of the fixture's life), as engine events would arrive.
    std::function<void(int)> duringWait;
    int waits = 0;
    bool restoreCalled = false;
    const TConfig& config; // the settings the call logic reads
    std::unique_ptr<TCallControl> calls;

    // realClock: the waits really wait (local event loop) instead of being recorded.
    explicit CallFixture(const TConfig& settings, bool realClock = false) : config(settings) {
        clock.start();
        auto* main = new QVBoxLayout(&form);
        main->setSpacing(0);
        main->setContentsMargins(0, 0, 0, 0);

        auto* panel4 = new QFrame(&form);
        panel4->setFixedHeight(40);
        auto* top = new QHBoxLayout(panel4);
        top->setSpacing(0);
        top->setContentsMargins(8, 0, 0, 0);
        Panel5 = new QLabel(panel4);
        top->addWidget(Panel5);
        for (int n = 0; n < 4; ++n) {
            BtnCam[n] = new QPushButton(panel4);
            BtnCam[n]->setObjectName(QString("BtnCam%1").arg(n + 1));
            BtnCam[n]->setFixedSize(56, 40);
            top->addWidget(BtnCam[n]);
        }
        main->addWidget(panel4);

        Picture = new QLabel(&form);
        Picture->setMinimumSize(320, 240);
        main->addWidget(Picture, 1);

        Panel1 = new QFrame(&form);
        Panel1->setFixedHeight(74);
        Panel1->setAutoFillBackground(true);
        auto* bar = new QHBoxLayout(Panel1);
        bar->setSpacing(0);
        bar->setContentsMargins(0, 0, 0, 0);
        auto button = [this, bar](const QString& name) {
            auto* b = new QPushButton(Panel1);
            b->setObjectName(name);
            b->setMinimumSize(106, 74);
            b->setMaximumSize(106, 74);
            bar->addWidget(b);
            return b;
        };
        BtnCall = button("BtnCall");
        for (int n = 0; n < 4; ++n)
            BtnDoor[n] = button(QString("BtnDoor%1").arg(n + 1));
        bar->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        BtnMinimize = button("BtnMinimize");
        main->addWidget(Panel1);

        TabDoors = new TDoorTabBar(&form);
        TabDoors->setShape(QTabBar::RoundedSouth);
        TabDoors->setExpanding(false);
        main->addWidget(TabDoors);
        form.resize(642, 617);

        RingTimer.setInterval(500);
        RingTimer.setSingleShot(true); // as the window makes every timer; the call logic makes it repeat
        for (QTimer& timer : TDoor) {
            timer.setInterval(4000);
            timer.setSingleShot(true);
        }

        TCallView view;
        view.TabDoors = TabDoors;
        view.Panel1 = Panel1;
        view.Panel5 = Panel5;
        view.BtnCall = BtnCall;
        view.BtnMinimize = BtnMinimize;
        view.RingTimer = &RingTimer;
        for (int n = 0; n < 4; ++n) {
            view.BtnDoor[n] = BtnDoor[n];
            view.BtnCam[n] = BtnCam[n];
            view.TDoor[n] = &TDoor[n];
        }

        calls = std::make_unique<TCallControl>(view, config);
        calls->SetEngineReady(true);
        // Clicks reach the buttons at once; the tests of the wait set it back.
        calls->ButtonGuard().SetArmDelay(0);
        TCallControl* c = calls.get();
        QObject::connect(c, &TCallControl::LogLine, [this](const QString& s) { events << "log: " + s; });
        QObject::connect(c, &TCallControl::EngineCommand, [this](const QString& s) {
            events << "send: " + s;
            sentAt << clock.elapsed();
        });
        QObject::connect(c, &TCallControl::DoorPhoneCameraWanted,
                         [this](int door, const QString&) { events << QString("start video %1").arg(door); });
        QObject::connect(c, &TCallControl::RelayCameraWanted, [this](int n) { events << QString("camera %1").arg(n); });
        QObject::connect(c, &TCallControl::RingShown, [this] {
            events << "restore";
            restoreCalled = true;
        });
        QObject::connect(c, &TCallControl::MinimizeWanted, [this] { events << "minimize"; });
        QObject::connect(c, &TCallControl::DoorCallFailed, [this](TDoorCallFailure failure) {
            static const QMap<TDoorCallFailure, QString> notices{
                {TDoorCallFailure::Busy, "door phone busy"},
                {TDoorCallFailure::NoAnswer, "door phone did not answer"},
                {TDoorCallFailure::CallEnded, "door phone: call ended before the code"},
                {TDoorCallFailure::NotConfirmed, "door phone: code not confirmed"}};
            events << notices.value(failure);
        });
        calls->SetButtonGlyph = [this](QAbstractButton* b, const QString& name) { glyphs[b] = name; };
        calls->Beep = [this](int hz, int ms) { events << QString("beep %1 %2").arg(hz).arg(ms); };
        if (!realClock) {
            calls->Wait = [this](int ms) {
                events << QString("wait %1").arg(ms);
                ++waits;
                if (duringWait)
                    duringWait(waits);
                return true;
            };
        }
    }

    // The shown call's state: 0 none, 1 ringing, 2 connected.
    int state() const { return int(calls->Calls().shownState()); }
    // The caller of the shown call when it is no configured door phone; empty otherwise.
    QString unknownCaller() const {
        const CallSession* call = calls->Calls().shown();
        return call && call->door() < 0 ? call->caller() : QString();
    }
    // Brings the call logic into call state `state` the way the engine does: a ring from the door phone of
    // the selected tab (an unknown caller without one), answered for 2. What it did is then forgotten.
    void enterState(int state) {
        if (state >= 1) {
            const int tab = TabDoors->TabIndex();
            TIncommingPhoneNumber caller{"999@unknown.invalid", "999", "unknown.invalid", "unknown.invalid"};
            if (tab >= 0 && tab < config.Doors) {
                const ::TDoor& door = config.Door[tab];
                const QString number = door.DoorPhoneIncommingCallNumber.isEmpty() ? door.DoorPhoneCallNumber
                                                                                   : door.DoorPhoneIncommingCallNumber;
                caller = config.SIPserverIP.isEmpty() ? TIncommingPhoneNumber{"door@" + door.DoorPhoneIP, "door",
                                                                              door.DoorPhoneIP, door.DoorPhoneIP}
                                                      : TIncommingPhoneNumber{number + "@" + config.SIPserverIP, number,
                                                                              config.SIPserverIP, config.SIPserverIP};
            }
            calls->LinphoneIncomingCall(caller);
        }
        if (state == 2)
            calls->LinphoneCallConnected();
        events.clear();
        restoreCalled = false;
    }

    // The engine's output as the program reads it, handed to the call logic line by line: a scripted engine.
    void engineSays(const QByteArray& output) {
        for (const TLinphoneEvent& event : EvaluateLinphoneResponse(MakeLinphoneResponse(output)))
            calls->EngineEvent(event);
    }

    // Only the lines of one kind, without their prefix ("send: ", "log: ").
    QStringList only(const QString& prefix) const {
        QStringList out;
        for (const QString& e : events) {
            if (e.startsWith(prefix))
                out << e.mid(prefix.size());
        }
        return out;
    }
    QStringList sent() const { return only("send: "); }
    QStringList logged() const { return only("log: "); }

    void showForm() {
        // As in the main window: the keyboard focus starts on the tabs, not on the first button.
        TabDoors->setFocus();
        form.show();
        settle();
    }
    // A call, door, camera or minimise button has the keyboard focus.
    bool barHasFocus() const {
        QWidget* focused = QApplication::focusWidget();
        if (focused == BtnCall || focused == BtnMinimize)
            return true;
        for (int n = 0; n < 4; ++n) {
            if (focused == BtnDoor[n] || focused == BtnCam[n])
                return true;
        }
        return false;
    }
    // Lets the layouts place the buttons.
    void settle() {
        QApplication::processEvents();
        form.layout()->activate();
        Panel1->layout()->activate();
    }
};

// A door phone for the tests: relays given by their codes ("" = relay not used).
inline TDoor MakeDoor(const QString& name, const QString& ip, const QString& callNumber,
                      const QString& incomingNumber = {}, std::array<QString, 4> codes = {"1", "", "", ""}) {
    TDoor door;
    door.DoorName = name;
    door.DoorPhoneIP = ip;
    door.DoorPhonePort = 80;
    door.DoorPhoneCallNumber = callNumber;
    door.DoorPhoneIncommingCallNumber = incomingNumber;
    door.ReleTone = codes;
    return door;
}

// The screen's scale, set the way the program sets it at start.
inline void UseScreenScale(int scale) {
    InitScreenState(scale, MinFormWidth);
}
