// The calls as objects: each keeps its door phone, state and history entry, also when two are under way, and
// the engine's events (which name no call) reach the right one.
#include "call/call_control.h"
#include "call/call_session.h"
#include "tests/call/call_fixture.h"

#include <QSignalSpy>
#include <QtTest>

class TestCallSession : public QObject {
    Q_OBJECT
    TConfig config; // the settings the call logic of each test reads
private slots:
    void init() {
        config = TConfig{};
        UseScreenScale(1);
    }
    void twoCallsAtOnce();
    void placedCallLearnsItsNumber();
    void unnumberedEventsMeanTheShownCall();
    void engineLossEndsEveryCall();
    void secondRingWaitsBehindTheAnsweredCall();
    void waitingCallTakesTheWindowAfterTheShownCall();
    void doorCallIsEndedByItsNumber();
};

// One connected, one ringing behind it: each has its own door phone, state, number and history entry.
void TestCallSession::twoCallsAtOnce() {
    CallList calls;
    CallSession* front = calls.addIncoming(0, "100@pbx", 1);
    front->setHistoryKey(11);
    calls.connect(front);
    CallSession* back = calls.addIncoming(1, "201@pbx", 2, false);
    back->setHistoryKey(12);

    QCOMPARE(calls.calls(), (QList<CallSession*>{front, back}));
    QCOMPARE(calls.shown(), front);
    QCOMPARE(calls.waiting(), back);
    QCOMPARE(calls.shownState(), CallSession::State::Connected);
    QCOMPARE(calls.callOf(1), front);
    QCOMPARE(calls.callOf(2), back);
    QCOMPARE(calls.callOf(3), nullptr);
    QCOMPARE(front->door(), 0);
    QCOMPARE(front->historyKey(), 11);
    QCOMPARE(back->door(), 1);
    QCOMPARE(back->state(), CallSession::State::Ringing);
    QCOMPARE(back->historyKey(), 12);

    // The ringing caller gives up: the connected call goes on, untouched and still shown.
    QSignalSpy ended(&calls, &CallList::callEnded);
    calls.end(back, false);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(calls.calls(), QList<CallSession*>{front});
    QCOMPARE(calls.shown(), front);
    QCOMPARE(calls.waiting(), nullptr);
    QCOMPARE(front->state(), CallSession::State::Connected);
    calls.end(back, false); // twice is nothing
    QCOMPARE(ended.size(), 1);
}

// A call we placed gets the number of the engine's "placed" line; a ring never takes a number that way.
void TestCallSession::placedCallLearnsItsNumber() {
    CallList calls;
    CallSession* ring = calls.addIncoming(0, "100@pbx", 0);
    CallSession* placed = calls.addOutgoing(CallSession::Kind::DoorOpening, 0);
    calls.numberPlacedCall(4);
    QCOMPARE(placed->engineId(), 4);
    QCOMPARE(ring->engineId(), 0);
    QCOMPARE(calls.callOf(4), placed);
    calls.numberPlacedCall(5); // no call of ours is waiting for a number
    QCOMPARE(calls.callOf(5), nullptr);
}

// An engine that numbers nothing: its events are about the shown call, or the oldest one when none is shown.
void TestCallSession::unnumberedEventsMeanTheShownCall() {
    CallList calls;
    QCOMPARE(calls.callOf(0), nullptr);
    CallSession* first = calls.addIncoming(0, "100@pbx", 0);
    calls.connect(first);
    CallSession* second = calls.addIncoming(1, "201@pbx", 0);
    QCOMPARE(calls.callOf(0), second);
    calls.end(second, true);
    QCOMPARE(calls.shown(), nullptr);
    QCOMPARE(calls.callOf(0), first);
}

void TestCallSession::engineLossEndsEveryCall() {
    CallList calls;
    calls.connect(calls.addIncoming(0, "100@pbx", 1));
    calls.addIncoming(-1, "999@elsewhere", 2, false);
    QSignalSpy ended(&calls, &CallList::callEnded);
    calls.endAll(false);
    QCOMPARE(ended.size(), 2);
    QVERIFY(calls.calls().isEmpty());
    QCOMPARE(calls.shown(), nullptr);
}

namespace {
void TwoDoorPhones(TConfig& config) {
    config.SIPserverIP = "pbx";
    config.Doors = 2;
    config.Door[0] = MakeDoor("Front gate", "10.0.0.5", "100");
    config.Door[1] = MakeDoor("Back door", "10.0.0.6", "201");
    config.Door[0].ReleTone[0] = "11#";
    config.Door[1].ReleTone[0] = "22#";
    config.Door[0].CloseCall[0] = false;
}

const QByteArray FrontRings = "Incoming call source: pbx\n\"Front gate\" <sip:100@pbx> is contacting you [call 1]\n";
const QByteArray BackRings = "Incoming call source: pbx\n\"Back door\" <sip:201@pbx> is contacting you [call 2]\n";
} // namespace

// The front gate is answered; the back door rings. The window keeps the front gate: its tab, its buttons, its
// picture; lock 1 sends the front gate's code; the back door is announced as waiting and can be declined; the
// history hears of both, the second as an ordinary ring.
void TestCallSession::secondRingWaitsBehindTheAnsweredCall() {
    TwoDoorPhones(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    QSignalSpy rings(f.calls.get(), &TCallControl::RingStarted);
    QSignalSpy waiting(f.calls.get(), &TCallControl::CallWaiting);
    QSignalSpy closed(f.calls.get(), &TCallControl::CallClosed);
    f.engineSays(FrontRings);
    f.engineSays("Connected. [call 1]\n");
    auto* front = f.calls->Calls().shown();
    f.events.clear();

    f.engineSays(BackRings);
    QCOMPARE(f.TabDoors->TabIndex(), 0);
    QCOMPARE(f.calls->Calls().shown(), front);
    QCOMPARE(f.state(), 2);
    QCOMPARE(waiting.size(), 1);
    auto* back = waiting.first().first().value<CallSession*>();
    QCOMPARE(back->door(), 1);
    QCOMPARE(f.calls->Calls().waiting(), back);
    QCOMPARE(rings.size(), 2);
    QCOMPARE(rings.last().at(2).toBool(), false); // ours, not "busy"
    QVERIFY(!f.events.contains("restore"));
    QVERIFY(f.events.filter("start video").isEmpty());
    QCOMPARE(f.Panel5->text(), "Front gate");

    // The tabs cannot be changed to the waiting call while the front gate is talked in.
    f.TabDoors->SetTabIndex(1);
    QCOMPARE(f.TabDoors->TabIndex(), 0);

    f.calls->OpenDoor(1);
    QCOMPARE(f.sent(), QStringList{"11#"});
    f.engineSays("DTMF sent: 3 digits [call 1]\n");
    QCOMPARE(f.calls->DoorState(1), DoorLockState::CodeSent);

    f.calls->DeclineWaitingCall(front); // not a waiting call: nothing
    f.calls->DeclineWaitingCall(back);
    QCOMPARE(f.sent().last(), "terminate 2");
    f.engineSays("Call ended [call 2]\n");
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().at(0).value<CallSession*>(), back);
    QCOMPARE(closed.first().at(1).toBool(), true);
    QCOMPARE(f.calls->Calls().shown(), front);
    QCOMPARE(f.state(), 2);

    // The front gate's call ends by its own number.
    f.calls->TDoor1Timer();
    f.calls->OpenCall();
    QCOMPARE(f.sent().last(), "terminate 1");
    f.engineSays("Call ended [call 1]\n");
    QCOMPARE(closed.size(), 2);
    QCOMPARE(closed.last().at(0).value<CallSession*>(), front);
    QVERIFY(f.calls->Calls().calls().isEmpty());
}

// When the shown call is over, the waiting one takes the window: its tab, its ring, its camera; the call
// button answers it by its number. A door phone that hangs up the waiting ring first leaves nothing behind.
void TestCallSession::waitingCallTakesTheWindowAfterTheShownCall() {
    TwoDoorPhones(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    QSignalSpy shownRings(f.calls.get(), &TCallControl::RingShown);
    f.engineSays(FrontRings);
    f.engineSays("Connected. [call 1]\n");
    f.engineSays(BackRings);
    f.events.clear();

    // A door being opened keeps the tabs: the waiting ring comes once the lock is back.
    f.calls->OpenDoor(1);
    f.engineSays("DTMF sent: 3 digits [call 1]\nCall terminated. [call 1]\n");
    QCOMPARE(f.calls->Calls().shown(), nullptr);
    QCOMPARE(f.TabDoors->TabIndex(), 0);
    f.calls->TDoor1Timer();
    QCOMPARE(f.TabDoors->TabIndex(), 1);
    CallSession* back = f.calls->Calls().shown();
    QVERIFY(back);
    QCOMPARE(back->door(), 1);
    QCOMPARE(f.state(), 1);
    QCOMPARE(shownRings.size(), 2);
    QVERIFY(f.events.contains("start video 1"));
    QVERIFY(f.RingTimer.isActive());

    f.calls->OpenCall();
    QCOMPARE(f.sent().last(), "answer 2");
    f.engineSays("Connected. [call 2]\n");
    QCOMPARE(f.state(), 2);
    QCOMPARE(f.calls->Calls().shown(), back);
}

// A call placed to open a door is hung up by its own number, whatever else rings meanwhile.
void TestCallSession::doorCallIsEndedByItsNumber() {
    TwoDoorPhones(config);
    config.Door[0].CloseCall[0] = true;
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.duringWait = [&f](int wait) {
        if (wait == 1)
            f.engineSays("Call placed [call 3]\nCall answered by <sip:100@pbx>. Connected. [call 3]\n" + BackRings);
    };
    f.calls->OpenDoor(1);
    QCOMPARE(f.sent(), (QStringList{"call 100@pbx --audio-only", "11#", "terminate 3"}));
    // The ring held back during the sequence waits behind the door call; it is not the door call's end.
    QCOMPARE(f.calls->Calls().calls().size(), 2);
    QCOMPARE(f.calls->Calls().waiting()->door(), 1);
    QCOMPARE(f.TabDoors->TabIndex(), 0);
}

QTEST_MAIN(TestCallSession)
#include "test_call_session.moc"
