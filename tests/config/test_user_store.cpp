// The per-user store: the install language written by the installation program and the restart flag.
#include "config/user_store.h"
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

class TestUserStore : public QObject {
    Q_OBJECT

    static void writeStore(const QByteArray& content) {
        // QFile::open does not create missing folders, so the folder that UserStorePath() names is
        // made before the file is written.
        QDir().mkpath(QFileInfo(UserStorePath()).path());
        QFile file(UserStorePath());
        // Truncate replaces whatever an earlier write left, so the store holds exactly the given
        // bytes.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    // QTest calls init() before each test function and each data row, so every case starts without
    // a store from the case before.
    void init() { test_sandbox::reset(); }

    void liesInTheUserConfigFolder() {
        QCOMPARE(UserStorePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Qorin_office/registry.ini");
    }

    void noStoreGivesNoLanguageAndCreatesNothing() {
        QCOMPARE(ReadInstallLanguage(), QString());
        // Reading must not create the store as a side effect.
        QVERIFY(!QFile::exists(UserStorePath()));
    }

    void readsTheInstallerValue_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("language");

        QTest::newRow("as the installer writes it")
            << QByteArray("[Software]\nQorin_office_install\\Language=de\n") << "de";
        QTest::newRow("taken unchanged") << QByteArray("[Software]\nQorin_office_install\\Language=pt-BR\n") << "pt-BR";
        // The value sits under a key path the reader does not look at, so no language is found.
        QTest::newRow("other key path") << QByteArray("[Software]\nQorin_office\\Language=de\n") << "";
        // QSettings reads an INI value with an unquoted comma as a list of two strings, and such a
        // value is not taken as the language.
        QTest::newRow("not a single text") << QByteArray("[Software]\nQorin_office_install\\Language=de, fr\n") << "";
    }
    void readsTheInstallerValue() {
        QFETCH(QByteArray, content);
        QFETCH(QString, language);
        writeStore(content);
        QCOMPARE(ReadInstallLanguage(), language);
    }

    void writesTheRestartFlagBesideTheInstallerValue() {
        writeStore("[Software]\nQorin_office_install\\Language=fr\n");
        WriteRestartFlag(true);
        QSettings store(UserStorePath(), QSettings::IniFormat);
        // The flag is stored as the text "1" in the SOFTWARE/Qorin_office group, beside the
        // installer's group, and the language stays readable afterwards.
        QCOMPARE(store.value("SOFTWARE/Qorin_office/Restart").toString(), "1");
        QCOMPARE(ReadInstallLanguage(), "fr");

        WriteRestartFlag(false);
        // The store object was read before this second write; sync() reloads the file that
        // WriteRestartFlag changed through its own writer.
        store.sync();
        QCOMPARE(store.value("SOFTWARE/Qorin_office/Restart").toString(), "0");
    }

    void createsTheStoreForTheFlag() {
        // The store does not exist here, so WriteRestartFlag must create it.
        WriteRestartFlag(true);
        QSettings store(UserStorePath(), QSettings::IniFormat);
        QCOMPARE(store.value("SOFTWARE/Qorin_office/Restart").toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUserStore)
#include "test_user_store.moc"
