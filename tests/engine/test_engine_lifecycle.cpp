// bin/linphonec from start to end: a taken SIP port, the end of its input, "quit" in a call, video with a
// static picture, and a real sound device with the ring file.
#include "tests/engine/peer_harness.h"

#include <QtTest>

#include <cmath>

class TestEngineLifecycle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void portTaken_data();
    void portTaken();
    void endOfInput();
    void quitDuringACall();
    void videoWithAStaticPicture();
    void soundDeviceAndRingFile();

private:
    // A program-written linphonerc in a folder of its own, with a fixed SIP port of the test's choosing.
    QString engineFolder(const QString& name, quint16 port, int natCase = 0) {
        const QString folder = FDir.path() + "/" + name;
        QDir().mkpath(folder);
        TConfig config = peers::peerToPeerConfig();
        config.NATcase = natCase;
        if (!peers::writeProgramRc(folder, config))
            return {};
        peers::setRcKeys(folder + "/linphonerc", {{"sip", "sip_port", QString::number(port)}});
        return folder;
    }

    QTemporaryDir FDir;
};

void TestEngineLifecycle::initTestCase() {
    QVERIFY(FDir.isValid());
}

void TestEngineLifecycle::portTaken_data() {
    QTest::addColumn<bool>("byEngine");
    QTest::newRow("by a second engine") << true;
    QTest::newRow("by another program") << false;
}

// liblinphone binds with SO_REUSEADDR and would share the port without a word; the engine says so instead.
void TestEngineLifecycle::portTaken() {
    QFETCH(bool, byEngine);
    const quint16 port = peers::freeUdpPort();

    std::unique_ptr<peers::Engine> first;
    QUdpSocket other;
    if (byEngine) {
        first = std::make_unique<peers::Engine>(engineFolder("first", port));
        first->run();
        QVERIFY2(first->ready(), qPrintable(first->dump()));
    } else {
        QVERIFY(other.bind(QHostAddress::LocalHost, port));
    }

    peers::Engine second(engineFolder("second", port));
    second.run();
    QVERIFY(second.started());
    second.send("\r\n");
    QVERIFY2(second.waitForExit(peers::kSignalling), qPrintable(second.dump()));
    QCOMPARE(second.lines(), QStringList{QString("Could not start UDP transport on port %1").arg(port)});
    QCOMPARE(second.exitCode(), 1);

    if (first) {
        // The engine that holds the port goes on undisturbed.
        QVERIFY(first->running());
        first->send("quit\r\n");
        QVERIFY(first->waitForExit(peers::kExit));
        QCOMPARE(first->exitCode(), 0);
    }
}

void TestEngineLifecycle::endOfInput() {
    const quint16 port = peers::freeUdpPort();
    peers::Engine engine(engineFolder("eof", port));
    engine.run();
    QVERIFY2(engine.ready(), qPrintable(engine.dump()));
    QVERIFY(engine.find(QString("Listening on UDP port %1").arg(port)) >= 0);

    // A line it does not know is not repeated: it could hold anything, a password too.
    engine.send("no such command s3cret\r\n");
    QVERIFY(engine.waitFor("Unknown command"));
    for (const QString& line : engine.lines())
        QVERIFY2(!line.contains("s3cret"), qPrintable(line));

    // The main program has gone: the input ends, and the engine ends with it.
    engine.closeInput();
    QVERIFY2(engine.waitForExit(peers::kExit), qPrintable(engine.dump()));
    QCOMPARE(engine.exitStatus(), QProcess::NormalExit);
    QCOMPARE(engine.exitCode(), 0);
    QCOMPARE(engine.lines().last(), QString("Terminating..."));

    // Nothing holds the SIP port any more.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, port));

    // The engine's files are beside the configuration file, owner-only, and none went to HOME.
    QVERIFY(QFile::exists(engine.folder() + "/linphone/linphone.db"));
    QCOMPARE(QFileInfo(engine.folder() + "/linphone").permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());
    QCOMPARE(QFileInfo(engine.rcPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());
    QVERIFY(!QDir(engine.folder() + "/home/.local/share/linphone").exists());
}

void TestEngineLifecycle::quitDuringACall() {
    peers::DoorPhone door(FDir.path() + "/door-quit", peers::freeUdpPort(), true);
    QVERIFY(door.useFiles());
    peers::Engine engine(engineFolder("quit", peers::freeUdpPort()));
    engine.run();
    QVERIFY2(engine.ready(), qPrintable(engine.dump()));

    const qsizetype doorFrom = door.mark();
    engine.send(QString("call Qorin_office@127.0.0.1:%1 --audio-only\n").arg(door.port()).toUtf8());
    QVERIFY2(engine.waitFor("Connected."), qPrintable(engine.dump()));
    engine.send("quit\n");
    QVERIFY2(engine.waitForExit(peers::kExit), qPrintable(engine.dump()));
    QCOMPARE(engine.exitCode(), 0);
    QVERIFY(engine.find("Terminating...") >= 0);
    QCOMPARE(engine.count("Call ended"), qsizetype(1));
    QCOMPARE(engine.count("Call terminated."), qsizetype(0));
    // The door phone was told: the call does not hang on there.
    QVERIFY2(door.waitFor("ended", peers::kSignalling, doorFrom), qPrintable(door.dump()));
}

// -V: video on. Without a camera the engine sends a static picture; "webcam use 1" names a device that is
// not there, and the engine keeps the one it has.
void TestEngineLifecycle::videoWithAStaticPicture() {
    peers::DoorPhone door(FDir.path() + "/door-video", peers::freeUdpPort(), true, true);
    QVERIFY(door.useFiles());
    // The program starts the engine with -V in the NAT modes, where the file switches H264 on.
    peers::Engine engine(engineFolder("video", peers::freeUdpPort(), 1));
    engine.run({"-V"});
    QVERIFY2(engine.ready(), qPrintable(engine.dump()));

    engine.send("webcam use 1\r\n");
    QVERIFY2(engine.waitFor("No video device 1; keeping StaticImage"), qPrintable(engine.dump()));
    const qsizetype doorFrom = door.mark();
    engine.send(QString("call 100@127.0.0.1:%1\r\n").arg(door.port()).toUtf8());
    QVERIFY2(engine.waitFor("Connected."), qPrintable(engine.dump()));
    QVERIFY2(door.waitFor("video).", peers::kSignalling, doorFrom), qPrintable(door.dump()));
    engine.send("terminate\r\n");
    QVERIFY2(engine.waitFor("Call ended"), qPrintable(engine.dump()));
    engine.send("pwindow hide\r\n");
    engine.send("quit\r\n");
    QVERIFY(engine.waitForExit(peers::kExit));
    QCOMPARE(engine.exitCode(), 0);
}

// With a sound device (here a PulseAudio server with a null sink) the engine plays the ring file named in
// linphonerc while a call rings.
void TestEngineLifecycle::soundDeviceAndRingFile() {
    peers::SoundServer sound(FDir.path() + "/pulse");
    QVERIFY2(sound.up(), qPrintable(sound.dump()));

    const quint16 port = peers::freeUdpPort();
    const QString folder = engineFolder("sound", port);
    QDir().mkpath(folder + "/res");
    QCOMPARE(QProcess::execute("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", folder + "/res/ring1.wav", "synth",
                                       "5", "sine", "800"}),
             0);

    // What the null sink plays, as it plays it. Samples are read from the pipe as they come.
    QProcessEnvironment pulse;
    pulse.insert("PULSE_SERVER", sound.server());
    QProcess recorder;
    QProcessEnvironment recorderEnv = QProcessEnvironment::systemEnvironment();
    recorderEnv.insert("PULSE_SERVER", sound.server());
    recorder.setProcessEnvironment(recorderEnv);
    recorder.start("parec", {"-d", "nullsink.monitor", "--raw", "--rate=8000", "--channels=1", "--format=s16le",
                             "--latency-msec=20"});
    auto stopRecorder = qScopeGuard([&recorder] {
        recorder.kill();
        recorder.waitForFinished(3000);
    });
    QVERIFY(recorder.waitForStarted(5000));
    QVERIFY(QTest::qWaitFor([&recorder] { return recorder.bytesAvailable() > 0; }, peers::kSignalling));

    peers::Engine engine(folder);
    engine.run({}, pulse);
    QVERIFY2(engine.ready(), qPrintable(engine.dump()));
    QCOMPARE(engine.find("No sound device"), qsizetype(-1));

    peers::DoorPhone door(FDir.path() + "/door-ring", peers::freeUdpPort());
    QVERIFY(door.useFiles());
    recorder.readAll(); // the silence before the call
    door.send(QString("call sip:5@127.0.0.1:%1\n").arg(port).toUtf8());
    QVERIFY2(engine.waitFor("is contacting you"), qPrintable(engine.dump()));

    // Loud enough to be the ring tone, not the silence of a null sink.
    QByteArray heard;
    double rms = 0;
    const bool ringing = QTest::qWaitFor(
        [&] {
            heard += recorder.readAll();
            const auto* samples = reinterpret_cast<const qint16*>(heard.constData());
            const qsizetype count = heard.size() / 2;
            double sum = 0;
            for (qsizetype i = 0; i < count; ++i)
                sum += double(samples[i]) * samples[i];
            rms = count ? std::sqrt(sum / count) : 0;
            return count >= 4000 && rms > 1000;
        },
        peers::kSignalling);
    QVERIFY2(ringing, qPrintable(QString("%1 samples, RMS %2").arg(heard.size() / 2).arg(rms)));

    door.send("terminate\n");
    QVERIFY2(engine.waitFor("Call terminated."), qPrintable(engine.dump()));
    engine.send("quit\r\n");
    QVERIFY(engine.waitForExit(peers::kExit));
}

QTEST_GUILESS_MAIN(TestEngineLifecycle)
#include "test_engine_lifecycle.moc"
