// The engine's start and the registration, against a scripted engine: status texts, pictures, the
// register command, failures, the engine's end, and the way into the tray after the first registration.
#include "app/desktop_integration.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "sip/linphone_config.h"
#include "tests/app/main_window_fixture.h"
#include "tests/app/scripted_engine.h"
#include "tests/common/private_mounts.h"
#include "ui_main_window.h"

#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <csignal>

using namespace fixture;

namespace {
// The password holds a blank and a colon; the register command expected below keeps "pa ss:w0rd"
// whole, so only the first colon of the stored key separates the account from the password.
const QString password = "pa ss:w0rd";

// Writes the settings for one test. An empty `server` stands for peer-to-peer, as the tests below
// use it. The key is the base64 of "office:" and the password. `natCase` picks the network mode,
// and `minimize` fills MinimizeOnStart.
QMap<QString, QStringList> settings(const QString& server, int natCase = 0, bool minimize = false) {
    return {{"Application", {"FirstRun=0", QString("MinimizeOnStart=%1").arg(minimize)}},
            {"Register",
             {"SIPserverIP=" + server, "SIPserverPort=5070",
              "SIPserverKey=" + QString("office:" + password).toUtf8().toBase64(), "Doors=1",
              QString("NATcase=%1").arg(natCase)}},
            {"Door 1", {"DoorName=Front", "DoorPhoneIP=127.0.0.1"}}};
}

// The button shows the named picture, as made readable on its colours.
bool sameImage(const QAbstractButton* button, const QString& pictureName) {
    // The icon as the button holds it, read back at its first available size.
    const QIcon icon = button->icon();
    // The reference picture, made by the same ButtonGlyph call the window uses, so both sides
    // carry the same colouring for the button's palette.
    const QPixmap expected = ButtonGlyph(button, pictureName);
    const QList<QSize> sizes = icon.availableSizes();
    // A null reference or an icon without sizes counts as no match, so a missing picture never
    // passes. Both images are converted to ARGB32 first, so equal pixels stored in different
    // formats still compare equal.
    return !expected.isNull() && !sizes.isEmpty() &&
           icon.pixmap(sizes.first()).toImage().convertToFormat(QImage::Format_ARGB32) ==
               expected.toImage().convertToFormat(QImage::Format_ARGB32);
}
} // namespace

// Drives the main window against a scripted engine. `fake` records every line the window writes to
// it, and the tests check those lines. `engineConfig` is the path handed to each started engine.
class TestRegistration : public QObject {
    Q_OBJECT

    ScriptedEngine fake;
    // Set in init() to the sandbox data directory. It is read only when the window starts an
    // engine, so a test may point it elsewhere before calling start().
    QString engineConfig;

    // A failing QVERIFY here returns only from this helper; the failure is still recorded against
    // the running test.
    void writeScript(const QStringList& steps) { QVERIFY(fake.writeScript(steps)); }

    // The lines the scripted engine has read so far, in the order they came, including lines
    // written through SendLinphoneCommand.
    QStringList received() { return fake.received(); }

    // Starts the window on the scripted engine with short start-up delays.
    void start(Windows& w) {
        // Replaces the engine set-up before the window is shown. The lambda reads `fake.engine`
        // and `engineConfig` each time an engine starts, so a restarted engine gets the same
        // paths.
        fixture::session(w.main.get())->makeEngineSetup = [this] {
            TLinphoneSetup setup;
            setup.EnginePath = fake.engine;
            setup.ConfigPath = engineConfig;
            setup.StartDelayMs = 50;
            return setup;
        };
        // Shortened start-up delays keep the whole start-up well inside the 5000 ms waits the
        // tests use.
        fixture::timer(w.main.get(), "InitLinphoneTimer")->setInterval(50);
        fixture::timer(w.main.get(), "RegisterLinphoneTimer")->setInterval(400);
        fixture::timer(w.main.get(), "ProgramReadyTimer")->setInterval(100);
        w.main->show();
    }

private slots:
    // Runs before every test: a fresh sandbox, the scripted engine installed again, and the
    // configuration path back to its default.
    void init() {
        test_sandbox::reset();
        QVERIFY(fake.install(FAKE_ENGINE));
        engineConfig = test_sandbox::dataDir() + "/linphonerc";
    }

    // Server mode: a grey handset at start, then the registering text, then the ready state.
    // Closing the window unregisters before the engine quits.
    void serverModeRegistersAndUnregistersOnClose() {
        writeSettings(settings("127.0.0.1"));
        // The blank in the password makes it a quoted argument.
        const QString command = "register sip:office@127.0.0.1:5070 127.0.0.1:5070 \"" + password + "\"";
        // Each "wait" step blocks the script until that exact line arrives from the window. The
        // success reply therefore comes only after the expected register command.
        writeScript({"print Ready\\n", "wait " + command, "print Registration on sip:127.0.0.1:5070 successful\\n",
                     "wait unregister", "print Unregistration on sip:127.0.0.1:5070 done\\n"});
        {
            // The inner block destroys the windows, so the lines and log read after it include
            // everything sent on shutdown.
            Windows w;
            start(w);
            // Right after show, before the engine answers, the label shows its first start-up
            // text.
            QCOMPARE(fixture::controls(w.main.get())->Label1->text(), Lexicon(6));
            QVERIFY(sameImage(fixture::controls(w.main.get())->BtnCall,
                              PictureName("sluchatko_seda", PictureFamily::Button, 1)));
            // The registering text ends with the server's address and three dots.
            QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(7) + " 127.0.0.1...",
                                      5000);
            QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(16), 5000);
            QVERIFY(fixture::engineReady(w.main.get()));
            // The progress bar reaches 100 only on the ready state. The failure tests below see 0
            // instead.
            QCOMPARE(fixture::controls(w.main.get())->ProgressBar1->value(), 100);
            QVERIFY(sameImage(fixture::controls(w.main.get())->BtnCall,
                              PictureName("sluchatko_zelena", PictureFamily::Button, 1)));
            QVERIFY(sameImage(fixture::controls(w.main.get())->BtnDoor2,
                              PictureName("zamek_cerny2", PictureFamily::Button, 1)));
            QVERIFY(
                sameImage(fixture::controls(w.main.get())->BtnCam3, PictureName("kamera3", PictureFamily::Camera, 1)));

            w.main->hide(); // closes without asking
            QVERIFY(w.main->close());
        }
        const QStringList lines = received();
        // The register command goes out exactly once, and the shutdown runs in this order:
        // unregister, then one quit.
        QCOMPARE(lines.count(command), 1);
        QVERIFY(lines.indexOf("unregister") > lines.indexOf(command));
        QCOMPARE(lines.count("quit"), 1);
        QVERIFY(lines.indexOf("quit") > lines.indexOf("unregister"));
        // NATcase is 0 here, so the engine's video is never switched on.
        QVERIFY(!lines.contains("webcam use 1"));

        const QStringList log = logTexts();
        QVERIFY(log.contains("STATUS: SIP initialization successful"));
        QCOMPARE(log.count("STATUS: Qorin_office registered to: 127.0.0.1:5070"), 1);
        // The register command carries the password in clear, but no log line may contain it.
        QVERIFY2(!log.join('\n').contains(password), "the password reached the log");
    }

    // With an empty server the window sends no register command and still becomes ready. The log
    // then names an empty host before the port.
    void peerToPeerSendsNoRegisterCommand() {
        writeSettings(settings(""));
        writeScript({"print Ready\\n"});
        Windows w;
        start(w);
        // The peer-to-peer text comes first, then the ready text.
        QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(17), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(16), 5000);
        QVERIFY(logTexts().contains("STATUS: Qorin_office registered to: :5070"));
        w.main->hide();
        w.main->close();
        QVERIFY(received().filter(QRegularExpression("^register")).isEmpty());
    }

    // Each row gives the engine's failure text, the Lexicon index the label must show, and the log
    // lines for the first failure and for a later refresh.
    void firstRegistrationFailsThenSucceeds_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("message");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("refreshLine");
        QTest::newRow("timeout") << "failed: timeout" << 8 << "ERROR: Register on SIP server timeout"
                                 << "ERROR: Refresh SIP server register timeout";
        QTest::newRow("refused") << "failed: Forbidden" << 9 << "ERROR: Register on SIP server is not Authenticate"
                                 << "ERROR: Refresh SIP server register is not Authenticate";
    }
    void firstRegistrationFailsThenSucceeds() {
        QFETCH(QString, failure);
        QFETCH(int, message);
        QFETCH(QString, firstLine);
        QFETCH(QString, refreshLine);
        // NATcase 1 is used here. Each engine reply waits for an "unblock" line, so the test
        // decides when each registration outcome arrives.
        writeSettings(settings("127.0.0.1", 1));
        writeScript({"print Ready\\n", "wait unblock", "print Registration on sip:127.0.0.1:5070 " + failure + "\\n",
                     "wait unblock", "print Registration on sip:127.0.0.1:5070 successful\\n", "wait unblock",
                     "print Registration on sip:127.0.0.1:5070 " + failure + "\\n"});
        Windows w;
        start(w);
        // The first unblock is sent only after the register command has been read, so the failure
        // answers that command.
        QTRY_VERIFY_WITH_TIMEOUT(received().filter(QRegularExpression("^register")).size() == 1, 5000);
        w.main->SendLinphoneCommand("unblock");
        QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(message), 5000);
        // A failed first registration leaves the progress at 0 and the engine not ready.
        QCOMPARE(fixture::controls(w.main.get())->ProgressBar1->value(), 0);
        QVERIFY(!fixture::engineReady(w.main.get()));
        QVERIFY(logTexts().contains(firstLine));

        // The second unblock releases the success reply, and the window becomes ready after the
        // earlier failure.
        w.main->SendLinphoneCommand("unblock");
        QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(16), 5000);
        QVERIFY(fixture::engineReady(w.main.get()));

        // A later refresh that fails is only logged.
        w.main->SendLinphoneCommand("unblock");
        QTRY_VERIFY_WITH_TIMEOUT(logTexts().contains(refreshLine), 5000);
        // The label keeps the ready text after the failed refresh, and the engine stays ready.
        QCOMPARE(fixture::controls(w.main.get())->Label1->text(), Lexicon(16));
        QVERIFY(fixture::engineReady(w.main.get()));
        // NAT mode: the engine's video is used.
        QVERIFY(received().contains("webcam use 1"));
        w.main->hide();
        w.main->close();
    }

    // The engine fails to start its transport. Its own text must reach the user in a message box.
    void portErrorShowsTheEngineText() {
        writeSettings(settings("127.0.0.1"));
        writeScript({"print Could not start UDP transport on port 5060\\n"});
        Windows w;
        QString shown;
        QTimer poll;
        // Polls every 20 ms for a modal message box, keeps its text and clicks OK, so the test
        // never hangs in the box's event loop. Polling starts before start() so a box shown during
        // start-up is caught too.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start(20);
        start(w);
        QTRY_VERIFY_WITH_TIMEOUT(shown.contains("Could not start UDP transport on port 5060"), 5000);
        w.main->hide();
        w.main->close();
    }

    // A full disk where the engine's configuration lives: the file of the last run serves, the engine starts
    // and the window gets ready (no box waits for a click), and the log and the status line say why.
    void fullDiskStartsTheEngineWithTheLastRunsConfiguration() {
        // Needs a private mount namespace, so the small file system stays invisible outside the
        // test. Where it cannot be had, the test is skipped.
        if (!private_mounts::enter())
            QSKIP("no mount namespace here");
        const QString folder = test_sandbox::dataDir() + "/full";
        // A 64 KiB file system mounted over the folder that will hold the engine's configuration.
        QVERIFY(private_mounts::mountSmall(folder, 64 * 1024));
        engineConfig = folder + "/linphonerc";
        TConfig lastRun;
        lastRun.SIPserverIP = "127.0.0.1";
        // Writes the last run's configuration file while there is still room for it. Its server is
        // 127.0.0.1.
        QVERIFY(WriteLinphoneConfig(lastRun, "Qorin office", {}, {engineConfig, "/opt/qorin/", folder + "/"}));
        // Fills the file system, so writing a new configuration fails with "No space left on
        // device".
        QVERIFY(private_mounts::fill(folder));

        writeSettings(settings("")); // peer to peer now: the file would change
        writeScript({"print Ready\\n"});
        QString boxShown;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxShown = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        poll.start(20);
        {
            Windows w;
            start(w);
            QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(16), 5000);
            QVERIFY(fixture::engineReady(w.main.get()));
            // The status line shows the peer-to-peer text joined by " · " to the text that tells
            // why the old configuration is used.
            QCOMPARE(fixture::part<QLabel>(w.main.get(), "StatusLine")->text(), Lexicon(17) + " · " + Lexicon(75));
            // Any box shown during the run would have been clicked away by the poll, but its text
            // would be kept here and would fail the test.
            QVERIFY2(boxShown.isEmpty(), qPrintable(boxShown));
            w.main->hide();
            w.main->close();
        }
        // Unmounted only after the windows are closed, so nothing is still writing into the
        // folder.
        private_mounts::unmount(folder);
        QVERIFY(logTexts().contains("WARNING: Cannot write " + engineConfig +
                                    ": No space left on device; the SIP engine starts with the configuration of "
                                    "the last run"));
        QVERIFY(logTexts().contains("STATUS: SIP initialization successful"));
    }

    // The engine says Ready and then exits by itself with code 3 after 200 ms. This must log an
    // error and show Lexicon(18).
    void engineThatEndsByItselfIsShown() {
        writeSettings(settings("127.0.0.1"));
        writeScript({"print Ready\\n", "sleep 200", "exit 3"});
        Windows w;
        start(w);
        QTRY_VERIFY_WITH_TIMEOUT(logTexts().filter(QRegularExpression("^ERROR: ")).size() >= 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(18), 5000);
        // Guards the comparison above, which an empty Lexicon(18) would satisfy on an empty label.
        QVERIFY(!Lexicon(18).isEmpty());
        w.main->hide();
        w.main->close();
    }

    // After the start-up the window keeps one quiet line of state, and the tray icon's tooltip and picture say
    // the same.
    void statusLineAndTray_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tray");
        QTest::addColumn<int>("look");
        // Every row except the lost engine expects the normal tray picture.
        const int normal = int(TrayLook::Normal);
        // The script step that waits for the register command, used by the rows that answer it.
        const QString registering = "wait register sip:office@127.0.0.1:5070 127.0.0.1:5070 \"" + password + "\"";
        QTest::newRow("registered") << "127.0.0.1"
                                    << QStringList{"print Ready\\n", registering,
                                                   "print Registration on sip:127.0.0.1:5070 successful\\n"}
                                    << Lexicon(24).arg("127.0.0.1:5070") << Lexicon(16) << normal;
        // The script never answers the register command, so the registering text stays in both the
        // status line and the tooltip.
        QTest::newRow("registering") << "127.0.0.1" << QStringList{"print Ready\\n"} << Lexicon(7) + " 127.0.0.1..."
                                     << Lexicon(7) + " 127.0.0.1..." << normal;
        QTest::newRow("refused") << "127.0.0.1"
                                 << QStringList{"print Ready\\n", registering,
                                                "print Registration on sip:127.0.0.1:5070 failed: Forbidden\\n"}
                                 << Lexicon(9) << Lexicon(9) << normal;
        QTest::newRow("peer-to-peer") << "" << QStringList{"print Ready\\n"} << Lexicon(17) << Lexicon(17) << normal;
        // A missing sound device adds Lexicon(25) to the status line only. The tooltip shows the
        // peer-to-peer text alone.
        QTest::newRow("no sound device") << ""
                                         << QStringList{"print No sound device: calls run without sound\\n",
                                                        "print Ready\\n"}
                                         << Lexicon(17) + " · " + Lexicon(25) << Lexicon(17) << normal;
        // The engine exits on its own, so both texts show Lexicon(27) and the tray switches to the
        // EngineDown picture.
        QTest::newRow("engine gone") << "127.0.0.1" << QStringList{"print Ready\\n", "sleep 200", "exit 3"}
                                     << Lexicon(27) << Lexicon(27) << int(TrayLook::EngineDown);
    }
    void statusLineAndTray() {
        QFETCH(QString, server);
        QFETCH(QStringList, steps);
        QFETCH(QString, line);
        QFETCH(QString, tray);
        QFETCH(int, look);
        writeSettings(settings(server));
        writeScript(steps);
        Windows w;
        start(w);
        // Checked right after show, before the engine has answered.
        QCOMPARE(fixture::part<QLabel>(w.main.get(), "StatusLine")->text(),
                 QString()); // the progress speaks during the start-up
        QTRY_COMPARE_WITH_TIMEOUT(fixture::part<QLabel>(w.main.get(), "StatusLine")->text(), line, 5000);
        // The tooltip is the application's name, a line break, and then the state text of the row.
        QCOMPARE(fixture::part<DesktopIntegration>(w.main.get())->trayToolTip(), "Qorin office\n" + tray);
        QCOMPARE(int(fixture::part<DesktopIntegration>(w.main.get())->trayLook()), look);
        QVERIFY(fixture::part<QLabel>(w.main.get(), "StatusLine")->isVisible());
        // Only the row whose status line carries the no-sound text expects the warning in the log.
        if (line.contains(Lexicon(25)))
            QVERIFY(logTexts().contains("WARNING: No sound device: calls run without sound"));

        // The engine's controller says it starts the engine again.
        emit fixture::part<TLinphoneControl>(w.main.get())->OnEngineRestarting(1);
        // Whatever the row, the status line now begins with the restarting text; anything after "
        // · " is not checked.
        QCOMPARE(fixture::part<QLabel>(w.main.get(), "StatusLine")->text().section(" · ", 0, 0), Lexicon(26));
        QCOMPARE(int(fixture::part<DesktopIntegration>(w.main.get())->trayLook()), int(TrayLook::EngineDown));
        w.main->hide();
        w.main->close();
    }

    // A lost engine: the window says so at once, in the picture area, and stops ringing; a new engine is
    // started, registers, and the window is ready and rings again. The same for an engine that is stopped.
    void lostEngineHeals_data() {
        // SIGKILL ends the engine at once, while SIGSTOP leaves it alive but silent. Both must
        // lead to a new engine.
        QTest::addColumn<int>("signal");
        QTest::newRow("killed") << int(SIGKILL);
        QTest::newRow("stopped") << int(SIGSTOP);
    }
    void lostEngineHeals() {
        QFETCH(int, signal);
        writeSettings(settings("127.0.0.1"));
        const QString command = "register sip:office@127.0.0.1:5070 127.0.0.1:5070 \"" + password + "\"";
        // After registering, the script prints an incoming call when it reads "ring", so the test
        // decides when the call arrives.
        writeScript({"print Ready\\n", "wait " + command, "print Registration on sip:127.0.0.1:5070 successful\\n",
                     "wait ring", "print \"Front\" <sip:7@127.0.0.1> is contacting you\\n"});
        Windows w;
        start(w);
        QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(16), 5000);
        // The spies are made before the kill, so a single EngineDown and the EngineBack are both
        // counted.
        QSignalSpy down(w.main.get(), &TForm_Main::EngineDown);
        QSignalSpy back(w.main.get(), &TForm_Main::EngineBack);
        w.main->SendLinphoneCommand("ring");
        // The ring leads to call state 1, and the ring timer must run, so the test can later check
        // that the lost engine stops both.
        QTRY_COMPARE_WITH_TIMEOUT(fixture::callState(w.main.get()), 1, 5000);
        QTRY_VERIFY(fixture::timer(w.main.get(), "RingTimer")->isActive());

        // What the window shows at each step, taken as it happens: the steps follow each other quickly.
        QStringList shown;
        // Records the label text, whether the label is hidden and the call state at each signal,
        // while the window is still in that step.
        const auto take = [&] {
            shown << fixture::controls(w.main.get())->Label1->text() +
                         (fixture::controls(w.main.get())->Label1->isVisible() ? "" : " (hidden)") +
                         QString(" call state %1").arg(fixture::callState(w.main.get()));
        };
        connect(w.main.get(), &TForm_Main::EngineDown, this, take);
        connect(w.main.get(), &TForm_Main::EngineRestarting, this, take);
        // The first engine's process id, used both for the signal and for the later check that
        // this process is gone.
        const qint64 first = fixture::part<TLinphoneControl>(w.main.get())->EngineProcessId();
        ::kill(static_cast<pid_t>(first), signal);
        // Recovery includes a new engine start and a fresh registration, so the wait allows up to
        // 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 10000);
        // The call state is already 0 when EngineDown fires. It is followed by exactly one restart
        // announcement, for attempt 1.
        QCOMPARE(shown, (QStringList{Lexicon(18) + " call state 0", Lexicon(34).arg(1) + " call state 0"}));
        QCOMPARE(down.size(), 1);
        QCOMPARE(fixture::controls(w.main.get())->Label1->text(), Lexicon(16));
        QVERIFY(!fixture::timer(w.main.get(), "RingTimer")->isActive());
        // The register command is sent once by each of the two engines.
        QCOMPARE(received().count(command), 2);
        QVERIFY(logTexts().contains("STATUS: SIP engine back and ready"));
        // Checks Linux's /proc entry, so even a stopped engine must have been ended, not left
        // behind.
        QVERIFY(!QFileInfo::exists(QString("/proc/%1/exe").arg(first)));

        // The new engine takes calls again and the window rings.
        w.main->SendLinphoneCommand("ring");
        QTRY_COMPARE_WITH_TIMEOUT(fixture::callState(w.main.get()), 1, 5000);
        w.main->hide();
        w.main->close();
    }

    void minimizeOnStartGoesToTheTrayAfterRegistering() {
        // Forces the tray to be used, so the test does not depend on the desktop offering one.
        qputenv("QORIN_FORCE_TRAY", "1");
        writeSettings(settings("", 0, true));
        writeScript({"print Ready\\n"});
        Windows w;
        start(w);
        // With MinimizeOnStart set, the window goes into the tray only after the first
        // registration.
        QTRY_VERIFY_WITH_TIMEOUT(w.main->IsInTray(), 5000);
        QVERIFY(!w.main->isVisible());
        QVERIFY(logTexts().contains("INFO: Minimize Application"));

        // The tray's show action brings the window back and logs the restore.
        fixture::part<QAction>(w.main.get(), "TrayShow")->trigger();
        QVERIFY(w.main->isVisible());
        QVERIFY(!w.main->IsInTray());
        QVERIFY(logTexts().contains("INFO: Restore Application"));
        qunsetenv("QORIN_FORCE_TRAY");
        w.main->hide();
        w.main->close();
    }

    // Each row gives NATcase and the commands the minimise button must send: a local network only
    // ends the call, and NATcase 2 also hides the engine's video window.
    void minimizeButtonDuringACallEndsItFirst_data() {
        QTest::addColumn<int>("natCase");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("local network") << 0 << QStringList{"terminate"};
        QTest::newRow("NAT: the engine's video window goes too") << 2 << QStringList{"terminate", "pwindow hide"};
    }
    void minimizeButtonDuringACallEndsItFirst() {
        QFETCH(int, natCase);
        QFETCH(QStringList, commands);
        qputenv("QORIN_FORCE_TRAY", "1");
        writeSettings(settings("", natCase));
        writeScript({"print Ready\\n"});
        Windows w;
        start(w);
        QTRY_VERIFY_WITH_TIMEOUT(fixture::engineReady(w.main.get()), 5000);
        // Injects an incoming call straight into the call control, without the engine taking part.
        fixture::part<TCallControl>(w.main.get())->LinphoneIncomingCall({"7@127.0.0.1", "7", "127.0.0.1", "127.0.0.1"});
        fixture::controls(w.main.get())->BtnMinimize->click();
        // Only the end and video-window commands are kept, and their order must match the row.
        QTRY_COMPARE_WITH_TIMEOUT(received().filter(QRegularExpression("^(terminate|pwindow hide)$")), commands, 3000);
        QVERIFY(!w.main->IsInTray()); // the minimise waits for the call to end
        QTRY_VERIFY_WITH_TIMEOUT(w.main->IsInTray(), 2000);
        qunsetenv("QORIN_FORCE_TRAY");
        w.main->hide();
        w.main->close();
    }

    // The scripted engine is not set up here. The window is shown before it is ready, and after
    // 600 ms it must still be on screen, not in the tray.
    void minimizeButtonDoesNothingBeforeReady() {
        Windows w;
        w.main->show();
        fixture::controls(w.main.get())->BtnMinimize->click();
        QTest::qWait(600);
        QVERIFY(w.main->isVisible());
        QVERIFY(!w.main->IsInTray());
    }

    // Each row gives the window state, the requested width and height, whether the rule accepts
    // it, and the height it leaves. Both accepted visible rows replace the height with a value
    // taken from the width alone, whatever height was asked for.
    void resizeRule_data() {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("resultHeight");
        // A visible window at the designed width of 658 itself is refused, and its height is left
        // as it was.
        QTest::newRow("at the designed width") << true << false << 658 << 800 << false << 800;
        QTest::newRow("wider") << true << false << 700 << 500 << true << 719;
        QTest::newRow("rounds to nearest") << true << false << 1250 << 0 << true << 1284;   // 1284.2
        QTest::newRow("half rounds to even") << true << false << 3125 << 0 << true << 3210; // 3210.5
        // During the first run a visible window is refused even when it is wider.
        QTest::newRow("first run") << true << true << 700 << 500 << false << 500;
        // A hidden window accepts any size, and its height stays as asked.
        QTest::newRow("hidden takes anything") << false << true << 100 << 50 << true << 50;
    }
    void resizeRule() {
        QFETCH(bool, visible);
        QFETCH(bool, firstRun);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, accepted);
        QFETCH(int, resultHeight);
        // Called as a static function with 658 as the designed width; `height` may be rewritten in
        // place, which the next check reads.
        QCOMPARE(TForm_Main::FormCanResize(width, height, visible, firstRun, 658), accepted);
        QCOMPARE(height, resultHeight);
    }

    // A register command the engine cannot read is shown as an error, not as a wait without end.
    void refusedRegisterCommandIsShown() {
        writeSettings(settings("127.0.0.1"));
        // The engine rejects the register command, but only after the test sends unblock.
        writeScript({"print Ready\\n", "wait unblock",
                     "print Command refused: register needs sip:ACCOUNT@HOST:PORT HOST:PORT PASSWORD\\n"});
        Windows w;
        start(w);
        QTRY_VERIFY_WITH_TIMEOUT(received().filter(QRegularExpression("^register")).size() == 1, 5000);
        w.main->SendLinphoneCommand("unblock");
        // The label shows Lexicon(33), the progress falls to 0, and the log names the refused
        // command.
        QTRY_COMPARE_WITH_TIMEOUT(fixture::controls(w.main.get())->Label1->text(), Lexicon(33), 5000);
        QCOMPARE(fixture::controls(w.main.get())->ProgressBar1->value(), 0);
        QVERIFY(logTexts().contains("ERROR: SIP engine refused the register command"));
        w.main->hide();
        w.main->close();
    }
};

QTEST_MAIN(TestRegistration)
#include "test_registration.moc"
