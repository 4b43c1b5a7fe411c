// Masking of secrets in log lines: every form of URL a URL field accepts, and the property that no
// secret of the settings is shown by a masked line.
#include "config/credentials.h"
#include "config/log_masking.h"

#include <QTest>

class TestLogMasking : public QObject {
    Q_OBJECT

private slots:
    void masksEveryUrlForm_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("masked");
        QTest::addColumn<QStringList>("passwords");

        QTest::newRow("scheme") << "http://admin:pw1234@10.0.0.9/video.mjpg"
                                << "http://admin:######@10.0.0.9/video.mjpg" << QStringList{"pw1234"};
        QTest::newRow("no scheme") << "admin:pw1234@10.0.0.9/video.mjpg"
                                   << "admin:######@10.0.0.9/video.mjpg" << QStringList{"pw1234"};
        QTest::newRow("no scheme, no path") << "admin:pw1234@10.0.0.9"
                                            << "admin:######@10.0.0.9" << QStringList{"pw1234"};
        QTest::newRow("scheme-relative") << "//admin:pw1234@cam.local:8080/x"
                                         << "//admin:######@cam.local:8080/x" << QStringList{"pw1234"};
        QTest::newRow("password with '@' and ':'") << "rtsp://admin:p@ss:w0rd@cam/x"
                                                   << "rtsp://admin:######@cam/x" << QStringList{"p@ss:w0rd"};
        QTest::newRow("password with '/'") << "admin:pa/ss99@cam/x"
                                           << "admin:######@cam/x" << QStringList{"pa/ss99"};
        QTest::newRow("password with '?' and '#'") << "http://user:pa?ss#x@cam/path"
                                                   << "http://user:######@cam/path" << QStringList{"pa?ss#x"};
        QTest::newRow("IPv6 host") << "http://u:secret@[fd00::9]:80/v"
                                   << "http://u:######@[fd00::9]:80/v" << QStringList{"secret"};
        QTest::newRow("query parameters") << "http://cam/video.cgi?user=admin&pwd=s3cr3t&Password=other1&resolution=640"
                                          << "http://cam/video.cgi?user=admin&pwd=######&Password=######&resolution=640"
                                          << QStringList{"s3cr3t", "other1"};
        QTest::newRow("both forms") << "u:abcd@cam/v?passwd=efgh"
                                    << "u:######@cam/v?passwd=######" << QStringList{"abcd", "efgh"};
        // Nothing to hide: the text stays exactly as it is.
        QTest::newRow("plain address") << "10.0.0.9"
                                       << "10.0.0.9" << QStringList{};
        QTest::newRow("user only") << "http://viewer@cam/v"
                                   << "http://viewer@cam/v" << QStringList{};
        QTest::newRow("port, no user") << "http://cam:8080/v"
                                       << "http://cam:8080/v" << QStringList{};
        // An "@" in the path cannot be told from a password holding "/": better too much hidden than too little.
        QTest::newRow("port and '@' in the path") << "http://cam:8080/a@b"
                                                  << "http://cam:######@b" << QStringList{"8080/a"};
        QTest::newRow("IPv6 without user") << "http://[fe80::1]:80/v"
                                           << "http://[fe80::1]:80/v" << QStringList{};
        QTest::newRow("empty") << ""
                               << "" << QStringList{};
    }
    void masksEveryUrlForm() {
        QFETCH(QString, url);
        QFETCH(QString, masked);
        QFETCH(QStringList, passwords);
        QCOMPARE(MaskUrlCredentials(url), masked);
        QCOMPARE(UrlPasswords(url), passwords);
        QCOMPARE(SecretShownIn(MaskUrlCredentials(url), passwords), QString());
    }

    void secretsOfTheSettings() {
        TConfig config;
        config.SIPserverAccount = "office";
        config.SIPserverPassword = "sipPass1";
        config.Doors = 1;
        config.Door[0].DoorPhonePassword = EncodeCredentials("admin", "doorPass");
        config.Door[0].DoorPhoneIP = "root:ipPass9@10.0.0.1";
        config.Door[0].CameraPassword[2] = EncodeCredentials("cam", "camPass3");
        config.Door[0].CameraRele[3] = "viewer:urlPass4@10.0.0.9/v?pwd=qryPass5";
        config.Door[0].ReleTone[1] = "http://admin:relayPass7@10.0.0.1/relay?open=1";
        // A door phone beyond Doors is not part of the settings in use.
        config.Door[1].DoorPhonePassword = EncodeCredentials("x", "unusedPass");
        config.HistoryUser = "desks";
        config.HistoryPassword = "pgPass6";

        const QStringList secrets = SecretsOf(config);
        for (const char* secret :
             {"sipPass1", "doorPass", "ipPass9", "camPass3", "urlPass4", "qryPass5", "pgPass6", "relayPass7"})
            QVERIFY2(secrets.contains(secret), secret);
        QVERIFY(secrets.contains(config.Door[0].DoorPhonePassword));
        QVERIFY(secrets.contains(EncodeCredentials("office", "sipPass1")));
        QVERIFY(secrets.contains(EncodeCredentials("desks", "pgPass6")));
        QVERIFY(!secrets.contains("unusedPass"));

        QCOMPARE(
            SecretShownIn("INFO: VIDEO: Starting Video stream: " + MaskUrlCredentials(config.Door[0].CameraRele[3]),
                          secrets),
            QString());
        QCOMPARE(SecretShownIn("INFO: x doorPass y", secrets), "doorPass");
        // Too short to tell from ordinary text, or part of the mask: not checked.
        QCOMPARE(SecretShownIn("INFO: abc ######", {"abc", "###"}), QString());
    }
};

QTEST_GUILESS_MAIN(TestLogMasking)
#include "test_log_masking.moc"
