// Calls between bin/linphonec and Debian's linphonec as the door phone, peer to peer on loopback: every way
// a call can end prints exactly one of "Call terminated." (the other side or the network ended it) and
// "Call ended" (we ended it), or the main program would stay ringing or connected.
#include "tests/engine/peer_harness.h"

#include <QtTest>

class TestEngineCalls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void incomingCall_data();
    void incomingCall();
    void outgoingCall_data();
    void outgoingCall();
    void secondCallWhileTalking();

private:
    // The number in the " [call N]" ending of the engine's first line holding `text` since `from`; 0 for none.
    int callNumber(const QString& text, qsizetype from) {
        const qsizetype at = FEngine->find(text, from);
        if (at < 0)
            return 0;
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral(" \\[call (\\d+)\\]$")).match(FEngine->lines().at(at));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

    // The number of end reports since `from`, after the engine has had time to print a second one.
    int endReports(qsizetype from) {
        QTest::qWait(700);
        return int(FEngine->count("Call terminated.", from) + FEngine->count("Call ended", from));
    }

    QTemporaryDir FDir;
    quint16 FEnginePort = 0;
    std::unique_ptr<peers::Engine> FEngine;
    std::unique_ptr<peers::DoorPhone> FDoor;
};

void TestEngineCalls::initTestCase() {
    QVERIFY(FDir.isValid());
    FDoor = std::make_unique<peers::DoorPhone>(FDir.path() + "/door", peers::freeUdpPort(), true);
    QVERIFY(FDoor->useFiles());

    FEnginePort = peers::freeUdpPort();
    const QString folder = FDir.path() + "/engine";
    QDir().mkpath(folder);
    QVERIFY(peers::writeProgramRc(folder, peers::peerToPeerConfig()));
    // Another port than 5060, so that tests can run side by side; a short ring time for the unanswered call.
    peers::setRcKeys(folder + "/linphonerc",
                     {{"sip", "sip_port", QString::number(FEnginePort)}, {"sip", "inc_timeout", "4"}});
    FEngine = std::make_unique<peers::Engine>(folder);
    FEngine->run();
    QVERIFY2(FEngine->ready(), qPrintable(FEngine->dump()));
}

void TestEngineCalls::cleanupTestCase() {
    if (FEngine) {
        const qsizetype from = FEngine->mark();
        FEngine->send("quit\r\n");
        QVERIFY(FEngine->waitForExit(peers::kExit));
        QVERIFY(FEngine->find("Terminating...", from) >= 0);
        QCOMPARE(FEngine->exitCode(), 0);
    }
}

void TestEngineCalls::incomingCall_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("endedBy"); // "door", "engine" or "" (nobody: the ring time runs out)
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("doorSees"); // what the door phone says about the end, where it matters

    QTest::newRow("caller gives up while it rings") << false << "door"
                                                    << "Call terminated."
                                                    << "";
    // Peer to peer no other desk rings: the door phone hears "603 Decline" and stops ringing.
    QTest::newRow("we decline while it rings") << false << "engine"
                                               << "Call ended"
                                               << "ended (Call declined)";
    QTest::newRow("nobody answers") << false << ""
                                    << "Call terminated."
                                    << "";
    QTest::newRow("answered, the door phone hangs up") << true << "door"
                                                       << "Call terminated."
                                                       << "";
    QTest::newRow("answered, we hang up") << true << "engine"
                                          << "Call ended"
                                          << "";
}

void TestEngineCalls::incomingCall() {
    QFETCH(bool, answer);
    QFETCH(QString, endedBy);
    QFETCH(QString, report);
    QFETCH(QString, doorSees);

    const qsizetype from = FEngine->mark();
    const qsizetype doorFrom = FDoor->mark();
    FDoor->send(QString("call sip:5@127.0.0.1:%1\n").arg(FEnginePort).toUtf8());
    QVERIFY2(FEngine->waitFor("is contacting you", peers::kSignalling, from), qPrintable(FEngine->dump()));
    const int call = callNumber("is contacting you", from);
    QVERIFY(call > 0);
    QCOMPARE(FEngine->lines().at(FEngine->find("is contacting you", from)),
             QString("\"Door 1\" <sip:100@127.0.0.1> is contacting you [call %1]").arg(call));

    if (answer) {
        FEngine->send(QString("answer %1\r\n").arg(call).toUtf8());
        QVERIFY2(FEngine->waitFor("Connected.", peers::kSignalling, from), qPrintable(FEngine->dump()));
        QVERIFY(FDoor->waitFor("connected.", peers::kSignalling, doorFrom));
        QCOMPARE(FEngine->find("Call answered by", from), qsizetype(-1)); // only for calls we placed
    }
    if (endedBy == "door")
        FDoor->send("terminate\n");
    else if (endedBy == "engine")
        FEngine->send("terminate\n");

    QVERIFY2(FEngine->waitFor(report, 20000, from), qPrintable(FEngine->dump()));
    QCOMPARE(endReports(from), 1);
    QCOMPARE(callNumber(report, from), call);
    QVERIFY(FEngine->running());
    if (!doorSees.isEmpty())
        QVERIFY2(FDoor->waitFor(doorSees, peers::kSignalling, doorFrom), qPrintable(FDoor->dump()));
}

void TestEngineCalls::outgoingCall_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("answeredBy");
    QTest::addColumn<QString>("endedBy");
    QTest::addColumn<QString>("report");

    // The door phone answers by itself, as a door phone does.
    QTest::newRow("peer to peer by name, audio only, the door phone hangs up")
        << "call Qorin_office@127.0.0.1:%1 --audio-only\r\n"
        << "<sip:Qorin_office@127.0.0.1>"
        << "door"
        << "Call terminated.";
    QTest::newRow("by number, we hang up") << "call 100@127.0.0.1:%1\n"
                                           << "<sip:100@127.0.0.1>"
                                           << "engine"
                                           << "Call ended";
}

void TestEngineCalls::outgoingCall() {
    QFETCH(QString, command);
    QFETCH(QString, answeredBy);
    QFETCH(QString, endedBy);
    QFETCH(QString, report);

    const qsizetype from = FEngine->mark();
    const qsizetype doorFrom = FDoor->mark();
    FEngine->send(command.arg(FDoor->port()).toUtf8());
    QVERIFY2(FEngine->waitFor("Connected.", peers::kSignalling, from), qPrintable(FEngine->dump()));
    const int call = callNumber("Call placed", from);
    QVERIFY2(call > 0, qPrintable(FEngine->dump()));
    QCOMPARE(FEngine->lines().at(FEngine->find("Connected.", from)),
             QString("Call answered by %1. Connected. [call %2]").arg(answeredBy).arg(call));
    QVERIFY(FDoor->waitFor("connected.", peers::kSignalling, doorFrom));

    if (endedBy == "door")
        FDoor->send("terminate\n");
    else
        FEngine->send("terminate\r\n");
    QVERIFY2(FEngine->waitFor(report, peers::kSignalling, from), qPrintable(FEngine->dump()));
    QCOMPARE(endReports(from), 1);
    QCOMPARE(callNumber(report, from), call);
}

// A second door phone rings while the first one is talked to: the engine numbers the two calls, declines
// the second by its number without touching the first, and once the first is over answers a new ring by its
// number. Every end names its own call.
void TestEngineCalls::secondCallWhileTalking() {
    peers::DoorPhone back(FDir.path() + "/back", peers::freeUdpPort(), false, false, 0, {},
                          "\"Back door\" <sip:101@127.0.0.1>");
    QVERIFY(back.useFiles());
    const QByteArray callUs = QString("call sip:5@127.0.0.1:%1\n").arg(FEnginePort).toUtf8();

    qsizetype from = FEngine->mark();
    FDoor->send(callUs);
    QVERIFY2(FEngine->waitFor("is contacting you", peers::kSignalling, from), qPrintable(FEngine->dump()));
    const int front = callNumber("is contacting you", from);
    FEngine->send(QString("answer %1\n").arg(front).toUtf8());
    QVERIFY2(FEngine->waitFor("Connected.", peers::kSignalling, from), qPrintable(FEngine->dump()));
    QCOMPARE(callNumber("Connected.", from), front);

    from = FEngine->mark();
    const qsizetype backFrom = back.mark();
    back.send(callUs);
    QVERIFY2(FEngine->waitFor("is contacting you", peers::kSignalling, from),
             qPrintable(FEngine->dump().right(600) + "\nback door:\n" + back.dump().right(400)));
    const int second = callNumber("is contacting you", from);
    QVERIFY(second > front);
    FEngine->send(QString("terminate %1\n").arg(second).toUtf8());
    QVERIFY2(FEngine->waitFor("Call ended", peers::kSignalling, from), qPrintable(FEngine->dump()));
    QCOMPARE(callNumber("Call ended", from), second);
    QVERIFY2(back.waitFor("ended", peers::kSignalling, backFrom), qPrintable(back.dump()));
    QCOMPARE(endReports(from), 1); // the front gate's call goes on

    // A new ring while talking; the front gate hangs up; the ring is answered by its number.
    from = FEngine->mark();
    back.send(callUs);
    QVERIFY2(FEngine->waitFor("is contacting you", peers::kSignalling, from), qPrintable(FEngine->dump()));
    const int third = callNumber("is contacting you", from);
    FDoor->send("terminate\n");
    QVERIFY2(FEngine->waitFor("Call terminated.", peers::kSignalling, from), qPrintable(FEngine->dump()));
    QCOMPARE(callNumber("Call terminated.", from), front);
    FEngine->send(QString("answer %1\n").arg(third).toUtf8());
    QVERIFY2(FEngine->waitFor("Connected.", peers::kSignalling, from), qPrintable(FEngine->dump()));
    QCOMPARE(callNumber("Connected.", from), third);
    QVERIFY(back.waitFor("connected.", peers::kSignalling, backFrom));
    from = FEngine->mark();
    FEngine->send(QString("terminate %1\n").arg(third).toUtf8());
    QVERIFY2(FEngine->waitFor("Call ended", peers::kSignalling, from), qPrintable(FEngine->dump()));
    QCOMPARE(callNumber("Call ended", from), third);
}

QTEST_GUILESS_MAIN(TestEngineCalls)
#include "test_engine_calls.moc"
