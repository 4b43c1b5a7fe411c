// The program as a process: only one instance runs (a second start hands over to the first and ends with
// exit code 0), and a request to terminate closes it cleanly.
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

class TestSingleInstance : public QObject {
    Q_OBJECT

    static QString programPath() { return qEnvironmentVariable("QORIN_PROGRAM_DIR") + "/Qorin_office"; }

    int bannerCount() const {
        QFile file(test_sandbox::dataDir() + "/Qorin_office.log");
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().count("---------- START NEW INSTANCE");
    }

private slots:
    void initTestCase() { test_sandbox::reset(); }

    void secondStartEndsAndLeavesOneInstance() {
        QProcess first;
        first.setProgram(programPath());
        first.start();
        QVERIFY(first.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(bannerCount(), 1, 10000);

        QProcess second;
        second.setProgram(programPath());
        second.start();
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        // The second start logged nothing, and the first still runs.
        QCOMPARE(bannerCount(), 1);
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        if (!first.waitForFinished(5000)) {
            first.kill();
            first.waitForFinished();
        }

        // With the first gone, a new start is the one instance again (the stale lock is taken over).
        QProcess third;
        third.setProgram(programPath());
        third.start();
        QTRY_COMPARE_WITH_TIMEOUT(bannerCount(), 2, 10000);
        third.kill();
        third.waitForFinished();
    }

    void terminateSavesSettingsAndLeavesNoEngine() {
        test_sandbox::reset();
        // The program folder of this run holds the scripted engine as its engine.
        const QString programFolder = test_sandbox::root() + "/program";
        QDir().mkpath(programFolder + "/bin");
        QVERIFY(QFile::copy(FAKE_ENGINE, programFolder + "/bin/linphonec"));
        {
            QFile settings(test_sandbox::dataDir() + "/Qorin_office.ini");
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Application]\nFirstRun=0\nMinimizeOnStart=0\nLocalRing=ring-of-this-test.wav\n"
                           "[Register]\nSIPserverIP=\nDoors=1\n[Door 1]\nDoorName=Front\n");
        }
        const QString record = test_sandbox::root() + "/engine-record";
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QORIN_PROGRAM_DIR", programFolder);
        environment.insert("QORIN_FAKE_ENGINE_RECORD", record);
        program.setProcessEnvironment(environment);
        program.setProgram(programPath());
        program.start();
        QVERIFY(program.waitForStarted());
        // The engine runs once the start-up chain has reached it.
        auto engineArgs = [&] {
            QFile file(record);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("ARGS");
        };
        QTRY_VERIFY_WITH_TIMEOUT(engineArgs(), 10000);
        QFile::remove(test_sandbox::dataDir() + "/Qorin_office.ini");

        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);

        // Saved as a hidden window closes: the next start reads it.
        QFile settings(test_sandbox::dataDir() + "/Qorin_office.ini");
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(settings.readAll().contains("LocalRing=ring-of-this-test.wav"));
        // The engine was told to unregister and quit, and is gone.
        QFile lines(record);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QByteArray received = lines.readAll();
        QVERIFY(received.contains("LINE unregister"));
        QVERIFY(received.contains("LINE quit"));
        QProcess pgrep;
        pgrep.start("pgrep", {"-f", programFolder + "/bin/linphonec"});
        pgrep.waitForFinished();
        QVERIFY2(pgrep.readAllStandardOutput().trimmed().isEmpty(), "an engine process was left behind");
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
