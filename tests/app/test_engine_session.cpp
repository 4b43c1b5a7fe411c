// The engine session without a window, against the scripted engine: what it says, in which order, on the way
// to a ready engine (peer-to-peer, or registered at a server), when the registration fails, and when the
// engine is lost and comes back; the register command the settings give.
#include "app/engine_session.h"
#include "config/config_model.h"
#include "i18n/lexicon.h"
#include "tests/app/scripted_engine.h"
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <csignal>

namespace {
const QString kRegister = "register sip:office@127.0.0.1:5070 127.0.0.1:5070 pw";
const QString kRegistered = "print Registration on sip:127.0.0.1:5070 successful\\n";

// Short names for the recorded state lines; "?" is returned only for a value outside the enum.
QString stateName(EngineState state) {
    switch (state) {
    case EngineState::Starting:
        return "Starting";
    case EngineState::Registering:
        return "Registering";
    case EngineState::Registered:
        return "Registered";
    case EngineState::PeerToPeer:
        return "PeerToPeer";
    case EngineState::Failed:
        return "Failed";
    case EngineState::Stopped:
        return "Stopped";
    case EngineState::Restarting:
        return "Restarting";
    }
    return "?";
}

// A configuration whose server is `server` (empty means peer-to-peer) on port 5070, with account
// "office" and password "pw", matching kRegister.
TConfig settings(const QString& server, int natCase = 0) {
    TConfig config;
    config.SIPserverIP = server;
    config.SIPserverPort = 5070;
    config.SIPserverAccount = "office";
    config.SIPserverPassword = "pw";
    config.NATcase = natCase;
    return config;
}

// Everything one session says, in order, in short words; its log lines apart.
struct Recorder {
    QStringList said;
    QStringList log;

    // Every connection takes the session as its context object, so Qt drops all of them when the
    // session is destroyed.
    explicit Recorder(EngineSession& session) {
        QObject* context = &session;
        const auto on = [&](auto signal, auto record) { QObject::connect(&session, signal, context, record); };
        on(&EngineSession::logLine, [this](const QString& line) { log << line; });
        // The engine's loss as the call logic hears it: before the session says anything of it.
        on(&EngineSession::engineEvent, [this](const TLinphoneEvent& event) {
            if (event.Kind == TLinphoneEventKind::EngineStopped)
                said << "event: engine stopped";
        });
        on(&EngineSession::stateChanged, [this](EngineState state, int message) {
            // The message number is appended only when it is non-zero, for example "state Failed
            // 8".
            said << "state " + stateName(state) + (message ? QString(" %1").arg(message) : QString());
        });
        on(&EngineSession::readyChanged, [this](bool ready) { said << QString("ready %1").arg(ready); });
        on(&EngineSession::soundDeviceMissingChanged, [this] { said << "no sound device"; });
        on(&EngineSession::progressAdvanced,
           [this](int step, const QString& text) { said << QString("progress +%1: ").arg(step) + text; });
        on(&EngineSession::progressCompleted, [this](const QString& text, bool afterLoss) {
            // afterLoss marks completion by an engine started again after a loss, as
            // lostEngineComesBack expects.
            said << "progress complete: " + text + (afterLoss ? " (after loss)" : "");
        });
        on(&EngineSession::progressFailed, [this](const QString& text) { said << "progress failed: " + text; });
        on(&EngineSession::engineNotice, [this](const QString& text, bool lossBegins) {
            said << "notice: " + text + (lossBegins ? " (loss begins)" : "");
        });
        on(&EngineSession::firstRegistration, [this] { said << "first registration"; });
        on(&EngineSession::engineDown, [this](const QString&) { said << "down"; });
        on(&EngineSession::engineRestarting, [this](int attempt) { said << QString("restarting %1").arg(attempt); });
        on(&EngineSession::engineBack, [this] { said << "back"; });
        on(&EngineSession::portError, [this](const QString& text) { said << "port error: " + text; });
        on(&EngineSession::unregistered, [this] { said << "unregistered"; });
        on(&EngineSession::configWriteFailed, [this](const QString&) { said << "config write failed"; });
    }
};
} // namespace

class TestEngineSession : public QObject {
    Q_OBJECT

    ScriptedEngine fake;

    // On failure, QVERIFY returns only from this helper; the test itself then goes on.
    void writeScript(const QStringList& steps) { QVERIFY(fake.writeScript(steps)); }

    // The command lines the engine received, without the empty line the controller starts it with.
    QStringList received() {
        QStringList lines = fake.received();
        // The controller starts each engine with an empty first line; removing every empty line
        // also drops the empty line sent to a restarted engine.
        lines.removeAll(QString());
        return lines;
    }

    // The session on the scripted engine, with short delays.
    void prepare(EngineSession& session, const QString& configPath = QString()) {
        // The setup used for each engine start: the sandbox copy of the scripted engine, a
        // configuration path (the sandbox default unless one is given), and start and restart
        // delays of 20 and 100 ms.
        session.makeEngineSetup = [this, configPath] {
            TLinphoneSetup setup;
            setup.EnginePath = fake.engine;
            setup.ConfigPath = configPath.isEmpty() ? test_sandbox::dataDir() + "/linphonerc" : configPath;
            setup.StartDelayMs = 20;
            setup.RestartMinMs = 100;
            return setup;
        };
        // The register delay, shortened from its real length so that tests reach registration
        // quickly.
        registerTimer(session)->setInterval(100);
    }

    static QTimer* registerTimer(EngineSession& session) { return session.findChild<QTimer*>("RegisterLinphoneTimer"); }

private slots:
    // A fresh sandbox and engine copy per test; install also puts the script and record paths into
    // the environment the engine inherits.
    void init() {
        test_sandbox::reset();
        QVERIFY(fake.install(FAKE_ENGINE));
    }

    // The way to a ready engine: the start-up progress, the states, the commands, and the first registration.
    void startsReady_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("natCase");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("registeredTo");
        // Each row must end with this line; startsReady waits for it before comparing everything
        // said.
        const QString complete = "progress complete: " + Lexicon(16);
        // Peer-to-peer, the engine is ready when the register delay is over, without a register command.
        QTest::newRow("peer-to-peer") << "" << 0 << QStringList{"print Ready\\n"}
                                      << QStringList{"progress +30: " + Lexicon(17),
                                                     "state PeerToPeer",
                                                     "ready 1",
                                                     "state PeerToPeer",
                                                     "first registration",
                                                     complete}
                                      << QStringList{} << ":5070";
        // With a server, "ready 1" comes before "state Registered", and the progress text names
        // the server address.
        const QStringList registered{"progress +30: " + Lexicon(7) + " 127.0.0.1...",
                                     "state Registering",
                                     "ready 1",
                                     "state Registered",
                                     "first registration",
                                     complete};
        // The script prints Ready, blocks until exactly kRegister arrives, then prints the success
        // line.
        const QStringList serverSteps{"print Ready\\n", "wait " + kRegister, kRegistered};
        QTest::newRow("server") << "127.0.0.1" << 0 << serverSteps << registered << QStringList{kRegister}
                                << "127.0.0.1:5070";
        // NAT case 1 makes the session send "webcam use 1" before the register command.
        QTest::newRow("server behind NAT: the engine's video is used")
            << "127.0.0.1" << 1 << serverSteps << registered << QStringList{"webcam use 1", kRegister}
            << "127.0.0.1:5070";
    }
    void startsReady() {
        QFETCH(QString, server);
        QFETCH(int, natCase);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, said);
        QFETCH(QStringList, commands);
        QFETCH(QString, registeredTo);
        writeScript(steps);
        const TConfig config = settings(server, natCase);
        EngineSession session(config);
        Recorder recorder(session);
        prepare(session);
        session.start();
        // Still Starting right after start(): the engine's output is only read later, on the event
        // loop.
        QCOMPARE(session.state(), EngineState::Starting);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.said.contains("progress complete: " + Lexicon(16)), 5000);
        QCOMPARE(recorder.said, said);
        QVERIFY(session.isReady());
        QCOMPARE(received(), commands);
        QVERIFY(recorder.log.contains("STATUS: SIP initialization successful"));
        // The registration is logged exactly once; peer-to-peer, the empty server gives ":5070".
        QCOMPARE(recorder.log.count("STATUS: Qorin_office registered to: " + registeredTo), 1);
        // Only the password contains " pw", so its absence shows the register command was logged
        // without it.
        QVERIFY2(!recorder.log.join('\n').contains(" pw"), "the password reached the log");

        session.stop();
        // After stop there is no controller, the engine received "quit", and commands are refused.
        QVERIFY(!session.controller());
        QVERIFY(received().contains("quit"));
        QVERIFY(!session.sendCommand("unregister"));
    }

    // A registration that fails is said over the picture the first time; a refresh that fails later only in
    // the log and the state.
    void registrationFails_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("message");
        QTest::addColumn<QString>("logLine");
        const QStringList first{"print Ready\\n", "wait " + kRegister};
        // The refresh rows register first, then wait for "unblock" before printing the failure, so
        // it arrives while the session is already ready.
        const QStringList refresh = first + QStringList{kRegistered, "wait unblock"};
        QTest::newRow("timeout") << first << "Registration on sip:127.0.0.1:5070 failed: timeout" << 8
                                 << "ERROR: Register on SIP server timeout";
        QTest::newRow("forbidden") << first << "Registration on sip:127.0.0.1:5070 failed: Forbidden" << 9
                                   << "ERROR: Register on SIP server is not Authenticate";
        QTest::newRow("command refused") << first
                                         << "Command refused: register needs sip:ACCOUNT@HOST:PORT HOST:PORT PASSWORD"
                                         << 33 << "ERROR: SIP engine refused the register command";
        QTest::newRow("refresh timeout") << refresh << "Registration on sip:127.0.0.1:5070 failed: timeout" << 8
                                         << "ERROR: Refresh SIP server register timeout";
        QTest::newRow("refresh forbidden") << refresh << "Registration on sip:127.0.0.1:5070 failed: Forbidden" << 9
                                           << "ERROR: Refresh SIP server register is not Authenticate";
    }
    void registrationFails() {
        QFETCH(QStringList, before);
        QFETCH(QString, failure);
        QFETCH(int, message);
        QFETCH(QString, logLine);
        // The failure line is printed as the script's last step, after `before`.
        writeScript(before + QStringList{"print " + failure + "\\n"});
        const TConfig config = settings("127.0.0.1");
        EngineSession session(config);
        Recorder recorder(session);
        prepare(session);
        session.start();
        const bool refresh = before.contains("wait unblock");
        // The said list is cleared once the engine is ready, so only what the later failure
        // produces is compared.
        if (refresh) {
            QTRY_VERIFY_WITH_TIMEOUT(session.isReady(), 5000);
            recorder.said.clear();
            session.sendCommand("unblock");
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorder.log.contains(logLine), 5000);
        // All five rows end in Failed, with the row's message number and log line.
        QCOMPARE(session.state(), EngineState::Failed);
        QCOMPARE(session.failureMessage(), message);
        const QString failed = QString("state Failed %1").arg(message);
        if (refresh) {
            // A failed refresh only changes the state: nothing shows over the picture, and the
            // session stays ready.
            QCOMPARE(recorder.said, QStringList{failed});
            QVERIFY(session.isReady());
        } else {
            // A failed first registration also fails the start-up progress, with the row's Lexicon
            // text, and the session is not ready.
            QCOMPARE(recorder.said, (QStringList{"progress +30: " + Lexicon(7) + " 127.0.0.1...", "state Registering",
                                                 failed, "progress failed: " + Lexicon(message)}));
            QVERIFY(!session.isReady());
        }
    }

    // A lost engine: said at once, restarted, registered again at once (the register delay is for the first
    // start only), and back.
    void lostEngineComesBack() {
        writeScript({"print Ready\\n", "wait " + kRegister, kRegistered});
        const TConfig config = settings("127.0.0.1");
        EngineSession session(config);
        Recorder recorder(session);
        prepare(session);
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.isReady(), 5000);
        // Lengthened to a minute: the prompt second register command below then shows that the
        // register delay is skipped after a loss.
        registerTimer(session)->setInterval(60000);
        recorder.said.clear();

        const qint64 first = session.controller()->EngineProcessId();
        ::kill(static_cast<pid_t>(first), SIGKILL);
        // Waiting on "back" gives time for the loss, restart and new registration.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.said.contains("back"), 5000);
        // The order matters: the call logic hears of the loss first, then the notice, state,
        // "down" and Lexicon(34) with the attempt number 1.
        QCOMPARE(recorder.said,
                 (QStringList{"event: engine stopped", "notice: " + Lexicon(18) + " (loss begins)", "state Stopped",
                              "down", "notice: " + Lexicon(34).arg(1), "state Restarting", "restarting 1",
                              "progress +30: " + Lexicon(7) + " 127.0.0.1...", "state Registering", "state Registered",
                              "progress complete: " + Lexicon(16) + " (after loss)", "back"}));
        // One register command from the first engine and one from its replacement.
        QCOMPARE(received().count(kRegister), 2);
        QVERIFY(recorder.log.contains("STATUS: SIP engine back and ready"));
        // Being registered is logged once: the registration after the loss is logged as "back and
        // ready" instead.
        QCOMPARE(recorder.log.filter("STATUS: Qorin_office registered to:").size(), 1);
        // A new process, not the killed one revived.
        QVERIFY(session.controller()->EngineProcessId() != first);
    }

    // The server confirms the unregistration: the engine is ended and the session says so.
    void unregistrationEndsTheEngine() {
        // After registering, the script waits for "unregister" and answers with the server's
        // confirmation.
        writeScript({"print Ready\\n", "wait " + kRegister, kRegistered, "wait unregister",
                     "print Unregistration on sip:127.0.0.1:5070 done\\n"});
        const TConfig config = settings("127.0.0.1");
        EngineSession session(config);
        Recorder recorder(session);
        prepare(session);
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.isReady(), 5000);
        QVERIFY(session.sendCommand("unregister"));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.said.contains("unregistered"), 5000);
        // The controller is gone as soon as "unregistered" is said, while "quit" is checked with a
        // retry because it may still be on its way.
        QVERIFY(!session.controller());
        QVERIFY(recorder.log.contains("STATUS: SIP server unregistered"));
        QTRY_VERIFY_WITH_TIMEOUT(received().contains("quit"), 5000);
    }

    // No configuration file the engine could start with: no engine, and the session says why.
    void configurationThatCannotBeWrittenStartsNoEngine() {
        writeScript({"print Ready\\n"});
        const TConfig config = settings("");
        EngineSession session(config);
        Recorder recorder(session);
        // Its folder cannot be made: a file stands in its place.
        QVERIFY(test_sandbox::writeFile(test_sandbox::dataDir() + "/engine", "not a folder"));
        prepare(session, test_sandbox::dataDir() + "/engine/linphonerc");
        session.start();
        // Nothing but the write failure is said: no progress, no state, no engine start.
        QCOMPARE(recorder.said, QStringList{"config write failed"});
        QVERIFY(!session.controller());
        QVERIFY(!session.sendCommand("unregister"));
    }

    void registerCommand_data() {
        QTest::addColumn<QString>("registrar");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("command");
        // Without a registrar or proxy the server's host and port fill both places; the registrar
        // replaces the one inside the sip URI, the proxy the second.
        QTest::newRow("server only") << ""
                                     << ""
                                     << "acc"
                                     << "pw"
                                     << "register sip:acc@srv:5060 srv:5060 pw";
        QTest::newRow("registrar") << "reg"
                                   << ""
                                   << "acc"
                                   << "pw"
                                   << "register sip:acc@reg:5061 srv:5060 pw";
        QTest::newRow("proxy") << ""
                               << "px"
                               << "acc"
                               << "pw"
                               << "register sip:acc@srv:5060 px:5062 pw";
        // A password with blanks or quotes is quoted whole, its inner quotes escaped with
        // backslashes.
        QTest::newRow("password with blanks and quotes")
            << ""
            << ""
            << "acc" << QString::fromUtf8("pa ss \"w\xc3\xb6rd\"")
            << QString::fromUtf8("register sip:acc@srv:5060 srv:5060 \"pa ss \\\"w\xc3\xb6rd\\\"\"");
        // A blank in the account quotes the whole sip URI instead.
        QTest::newRow("account with a blank") << ""
                                              << ""
                                              << "front desk"
                                              << "pw"
                                              << "register \"sip:front desk@srv:5060\" srv:5060 pw";
        // An empty password leaves the command ending in a blank.
        QTest::newRow("empty password") << ""
                                        << ""
                                        << "acc"
                                        << ""
                                        << "register sip:acc@srv:5060 srv:5060 ";
    }
    void registerCommand() {
        QFETCH(QString, registrar);
        QFETCH(QString, proxy);
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, command);
        TConfig config;
        config.SIPserverIP = "srv";
        config.SIPserverPort = 5060;
        config.SIPregistrarIP = registrar;
        config.SIPregistrarPort = 5061;
        config.SIPproxyIP = proxy;
        config.SIPproxyPort = 5062;
        config.SIPserverAccount = account;
        config.SIPserverPassword = password;
        // registerCommand is static: it is checked against the configuration alone, with no
        // session or engine.
        QCOMPARE(EngineSession::registerCommand(config), command);
    }
};

// A test without a window, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestEngineSession)
#include "test_engine_session.moc"
