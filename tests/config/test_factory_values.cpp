// Factory values come from factory.ini beside the program; a copy in the data folder takes precedence.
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

    void noFileGivesNothing() {
        QCOMPARE(FactoryValue("Register", "SIPserverKey"), QString());
        TConfig config;
        LoadConfiguration(config, test_sandbox::dataDir(), 1);
        QVERIFY(config.SIPserverAccount.isEmpty() && config.SIPserverPassword.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFactoryValues)
#include "test_factory_values.moc"
