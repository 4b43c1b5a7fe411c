// Only one instance runs: a second start hands over to the first and ends with exit code 0.
#include "test_sandbox.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

class TestSingleInstance : public QObject {
    Q_OBJECT

    QString program() const { return qEnvironmentVariable("QORIN_PROGRAM_DIR") + "/Qorin_office"; }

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
        first.setProgram(program());
        first.start();
        QVERIFY(first.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(bannerCount(), 1, 10000);

        QProcess second;
        second.setProgram(program());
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
        third.setProgram(program());
        third.start();
        QTRY_COMPARE_WITH_TIMEOUT(bannerCount(), 2, 10000);
        third.kill();
        third.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
