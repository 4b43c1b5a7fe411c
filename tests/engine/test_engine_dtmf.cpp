// A relay code opens a door only when the door phone really hears it. The configuration asks for DTMF as
// tones in the audio over G.711; the test opens a door as the main program does (audio-only call, the code
// one second later, "terminate" one second after that) and decodes what the door phone recorded. The engine
// reports a code as sent ("DTMF sent: N digits") only once its digits went out in the connected call: never
// for a door phone that does not answer.
#include "tests/engine/peer_harness.h"

#include <QtTest>

class TestEngineDtmf : public QObject {
    Q_OBJECT
private slots:
    void relayCodeReachesTheDoorPhone_data();
    void relayCodeReachesTheDoorPhone();
    void noCodeSentWithoutAnAnswer();
};

void TestEngineDtmf::relayCodeReachesTheDoorPhone_data() {
    QTest::addColumn<bool>("firstStart");
    QTest::addColumn<QString>("code");

    // On a first start liblinphone ignores the program's codec switches unless the engine applies them,
    // negotiates opus and drops every tone.
    QTest::newRow("first start, a relay code") << true << "*12#";
    // Later starts read sections that liblinphone rewrote; a long code outlasts the one second before
    // "terminate", which must not cut it off.
    QTest::newRow("later start, every DTMF character") << false << "0123456789*#ABCD112233";
}

void TestEngineDtmf::relayCodeReachesTheDoorPhone() {
    QFETCH(bool, firstStart);
    QFETCH(QString, code);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + "/engine";
    QDir().mkpath(folder);
    TConfig config = peers::peerToPeerConfig();
    config.SIPserverIP = "127.0.0.1"; // server mode: a random SIP port, so nothing of the file is changed
    QVERIFY(peers::writeProgramRc(folder, config));

    if (!firstStart) {
        // One run, so that liblinphone rewrites the file; then the program writes its keys again.
        peers::Engine earlier(folder);
        earlier.run();
        QVERIFY2(earlier.ready(), qPrintable(earlier.dump()));
        earlier.send("quit\r\n");
        QVERIFY(earlier.waitForExit(peers::kExit));
        QVERIFY(peers::writeProgramRc(folder, config));
    }

    const QString heard = dir.path() + "/heard.wav";
    peers::DoorPhone door(dir.path() + "/door", peers::freeUdpPort(), true);
    QVERIFY(door.useFiles(heard));

    peers::Engine engine(folder);
    engine.run();
    QVERIFY2(engine.ready(), qPrintable(engine.dump()));
    engine.send(QString("call Qorin_office@127.0.0.1:%1 --audio-only\r\n").arg(door.port()).toUtf8());
    QTest::qWait(1000);
    engine.send((code + "\r\n").toUtf8());
    QTest::qWait(1000);
    engine.send("terminate\r\n");
    QVERIFY2(engine.waitFor("Call ended"), qPrintable(engine.dump()));
    const qsizetype connected = engine.find("Connected.");
    QVERIFY(connected >= 0);
    // Once per code, after the call connected and before the hang-up that waited for it.
    const qsizetype sent = engine.find("DTMF sent: ");
    QVERIFY2(sent > connected && sent < engine.find("Call ended"), qPrintable(engine.dump()));
    // The code's call: the one call of this start.
    QCOMPARE(engine.lines()[sent].trimmed(), QString("DTMF sent: %1 digits [call 1]").arg(code.size()));
    QCOMPARE(engine.count("DTMF sent: "), 1);

    door.stop(); // closes the recording
    const QString digits = peers::decodeDtmf(heard);
    if (digits != code) {
        // Kept for a look at what the door phone heard.
        const QString kept = qEnvironmentVariable("QORIN_TEST_SANDBOX") + "/heard-" + QTest::currentDataTag() + ".wav";
        QDir().mkpath(QFileInfo(kept).path());
        QFile::remove(kept);
        QFile::copy(heard, kept);
        qWarning() << "recording kept in" << kept;
    }
    QCOMPARE(digits, code);

    engine.send("quit\r\n");
    QVERIFY(engine.waitForExit(peers::kExit));
    QCOMPARE(engine.exitCode(), 0);
}

// The door phone rings but nobody answers: the engine keeps the code, gives up after its grace and hangs up;
// no report says the code went out.
void TestEngineDtmf::noCodeSentWithoutAnAnswer() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + "/engine";
    QDir().mkpath(folder);
    TConfig config = peers::peerToPeerConfig();
    config.SIPserverIP = "127.0.0.1";
    QVERIFY(peers::writeProgramRc(folder, config));

    peers::DoorPhone door(dir.path() + "/door", peers::freeUdpPort(), false);
    QVERIFY(door.useFiles());
    peers::Engine engine(folder);
    engine.run();
    QVERIFY2(engine.ready(), qPrintable(engine.dump()));
    engine.send(QString("call Qorin_office@127.0.0.1:%1 --audio-only\r\n").arg(door.port()).toUtf8());
    QTest::qWait(1000);
    engine.send("*12#\r\n");
    QTest::qWait(1000);
    engine.send("terminate\r\n");
    QVERIFY2(engine.waitFor("Call ended"), qPrintable(engine.dump()));
    QVERIFY2(door.find("Receiving new incoming call") >= 0, qPrintable(door.dump()));
    QCOMPARE(engine.find("Connected."), -1);
    QCOMPARE(engine.find("DTMF sent"), -1);

    engine.send("quit\r\n");
    QVERIFY(engine.waitForExit(peers::kExit));
}

QTEST_GUILESS_MAIN(TestEngineDtmf)
#include "test_engine_dtmf.moc"
