// Every test runs in a network namespace of its own (tests/common/run-in-private-network), so that a test
// which starts the window or the video with the default settings cannot reach the real door-phone address
// behind them: the only devices are the loopback and a virtual cable whose both ends stay in the namespace.
#include "config/config_model.h"
#include "config/settings_file.h"
#include "tests/common/test_sandbox.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QtTest>

class TestPrivateNetwork : public QObject {
    Q_OBJECT

    static void skipWithoutPrivateNetwork() {
        if (qEnvironmentVariable("QORIN_PRIVATE_NETWORK") != "1")
            QSKIP("network namespaces are not permitted here; the tests run on the machine's network");
    }

    // The loopback device and the two ends of the namespace's own cable, nothing else.
    static bool privateDevicesOnly() {
        QStringList names;
        for (const QNetworkInterface& device : QNetworkInterface::allInterfaces())
            names << device.name();
        names.sort();
        return names == QStringList{"lo", "qorin-void", "qorin-void-end"};
    }

private slots:
    void initTestCase() { test_sandbox::reset(); }

    void onlyPrivateDevicesAreThere() {
        skipWithoutPrivateNetwork();
        QVERIFY2(privateDevicesOnly(), "a device that may lead beyond the machine is present");
    }

    void defaultDoorPhoneIsUnreachableAtOnce_data() {
        QTest::addColumn<QString>("address");
        // One door phone whose every value is the default.
        QVERIFY(test_sandbox::writeFile(SettingsFilePath(test_sandbox::dataDir()), "[Register]\nDoors=1\n"));
        TConfig config;
        LoadConfiguration(config, test_sandbox::dataDir(), 1);
        QTest::newRow("SIP server") << config.SIPserverIP;
        QTest::newRow("door phone") << config.Door[0].DoorPhoneIP;
        QCOMPARE(config.Door[0].DoorPhoneIP, "192.168.1.250");
    }

    void defaultDoorPhoneIsUnreachableAtOnce() {
        skipWithoutPrivateNetwork();
        // Checked again here: this test must never be the one that sends a packet out.
        if (!privateDevicesOnly())
            QFAIL("a device that may lead beyond the machine is present");
        QFETCH(QString, address);
        QVERIFY(!QHostAddress(address).isLoopback());

        QTcpSocket socket;
        QElapsedTimer clock;
        clock.start();
        socket.connectToHost(address, 80);
        QVERIFY(!socket.waitForConnected(5000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed()) + " ms"));
        QCOMPARE(socket.error(), QAbstractSocket::NetworkError);
        QVERIFY2(socket.errorString().contains("unreachable", Qt::CaseInsensitive), qPrintable(socket.errorString()));
    }
};

QTEST_GUILESS_MAIN(TestPrivateNetwork)
#include "test_private_network.moc"
