// What the engine lets reach liblinphone, and what it says about where a call came from, against real
// traffic on loopback: oversized datagrams and TCP messages sent with plain sockets, INVITEs with long
// display names, Debian's linphonec as the door phone, and a caller on a second loopback address that
// claims the door phone's address in its From header.
#include "sip/linphone_response.h"
#include "tests/engine/peer_harness.h"

#include <QTcpSocket>
#include <QtTest>

namespace {

// An INVITE as a door phone sends it (audio only), from `sender` as its Via and Contact say.
QByteArray Invite(quint16 enginePort, const QByteArray& from, const QByteArray& via, const QByteArray& to = {}) {
    static int serial = 0;
    const QByteArray n = QByteArray::number(++serial) + "x" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    const QByteArray sdp = "v=0\r\no=door 1 1 IN IP4 127.0.0.1\r\ns=Talk\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                           "m=audio 7078 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n";
    return "INVITE sip:5@127.0.0.1:" + QByteArray::number(enginePort) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + via +
           ";branch=z9hG4bK" + n + ";rport\r\nFrom: " + from + ";tag=t" + n +
           "\r\nTo: " + (to.isEmpty() ? QByteArray("<sip:5@127.0.0.1>") : to) + "\r\nCall-ID: c" + n +
           "\r\nCSeq: 20 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:100@" + via +
           ">\r\nContent-Type: application/sdp\r\nContent-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
}

} // namespace

class TestEngineGuard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void oversizedDatagramsDoNotDelayARing();
    void oversizedTcpMessageClosesItsConnection();
    void longDisplayNameRings_data();
    void longDisplayNameRings();
    void realSourceOfACall_data();
    void realSourceOfACall();

private:
    // Waits for the ring line after `from`, checks the engine still runs, and declines the call.
    QString ringAndDecline(qsizetype from) {
        if (!FEngine->waitFor("is contacting you", peers::kSignalling, from))
            return {};
        QString line = FEngine->lines().at(FEngine->find("is contacting you", from));
        // The ring's own call, by the number that ends its line; the caller's part of the line is returned.
        const QRegularExpressionMatch number = QRegularExpression(QStringLiteral(" \\[call (\\d+)\\]$")).match(line);
        FEngine->send(QStringLiteral("terminate %1\r\n").arg(number.captured(1)).toUtf8());
        FEngine->waitFor("Call ended", peers::kSignalling, from);
        return number.hasMatch() ? line.left(number.capturedStart()) : line;
    }

    QTemporaryDir FDir;
    quint16 FEnginePort = 0;
    quint16 FEngineTcpPort = 0;
    std::unique_ptr<peers::Engine> FEngine;
    std::unique_ptr<peers::DoorPhone> FDoor;
};

void TestEngineGuard::initTestCase() {
    QVERIFY(FDir.isValid());
    FDoor = std::make_unique<peers::DoorPhone>(FDir.path() + "/door", peers::freeUdpPort());
    QVERIFY(FDoor->useFiles());

    FEnginePort = peers::freeUdpPort();
    FEngineTcpPort = peers::freeUdpPort();
    const QString folder = FDir.path() + "/engine";
    QDir().mkpath(folder);
    QVERIFY(peers::writeProgramRc(folder, peers::peerToPeerConfig()));
    peers::setRcKeys(folder + "/linphonerc", {{"sip", "sip_port", QString::number(FEnginePort)},
                                              {"sip", "sip_tcp_port", QString::number(FEngineTcpPort)}});
    FEngine = std::make_unique<peers::Engine>(folder);
    FEngine->run();
    QVERIFY2(FEngine->ready(), qPrintable(FEngine->dump()));
}

void TestEngineGuard::cleanupTestCase() {
    if (FEngine) {
        FEngine->send("quit\r\n");
        QVERIFY(FEngine->waitForExit(peers::kExit));
        QCOMPARE(FEngine->exitCode(), 0);
    }
}

// belle-sip's time for a datagram grows with the square of its size (60 kB held the engine about 3 s), and
// while it reads them the socket's queue stays full of them. Dropped unread, a steady flood of them leaves
// the door phone's ring as prompt as ever (without the guard it did not come within the wait).
void TestEngineGuard::oversizedDatagramsDoNotDelayARing() {
    const qsizetype from = FEngine->mark();
    const qsizetype doorFrom = FDoor->mark();
    QUdpSocket flood;
    QTimer every;
    int sent = 0;
    QObject::connect(&every, &QTimer::timeout, [&] {
        if (flood.writeDatagram(QByteArray(64000, 'x') + "\r\n", QHostAddress::LocalHost, FEnginePort) == 64002)
            ++sent;
    });
    every.start(250);
    QVERIFY(QTest::qWaitFor([&] { return sent >= 4; }, 5000));

    FDoor->send(QString("call sip:5@127.0.0.1:%1\n").arg(FEnginePort).toUtf8());
    QVERIFY2(FEngine->waitFor("is contacting you", peers::kSignalling, from), qPrintable(FEngine->dump()));
    every.stop();
    FDoor->send("terminate\n");
    QVERIFY2(FEngine->waitFor("Call terminated.", peers::kSignalling, from), qPrintable(FEngine->dump()));
    QVERIFY(FDoor->waitFor("ended", peers::kSignalling, doorFrom));

    // Said once, with the size and sender; the rest are counted later.
    QCOMPARE(FEngine->count("WARNING: SIP datagram of 64002 bytes from 127.0.0.1 dropped unread", from), 1);
    QCOMPARE(FEngine->count("dropped unread", from), 1);
}

// A TCP connection that sends a header section beyond the limit is closed instead of being parsed.
void TestEngineGuard::oversizedTcpMessageClosesItsConnection() {
    const qsizetype from = FEngine->mark();
    QTcpSocket connection;
    connection.connectToHost(QHostAddress::LocalHost, FEngineTcpPort);
    QVERIFY2(connection.waitForConnected(5000), qPrintable(connection.errorString()));
    connection.write("INVITE sip:5@127.0.0.1 SIP/2.0\r\nX-Padding: " + QByteArray(9000, 'a'));
    QVERIFY(connection.waitForBytesWritten(5000));
    QVERIFY(QTest::qWaitFor([&] { return connection.state() == QAbstractSocket::UnconnectedState; }, 10000));
    QVERIFY2(FEngine->waitFor("WARNING: SIP message over TCP from 127.0.0.1 longer than 8192 bytes", 5000, from),
             qPrintable(FEngine->dump()));
    QVERIFY(FEngine->running());
}

// liblinphone crashed on a From or To display name of about 1 kB; the engine cuts such names, and the call
// rings with the name as far as the program shows it.
void TestEngineGuard::longDisplayNameRings_data() {
    QTest::addColumn<QByteArray>("fromHeader");
    QTest::addColumn<QByteArray>("toHeader");
    QTest::addColumn<QString>("ringLine");

    const QString shown = "\"" + QString(64, 'A') + "\" <sip:100@127.0.0.1> is contacting you";
    QTest::newRow("quoted, 300 bytes") << "\"" + QByteArray(300, 'A') + "\" <sip:100@127.0.0.1>" << QByteArray()
                                       << shown;
    QTest::newRow("quoted, 1500 bytes") << "\"" + QByteArray(1500, 'A') + "\" <sip:100@127.0.0.1>" << QByteArray()
                                        << shown;
    QTest::newRow("quoted, 6000 bytes of two-byte letters")
        << "\"" + QString(3000, QChar(0x00C1)).toUtf8() + "\" <sip:100@127.0.0.1>" << QByteArray()
        << "\"" + QString(32, QChar(0x00C1)) + "\" <sip:100@127.0.0.1> is contacting you";
    QTest::newRow("unquoted, 1500 bytes") << QByteArray(1500, 'A') + " <sip:100@127.0.0.1>" << QByteArray() << shown;
    QTest::newRow("callee's name, 1500 bytes")
        << QByteArray("\"Door 1\" <sip:100@127.0.0.1>") << "\"" + QByteArray(1500, 'T') + "\" <sip:5@127.0.0.1>"
        << "\"Door 1\" <sip:100@127.0.0.1> is contacting you";
}

void TestEngineGuard::longDisplayNameRings() {
    QFETCH(QByteArray, fromHeader);
    QFETCH(QByteArray, toHeader);
    QFETCH(QString, ringLine);

    const qsizetype from = FEngine->mark();
    QUdpSocket caller;
    QVERIFY(caller.bind(QHostAddress::LocalHost, 0));
    const QByteArray via = "127.0.0.1:" + QByteArray::number(caller.localPort());
    caller.writeDatagram(Invite(FEnginePort, fromHeader, via, toHeader), QHostAddress::LocalHost, FEnginePort);
    QCOMPARE(ringAndDecline(from), ringLine);
    QVERIFY(FEngine->running());
}

// The line before the ring line names the address the INVITE came from; the program reads it as the
// caller's source, beside the address the caller claims.
void TestEngineGuard::realSourceOfACall_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("claimed");

    QTest::newRow("the door phone itself") << "door"
                                           << "127.0.0.1"
                                           << "127.0.0.1";
    // Debian's linphonec on a second address with the door phone's From.
    QTest::newRow("a linphonec elsewhere claiming the door phone") << "impostor"
                                                                   << "127.0.0.2"
                                                                   << "127.0.0.1";
    // Via, Contact and From all name the door phone; only the datagram's sender tells.
    QTest::newRow("a datagram that fakes Via too") << "datagram"
                                                   << "127.0.0.3"
                                                   << "127.0.0.1";
}

void TestEngineGuard::realSourceOfACall() {
    QFETCH(QString, how);
    QFETCH(QString, source);
    QFETCH(QString, claimed);

    const qsizetype from = FEngine->mark();
    std::unique_ptr<peers::DoorPhone> impostor;
    QUdpSocket sender;
    if (how == "door") {
        FDoor->send(QString("call sip:5@127.0.0.1:%1\n").arg(FEnginePort).toUtf8());
    } else if (how == "impostor") {
        impostor = std::make_unique<peers::DoorPhone>(FDir.path() + "/impostor", peers::freeUdpPort(), false, false, 0,
                                                      "127.0.0.2");
        QVERIFY(impostor->useFiles());
        impostor->send(QString("call sip:5@127.0.0.1:%1\n").arg(FEnginePort).toUtf8());
    } else {
        QVERIFY(sender.bind(QHostAddress("127.0.0.3"), 0));
        sender.writeDatagram(Invite(FEnginePort, "\"Door 1\" <sip:100@127.0.0.1>", "127.0.0.1:5060"),
                             QHostAddress::LocalHost, FEnginePort);
    }
    const QString ring = ringAndDecline(from);
    QCOMPARE(ring, QString("\"Door 1\" <sip:100@%1> is contacting you").arg(claimed));

    // The engine's lines as the program evaluates them.
    const qsizetype ringAt = FEngine->find("is contacting you", from);
    QCOMPARE(FEngine->lines().at(ringAt - 1), "Incoming call source: " + source);
    QByteArray output;
    for (qsizetype i = from; i <= ringAt; ++i)
        output += FEngine->lines().at(i).toUtf8() + "\n";
    const QList<TLinphoneEvent> events = EvaluateLinphoneResponse(MakeLinphoneResponse(output));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().Kind, TLinphoneEventKind::IncomingCall);
    QCOMPARE(events.first().Caller.SourceAddress, source);
    QCOMPARE(events.first().Caller.IPAddress, claimed);
    if (impostor)
        impostor->waitFor("ended", peers::kSignalling);
}

QTEST_GUILESS_MAIN(TestEngineGuard)
#include "test_engine_guard.moc"
