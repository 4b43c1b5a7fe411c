// The lines that open every run: banner, network, and the settings read, without secrets.
#include "app/startup_report.h"
#include "config/log_masking.h"

#include <QtTest>

using namespace startup_report;

class TestStartupReport : public QObject {
    Q_OBJECT

    static TConfig configWithDoors(int doors) {
        TConfig config;
        config.FirstRun = false;
        config.SIPserverAccount = "office";
        config.SIPserverPassword = "s3cret!";
        config.Doors = doors;
        for (int k = 0; k < DoorsMax; ++k) {
            TDoor& door = config.Door[k];
            door.DoorName = "Gate secret name";
            door.DoorPhoneIP = QString("10.0.0.%1").arg(k + 1);
            door.DoorPhonePort = 80;
            door.DoorPhonePassword = "YWRtaW46ZG9vcnBhc3M=";
            door.DoorPhoneCallNumber = QString::number(250 + k);
            door.DoorPhoneIncommingCallNumber = "999";
            for (int n = 0; n < RelaysPerDoor; ++n) {
                door.ReleTone[n] = QString("*%1%2#").arg(k + 1).arg(n + 1);
                door.CloseCall[n] = n % 2 == 0;
                door.CameraPassword[n] = "Y2FtOmNhbXBhc3M=";
            }
        }
        config.Door[1].CameraRele[2] = "http://viewer:campass@10.0.0.9/video.mjpg";
        config.Door[1].CameraUser[2] = "viewer";
        config.Door[1].ReleTone[3] = "https://admin:relaypass@10.0.0.9/relay?open=1";
        return config;
    }

private slots:
    void banner() {
        QCOMPARE(InstanceBanner("Qorin office 1.3.7"),
                 QStringList({QString(40, '-'), "---------- START NEW INSTANCE", "---------- Qorin office 1.3.7",
                              QString(40, '-')}));
    }

    void networkLines_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("none") << QStringList() << QStringList{"ERROR: Network not found"};
        QTest::newRow("one") << QStringList{"10.0.0.2"} << QStringList{"Qorin_office IP address: 10.0.0.2"};
        QTest::newRow("two") << QStringList{"10.0.0.2", "fd00::2"}
                             << QStringList{"Qorin_office IP address: 10.0.0.2", "Qorin_office IP address: fd00::2",
                                            "WARNING: More Networks found"};
    }
    void networkLines() {
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, lines);
        QCOMPARE(NetworkLines(addresses), lines);
    }

    // What one ordinary network looks like on Linux: the loopback addresses and the IPv6 link-local
    // address of the same card come with it and must not count as networks of their own.
    void networkAddresses_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("counted");
        QTest::newRow("one card with IPv6 link-local")
            << QStringList{"127.0.0.1", "::1", "192.168.5.20", "fe80::a00:27ff:fe4e:66a1%enp0s3"}
            << QStringList{"192.168.5.20"};
        QTest::newRow("loopback only") << QStringList{"127.0.0.1", "::1"} << QStringList{};
        QTest::newRow("two real networks")
            << QStringList{"10.0.0.2", "fe80::1%eth0", "fd00::2"} << QStringList{"10.0.0.2", "fd00::2"};
        // A cable straight to a door phone without DHCP: IPv4 link-local is that network's only address.
        QTest::newRow("IPv4 link-local counts") << QStringList{"169.254.10.20"} << QStringList{"169.254.10.20"};
    }
    void networkAddresses() {
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, counted);
        QList<QHostAddress> list;
        for (const QString& text : addresses)
            list << QHostAddress(text);
        QCOMPARE(NetworkAddresses(list), counted);
        QCOMPARE(NetworkLines(NetworkAddresses(list)).contains("WARNING: More Networks found"), counted.size() >= 2);
    }

    void machineFigures() {
        QVERIFY(QRegularExpression("^OS Version = \\d+\\.\\d+\\.\\d+\\.\\d+$").match(OsVersionLine()).hasMatch());
        const QStringList memory = MemoryLines();
        QCOMPARE(memory.size(), 4);
        for (const char* prefix : {"TotalPhys = ", "AvailPhys = ", "TotalVirtual = ", "AvailVirtual = "})
            QVERIFY(memory.filter(QRegularExpression(QString("^") + prefix + "\\d+$")).size() == 1);
        QVERIFY(DiskLines("/")[0].startsWith("DiskSize = "));
        QCOMPARE(DiskLines("/no/such/folder/at/all"), QStringList({"DiskSize = -1", "DiskFree = -1"}));
    }

    void firstRunShowsOnlyTheFirstRunLine() {
        TConfig config = configWithDoors(2);
        config.FirstRun = true;
        QCOMPARE(SettingsLines(config), QStringList{"---------- THE FIRST RUN"});
    }

    void settingsLinesPerDoor_data() {
        QTest::addColumn<int>("doors");
        QTest::addColumn<int>("doorLines");
        QTest::newRow("no door") << 0 << 0;
        QTest::newRow("three doors") << 3 << 3 * 19;
        QTest::newRow("out of range") << 101 << 0;
    }
    void settingsLinesPerDoor() {
        QFETCH(int, doors);
        QFETCH(int, doorLines);
        const QStringList lines = SettingsLines(configWithDoors(doors));
        QCOMPARE(lines.size(), 21 + doorLines);
        QCOMPARE(lines[4], "INI FILE: FirstRun= 0");
        QCOMPARE(lines[20], "INI FILE: Doors= " + QString::number(doors));
        if (doorLines) {
            QCOMPARE(lines[21], "INI FILE: Door[1].DoorPhoneIP= 10.0.0.1");
            QCOMPARE(lines.last(), "INI FILE: Door[3].CameraUser4= ");
            QVERIFY(lines.contains("INI FILE: Door[2].ReleTone3= *23#"));
            QVERIFY(lines.contains("INI FILE: Door[2].CloseCall1= ON"));
            QVERIFY(lines.contains("INI FILE: Door[2].CloseCall2= OFF"));
        }
    }

    void secretsNeverShown() {
        const QStringList lines = SettingsLines(configWithDoors(3));
        const QString all = lines.join('\n');
        QVERIFY(lines.contains("INI FILE: SIPserverPassword= ######"));
        for (const char* secret :
             {"s3cret!", "YWRtaW46ZG9vcnBhc3M=", "Y2FtOmNhbXBhc3M=", "campass", "relaypass", "999", "Gate secret name"})
            QVERIFY2(!all.contains(secret), secret);
        QVERIFY(lines.contains("INI FILE: Door[2].CameraRele3= http://viewer:######@10.0.0.9/video.mjpg"));
        QVERIFY(lines.contains("INI FILE: Door[2].ReleTone4= https://admin:######@10.0.0.9/relay?open=1"));
        QVERIFY(lines.contains("INI FILE: Door[1].ReleTone2= *12#"));

        TConfig noPassword = configWithDoors(0);
        noPassword.SIPserverPassword.clear();
        QVERIFY(SettingsLines(noPassword).contains("INI FILE: SIPserverPassword= "));
    }

    // No secret of the settings shows in any start line, whatever form a URL field holds it in.
    void noSecretOfTheSettingsInAnyLine_data() {
        QTest::addColumn<QString>("doorPhoneIP");
        QTest::addColumn<QString>("cameraUrl");
        QTest::newRow("scheme") << "10.0.0.1"
                                << "http://viewer:camSecret1@10.0.0.9/video.mjpg";
        QTest::newRow("no scheme") << "10.0.0.1"
                                   << "viewer:camSecret1@10.0.0.9/video.mjpg";
        QTest::newRow("scheme-relative") << "10.0.0.1"
                                         << "//viewer:camSecret1@10.0.0.9";
        QTest::newRow("password with '@' and ':'") << "10.0.0.1"
                                                   << "rtsp://viewer:cam@Sec:ret1@10.0.0.9/x";
        QTest::newRow("query parameter") << "10.0.0.1"
                                         << "http://10.0.0.9/video.cgi?user=viewer&pwd=camSecret1";
        QTest::newRow("credentials in the door phone address") << "admin:ipSecret2@10.0.0.1"
                                                               << "";
    }
    void noSecretOfTheSettingsInAnyLine() {
        QFETCH(QString, doorPhoneIP);
        QFETCH(QString, cameraUrl);
        TConfig config = configWithDoors(2);
        config.Door[1].DoorPhoneIP = doorPhoneIP;
        config.Door[1].CameraRele[0] = cameraUrl;
        const QStringList secrets = SecretsOf(config);
        QVERIFY(secrets.contains("s3cret!"));
        for (const QString& line : SettingsLines(config))
            QVERIFY2(SecretShownIn(line, secrets).isEmpty(), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestStartupReport)
#include "test_startup_report.moc"
