// The main window's life: the start-of-instance block, the start-up branch, closing.
#include "app/desktop_integration.h"
#include "app/focus_frame.h"
#include "app/spoken_notice.h"
#include "call/button_guard.h"
#include "call/call_control.h"
#include "config/config_model.h"
#include "config/settings_file.h"
#include "config/user_store.h"
#include "core/app_state.h"
#include "core/event_log.h"
#include "i18n/lexicon.h"
#include "tests/app/main_window_fixture.h"
#include "ui_main_window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStorageInfo>
#include <QtTest>

using namespace fixture;

namespace {
// Writes a settings file with FirstRun and door count in the Application and Register sections,
// and one "Door k" section per door named "Door 1" up to "Door <doors>". With doors 0 the loop
// adds no door section. MinimizeOnStart=0 keeps the window from starting minimised, so the tests
// can show it.
void writeSettings(bool firstRun, int doors) {
    QMap<QString, QStringList> sections{{"Application", {QString("FirstRun=%1").arg(firstRun), "MinimizeOnStart=0"}},
                                        {"Register", {QString("Doors=%1").arg(doors)}}};
    for (int k = 1; k <= doors; ++k)
        sections[QString("Door %1").arg(k)] = {QString("DoorName=Door %1").arg(k)};
    fixture::writeSettings(sections);
}

// Answers the next modal box with the given button, once it shows; its text goes to `text`.
void answerNextBox(QMessageBox::StandardButton answer, QString* text = nullptr) {
    // The zero-delay timer is armed before the call that opens the box. That call then blocks in
    // the box's modal loop, and this lambda runs inside that loop once events are processed.
    // Arming it afterwards would leave the box open with nothing to answer it.
    QTimer::singleShot(0, [answer, text] {
        // QTRY_VERIFY keeps processing events until a QMessageBox is the active modal widget. This
        // covers the case where the timer fires before the box has shown.
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (text)
            *text = box->text();
        // Clicking the button ends the modal loop, so the caller's blocking call returns with this
        // answer. The button must be one the box offers, because the result of button() is used
        // without a check.
        box->button(answer)->click();
    });
}
} // namespace

// Each private slot is one QtTest case. Each case builds a fresh Windows set from the fixture and
// checks the main window's start-up, its closing and the keyboard and screen-reader behaviour that
// the settings file controls.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init before every test function, so each case starts from a reset sandbox. The
    // first test relies on this, because it expects no settings file at all.
    void init() { test_sandbox::reset(); }

    // With no settings file, showing the window takes the first-run path. It logs the start block,
    // holds the engine timer back and, after a while, opens the settings window.
    void firstStartLogsBlockAndOpensSettings() {
        // No settings file at all: the first run.
        Windows w;
        w.main->show();

        const QStringList texts = logTexts();
        // The first four log lines form the start block: a rule of 40 dashes, the instance marker,
        // the program name and version, then the same rule again.
        QCOMPARE(texts.mid(0, 4), QStringList({QString(40, '-'), "---------- START NEW INSTANCE",
                                               "---------- Qorin office 1.3.7", QString(40, '-')}));
        // The first-run marker is the last line logged during show(), so nothing is written after
        // it at that point.
        QCOMPARE(texts.last(), "---------- THE FIRST RUN");
        // Which of the two lines appears depends on the machine's network, so at least one of them
        // is accepted.
        QVERIFY(texts.filter(QRegularExpression("^(Qorin_office IP address: |ERROR: Network not found)")).size() >= 1);
        QCOMPARE(texts.filter(QRegularExpression("^OS Version = ")).size(), 1);
        QCOMPARE(texts.filter(QRegularExpression("^Disk(Size|Free) = ")).size(), 2);
        // The live view got the same lines.
        QCOMPARE(w.diagnostics->MemoLog->blockCount(), texts.size());

        QCOMPARE(fixture::controls(w.main.get())->Label1->text(), Lexicon(6));
        QCOMPARE(fixture::controls(w.main.get())->ProgressBar1->value(), 30);
        // On the first run only the first-run timer runs. The engine start timer stays stopped
        // until the user has set things up.
        QVERIFY(fixture::timer(w.main.get(), "FirstRunTimer")->isActive());
        QVERIFY(!fixture::timer(w.main.get(), "InitLinphoneTimer")->isActive());

        // QTRY polls for up to 3000 ms while processing events, which lets the first-run timer
        // fire and open the settings window.
        QTRY_VERIFY_WITH_TIMEOUT(w.settings->isVisible(), 3000);
        QCOMPARE(w.settings->windowTitle(), "Qorin_office - " + Lexicon(10));
        QCOMPARE(fixture::controls(w.main.get())->Label1->text(), Lexicon(10));
        // Opening the settings window does not start the engine either.
        QVERIFY(!fixture::timer(w.main.get(), "InitLinphoneTimer")->isActive());
    }

    // Each row gives the expected branch. A first run never starts the engine, even with a door. A
    // normal start with zero doors does not start it either. Only a normal start with doors (two
    // here) arms the engine timer.
    void startBranch_data() {
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<int>("doors");
        QTest::addColumn<bool>("engineStarts");
        QTest::newRow("first run") << true << 1 << false;
        QTest::newRow("no door phone") << false << 0 << false;
        QTest::newRow("configured") << false << 2 << true;
    }
    void startBranch() {
        QFETCH(bool, firstRun);
        QFETCH(int, doors);
        QFETCH(bool, engineStarts);
        writeSettings(firstRun, doors);
        Windows w;
        w.main->show();
        // The two timers exclude each other: exactly one is running after show(), whichever row is
        // used.
        QCOMPARE(fixture::timer(w.main.get(), "InitLinphoneTimer")->isActive(), engineStarts);
        QCOMPARE(fixture::timer(w.main.get(), "FirstRunTimer")->isActive(), !engineStarts);
        const QStringList texts = logTexts();
        // The value read from the file is logged as "INI FILE: Doors= " followed by the number,
        // with a space after the equals sign, and only on a normal start. For example, the "no
        // door phone" row expects "INI FILE: Doors= 0".
        QCOMPARE(texts.contains("INI FILE: Doors= " + QString::number(doors)), !firstRun);
    }

    // The disk lines measure the disk of the data folder, where the program writes, whatever folder it was
    // started in (here /proc, which holds no bytes at all).
    void diskLinesMeasureTheDataFolder() {
        // The working folder is saved here so that it can be restored afterwards. Later tests
        // would otherwise run from /proc.
        const QString started = QDir::currentPath();
        QVERIFY(QDir::setCurrent("/proc"));
        {
            // The inner scope destroys the windows before the log is read and before the working
            // folder is restored.
            Windows w;
            w.main->show();
            w.main->hide();
            w.main->close();
        }
        QDir::setCurrent(started);
        const QStorageInfo data(test_sandbox::dataDir());
        // Some sandboxes report no size for the data folder's disk. Without a size there is
        // nothing to compare against, so the test is skipped.
        if (data.bytesTotal() <= 0)
            QSKIP("the data folder's disk reports no size here (a root without mount information)");
        const QStringList texts = logTexts();
        QVERIFY2(texts.contains("DiskSize = " + QString::number(data.bytesTotal())),
                 qPrintable(texts.filter("Disk").join('\n')));
        // The pattern requires exactly one DiskFree line, holding only digits after the prefix.
        const QStringList free = texts.filter(QRegularExpression("^DiskFree = [0-9]+$"));
        QCOMPARE(free.size(), 1);
        // "DiskFree = " is 11 characters long ("DiskFree" is 8, plus " = " is 3), so mid(11)
        // leaves only the number.
        const qint64 freeBytes = free[0].mid(11).toLongLong();
        // Free space must be positive and cannot exceed the total size measured on the same disk.
        QVERIFY2(freeBytes > 0 && freeBytes <= data.bytesTotal(), qPrintable(free[0]));
    }

    // What loading the settings file had to mend is logged with the start lines, after the values read.
    void settingsRepairsAreLogged() {
        // The file uses CRLF line ends and a lone 0xFC byte in the door name. That byte is not
        // valid UTF-8, so the loader has to fall back to Windows-1252, where it reads as "ü".
        QVERIFY(test_sandbox::writeFile(settingsPath(), "[Application]\r\nFirstRun=0\r\nCurrentLanguageISO=de\r\n"
                                                        "[Register]\r\nDoors=1\r\n[Door 1]\r\nDoorName=T\xfcr\r\n"));
        // This file is named like the temporary file of a save that never finished, and it
        // contains different values. Loading must delete it rather than use it.
        QVERIFY(test_sandbox::writeFile(settingsPath() + ".qorin-save-Ab12Cd",
                                        "[Application]\nFirstRun=0\n[Register]\nDoors=1\nSIPserverKey=c2VjcmV0\n"));
        Windows w;
        w.main->show();
        QCOMPARE(Config.Door[0].DoorName, QString::fromUtf8("Tür"));
        QVERIFY(!QFile::exists(settingsPath() + ".qorin-save-Ab12Cd"));
        const QStringList texts = logTexts();
        // indexOf returns -1 for a line that is not there. Because doors must be greater than 0, a
        // missing repair message fails the comparisons below as well, not only one logged out of
        // order.
        const qsizetype doors = texts.indexOf("INI FILE: Doors= 1");
        QVERIFY(doors > 0);
        QVERIFY(texts.indexOf("WARNING: Removed the temporary file of an interrupted settings save: "
                              "Qorin_office.ini.qorin-save-Ab12Cd") > doors);
        QVERIFY(texts.indexOf("INFO: INI FILE: the settings file is not UTF-8; read as Windows-1252, it is saved as "
                              "UTF-8") > doors);
    }

    // Each Windows set in the loop counts as one program start. The log keeps lines across both,
    // so exactly two start markers are expected.
    void oneBlockPerStart() {
        for (int start = 0; start < 2; ++start) {
            Windows w;
            w.main->show();
        }
        QCOMPARE(logTexts().count("---------- START NEW INSTANCE"), 2);
    }

    void closingAsksWhenVisible() {
        Windows w;
        w.main->show();
        // The answer is armed before close(), because close() blocks while the confirmation box is
        // open.
        answerNextBox(QMessageBox::No);
        // When the answer is "No", close() returns false and the window stays shown.
        QVERIFY(!w.main->close());
        QVERIFY(w.main->isVisible());
        QVERIFY(!QFile::exists(settingsPath())); // "no" saves nothing

        // When the answer is "Yes", the window closes and the settings file is written on the way
        // out.
        answerNextBox(QMessageBox::Yes);
        QVERIFY(w.main->close());
        QVERIFY(!w.main->isVisible());
        QVERIFY(QFile::exists(settingsPath()));
    }

    void closeSavesSettingsWithCurrentGeometry() {
        writeSettings(false, 2);
        QRect outer;
        {
            Windows w;
            w.main->show();
            // The window is hidden before close(), so closing shows no confirmation box (see
            // hiddenWindowClosesWithoutAsking) and needs no answer.
            w.main->hide();
            w.main->setGeometry(40, 50, 700, 719);
            // The outer frame size is taken after setGeometry, because the saved Form_* values are
            // compared against the frame rectangle and not the client area.
            outer = w.main->frameGeometry(); // the outer size is saved, frame included
            QVERIFY(w.main->close());
        }
        TConfig reread;
        // Reading the file back into a separate TConfig checks what was written to disk rather
        // than the in-memory Config.
        LoadConfiguration(reread, test_sandbox::dataDir(), 1);
        QCOMPARE(reread.Doors, 2);
        QCOMPARE(reread.Door[1].DoorName, "Door 2");
        QCOMPARE(reread.Form_Width, outer.width());
        QCOMPARE(reread.Form_Height, outer.height());
        QCOMPARE(reread.Form_Left, outer.left());
        QCOMPARE(reread.Form_Top, outer.top());
    }

    void resizingTheVisibleWindowKeepsItsProportions() {
        writeSettings(false, 1);
        Windows w;
        w.main->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        // extra is the frame's added width and height. Subtracting it from each request makes the
        // outer size the requested one.
        const QSize extra = w.main->frameGeometry().size() - w.main->size();

        // An outer size of 700×500 is asked for, but the height follows the width: a width of 700
        // ends at 719 tall, whatever height was requested.
        w.main->resize(QSize(700, 500) - extra); // wider: the height follows the width
        QCOMPARE(w.main->frameGeometry().size(), QSize(700, 719));

        // A width of MinFormWidth is not wider than the designed width, so the resize is refused
        // and the earlier 700×719 stays.
        w.main->resize(QSize(MinFormWidth, 900) - extra); // not wider than the designed width: refused
        QCOMPARE(w.main->frameGeometry().size(), QSize(700, 719));
        w.main->hide();
    }

    void confirmationUsesLexiconTexts() {
        Windows w;
        w.main->show();
        QString text, caption, yes, no;
        // The lambda captures by reference and runs inside close()'s modal loop. All four strings
        // are therefore filled in before close() returns and the comparisons run.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            text = box->text();
            caption = box->windowTitle();
            yes = box->button(QMessageBox::Yes)->text();
            no = box->button(QMessageBox::No)->text();
            // Clicking "No" keeps the window open. The comparisons below only need the texts that
            // were captured.
            box->button(QMessageBox::No)->click();
        });
        w.main->close();
        QCOMPARE(text, Lexicon(1));
        QCOMPARE(caption, Lexicon(2));
        // The button texts carry a leading "&", so each lexicon word gets a keyboard mnemonic.
        QCOMPARE(yes, "&" + Lexicon(11));
        QCOMPARE(no, "&" + Lexicon(12));
    }

    void hiddenWindowClosesWithoutAsking() {
        Windows w;
        w.main->show();
        w.main->hide();
        // No answer is armed here. If close() showed a box, it would wait forever with nothing to
        // click it.
        QVERIFY(w.main->close()); // a box would block here
    }

    // The picture buttons say what they do, to the mouse and to a screen reader, in the interface language, and
    // the call button says what it does now.
    void buttonHintsInTheInterfaceLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("call"); // idle, ringing, connected
        QTest::addColumn<QString>("door2");
        QTest::addColumn<QString>("camera3");
        QTest::addColumn<QString>("minimise");
        QTest::addColumn<QString>("ctrl"); // Qt's own name of the key, in the interface language
        // The German row expects the localised name of the Ctrl key ("Strg"), so the key part of
        // each tooltip follows the interface language too.
        QTest::newRow("English") << "en" << QStringList{"Call", "Answer", "Hang up"} << "Open door 2"
                                 << "Camera 3"
                                 << "Minimise"
                                 << "Ctrl";
        QTest::newRow("German") << "de" << QStringList{"Anrufen", "Anruf annehmen", "Auflegen"} << "Tür 2 öffnen"
                                << "Kamera 3"
                                << "Minimieren"
                                << "Strg";
    }
    void buttonHintsInTheInterfaceLanguage() {
        QFETCH(QString, language);
        QFETCH(QStringList, call);
        QFETCH(QString, door2);
        QFETCH(QString, camera3);
        QFETCH(QString, minimise);
        QFETCH(QString, ctrl);
        // Only relay 2 of Door 1 has a code here, so door button 2 is the one checked. Door 1 is
        // given a SIP server and a door phone number so that an incoming call from 100 can be
        // matched.
        fixture::writeSettings({{"Application", {"FirstRun=0", "CurrentLanguageISO=" + language}},
                                {"Register", {"SIPserverIP=pbx", "Doors=1"}},
                                {"Door 1", {"DoorName=Gate", "DoorPhoneCallNumber=100", "ReleTone2=2"}}});
        Windows w;
        w.main->show();
        // Stopping the pending engine timer keeps the real engine from starting. setEngineReady
        // then fakes a ready engine so the call events below can be fed by hand.
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        const auto ui = fixture::controls(w.main.get());
        QCOMPARE(ui->BtnCall->accessibleName(), call[0]);
        QCOMPARE(ui->BtnDoor2->accessibleName(), door2);
        // A door tooltip appends its shortcut in brackets, for example "Open door 2 (Ctrl+2)" in
        // English.
        QCOMPARE(ui->BtnDoor2->toolTip(), door2 + " (" + ctrl + "+2)");
        QCOMPARE(ui->BtnCam3->accessibleName(), camera3);
        // The camera button has no shortcut, so its tooltip is just its name.
        QCOMPARE(ui->BtnCam3->toolTip(), camera3);
        QCOMPARE(ui->BtnMinimize->accessibleName(), minimise);
        QCOMPARE(ui->BtnCall->toolTip(),
                 call[0] + " (" + QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText) + ")");
        // This second check makes sure Qt's native key text really uses the translated Ctrl name.
        // Without it, the comparison above would compute both sides in the same way.
        QVERIFY(ui->BtnCall->toolTip().contains(ctrl + "+"));

        fixture::setEngineReady(w.main.get(), true);
        // The call's fields carry the number 100 and the host pbx, the same values as Door 1's
        // DoorPhoneCallNumber and SIPserverIP.
        fixture::part<TCallControl>(w.main.get())->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
        QCOMPARE(ui->BtnCall->accessibleName(), call[1]);
        fixture::part<TCallControl>(w.main.get())->LinphoneCallConnected();
        QCOMPARE(ui->BtnCall->accessibleName(), call[2]);
        fixture::part<TCallControl>(w.main.get())->LinphoneCallTerminated();
        // After the call ends, the call button's name goes back to its idle text.
        QCOMPARE(ui->BtnCall->accessibleName(), call[0]);
        w.main->hide();
    }

    // Ctrl+1..4 open the doors and Ctrl+Return runs the call button, but only while the main window is the
    // active window; a door button that the user reached with Tab gets a visible frame.
    void shortcutsOnlyWhileTheWindowIsActive() {
        fixture::writeSettings({{"Application", {"FirstRun=0"}},
                                {"Register", {"SIPserverIP=pbx", "Doors=1"}},
                                {"Door 1", {"DoorName=Gate", "DoorPhoneCallNumber=100", "ReleTone1=*1#"}}});
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        fixture::setEngineReady(w.main.get(), true);
        // A connected call and a shown door phone let the door shortcuts act. An arm delay of 0
        // lets a door button work at once instead of waiting.
        fixture::part<TCallControl>(w.main.get())->LinphoneCallConnected();
        fixture::part<TCallControl>(w.main.get())->ShowDoorPhone(0);
        fixture::part<TCallControl>(w.main.get())->ButtonGuard().SetArmDelay(0);
        QWidget other;
        other.show();
        other.activateWindow();
        // Another top-level widget takes the focus, and QTRY waits until the main window has
        // really become inactive.
        QTRY_VERIFY(!w.main->isActiveWindow());
        // While the main window is inactive, Ctrl+1 must not start the door 1 timer.
        QTest::keyClick(w.main.get(), Qt::Key_1, Qt::ControlModifier);
        QVERIFY(!fixture::timer(w.main.get(), "TDoor1")->isActive());

        w.main->activateWindow();
        QTRY_VERIFY(w.main->isActiveWindow());
        // Relay 2 has no ReleTone2 in this file, so Ctrl+2 finds no button and starts nothing.
        QTest::keyClick(w.main.get(), Qt::Key_2, Qt::ControlModifier); // relay 2 has no code: no button
        QVERIFY(!fixture::timer(w.main.get(), "TDoor2")->isActive());
        QTest::keyClick(w.main.get(), Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(fixture::timer(w.main.get(), "TDoor1")->isActive());

        auto* frame = w.main->findChild<TFocusFrame*>("FocusFrame", Qt::FindChildrenRecursively);
        QVERIFY(frame);
        QVERIFY(!frame->Around());
        fixture::controls(w.main.get())->BtnDoor1->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(frame->Around(), fixture::controls(w.main.get())->BtnDoor1);
        // The frame's geometry equals the button's rect(), which starts at (0,0). The frame is
        // therefore placed in the button's own coordinates.
        QCOMPARE(frame->geometry(), fixture::controls(w.main.get())->BtnDoor1->rect());
        fixture::controls(w.main.get())->TabDoors->setFocus(Qt::TabFocusReason);
        // When focus moves to the tab widget, which is not a door button, the frame is removed.
        QTRY_VERIFY(!frame->Around());
        other.hide();
        w.main->hide();
    }

    // The keyboard frame that the user left behind presses nothing: Tab twice puts it on lock 1, a click on
    // the picture leaves it, and "a b", Space and Return open no door. Lock 1 reached with Tab again opens it
    // with Space. Ctrl+1 right after a ring (which may have switched the door phone) does nothing; a moment
    // later it opens the door.
    void keysOpenNoDoorTheUserLeft() {
        fixture::writeSettings({{"Application", {"FirstRun=0"}},
                                {"Register", {"SIPserverIP=pbx", "Doors=1"}},
                                {"Door 1", {"DoorName=Gate", "DoorPhoneCallNumber=100", "ReleTone1=*1#"}}});
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        fixture::setEngineReady(w.main.get(), true);
        auto* calls = fixture::part<TCallControl>(w.main.get());
        // No call is connected here, unlike the shortcut test, and the arm delay keeps its
        // default. The waits below depend on that default.
        calls->ShowDoorPhone(0);
        const auto ui = fixture::controls(w.main.get());
        QTimer* door1 = fixture::timer(w.main.get(), "TDoor1");
        w.main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.main.get()));
        QWindow* window = w.main->windowHandle();
        // tabTo starts from the doors tab and presses Tab at most 10 times until target has the
        // focus. The limit turns an unreachable target into a false result instead of an endless
        // loop.
        auto tabTo = [&](QWidget* target) {
            ui->TabDoors->setFocus();
            for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(window, Qt::Key_Tab);
            return QApplication::focusWidget() == target;
        };

        // Two Tabs from the starting focus land on lock 1, as the comparison below requires.
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ui->BtnDoor1);
        // Clicking the camera picture takes the user away from the framed button. None of the keys
        // that follow may press it.
        QTest::mouseClick(ui->CameraImage, Qt::LeftButton);
        for (char c : {'a', ' ', 'b'})
            QTest::keyClick(window, c);
        QTest::keyClick(window, Qt::Key_Space);
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(!door1->isActive());
        // No call may be placed either, so Return on the former focus starts nothing.
        QCOMPARE(calls->Calls().calls().size(), 0);

        QVERIFY(tabTo(ui->BtnDoor1));
        QTest::keyClick(window, Qt::Key_Space);
        QVERIFY(door1->isActive());
        QCOMPARE(calls->DoorState(1), DoorLockState::Opening);
        // The opening ends (its call never came): the lock says so for a while, then it is idle again.
        door1->stop();
        calls->TDoorTimer(1);
        door1->stop();
        calls->TDoorTimer(1);
        QCOMPARE(calls->DoorState(1), DoorLockState::Idle);

        // The wait passes the guard's default arm delay, with 100 ms to spare, so that what
        // follows depends only on the ring below.
        QTest::qWait(DoorButtonGuard::ArmDelayMs + 100);
        calls->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
        // Ctrl+1 right after the ring falls inside the guard's delay, so the lock stays Idle.
        QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(calls->DoorState(1), DoorLockState::Idle);
        QTest::qWait(DoorButtonGuard::ArmDelayMs + 100);
        QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
        // Once another arm delay has passed, the same key opens the lock. QTRY allows time for the
        // handling to take effect.
        QTRY_COMPARE(calls->DoorState(1), DoorLockState::Opening);
        w.main->hide();
    }

    // The tray icon's menu, and its Quit asking as the close does while the window is hidden in the tray.
    // A screen reader hears the ring, the answer, the doors and the end of the call, and the engine lost and back,
    // in the interface language, without the user moving to anything: each is said by the notification object.
    void screenReaderHearsWhatHappens_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("heard");
        // The order of the heard lines must match the order of the events fed below: ring, answer,
        // door 2 opening, door 2 code sent, door 1 opening, door 1 failing when the call ends, the
        // call end, engine down, engine back.
        QTest::newRow("English") << "en"
                                 << QStringList{"Gate is ringing",
                                                "Call answered",
                                                "Opening door 2...",
                                                "Door 2: code sent",
                                                "Opening door 1...",
                                                "Door 1 not opened: The call ended before the code went out",
                                                "Call ended",
                                                "ERROR: The SIP engine stopped unexpectedly",
                                                "The SIP engine is running again"};
        QTest::newRow("German") << "de"
                                << QStringList{"Gate klingelt",
                                               "Anruf angenommen",
                                               "Tür 2 wird geöffnet...",
                                               "Tür 2: Code gesendet",
                                               "Tür 1 wird geöffnet...",
                                               "Tür 1 nicht geöffnet: Der Anruf endete, bevor der Code gesendet wurde",
                                               "Anruf beendet",
                                               "FEHLER: Das SIP-Modul wurde unerwartet beendet",
                                               "Das SIP-Modul läuft wieder"};
    }
    void screenReaderHearsWhatHappens() {
        QFETCH(QString, language);
        QFETCH(QStringList, heard);
        fixture::writeSettings(
            {{"Application", {"FirstRun=0", "CurrentLanguageISO=" + language}},
             {"Register", {"SIPserverIP=pbx", "Doors=1"}},
             {"Door 1", {"DoorName=Gate", "DoorPhoneCallNumber=100", "ReleTone1=1", "ReleTone2=2"}}});
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        fixture::setEngineReady(w.main.get(), true);
        auto* calls = fixture::part<TCallControl>(w.main.get());
        // Wait is replaced by a function that returns true at once for any int.
        calls->Wait = [](int) { return true; };

        auto* notice = part<SpokenNotice>(w.main.get());
        // The spy records every Said emission in order, so the whole spoken sequence can be
        // compared at the end.
        QSignalSpy said(notice, &SpokenNotice::Said);
        calls->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
        // What a screen reader reads of it: a notification, named by the text.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(notice);
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::Notification);
        QCOMPARE(face->text(QAccessible::Name), heard.first());
        calls->LinphoneCallConnected();
        calls->OpenDoor(2);
        calls->LinphoneDtmfSent(1);
        // Door 1 is opened just before the call is ended, so it ends up with the "not opened"
        // message instead of a sent code.
        calls->OpenDoor(1);
        calls->LinphoneCallTerminated();
        // The engine signals are emitted directly on the main window. "killed" is the reason
        // passed with EngineDown.
        emit w.main->EngineDown("killed");
        emit w.main->EngineBack();
        QStringList spoken;
        // Each spy entry holds the signal's arguments, and the first of them is the text that was
        // said.
        for (const QList<QVariant>& arguments : said)
            spoken << arguments.first().toString();
        QCOMPARE(spoken, heard);
        w.main->hide();
    }

    // The keyboard reaches everything but the doors: F10 and Alt+letter open the menus, Enter presses a framed
    // button whose press is harmless (minimise), and never the call or a door button; Escape closes the
    // diagnostics and About windows.
    void keyboardWithoutTheDoors() {
        fixture::writeSettings({{"Application", {"FirstRun=0", "CurrentLanguageISO=en"}},
                                {"Register", {"SIPserverIP=pbx", "Doors=1"}},
                                {"Door 1", {"DoorName=Gate", "DoorPhoneCallNumber=100", "ReleTone1=*1#"}}});
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        fixture::setEngineReady(w.main.get(), true);
        auto* calls = fixture::part<TCallControl>(w.main.get());
        calls->ShowDoorPhone(0);
        const auto ui = fixture::controls(w.main.get());
        w.main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.main.get()));
        QWindow* window = w.main->windowHandle();
        auto* bar = w.main->menuBar();

        QStringList menus;
        for (QAction* menu : bar->actions())
            menus << menu->text();
        // The "&" in each menu title marks its Alt-letter mnemonic, for example Alt+T for History.
        QCOMPARE(menus, (QStringList{"&File", "&Settings", "His&tory", "&Help"}));
        QTest::keyClick(window, Qt::Key_F10);
        QTRY_VERIFY(bar->activeAction() && bar->activeAction()->text() == "&File");
        // Escape goes to the open popup if there is one, otherwise to the main window. Two presses
        // close the menu and then leave the menu bar.
        QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget()->windowHandle() : window,
                        Qt::Key_Escape);
        QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget()->windowHandle() : window,
                        Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // Enter on the framed door and call buttons does nothing; on the framed minimise button it minimises.
        for (QPushButton* button : {ui->BtnCall, ui->BtnDoor1}) {
            button->setFocus(Qt::TabFocusReason);
            QCOMPARE(QApplication::focusWidget(), button);
            QTest::keyClick(window, Qt::Key_Return);
            QTest::keyClick(window, Qt::Key_Enter);
        }
        QCOMPARE(calls->DoorState(1), DoorLockState::Idle);
        QCOMPARE(calls->Calls().calls().size(), 0);
        QVERIFY(w.main->isVisible());
        ui->BtnMinimize->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Return);
        // Minimising may either hide the window in the tray or minimise it, and both outcomes
        // pass.
        QTRY_VERIFY(!w.main->isVisible() || w.main->isMinimized());

        for (const char* name : {"Diagnostics", "About"}) {
            fixture::part<QAction>(w.main.get(), name)->trigger();
            QWidget* shown = QApplication::topLevelWidgets().size() ? nullptr : nullptr;
            // The dialog searched for is a visible top-level QDialog other than the main window.
            // If several match, the last one found is used.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top != w.main.get() && top->inherits("QDialog"))
                    shown = top;
            QVERIFY2(shown, name);
            shown->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(shown));
            // Escape must close each of the Diagnostics and About dialogs.
            QTest::keyClick(shown, Qt::Key_Escape);
            QTRY_VERIFY2(!shown->isVisible(), name);
        }
    }

    void trayMenu() {
        fixture::writeSettings({{"Application", {"FirstRun=0", "CurrentLanguageISO=en"}},
                                {"Register", {"Doors=1"}},
                                {"Door 1", {"DoorName=Gate"}}});
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        QStringList entries;
        for (QAction* action : fixture::part<DesktopIntegration>(w.main.get())->trayMenu()->actions())
            entries << (action->isSeparator() ? "-" : action->text().remove('&'));
        QCOMPARE(entries, (QStringList{"Show", "-", "Settings", "Documentation", "History", "-", "Exit"}));

        // The window is hidden in the tray. Quit from the tray must still ask, unlike close() on a
        // hidden window.
        w.main->hide(); // in the tray
        auto settingsText = [] {
            QFile file(settingsPath());
            // A settings file that cannot be opened reads as empty, so the before-and-after
            // comparison still works.
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = settingsText();
        QString asked;
        answerNextBox(QMessageBox::No, &asked);
        // Exit is the last action in the tray menu. Triggering it opens the confirmation box,
        // which answerNextBox answers.
        fixture::part<DesktopIntegration>(w.main.get())->trayMenu()->actions().last()->trigger();
        QCOMPARE(asked, Lexicon(1));
        QCOMPARE(settingsText(), before); // "no": still running, nothing written

        asked.clear();
        answerNextBox(QMessageBox::Yes, &asked);
        fixture::part<DesktopIntegration>(w.main.get())->trayMenu()->actions().last()->trigger();
        QCOMPARE(asked, Lexicon(1));
        // With "Yes" the program closes and rewrites the settings file, so its contents differ
        // from the snapshot.
        QVERIFY(settingsText() != before); // closed: the settings were written on the way out
    }

    void restartClosesWithoutAsking() {
        Windows w;
        w.main->show();
        // RestartRequested starts false, so the true value checked below comes from the restart
        // request alone.
        QVERIFY(!RestartRequested);
        // The settings dialog saved and asks for the restart.
        fixture::part<QAction>(w.main.get(), "Settings")->trigger();
        // Emitting OnRestart stands in for the settings dialog asking for a restart. The main
        // window then closes without a box, saves the settings and records Restart=1 in the user
        // store.
        emit w.settings->OnRestart();
        QVERIFY(RestartRequested);
        QVERIFY(!w.main->isVisible());
        QVERIFY(QFile::exists(settingsPath()));
        QSettings store(UserStorePath(), QSettings::IniFormat);
        QCOMPARE(store.value("SOFTWARE/Qorin_office/Restart").toInt(), 1);
    }
};

// QTEST_MAIN supplies main(), which creates the QApplication and runs every private slot in turn.
// The moc include is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
