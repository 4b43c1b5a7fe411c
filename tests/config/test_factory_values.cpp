// Factory values come from the system's factory.ini (beside the program, else the system settings folder);
// a copy in the data folder takes precedence.
#include "config/factory_values.h"
#include "config/folders.h"
#include "config/settings_file.h"
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestFactoryValues : public QObject {
    Q_OBJECT

    static void write(const QString& path, const QByteArray& text) { QVERIFY(test_sandbox::writeFile(path, text)); }

private slots:
    void init() {
        test_sandbox::reset();
        QDir().mkpath(test_sandbox::root() + "/program");
        qputenv("QORIN_PROGRAM_DIR", (test_sandbox::root() + "/program").toUtf8());
    }

    void shippedFileGivesTheDefaultAccount() {
        QVERIFY(QFile::copy(qEnvironmentVariable("QORIN_SOURCE_DIR") + "/config/factory.ini",
                            ProgramFolderPath() + "factory.ini"));
        QCOMPARE(FactoryValue("Factory", "SIPserverAccount"), "200");
        TConfig config;
        LoadConfiguration(config, test_sandbox::dataDir(), 1); // no settings file
        QCOMPARE(config.SIPserverAccount, "");
        QCOMPARE(config.SIPserverPassword, "Qwertyu");
    }

    void dataFolderCopyTakesPrecedence() {
        write(ProgramFolderPath() + "factory.ini", "[Factory]\nSIPserverAccount=200\nSIPserverPassword=200\n");
        write(DataFolderPath() + "factory.ini", "[factory]\nsipserveraccount=office\n");
        QCOMPARE(FactoryValue("Factory", "SIPserverAccount"), "office");
        QCOMPARE(FactoryValue("Factory", "SIPserverPassword"), "200"); // not in the copy: the shipped one
    }

    // An installed program has no factory.ini beside it and reads the system's (a conffile in /etc); one
    // beside the program (the build folder) is preferred.
    void systemFileWhenNoneBesideTheProgram_data() {
        QTest::addColumn<bool>("beside");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("account");
        QTest::newRow("installed") << false << true << "system";
        QTest::newRow("build folder") << true << true << "beside";
        QTest::newRow("build folder, nothing installed") << true << false << "beside";
        QTest::newRow("neither") << false << false << "";
    }
    void systemFileWhenNoneBesideTheProgram() {
        QFETCH(bool, beside);
        QFETCH(bool, system);
        const QString etc = SystemSettingsFolderPath(); // the test's own, never the machine's /etc
        QVERIFY(etc.startsWith(test_sandbox::root()));
        QVERIFY(QDir().mkpath(etc));
        if (beside)
            write(ProgramFolderPath() + "factory.ini", "[Factory]\nSIPserverAccount=beside\n");
        if (system)
            write(etc + "factory.ini", "[Factory]\nSIPserverAccount=system\n");
        QTEST(FactoryValue("Factory", "SIPserverAccount"), "account");
        QCOMPARE(SystemSettingsFilePath("factory.ini"),
                 beside ? ProgramFolderPath() + "factory.ini" : etc + "factory.ini");
    }

    void noFileGivesNothing() {
        QCOMPARE(FactoryValue("Register", "SIPserverKey"), QString());
        TConfig config;
        LoadConfiguration(config, test_sandbox::dataDir(), 1);
        QVERIFY(config.SIPserverAccount.isEmpty() && config.SIPserverPassword.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFactoryValues)
#include "test_factory_values.moc"
