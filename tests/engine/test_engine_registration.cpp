// Registration of bin/linphonec with a real SIP server (kamailio, digest authentication): success and the
// engine's own refreshes, refusal, no answer, unregistration; and calls through that server.
#include "sip/linphone_response.h"
#include "tests/engine/peer_harness.h"

#include <QtTest>

namespace {

constexpr const char* kAuthUser = "auth100"; // the authentication name differs from the account "100"
// Blanks, quotes and a letter beyond ASCII: the register command quotes it, and the engine reads it back.
const QString kPassword = QString::fromUtf8("pa ss \"w\xc3\xb6rd\"");

} // namespace

class TestEngineRegistration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void registersRefreshesAndUnregisters();
    void registrationFails_data();
    void registrationFails();
    void callsThroughTheServer();

private:
    // An engine whose linphonerc the program wrote for a SIP server, with an authentication id.
    std::unique_ptr<peers::Engine> startEngine(const QString& name) {
        const QString folder = FDir.path() + "/" + name;
        QDir().mkpath(folder);
        TConfig config = peers::peerToPeerConfig();
        config.SIPserverIP = "127.0.0.1";
        config.SIPauthenticationID = kAuthUser;
        if (!peers::writeProgramRc(folder, config))
            return nullptr;
        auto engine = std::make_unique<peers::Engine>(folder);
        engine->run();
        if (!engine->ready())
            qWarning() << engine->dump();
        return engine;
    }
    QByteArray registerCommand(quint16 port, const QString& password) const {
        return QString("register sip:100@127.0.0.1:%1 127.0.0.1:%1 %2\r\n")
            .arg(port)
            .arg(QuotedCommandArgument(password))
            .toUtf8();
    }

    QTemporaryDir FDir;
    std::unique_ptr<peers::Registrar> FServer;
};

void TestEngineRegistration::initTestCase() {
    QVERIFY(FDir.isValid());
    FServer = std::make_unique<peers::Registrar>(FDir.path() + "/kamailio", peers::freeUdpPort(), kAuthUser, kPassword);
    QVERIFY2(FServer->listening(), qPrintable(FServer->dump()));
}

void TestEngineRegistration::registersRefreshesAndUnregisters() {
    auto engine = startEngine("ok");
    QVERIFY(engine && engine->find("Ready") >= 0);
    const QString server = QString("sip:127.0.0.1:%1").arg(FServer->port());

    engine->send(registerCommand(FServer->port(), kPassword));
    QVERIFY2(engine->waitFor("successful"), qPrintable(engine->dump()));
    const qsizetype first = engine->find("successful");
    QCOMPARE(engine->lines().at(first), QString("Registration on %1 successful.").arg(server));
    // The server grants 4 s: the engine refreshes by itself, and says so each time.
    QVERIFY2(engine->waitFor("successful", 10000, first + 1), qPrintable(engine->dump()));
    // Some seconds into the registration, neither the password nor its digest hash (as good as the password for a
    // server that asks for a digest) is kept in a file.
    QDirIterator files(engine->folder(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains(kPassword.toUtf8()) && !content.contains("ha1=") && !content.contains("passwd="),
                 qPrintable(file.fileName()));
    }

    engine->send("unregister\n");
    QVERIFY2(engine->waitFor("Unregistration on"), qPrintable(engine->dump()));
    QCOMPARE(engine->lines().at(engine->find("Unregistration on")), QString("Unregistration on %1 done.").arg(server));

    engine->send("quit\r\n");
    QVERIFY(engine->waitForExit(peers::kExit));
    QCOMPARE(engine->exitCode(), 0);
    QVERIFY(engine->find("Terminating...") >= 0);
    // Neither the password nor the command that carried it comes back.
    for (const QString& line : engine->lines())
        QVERIFY2(!line.contains(kPassword) && !line.contains("register"), qPrintable(line));
}

void TestEngineRegistration::registrationFails_data() {
    QTest::addColumn<bool>("silentServer");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("waitMs");

    QTest::newRow("wrong password") << false << "wrong"
                                    << "failed: Forbidden" << peers::kSignalling;
    // A server that never answers: liblinphone gives up after its transaction timeout (about 32 s).
    QTest::newRow("no answer") << true << kPassword << "failed: timeout" << 60000;
}

void TestEngineRegistration::registrationFails() {
    QFETCH(bool, silentServer);
    QFETCH(QString, password);
    QFETCH(QString, report);
    QFETCH(int, waitMs);

    QUdpSocket silent;
    quint16 port = FServer->port();
    if (silentServer) {
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        port = silent.localPort();
    }
    auto engine = startEngine(QTest::currentDataTag());
    QVERIFY(engine && engine->find("Ready") >= 0);
    engine->send(registerCommand(port, password));
    QVERIFY2(engine->waitFor(report, waitMs), qPrintable(engine->dump()));
    QCOMPARE(engine->lines().at(engine->find(report)),
             QString("Registration on sip:127.0.0.1:%1 %2").arg(port).arg(report));
    QCOMPARE(engine->find("successful"), qsizetype(-1));
}

void TestEngineRegistration::callsThroughTheServer() {
    auto engine = startEngine("calls");
    QVERIFY(engine && engine->find("Ready") >= 0);
    engine->send(registerCommand(FServer->port(), kPassword));
    QVERIFY2(engine->waitFor("successful"), qPrintable(engine->dump()));

    peers::DoorPhone door(FDir.path() + "/door", peers::freeUdpPort(), true);
    QVERIFY(door.useFiles());
    door.send(QString("register sip:%1@127.0.0.1:%2 sip:127.0.0.1:%2 %3\n")
                  .arg(peers::Registrar::kDoorUser)
                  .arg(FServer->port())
                  .arg(peers::Registrar::kDoorPassword)
                  .toUtf8());
    // Debian's linphonec reports its registration only when asked.
    QVERIFY2(QTest::qWaitFor(
                 [&door] {
                     const qsizetype from = door.mark();
                     door.send("status register\n");
                     return door.waitFor("registered, identity=", 1000, from);
                 },
                 peers::kSignalling),
             qPrintable(door.dump()));

    // We call the door phone by its number at the server; it answers by itself.
    qsizetype from = engine->mark();
    engine->send(QString("call %1@127.0.0.1:%2 --audio-only\r\n")
                     .arg(peers::Registrar::kDoorUser)
                     .arg(FServer->port())
                     .toUtf8());
    QVERIFY2(engine->waitFor("Connected.", peers::kSignalling, from), qPrintable(engine->dump()));
    engine->send("terminate\r\n");
    QVERIFY2(engine->waitFor("Call ended", peers::kSignalling, from), qPrintable(engine->dump()));

    // The door phone calls our account through the server.
    QTest::qWait(500);
    from = engine->mark();
    door.send(QString("call sip:100@127.0.0.1:%1\n").arg(FServer->port()).toUtf8());
    QVERIFY2(engine->waitFor("is contacting you", peers::kSignalling, from), qPrintable(engine->dump()));
    QVERIFY(QRegularExpression(QString("^<sip:%1@127\\.0\\.0\\.1> is contacting you \\[call \\d+\\]$")
                                   .arg(peers::Registrar::kDoorUser))
                .match(engine->lines().at(engine->find("is contacting you", from)))
                .hasMatch());
    engine->send("answer\n");
    QVERIFY2(engine->waitFor("Connected.", peers::kSignalling, from), qPrintable(engine->dump()));
    door.send("terminate\n");
    QVERIFY2(engine->waitFor("Call terminated.", peers::kSignalling, from), qPrintable(engine->dump()));
}

QTEST_GUILESS_MAIN(TestEngineRegistration)
#include "test_engine_registration.moc"
