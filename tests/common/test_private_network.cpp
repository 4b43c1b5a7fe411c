// Every test runs in a network namespace of its own (tests/common/run-in-private-network), so that a test
// which starts the window or the video with the default settings cannot reach the real door-phone address
// behind them: the only devices are the loopback and a virtual cable whose both ends stay in the namespace.
// Where no namespace may be made, the loopback guard refuses the same connections (run as
// test_private_network_guarded, which asks for that case).
#include "config/config_model.h"
#include "config/settings_file.h"
#include "tests/common/test_sandbox.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

class TestPrivateNetwork : public QObject {
    Q_OBJECT

    static bool inNamespace() { return qEnvironmentVariable("QORIN_PRIVATE_NETWORK") == "1"; }
    static bool guarded() { return qEnvironmentVariable("QORIN_LOOPBACK_ONLY") == "1"; }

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
        if (!inNamespace())
            QSKIP("no network namespace here");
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
        // Checked again here: this test must never be the one that sends a packet out.
        if (inNamespace() ? !privateDevicesOnly() : !guarded())
            QFAIL("neither a private network nor the loopback guard");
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

    // Datagrams beyond the machine go nowhere either (SIP over UDP, name lookups).
    void datagramToTheDoorPhoneIsRefused() {
        if (!inNamespace() && !guarded())
            QFAIL("neither a private network nor the loopback guard");
        QUdpSocket socket;
        QCOMPARE(socket.writeDatagram("OPTIONS", QHostAddress("192.168.1.250"), 5060), qint64(-1));
    }

    // What stays on the machine still works: the tests' own servers and peers are on loopback.
    void loopbackStillConnects() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(socket.waitForConnected(5000));
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress::LocalHost));
        QUdpSocket sender;
        QCOMPARE(sender.writeDatagram("x", QHostAddress::LocalHost, receiver.localPort()), qint64(1));
    }
};

QTEST_GUILESS_MAIN(TestPrivateNetwork)
#include "test_private_network.moc"
