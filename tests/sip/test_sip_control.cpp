// The engine controller against a scripted fake engine: command line and first input line, command and
// traffic log lines, events across pass boundaries and in order, a pass that fails, an engine that ends by
// itself, shutdown, commands with no engine, and leftover engines.
#include "sip/engine_processes.h"
#include "sip/linphone_control.h"
#include "sip/linphone_thread.h"
#include "sip/video_frames.h"
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <fcntl.h>

namespace {

// Writes the fake engine's script and points the engine (and any copy of it started later) at it.
void useScript(const QString& script) {
    const QString dir = test_sandbox::dataDir();
    QFile file(dir + "/script.txt");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(script.toUtf8());
    file.close();
    QFile::remove(dir + "/record.txt");
    qputenv("QORIN_FAKE_ENGINE_SCRIPT", QFile::encodeName(dir + "/script.txt"));
    qputenv("QORIN_FAKE_ENGINE_RECORD", QFile::encodeName(dir + "/record.txt"));
}

// What the fake engine recorded: "ARGS ..." and one "LINE ..." per input line.
QStringList recorded() {
    QFile file(test_sandbox::dataDir() + "/record.txt");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool processGone(qint64 pid) {
    return pid > 0 && !QFileInfo::exists(QString("/proc/%1/exe").arg(pid));
}

TLinphoneSetup fakeSetup(const QString& enginePath = QStringLiteral(FAKE_ENGINE)) {
    TLinphoneSetup setup;
    setup.EnginePath = enginePath;
    setup.ConfigPath = test_sandbox::dataDir() + "/linphonerc";
    setup.StartDelayMs = 10;
    return setup;
}

// Every event and log line of one controller, in the order they reached the GUI thread. Declared before
// the controller, since its destructor still logs.
struct Recorder {
    QStringList events;
    QStringList log;

    void watch(TLinphoneControl* control) {
        auto on = [this, control](auto signal, const char* name) {
            QObject::connect(control, signal, control, [this, name] { events << name; });
        };
        on(&TLinphoneControl::OnInitializationSuccesful, "Ready");
        on(&TLinphoneControl::OnRegisteredEvent, "Registered");
        on(&TLinphoneControl::OnCallConnected, "CallConnected");
        on(&TLinphoneControl::OnUnregisteredEvent, "Unregistered");
        on(&TLinphoneControl::OnRegisterTimeoutEvent, "RegisterTimeout");
        on(&TLinphoneControl::OnRegisterAuthenticateErrorEvent, "RegisterAuthenticateError");
        on(&TLinphoneControl::OnCallTerminated, "CallTerminated");
        on(&TLinphoneControl::OnLinphoneTerminatingEvent, "Terminating");
        on(&TLinphoneControl::OnLinphoneCallEndedEvent, "CallEnded");
        QObject::connect(control, &TLinphoneControl::OnIncomingCall, control,
                         [this](const TIncommingPhoneNumber& n) { events << "Incoming " + n.FullString; });
        QObject::connect(control, &TLinphoneControl::OnOpenPortError, control,
                         [this](const QString&) { events << "OpenPortError"; });
        QObject::connect(control, &TLinphoneControl::OnEngineStopped, control,
                         [this](const QString& how) { events << "Stopped: " + how; });
        QObject::connect(control, &TLinphoneControl::OnEngineRestarting, control,
                         [this](int attempt) { events << QString("Restarting %1").arg(attempt); });
        QObject::connect(control, &TLinphoneControl::OnEngineRestarted, control, [this] { events << "Restarted"; });
        QObject::connect(control, &TLinphoneControl::OnLog, control, [this](const QString& line) { log << line; });
    }
};

// A controller on the fake engine with its recorder attached.
struct Watched {
    Recorder recorder;
    TLinphoneControl control{nullptr, fakeSetup()};
    Watched() { recorder.watch(&control); }
};

} // namespace

class TestSipControl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!test_sandbox::dataDir().isEmpty(), "run through ctest, which gives the test its own folders");
        test_sandbox::reset();
    }

    void startsEngineWithItsCommandLine_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("options");
        QTest::newRow("local network") << false << "-d 0 -c ";
        QTest::newRow("video") << true << "-V -d 0 -c ";
    }
    void startsEngineWithItsCommandLine() {
        QFETCH(bool, video);
        QFETCH(QString, options);
        useScript("print linphonec> Ready\\n\n");
        TLinphoneSetup setup = fakeSetup();
        setup.Video = video;
        Recorder recorder;
        {
            TLinphoneControl control(nullptr, setup);
            recorder.watch(&control);
            control.Start();
            QTRY_COMPARE(recorder.events, QStringList{"Ready"});
            const QString commandLine = QString(FAKE_ENGINE) + " " + options + setup.ConfigPath;
            QCOMPARE(recorder.log, (QStringList{"INFO: Starting linphone thread.", "INFO: starting: " + commandLine,
                                                "INFO: Qorin_office_to_SIP: ", "INFO: SIP_to_Qorin_office:   Ready "}));
            QTRY_VERIFY(recorded().size() >= 2);
            QCOMPARE(recorded().mid(0, 2), (QStringList{"ARGS " + options + setup.ConfigPath, "LINE \\r"}));
        }
        // Destroyed: the engine was told to quit and has gone.
        QCOMPARE(recorded().last(), "LINE quit\\r");
        QVERIFY(!recorder.log.join('\n').contains("ERROR"));
    }

    // With SIP video the engine inherits the frame ring's descriptor, and only the engine: the frame lines
    // become VideoFrame signals with the newest number of each read, never log lines nor events.
    void videoFramesReachTheProgram() {
        useScript("print Ready\\n\n"
                  "wait go\n"
                  "print Video frame: 1\\nVideo frame: 2\\nConnected.\\n\n"
                  "wait more\n"
                  "print Video frame: 3\\nVideo stopped\\n\n");
        TLinphoneSetup setup = fakeSetup();
        setup.VideoFrames = true;
        setup.EarlyVideo = true;
        Recorder recorder;
        QList<quint64> frames;
        QStringList kinds;
        {
            TLinphoneControl control(nullptr, setup);
            recorder.watch(&control);
            QVERIFY(control.VideoFrames() && control.VideoFrames()->Valid());
            const int fd = control.VideoFrames()->Descriptor();
            QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC); // no other child of the program gets it
            connect(&control, &TLinphoneControl::VideoFrame, this, [&frames](quint64 frame) { frames << frame; });
            connect(&control, &TLinphoneControl::Event, this,
                    [&kinds](const TLinphoneEvent& event) { kinds << QString::number(int(event.Kind)); });
            control.Start();
            QTRY_COMPARE(recorder.events, QStringList{"Ready"});
            QCOMPARE(recorded().mid(0, 2), (QStringList{"ARGS -d 0 -c " + setup.ConfigPath + " --frames " +
                                                            QString::number(fd) + " --early-media",
                                                        "FRAMES open"}));
            QVERIFY(control.PSendCommandToLinphone("go"));
            QTRY_COMPARE(recorder.events, (QStringList{"Ready", "CallConnected"}));
            QCOMPARE(frames, QList<quint64>{2});
            QVERIFY(control.PSendCommandToLinphone("more"));
            QTRY_COMPARE(frames, (QList<quint64>{2, 3}));
            QTRY_COMPARE(kinds.size(), 3);
            QCOMPARE(kinds.last(), QString::number(int(TLinphoneEventKind::VideoStopped)));
        }
        QVERIFY(!recorder.log.join('\n').contains("Video frame"));
    }

    // The engine gets the whole register command; the log never sees the password, nor the engine's
    // reports of successful registrations, while the event is raised for each of them.
    void registerCommandAndTrafficLog() {
        useScript("print Ready\\n\n"
                  "wait register sip:100@pbx:5060 pbx:5060 top secret\n"
                  "print Registration on sip:pbx:5060 successful.\\n\n"
                  "wait answer\n"
                  "print Registration on sip:pbx:5060 failed: timeout\\n\n");
        Watched watched;
        auto& [recorder, control] = watched;
        control.Start();
        QTRY_COMPARE(recorder.events, QStringList{"Ready"});
        QVERIFY(control.PSendCommandToLinphone("register sip:100@pbx:5060 pbx:5060 top secret"));
        QTRY_COMPARE(recorder.events, (QStringList{"Ready", "Registered"}));
        QVERIFY(control.PSendCommandToLinphone("answer"));
        QTRY_COMPARE(recorder.events, (QStringList{"Ready", "Registered", "RegisterTimeout"}));

        QVERIFY(recorded().contains("LINE register sip:100@pbx:5060 pbx:5060 top secret\\r"));
        QVERIFY(recorder.log.contains("INFO: Qorin_office_to_SIP: register sip:100@pbx:5060 pbx:5060 "));
        QVERIFY(recorder.log.contains("INFO: Qorin_office_to_SIP: answer"));
        QVERIFY(recorder.log.contains("INFO: SIP_to_Qorin_office: Registration on sip:pbx:5060 failed: timeout "));
        const QString all = recorder.log.join('\n');
        QVERIFY(!all.contains("secret"));
        QVERIFY(!all.contains("successful"));
    }

    void logFilter_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("own line") << "starting: x" << QStringList{"INFO: starting: x"};
        QTest::newRow("successful registration dropped")
            << "INFO: SIP_to_Qorin_office: Registration on sip:pbx successful. " << QStringList{};
        QTest::newRow("failed registration kept")
            << "INFO: SIP_to_Qorin_office: Registration on sip:pbx failed: timeout"
            << QStringList{"INFO: SIP_to_Qorin_office: Registration on sip:pbx failed: timeout"};
        QTest::newRow("command kept") << "INFO: Qorin_office_to_SIP: answer"
                                      << QStringList{"INFO: Qorin_office_to_SIP: answer"};
        QTest::newRow("not traffic, not filtered")
            << "Registration successful" << QStringList{"INFO: Registration successful"};
    }
    void logFilter() {
        QFETCH(QString, line);
        Watched watched;
        auto& [recorder, control] = watched;
        control.Log(line);
        QTEST(recorder.log, "logged");
    }

    // A report cut by a read boundary raises its event once, whole; events leave in the order of their
    // lines, within one read (a ring and its hang-up written at once) and read after read.
    void eventsAcrossPasses() {
        useScript("print Registration on sip:pbx:5060 succ\n"
                  "sleep 700\n"
                  "print essful\\nCall ended\\nCall ended\\n\n"
                  "sleep 500\n"
                  "print Ready\\nConnected.\\nRegistration on sip:reg@pbx:5060 successful\\n"
                  "\"Door\" <sip:100@10.0.0.5> is contacting you\\nCall terminated.\\n\n");
        Watched watched;
        auto& [recorder, control] = watched;
        control.Start();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.events,
                                  (QStringList{"Registered", "CallEnded", "CallEnded", "Ready", "CallConnected",
                                               "Registered", "Incoming 100@10.0.0.5", "CallTerminated"}),
                                  10000);
        QVERIFY(!recorder.log.contains("INFO: SIP_to_Qorin_office: Registration on sip:pbx:5060 succ"));
    }

    // A pass whose evaluation fails is evaluated again, together with newer output.
    void failedPassIsEvaluatedAgain() {
        useScript("print Ready\\n\nwait go\nprint Call ended\\n\n");
        TLinphoneThread thread(FAKE_ENGINE, {}, 200);
        QStringList passes, log;
        thread.LogEvent = [&log](const QString& line) { log << line; };
        thread.FFOnResponseEvent = [&passes](const TLinphoneResponse& response) {
            passes << response.Text;
            if (passes.size() == 1)
                throw std::runtime_error("handler failed");
        };
        thread.Execute();
        QTRY_COMPARE(passes, (QStringList{"Ready ", "Ready "}));
        QCOMPARE(log.count("ERROR: exception TForm1.ResponseTimerTimer."), 1);
        // Evaluated once it went through: the next pass has only the newer output.
        QCOMPARE(thread.WriteToInputPipe("go"), TLinphoneThread::TWriteResult::Written);
        QTRY_COMPARE(passes, (QStringList{"Ready ", "Ready ", "Call ended "}));
    }

    // A handler that runs a nested event loop (a message box) holds back the events after it, even
    // though passes go on meanwhile.
    void handlerWithNestedLoopKeepsTheOrder() {
        useScript("print Ready\\n\nsleep 300\nprint Call ended\\n\n");
        TLinphoneControl control(nullptr, fakeSetup());
        QStringList order;
        connect(&control, &TLinphoneControl::OnInitializationSuccesful, &control, [&order] {
            order << "Ready begins";
            QEventLoop loop;
            QTimer::singleShot(900, &loop, &QEventLoop::quit);
            loop.exec();
            order << "Ready ends";
        });
        connect(&control, &TLinphoneControl::OnLinphoneCallEndedEvent, &control, [&order] { order << "CallEnded"; });
        control.Start();
        QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"Ready begins", "Ready ends", "CallEnded"}), 10000);
    }

    // A handler may destroy the controller (the unregistration report does): nothing is raised after.
    void handlerDestroysTheController() {
        useScript("print Unregistration on sip:pbx:5060 done\\nCall ended\\n\n");
        auto* control = new TLinphoneControl(nullptr, fakeSetup());
        Recorder recorder;
        recorder.watch(control);
        qint64 pid = 0;
        connect(control, &TLinphoneControl::OnUnregisteredEvent, control, [&] {
            pid = control->EngineProcessId();
            delete control;
        });
        control->Start();
        QTRY_COMPARE(recorder.events, QStringList{"Unregistered"});
        QTest::qWait(300);
        QCOMPARE(recorder.events, QStringList{"Unregistered"});
        QVERIFY(processGone(pid));
        QCOMPARE(recorded().last(), "LINE quit\\r");
    }

    // An engine that ends by itself is reported after the events of its last output, and commands sent
    // afterwards are dropped at once.
    void engineEndsByItself_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<QString>("how");
        QTest::newRow("killed") << "print Ready\\n\n" << true << "SIP engine stopped unexpectedly (crashed or killed)";
        QTest::newRow("exit code") << "print Ready\\n\nsleep 300\nprint Call terminated\nexit 3\n"
                                   << false << "SIP engine stopped unexpectedly (exit code 3)";
    }
    void engineEndsByItself() {
        QFETCH(QString, script);
        QFETCH(bool, kill);
        QFETCH(QString, how);
        useScript(script);
        Watched watched;
        auto& [recorder, control] = watched;
        control.Start();
        QTRY_VERIFY(recorder.events.contains("Ready"));
        const qint64 pid = control.EngineProcessId();
        if (kill)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        QTRY_VERIFY(recorder.events.last().startsWith("Stopped: "));
        QStringList expected{"Ready"};
        if (!kill)
            expected << "CallTerminated";
        QCOMPARE(recorder.events, expected << "Stopped: " + how);
        QVERIFY(recorder.log.contains("ERROR: " + how));
        QVERIFY(!control.IsEngineRunning());

        QVERIFY(!control.PSendCommandToLinphone("answer"));
        QCOMPARE(recorder.log.last(), "WARNING: SIP engine is not running, command not sent: answer");
    }

    // A lost engine is reported after the events of its last output and started again, whether it was
    // killed, stopped, or hangs without reading its input; the probes that find out leave no trace in the log.
    void lostEngineIsStartedAgain_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("signal"); // sent to the first engine; 0 for none
        QTest::addColumn<QString>("how");
        QTest::newRow("killed") << "print Ready\\n\n"
                                << int(SIGKILL) << "SIP engine stopped unexpectedly (crashed or killed)";
        QTest::newRow("stopped") << "print Ready\\n\n"
                                 << int(SIGSTOP) << "SIP engine is stopped and answers nothing, ended";
        QTest::newRow("hangs") << "no-input\nprint Ready\\n\n" << 0 << "SIP engine does not answer, ended";
    }
    void lostEngineIsStartedAgain() {
        QFETCH(QString, script);
        QFETCH(int, signal);
        QFETCH(QString, how);
        useScript(script);
        TLinphoneSetup setup = fakeSetup();
        setup.RestartMinMs = 200;
        setup.WatchIntervalMs = 50;
        setup.ProbeAfterMs = 200;
        setup.HangTimeoutMs = 600;
        setup.QuitWaitMs = 200;
        Recorder recorder;
        TLinphoneControl control(nullptr, setup);
        recorder.watch(&control);
        control.Start();
        QTRY_COMPARE(recorder.events, QStringList{"Ready"});
        const qint64 first = control.EngineProcessId();
        if (signal)
            ::kill(static_cast<pid_t>(first), signal);
        QTRY_COMPARE_WITH_TIMEOUT(
            recorder.events, (QStringList{"Ready", "Stopped: " + how, "Restarting 1", "Restarted", "Ready"}), 10000);
        QVERIFY(processGone(first));
        QVERIFY(control.IsEngineRunning());
        QVERIFY(recorder.log.contains("ERROR: " + how));
        QVERIFY(recorder.log.contains("INFO: SIP engine restart 1 in 0.2 s."));
        QVERIFY(recorder.log.contains("INFO: SIP engine restart 1: starting."));
        if (signal) {
            // A healthy engine is probed while it is quiet, and is not taken for a hung one.
            QTest::qWait(1500);
            QCOMPARE(recorder.events.size(), 5);
        }
        const QString all = recorder.log.join('\n');
        QVERIFY2(!all.contains("ping") && !all.contains("pong"), qPrintable(all));
    }

    // An engine that keeps ending is started again after pauses that double up to their cap, each logged.
    void restartPausesGrow() {
        useScript("exit 3\n");
        TLinphoneSetup setup = fakeSetup();
        setup.RestartMinMs = 100;
        setup.RestartMaxMs = 400;
        Watched watched;
        Recorder recorder;
        TLinphoneControl control(nullptr, setup);
        recorder.watch(&control);
        control.Start();
        const QRegularExpression pause("^INFO: SIP engine restart \\d+ in ");
        QTRY_VERIFY_WITH_TIMEOUT(recorder.log.filter(pause).size() >= 5, 10000);
        QCOMPARE(recorder.log.filter(pause).mid(0, 5),
                 (QStringList{"INFO: SIP engine restart 1 in 0.1 s.", "INFO: SIP engine restart 2 in 0.2 s.",
                              "INFO: SIP engine restart 3 in 0.4 s.", "INFO: SIP engine restart 4 in 0.4 s.",
                              "INFO: SIP engine restart 5 in 0.4 s."}));
        QVERIFY(recorder.events.contains("Stopped: SIP engine stopped unexpectedly (exit code 3)"));
    }

    void engineMissing() {
        Recorder recorder;
        TLinphoneControl control(nullptr, fakeSetup(test_sandbox::dataDir() + "/no/such/linphonec"));
        recorder.watch(&control);
        control.Start();
        QTRY_COMPARE(recorder.events.size(), 1);
        QVERIFY(recorder.events[0].startsWith("Stopped: SIP engine could not be started"));
        QVERIFY(recorder.log.contains("INFO: ERROR: exception could not start linphonec.exe"));
        QVERIFY(!control.PSendCommandToLinphone("register sip:1@h:1 h:1 pw"));
        QCOMPARE(recorder.log.last(), "WARNING: SIP engine is not running, command not sent: register sip:1@h:1 h:1 ");
    }

    void commandsThatAreNotSent() {
        useScript("print Ready\\n\n");
        Watched watched;
        auto& [recorder, control] = watched;
        // During the start delay there is no engine yet.
        QVERIFY(!control.PSendCommandToLinphone("answer"));
        control.Start();
        QTRY_COMPARE(recorder.events, QStringList{"Ready"});
        // One command is one line: a line break would smuggle in a second command.
        QVERIFY(!control.PSendCommandToLinphone("*12#\ncall 900@pbx"));
        QVERIFY(control.PSendCommandToLinphone("*12#"));
        QTRY_VERIFY(recorded().contains("LINE *12#\\r"));
        QVERIFY(!recorded().join('\n').contains("900"));
    }

    // An engine that has stopped reading its input neither blocks the sender nor makes memory grow.
    void engineThatDoesNotRead() {
        useScript("no-input\nprint Ready\\n\n");
        TLinphoneSetup setup = fakeSetup();
        setup.QuitWaitMs = 200;
        Recorder recorder;
        TLinphoneControl control(nullptr, setup);
        recorder.watch(&control);
        control.Start();
        QTRY_COMPARE(recorder.events, QStringList{"Ready"});
        const QString command(1000, 'x');
        int sent = 0;
        for (int i = 0; i < 1000; ++i)
            sent += control.PSendCommandToLinphone(command) ? 1 : 0;
        QVERIFY(sent < 1000);
        QVERIFY(recorder.log.last().startsWith("ERROR: SIP engine does not read its commands"));
    }

    // The destructor ends even an engine that ignores "quit".
    void destructorEndsAStubbornEngine() {
        useScript("ignore-quit\nignore-term\nprint Ready\\n\n");
        TLinphoneSetup setup = fakeSetup();
        setup.QuitWaitMs = 200;
        qint64 pid = 0;
        {
            Recorder recorder;
            TLinphoneControl control(nullptr, setup);
            recorder.watch(&control);
            control.Start();
            QTRY_COMPARE(recorder.events, QStringList{"Ready"});
            pid = control.EngineProcessId();
        }
        QVERIFY(processGone(pid));
    }

    // Leftover engines of this program are ended before the engine starts; a program of the same name
    // elsewhere is spared.
    void leftoverEngines() {
        const QString root = test_sandbox::dataDir() + "/leftover";
        QDir().mkpath(root + "/bin");
        QDir().mkpath(root + "/other");
        const QString own = root + "/bin/linphonec";
        const QString foreign = root + "/other/linphonec";
        for (const QString& copy : {own, foreign}) {
            QFile::remove(copy);
            QVERIFY(QFile::copy(FAKE_ENGINE, copy));
        }
        useScript("ignore-quit\n");
        qint64 leftoverPid = 0, foreignPid = 0;
        const auto cleanup = qScopeGuard([&] {
            for (const qint64 pid : {leftoverPid, foreignPid})
                if (pid > 0)
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        QVERIFY(QProcess::startDetached(own, {}, {}, &leftoverPid));
        QVERIFY(QProcess::startDetached(foreign, {}, {}, &foreignPid));
        QTRY_VERIFY(EngineProcesses(own).contains(leftoverPid));
        QTRY_VERIFY(EngineProcesses(foreign).contains(foreignPid));

        {
            TLinphoneSetup setup = fakeSetup(own);
            setup.StartDelayMs = 60000; // this test is about the removal only
            Recorder recorder;
            TLinphoneControl control(nullptr, setup);
            recorder.watch(&control);
            control.Start();
            QCOMPARE(recorder.log, (QStringList{"INFO: linphonec.exe found. try to kill it. ",
                                                "INFO: linphonec.exe succesfuly killed."}));
        }
        QVERIFY(processGone(leftoverPid));
        QVERIFY(!processGone(foreignPid));
    }
};

QTEST_GUILESS_MAIN(TestSipControl)
#include "test_sip_control.moc"
