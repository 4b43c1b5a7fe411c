// Door buttons: the code within a call, after answering, or within a short audio-only call; the lock
// picture and door timer, driven by what a scripted engine reports (code sent, busy, call over); engine
// events that arrive while a sequence waits.
#include "tests/call/call_fixture.h"

#include "i18n/lexicon.h"
#include "tests/common/test_sandbox.h"

#include <QElapsedTimer>

#include <QtTest>

namespace {
// One door phone on a SIP server with relays 1, 2 and 4.
void OneDoor(TConfig& config, const QString& server) {
    config.SIPserverIP = server;
    config.Doors = 1;
    config.Door[0] = MakeDoor("Front gate", "10.0.0.5", "100", {}, {"*1#", "*22#", "", "4"});
}

void Prepare(CallFixture& f) {
    f.calls->FillDoorTabs();
    f.showForm();
    f.events.clear();
    f.glyphs.clear();
}
} // namespace

Q_DECLARE_METATYPE(DoorLockState)

class TestDoorOpening : public QObject {
    Q_OBJECT
    TConfig config; // the settings the call logic of each test reads
private slots:
    void initTestCase() { test_sandbox::reset(); }
    void init() {
        config = TConfig{};
        UseScreenScale(1);
    }

    void sequence_data();
    void sequence();
    void endOfOpening();
    void blockedOnlyByItsOwnTimer();
    void notReady();
    void focusStaysAfterClick_data();
    void focusStaysAfterClick();
    void auxiliaryCamera_data();
    void auxiliaryCamera();
    void engineEventsWaitForTheSequence();
    void busyDoorPhone_data();
    void busyDoorPhone();
    void doorOutcome_data();
    void doorOutcome();
    void engineLostBeforeTheCode();
    void failureShownWithinASecond();
    void realTimeSequence();
};

void TestDoorOpening::sequence_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("closeCall");
    QTest::addColumn<QStringList>("expected");

    const QStringList tail{"wait 1000", "send: *22#", "wait 1000", "send: terminate"};
    QTest::newRow("no call, server") << "pbx.local" << 0 << false
                                     << QStringList{"send: call 100@pbx.local --audio-only"} + tail;
    QTest::newRow("no call, peer-to-peer")
        << "" << 0 << false << QStringList{"send: call Qorin_office@10.0.0.5 --audio-only"} + tail;
    QTest::newRow("ringing: answer, whatever the close flag says")
        << "pbx.local" << 1 << false << QStringList{"send: answer"} + tail;
    QTest::newRow("connected, call goes on") << "pbx.local" << 2 << false << QStringList{"send: *22#"};
    QTest::newRow("connected, close the call")
        << "pbx.local" << 2 << true << QStringList{"send: *22#", "wait 1000", "send: terminate"};
}

void TestDoorOpening::sequence() {
    QFETCH(QString, server);
    QFETCH(int, state);
    QFETCH(bool, closeCall);
    QFETCH(QStringList, expected);
    OneDoor(config, server);
    config.Door[0].CloseCall[1] = closeCall;
    CallFixture f(config);
    Prepare(f);
    f.enterState(state);

    QTest::mouseClick(f.BtnDoor[1], Qt::LeftButton);
    QCOMPARE(f.events, QStringList{"log: INFO: Door 2 Open DTMF=\"*22#\""} + expected);
    // Nothing has gone out yet as far as the engine said: the grey lock, not the open one.
    QCOMPARE(f.glyphs.value(f.BtnDoor[1]), "zamek_sedy2_60x60");
    QCOMPARE(f.calls->DoorState(2), DoorLockState::Opening);
    QVERIFY(f.TDoor[1].isActive());
    QCOMPARE(f.state(), state);
}

// The engine reports the code sent: the open lock for four seconds, then the black lock; the call button and
// the tabs work again.
void TestDoorOpening::endOfOpening() {
    OneDoor(config, "pbx.local");
    UseScreenScale(2);
    CallFixture f(config);
    Prepare(f);
    f.enterState(2);
    f.calls->OpenDoor(1);
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), "zamek_sedy1_120x120");
    QVERIFY(f.calls->AnyDoorOpening());
    f.engineSays("DTMF sent: 3 digits\n");
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), "zamek_okr1_120x120");
    QCOMPARE(f.calls->DoorHint(1), Lexicon(77).arg(1));
    QVERIFY(f.TDoor[0].remainingTime() > TCallControl::DoorCodeSentShownMs - 500);
    QVERIFY(f.calls->AnyDoorOpening());
    f.calls->TDoor1Timer();
    QVERIFY(!f.TDoor[0].isActive());
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), "zamek_cerny1_120x120");
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Idle);
    QCOMPARE(f.calls->DoorHint(1), Lexicon(20).arg(1));
    QVERIFY(!f.calls->AnyDoorOpening());
}

// Door 1 opens while door 2 is opening; door 2 does nothing at all; the call button and the tabs stay
// blocked until both doors are done.
void TestDoorOpening::blockedOnlyByItsOwnTimer() {
    OneDoor(config, "pbx.local");
    config.Doors = 2;
    config.Door[1] = MakeDoor("Back", "10.0.0.6", "200");
    CallFixture f(config);
    Prepare(f);
    f.calls->OpenDoor(2);
    f.BtnCall->setFocus();
    f.events.clear();

    f.calls->OpenDoor(2);
    QVERIFY(f.events.isEmpty());
    QCOMPARE(QApplication::focusWidget(), f.BtnCall);

    QTest::mouseClick(f.BtnDoor[0], Qt::LeftButton);
    QCOMPARE(f.sent().first(), "call 100@pbx.local --audio-only");
    QVERIFY(!f.barHasFocus()); // the click took the keyboard frame off the bar, and the door button took none

    f.calls->TDoor2Timer();
    f.events.clear();
    f.calls->OpenCall();
    f.TabDoors->SetTabIndex(1);
    QVERIFY(f.events.isEmpty());
    QCOMPARE(f.TabDoors->TabIndex(), 0);

    f.calls->TDoor1Timer();
    f.TabDoors->SetTabIndex(1);
    QCOMPARE(f.TabDoors->TabIndex(), 1);
    f.events.clear();
    f.calls->OpenCall();
    QCOMPARE(f.sent(), QStringList{"call 200@pbx.local"});
}

void TestDoorOpening::notReady() {
    OneDoor(config, "pbx.local");
    CallFixture f(config);
    Prepare(f);
    f.calls->SetEngineReady(false);
    f.calls->OpenDoor(1);
    QVERIFY(f.events.isEmpty());
    QVERIFY(f.glyphs.isEmpty());
    QVERIFY(!f.calls->AnyDoorOpening());
}

void TestDoorOpening::focusStaysAfterClick_data() {
    QTest::addColumn<int>("door");
    // Relays 1, 2 and 4 are configured.
    QTest::newRow("door 1") << 1;
    QTest::newRow("door 2") << 2;
    QTest::newRow("door 4") << 4;
    QTest::newRow("door 3 without a code") << 3;
}

// A door opening leaves the keyboard focus where it was: moved on to the next door button, a space typed
// afterwards would open that door too.
void TestDoorOpening::focusStaysAfterClick() {
    QFETCH(int, door);
    OneDoor(config, "pbx.local");
    CallFixture f(config);
    Prepare(f);
    f.enterState(2);
    f.TabDoors->setFocus();
    QTest::mouseClick(f.BtnDoor[door - 1], Qt::LeftButton);
    QVERIFY(!f.barHasFocus());
    QCOMPARE(QApplication::focusWidget(), f.TabDoors);
    // A relay without a code sends nothing and keeps its picture.
    QCOMPARE(f.sent().isEmpty(), door == 3);
    QCOMPARE(f.glyphs.contains(f.BtnDoor[door - 1]), door != 3);
}

// The relay's camera is asked for before the code goes out (the picture area keeps it when it shows already).
void TestDoorOpening::auxiliaryCamera_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("camera asked for before the code")
        << "*1#" << QStringList{"camera 1", "log: INFO: Door 1 Open DTMF=\"*1#\"", "send: *1#"};
    QTest::newRow("relay without a code: only the camera") << "" << QStringList{"camera 1"};
}

void TestDoorOpening::auxiliaryCamera() {
    QFETCH(QString, code);
    QFETCH(QStringList, expected);
    OneDoor(config, "pbx.local");
    config.Door[0].CameraRele[0] = "http://cam/1";
    config.Door[0].ReleTone[0] = code;
    CallFixture f(config);
    Prepare(f);
    f.enterState(2);
    f.calls->OpenDoor(1);
    QCOMPARE(f.events, expected);
}

// The audio-only call connects while the sequence waits: the sequence goes on as it began, and the engine's
// call reports are handled afterwards, in order; the report of the code sent shows at once. The call button
// stays green.
void TestDoorOpening::engineEventsWaitForTheSequence() {
    OneDoor(config, "pbx.local");
    CallFixture f(config);
    Prepare(f);
    f.duringWait = [&f](int wait) {
        QCOMPARE(f.state(), 0);
        if (wait == 1)
            f.engineSays("Call answered by <sip:100@pbx.local>. Connected.\n");
        if (wait == 2) {
            f.engineSays("DTMF sent: 3 digits\n");
            QCOMPARE(f.calls->DoorState(1), DoorLockState::CodeSent);
        }
    };
    QVERIFY(!f.calls->Busy());
    f.calls->OpenDoor(1);
    QVERIFY(!f.calls->Busy());
    f.engineSays("Call ended\n");
    QCOMPARE(f.events,
             QStringList({"log: INFO: Door 1 Open DTMF=\"*1#\"", "send: call 100@pbx.local --audio-only", "wait 1000",
                          "send: *1#", "wait 1000", "log: INFO: DTMF code sent (3 digits)", "send: terminate",
                          "log: STATUS: call connected", "log: STATUS: Call closed by Qorin_office"}));
    QCOMPARE(f.state(), 0);
    QCOMPARE(f.calls->DoorState(1), DoorLockState::CodeSent);
    QCOMPARE(f.glyphs.value(f.BtnCall), "sluchatko_zelena_60x60");
    QVERIFY(!f.glyphs.values().contains("sluchatko_cervena_60x60"));
}

void TestDoorOpening::busyDoorPhone_data() {
    QTest::addColumn<int>("busyAtWait"); // the wait during which the door phone's refusal arrives
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("refused at once") << 1 << QStringList{"call 100@pbx.local --audio-only"};
    QTest::newRow("refused late") << 2 << QStringList{"call 100@pbx.local --audio-only", "*1#"};
}

// The door phone talks to another desk and takes no second call: the sequence stops sending, the lock shows
// closed again and the window says that the door phone is busy.
void TestDoorOpening::busyDoorPhone() {
    QFETCH(int, busyAtWait);
    OneDoor(config, "pbx.local");
    CallFixture f(config);
    Prepare(f);
    f.duringWait = [&f, busyAtWait](int wait) {
        if (wait == busyAtWait) {
            f.calls->LinphoneRemoteBusy();
            f.calls->LinphoneCallTerminated();
        }
    };
    f.calls->OpenDoor(1);
    QTEST(f.sent(), "sent");
    QCOMPARE(f.events.filter(QRegularExpression("^door phone")), QStringList{"door phone busy"});
    QVERIFY(f.logged().contains("WARNING: door phone busy"));
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Failed);
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), "zamek_chyba1_60x60");
    QCOMPARE(f.calls->DoorHint(1), Lexicon(81).arg(1).arg(Lexicon(21)));
    QVERIFY(!f.calls->AnyDoorOpening());
    QVERIFY(!f.calls->Busy());
    QCOMPARE(f.state(), 0);

    // The next opening is a fresh attempt.
    f.events.clear();
    f.duringWait = nullptr;
    f.calls->OpenDoor(1);
    QCOMPARE(f.sent(), QStringList({"call 100@pbx.local --audio-only", "*1#", "terminate"}));
}

void TestDoorOpening::doorOutcome_data() {
    QTest::addColumn<int>("callState");         // when the door button is pressed
    QTest::addColumn<QByteArray>("duringWait"); // the engine's output during the sequence's first wait
    QTest::addColumn<QByteArray>("after");      // and after the sequence
    QTest::addColumn<bool>("limitPasses");      // then the door's time runs out without any report
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<DoorLockState>("door");
    QTest::addColumn<QStringList>("notice");

    const QByteArray connects = "Call answered by <sip:100@pbx.local>. Connected.\n";
    const QByteArray codeSent = "DTMF sent: 3 digits\n";
    const QStringList ownCall{"call 100@pbx.local --audio-only", "*1#", "terminate"};
    const QStringList none;
    using S = DoorLockState;
    QTest::newRow("connected call: code sent")
        << 2 << QByteArray() << codeSent << false << QStringList{"*1#"} << S::CodeSent << none;
    QTest::newRow("own call: answered, code sent") << 0 << connects << codeSent + "Call ended\n"
                                                   << false << ownCall << S::CodeSent << none;
    // The engine keeps the code until the door phone answers, after the sequence's "terminate" too.
    QTest::newRow("own call answered late: the code still goes out")
        << 0 << QByteArray() << connects + codeSent + "Call ended\n"
        << false << ownCall << S::CodeSent << none;
    QTest::newRow("own call, busy") << 0 << QByteArray("Call closed: Busy\nRemote busy.\nCall terminated.\n")
                                    << QByteArray() << false << QStringList{ownCall[0]} << S::Failed
                                    << QStringList{"door phone busy"};
    QTest::newRow("own call, never answered: the engine hangs up")
        << 0 << QByteArray() << QByteArray("Call ended\n") << false << ownCall << S::Failed
        << QStringList{"door phone did not answer"};
    QTest::newRow("own call, refused: nothing more is sent")
        << 0 << QByteArray("Call closed: Declined\nCall terminated.\n") << QByteArray() << false
        << QStringList{ownCall[0]} << S::Failed << QStringList{"door phone did not answer"};
    QTest::newRow("own call, answered, over before the code")
        << 0 << connects << QByteArray("Call terminated.\n") << false << ownCall << S::Failed
        << QStringList{"door phone: call ended before the code"};
    QTest::newRow("connected call over before the code")
        << 2 << QByteArray() << QByteArray("Call terminated.\n") << false << QStringList{"*1#"} << S::Failed
        << QStringList{"door phone: call ended before the code"};
    QTest::newRow("ringing call: the visitor hangs up before the code")
        << 1 << QByteArray("Call terminated.\n") << QByteArray() << false << QStringList{"answer"} << S::Failed
        << QStringList{"door phone: call ended before the code"};
    QTest::newRow("no report at all") << 2 << QByteArray() << QByteArray() << true << QStringList{"*1#"} << S::Failed
                                      << QStringList{"door phone: code not confirmed"};
}

// The lock says "code sent" only once the engine reported the code gone out in a connected call; a door
// phone that is busy, does not answer, or a call that is over first shows why at once, for six seconds, and
// the history hears what became of the opening.
void TestDoorOpening::doorOutcome() {
    QFETCH(int, callState);
    QFETCH(QByteArray, duringWait);
    QFETCH(QByteArray, after);
    QFETCH(bool, limitPasses);
    QFETCH(DoorLockState, door);
    OneDoor(config, "pbx.local");
    CallFixture f(config);
    Prepare(f);
    f.enterState(callState);
    QStringList results;
    QObject::connect(f.calls.get(), &TCallControl::DoorCodeSent,
                     [&](int relay) { results << QString("sent %1").arg(relay); });
    QObject::connect(f.calls.get(), &TCallControl::DoorOpeningFailed, [&](int relay, TDoorCallFailure failure) {
        results << QString("failed %1 (%2)").arg(relay).arg(int(failure));
        // The red lock and the reason as the button's hint come with the failure itself.
        QCOMPARE(f.glyphs.value(f.BtnDoor[0]), "zamek_chyba1_60x60");
        QCOMPARE(f.calls->DoorHint(1), Lexicon(81).arg(1).arg(DoorCallFailureText(failure)));
    });
    f.duringWait = [&f, duringWait](int wait) {
        if (wait == 1)
            f.engineSays(duringWait);
    };
    f.calls->OpenDoor(1);
    f.engineSays(after);
    if (limitPasses) {
        QCOMPARE(f.calls->DoorState(1), DoorLockState::Opening);
        f.calls->TDoor1Timer();
    }

    QTEST(f.sent(), "sent");
    QCOMPARE(f.calls->DoorState(1), door);
    QTEST(f.events.filter(QRegularExpression("^door phone")), "notice");
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().startsWith("sent"), door == DoorLockState::CodeSent);
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), door == DoorLockState::CodeSent ? "zamek_okr1_60x60" : "zamek_chyba1_60x60");
    const int shownMs =
        door == DoorLockState::CodeSent ? TCallControl::DoorCodeSentShownMs : TCallControl::DoorFailureShownMs;
    QVERIFY(f.TDoor[0].remainingTime() > shownMs - 500);
    QVERIFY(!f.calls->AnyDoorOpening() || door == DoorLockState::CodeSent);

    // The next call of another kind says nothing about doors; the lock goes back to black in time.
    f.events.clear();
    f.calls->LinphoneIncomingCall({"100@pbx.local", "100", "pbx.local", "pbx.local"});
    f.calls->LinphoneCallTerminated();
    QVERIFY(f.events.filter(QRegularExpression("^door phone")).isEmpty());
    f.calls->TDoor1Timer();
    QCOMPARE(f.glyphs.value(f.BtnDoor[0]), "zamek_cerny1_60x60");
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Idle);
}

// The engine goes away while a code is on its way: the door stays shut, and the lock says so.
void TestDoorOpening::engineLostBeforeTheCode() {
    OneDoor(config, "pbx.local");
    CallFixture f(config);
    Prepare(f);
    f.enterState(2);
    f.calls->OpenDoor(1);
    f.calls->EngineEvent({TLinphoneEventKind::EngineStopped, "SIP engine stopped unexpectedly", {}});
    QCOMPARE(f.calls->DoorState(1), DoorLockState::Failed);
    QCOMPARE(f.events.filter(QRegularExpression("^door phone")), QStringList{"door phone: call ended before the code"});
}

// With the real clock: a door phone that refuses the call while the sequence waits is shown as such within a
// second, not after the sequence's last step, and the failure stays at least six seconds.
void TestDoorOpening::failureShownWithinASecond() {
    OneDoor(config, "");
    CallFixture f(config, true);
    Prepare(f);
    qint64 failedAt = -1;
    QObject::connect(f.calls.get(), &TCallControl::DoorOpeningFailed, [&] { failedAt = f.clock.elapsed(); });
    qint64 refusedAt = -1;
    QTimer::singleShot(300, f.calls.get(), [&] {
        refusedAt = f.clock.elapsed();
        f.engineSays("Call closed: Declined\nCall terminated.\n");
    });
    f.calls->OpenDoor(1);
    QVERIFY(refusedAt >= 0);
    QVERIFY(failedAt >= 0);
    QVERIFY2(failedAt - refusedAt < 1000, qPrintable(QString::number(failedAt - refusedAt)));
    QCOMPARE(f.sent(), QStringList{"call Qorin_office@10.0.0.5 --audio-only"});
    QVERIFY(f.TDoor[0].remainingTime() > TCallControl::DoorFailureShownMs - 500);
}

// With the real clock: one second between the commands, the window's timers keep running, and an engine
// event delivered meanwhile is handled after the last command.
void TestDoorOpening::realTimeSequence() {
    OneDoor(config, "");
    CallFixture f(config, true);
    Prepare(f);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    QTimer::singleShot(300, f.calls.get(), [&] { f.calls->LinphoneCallConnected(); });

    f.calls->OpenDoor(1);
    QCOMPARE(f.sent(), QStringList({"call Qorin_office@10.0.0.5 --audio-only", "*1#", "terminate"}));
    for (int i = 1; i < 3; ++i) {
        const qint64 spacing = f.sentAt[i] - f.sentAt[i - 1];
        QVERIFY2(spacing >= 990 && spacing < 1500, qPrintable(QString::number(spacing)));
    }
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QCOMPARE(f.events.indexOf("log: STATUS: call connected"), f.events.indexOf("send: terminate") + 1);
    QCOMPARE(f.state(), 2);
}

QTEST_MAIN(TestDoorOpening)
#include "test_door_opening.moc"
