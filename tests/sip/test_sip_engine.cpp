// The controller with the real engine of the build tree: configuration written, engine started, "Ready"
// seen, and the engine gone after the controller is destroyed.
#include "config/folders.h"
#include "sip/engine_processes.h"
#include "sip/linphone_config.h"
#include "sip/linphone_control.h"
#include "tests/common/test_sandbox.h"

#include <QFileInfo>
#include <QTest>

class TestSipEngine : public QObject {
    Q_OBJECT
private slots:
    // The test writes engine configuration into the sandbox, so it refuses to run without the
    // folders ctest provides, then empties them for a known start.
    void initTestCase() {
        QVERIFY2(!test_sandbox::dataDir().isEmpty(), "run through ctest, which gives the test its own folders");
        test_sandbox::reset();
    }

    // Case 0 runs audio only; case 2 also turns on video, because startsAndQuits sets Video
    // whenever natCase is not 0.
    void startsAndQuits_data() {
        QTest::addColumn<int>("natCase");
        QTest::newRow("audio only") << 0;
        QTest::newRow("video") << 2;
    }
    void startsAndQuits() {
        QFETCH(int, natCase);
        const TLinphoneSetup standard = TLinphoneSetup::Standard();
        if (!QFileInfo(standard.EnginePath).isExecutable())
            QSKIP("no engine in this build tree");

        TConfig config;
        // An unresolvable SIP server keeps the engine from registering anywhere, so "Ready" is the
        // only event the test can expect.
        config.SIPserverIP = "pbx.invalid"; // a random local port; nothing is registered
        config.NATcase = natCase;
        config.LocalRing = "ring1.wav";
        QVERIFY(WriteLinphoneConfig(config, "Qorin office 1.3.7", {}));

        TLinphoneSetup setup = standard;
        setup.Video = natCase != 0;
        QStringList log, events;
        qint64 pid = 0;
        {
            // The controller lives only inside this block, so leaving it destroys the controller;
            // the checks after the block then prove that destruction shut the engine down.
            TLinphoneControl control(nullptr, setup);
            connect(&control, &TLinphoneControl::OnLog, &control, [&log](const QString& line) { log << line; });
            connect(&control, &TLinphoneControl::OnInitializationSuccesful, &control, [&events] { events << "Ready"; });
            connect(&control, &TLinphoneControl::OnEngineStopped, &control,
                    [&events](const QString& how) { events << how; });
            control.Start();
            // This waits up to 30 s for exactly one "Ready". An OnEngineStopped raised before it
            // would add a second entry, and the comparison would fail.
            QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"Ready"}, 30000);
            pid = control.EngineProcessId();
            QVERIFY(pid > 0);
        }
        // Destroying the controller must not report OnEngineStopped: the list still holds only
        // "Ready".
        QCOMPARE(events, QStringList{"Ready"});
        // On Linux, /proc/<pid>/exe exists only while that process is alive, so the old engine
        // process id must be gone.
        QVERIFY(!QFileInfo::exists(QString("/proc/%1/exe").arg(pid)));
        QVERIFY(!IsProcessRunning(setup.EnginePath));
        QVERIFY(log.contains("INFO: Qorin_office_to_SIP: quit"));
        // On failure the whole log is printed as the message, so the error line can be seen in
        // context.
        QVERIFY2(!log.join('\n').contains("ERROR"), qPrintable(log.join('\n')));
    }
};

// The controller and its engine need an event loop for the QTRY wait but no widgets.
QTEST_GUILESS_MAIN(TestSipEngine)
#include "test_sip_engine.moc"
