// The window on the real engine, registered at kamailio, rung by Debian's linphonec as the door phone: an
// engine lost while the door rings (killed, or stopped) is shown at once, the ring is over, and within
// seconds a new engine has registered and the next ring rings the window.
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "tests/app/main_window_fixture.h"
#include "tests/engine/peer_harness.h"
#include "ui_main_window.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>

using namespace fixture;

namespace {
const QString kAccount = "100";
// A password with blanks, quotes and a non-ASCII letter. The registrar is made with it and the
// settings carry it base64-encoded, so registering succeeds only if the window's register command
// carries it intact.
const QString kPassword = QString::fromUtf8("pa ss \"w\xc3\xb6rd\"");
} // namespace

class TestEngineRecovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lostWhileRinging_data();
    void lostWhileRinging();

private:
    // The door phone calls our account through the server; true once the window rings.
    bool ring(peers::DoorPhone& door, const QWidget* window) {
        // Dials our account at the registrar's port; callState 1 is the ringing state the window
        // shows.
        door.send(QString("call sip:%1@127.0.0.1:%2\n").arg(kAccount).arg(FServer->port()).toUtf8());
        return QTest::qWaitFor([window] { return fixture::callState(window) == 1; }, peers::kSignalling);
    }

    QTemporaryDir FDir;
    std::unique_ptr<peers::Registrar> FServer;
};

void TestEngineRecovery::initTestCase() {
    QVERIFY(FDir.isValid());
    test_sandbox::reset();
    // One registrar serves both data rows, on a free UDP port, knowing our account and password.
    FServer = std::make_unique<peers::Registrar>(FDir.path() + "/kamailio", peers::freeUdpPort(), kAccount, kPassword);
    QVERIFY2(FServer->listening(), qPrintable(FServer->dump()));
}

void TestEngineRecovery::lostWhileRinging_data() {
    QTest::addColumn<int>("signal");
    // SIGKILL ends the engine process; SIGSTOP leaves it in place but silent, so that loss is
    // never reported by the process ending.
    QTest::newRow("killed") << int(SIGKILL);
    QTest::newRow("stopped") << int(SIGSTOP);
}

void TestEngineRecovery::lostWhileRinging() {
    QFETCH(int, signal);
    const QString port = QString::number(FServer->port());
    // A window that registers at the test registrar with one door. SIPserverKey is
    // "account:password" in base64.
    writeSettings(
        {{"Application", {"FirstRun=0"}},
         {"Register",
          {"SIPserverIP=127.0.0.1", "SIPserverPort=" + port,
           "SIPserverKey=" + QString(kAccount + ":" + kPassword).toUtf8().toBase64(), "Doors=1", "NATcase=0"}},
         {"Door 1",
          {"DoorName=Front", "DoorPhoneIP=127.0.0.1", "DoorPhoneCallNumber=" + QString(peers::Registrar::kDoorUser)}}});

    // A directory per data row, so the killed and stopped rows keep their door phone files apart.
    peers::DoorPhone door(FDir.path() + "/door-" + QTest::currentDataTag(), peers::freeUdpPort());
    QVERIFY(door.useFiles());
    door.send(QString("register sip:%1@127.0.0.1:%2 sip:127.0.0.1:%2 %3\n")
                  .arg(peers::Registrar::kDoorUser, port, peers::Registrar::kDoorPassword)
                  .toUtf8());

    Windows w;
    // Set before show, so the session's first engine start already uses this setup.
    fixture::session(w.main.get())->makeEngineSetup = [] {
        TLinphoneSetup setup = TLinphoneSetup::Standard();
        setup.EnginePath = peers::enginePath(); // a private copy, out of reach of other tests' cleanups
        return setup;
    };
    // Shortened so the engine starts soon after the window shows.
    fixture::timer(w.main.get(), "InitLinphoneTimer")->setInterval(50);
    w.main->show();
    // Lexicon(16) is the text shown once the engine is ready, here after the registration at the
    // registrar.
    QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(16), peers::kSignalling);
    QVERIFY2(ring(door, w.main.get()), qPrintable(door.dump()));
    QTRY_VERIFY(fixture::timer(w.main.get(), "RingTimer")->isActive());

    ::kill(static_cast<pid_t>(fixture::part<TLinphoneControl>(w.main.get())->EngineProcessId()), signal);
    // Timed from the signal on: the loss text must show within one second, and a new ready engine
    // within five.
    QElapsedTimer lost;
    lost.start();
    // The predicate also gives up after 1000 ms, so a late loss fails at the QCOMPARE below with
    // the text actually shown.
    QTRY_VERIFY_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text() == Lexicon(18) || lost.hasExpired(1000),
                             2000);
    QCOMPARE(fixture::controls(w.main.get())->Label1->text(), Lexicon(18));
    QVERIFY(fixture::controls(w.main.get())->Label1->isVisible());
    // The ringing call is over as soon as the loss shows: no call, and the ring timer stops.
    QCOMPARE(fixture::callState(w.main.get()), 0);
    QTRY_VERIFY(!fixture::timer(w.main.get(), "RingTimer")->isActive());
    // Ends the door phone's side of the call the lost engine left ringing, before it calls again.
    door.send("terminate\n");

    QTRY_VERIFY_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text() == Lexicon(16) || lost.hasExpired(5000),
                             6000);
    // On failure the window's log is printed, to show where the restart stalled.
    QVERIFY2(lost.elapsed() <= 5000, qPrintable(logTexts().join('\n')));
    QCOMPARE(fixture::controls(w.main.get())->Label1->text(), Lexicon(16));

    QTest::qWait(500);
    QVERIFY2(ring(door, w.main.get()), qPrintable(door.dump()));
    // The new engine's ring reaches the log like the first one's did.
    QVERIFY(logTexts().contains("STATUS: ringing"));
    door.send("terminate\n");
    // Hanging up at the door must also end the call the window shows.
    QTRY_COMPARE_WITH_TIMEOUT(fixture::callState(w.main.get()), 0, peers::kSignalling);
    w.main->hide();
    w.main->close();
}

QTEST_MAIN(TestEngineRecovery)
#include "test_engine_recovery.moc"
