// The calls as objects: each keeps its door phone, state and history entry, also when two are under way, and
// the engine's events (which name no call) reach the right one.
#include "call/call_control.h"
#include "call/call_session.h"
#include "tests/call/call_fixture.h"

#include <QSignalSpy>
#include <QtTest>

class TestCallSession : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetCallGlobals(); }
    void twoCallsAtOnce();
    void anEndWithNoShownCallEndsTheOldest();
    void engineLossEndsEveryCall();
    void callControlKeepsEachCallsDoorPhone();
};

// One connected, one ringing: each has its own door phone, state and history entry.
void TestCallSession::twoCallsAtOnce() {
    CallList calls;
    CallSession* front = calls.addIncoming(0, "100@pbx");
    front->setHistoryKey(11);
    calls.connectShown(0);
    CallSession* back = calls.addIncoming(1, "201@pbx");
    back->setHistoryKey(12);

    QCOMPARE(calls.calls(), (QList<CallSession*>{front, back}));
    QCOMPARE(calls.shown(), back);
    QCOMPARE(calls.shownState(), CallSession::State::Ringing);
    QCOMPARE(front->door(), 0);
    QCOMPARE(front->state(), CallSession::State::Connected);
    QCOMPARE(front->historyKey(), 11);
    QCOMPARE(back->door(), 1);
    QCOMPARE(back->state(), CallSession::State::Ringing);
    QCOMPARE(back->historyKey(), 12);
    QVERIFY(calls.anyConnected());

    // The ringing caller gives up: the connected call goes on, untouched.
    QSignalSpy ended(&calls, &CallList::callEnded);
    QCOMPARE(calls.endShown(false), back);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(calls.calls(), QList<CallSession*>{front});
    QCOMPARE(front->state(), CallSession::State::Connected);
    QCOMPARE(front->historyKey(), 11);
}

void TestCallSession::anEndWithNoShownCallEndsTheOldest() {
    CallList calls;
    CallSession* first = calls.addIncoming(0, "100@pbx");
    calls.connectShown(0);
    CallSession* second = calls.addIncoming(1, "201@pbx");
    calls.endShown(true);
    QCOMPARE(calls.shown(), nullptr);
    QCOMPARE(calls.shownState(), CallSession::State::Idle);
    // The engine reports the end of the call it still had: the oldest one.
    QCOMPARE(calls.endShown(false), first);
    QVERIFY(first->isEnded() && first->wasConnected());
    QVERIFY(calls.calls().isEmpty());
    QCOMPARE(calls.endShown(false), nullptr);
    Q_UNUSED(second);
}

void TestCallSession::engineLossEndsEveryCall() {
    CallList calls;
    calls.addIncoming(0, "100@pbx");
    calls.connectShown(0);
    calls.addIncoming(-1, "999@elsewhere");
    QSignalSpy ended(&calls, &CallList::callEnded);
    calls.endAll(false);
    QCOMPARE(ended.size(), 2);
    QVERIFY(calls.calls().isEmpty());
    QCOMPARE(calls.shown(), nullptr);
}

// The call logic's signals name the call they are about, so a second ring during a call never rewrites the
// first call's history.
void TestCallSession::callControlKeepsEachCallsDoorPhone() {
    Config.SIPserverIP = "pbx";
    Config.Doors = 2;
    Config.Door[0] = MakeDoor("Front gate", "10.0.0.5", "100");
    Config.Door[1] = MakeDoor("Back door", "10.0.0.6", "201");
    CallFixture f;
    f.calls->FillDoorTabs();
    QSignalSpy rings(f.calls.get(), &TCallControl::RingStarted);
    QSignalSpy answered(f.calls.get(), &TCallControl::CallAnswered);
    QSignalSpy closed(f.calls.get(), &TCallControl::CallClosed);

    f.calls->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
    f.calls->LinphoneCallConnected();
    f.calls->LinphoneIncomingCall({"201@pbx", "201", "pbx", "pbx"});
    QCOMPARE(rings.size(), 2);
    auto* front = rings.at(0).at(0).value<CallSession*>();
    auto* back = rings.at(1).at(0).value<CallSession*>();
    QCOMPARE(rings.at(1).at(2).toBool(), true); // the second ring came during a call
    QCOMPARE(answered.first().first().value<CallSession*>(), front);
    QCOMPARE(front->door(), 0);
    QCOMPARE(back->door(), 1);
    QCOMPARE(f.calls->Calls().calls().size(), 2);

    // The back door gives up; then the front gate's call ends: each end names its own call.
    f.calls->LinphoneCallTerminated();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).value<CallSession*>(), back);
    QCOMPARE(front->state(), CallSession::State::Connected);
    f.calls->LinphoneCallEnded();
    QCOMPARE(closed.size(), 2);
    QCOMPARE(closed.at(1).at(0).value<CallSession*>(), front);
    QVERIFY(f.calls->Calls().calls().isEmpty());
}

QTEST_MAIN(TestCallSession)
#include "test_call_session.moc"
