// The history inside the real main window: the call logic's rings and door openings and the picture area's
// frames become entries, and the missed rings show in the menu bar and on the tray icon until the history
// window is opened.
#include "app/desktop_integration.h"
#include "app/main_window.h"
#include "call/call_control.h"
#include "core/app_state.h"
#include "history/history_store.h"
#include "history/history_texts.h"
#include "history/history_window.h"
#include "i18n/lexicon.h"
#include "tests/app/main_window_fixture.h"
#include "tests/call/relay_server.h"
#include "tests/history/history_fixture.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QAction>
#include <QtTest>

using namespace history_fixture;

class TestHistoryInMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_sandbox::reset(); }

    void ringsDoorsAndMissedCount() {
        fixture::writeSettings(
            {{"Application", {"FirstRun=0", "MinimizeOnStart=0"}},
             {"Register", {"SIPserverIP=pbx", "Doors=2"}},
             {"Door 1", {"DoorName=Front gate", "DoorPhoneCallNumber=100", "ReleTone1=*1#", "ReleTone3=3"}},
             {"Door 2", {"DoorName=Garage", "DoorPhoneCallNumber=200"}}});
        fixture::Windows w;
        w.main->show();
        // No engine in this test: the start-up chain stops here.
        fixture::timer(w.main.get(), "FirstRunTimer")->stop();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        fixture::setEngineReady(w.main.get(), true);
        TCallControl* calls = fixture::part<TCallControl>(w.main.get());
        TCameraDisplay* camera = fixture::part<TCameraDisplay>(w.main.get());

        // An answered ring with a door opened in the call.
        calls->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
        emit camera->FrameShown(Frame(1));
        calls->LinphoneCallConnected();
        calls->OpenDoor(3); // sends the code and waits its steps
        emit camera->FrameShown(Frame(2));
        calls->LinphoneCallTerminated();
        // A missed ring at the garage.
        calls->LinphoneIncomingCall({"200@pbx", "200", "pbx", "pbx"});
        emit camera->FrameShown(Frame(3));
        calls->LinphoneCallTerminated();
        // A door opened with no call.
        fixture::controls(w.main.get())->TabDoors->setCurrentIndex(0);
        QTRY_COMPARE(fixture::callState(w.main.get()), 0);
        calls->OpenDoor(1);
        emit camera->FrameShown(Frame(4));
        fixture::part<THistoryStore>(w.main.get())->WaitForWrites();

        Peek peek(fixture::part<THistoryStore>(w.main.get())->Path());
        const QList<THistoryRow> rows = peek.Rows();
        QCOMPARE(rows.size(), 3);
        const THistoryEntry& idle = rows[0].Entry;
        QCOMPARE(idle.Kind, THistoryKind::DoorOpening);
        QCOMPARE(idle.DoorName, QString("Front gate"));
        QCOMPARE(idle.Doors.size(), 1);
        QCOMPARE(idle.Doors[0].Relay, 1);
        QVERIFY(!idle.Doors[0].InCall);
        const THistoryEntry& missed = rows[1].Entry;
        QCOMPARE(missed.Outcome, THistoryOutcome::Missed);
        QCOMPARE(missed.DoorIndex, 1);
        QCOMPARE(missed.DoorName, QString("Garage"));
        const THistoryEntry& answered = rows[2].Entry;
        QCOMPARE(answered.Outcome, THistoryOutcome::AnsweredHere);
        QCOMPARE(answered.Caller, QString("100@pbx"));
        QVERIFY(answered.AnsweredUtc >= answered.StartedUtc && answered.EndedUtc >= answered.AnsweredUtc);
        QCOMPARE(answered.Doors.size(), 1);
        QCOMPARE(answered.Doors[0].Relay, 3);
        QVERIFY(answered.Doors[0].InCall);
        QCOMPARE(peek.Db.PictureJpeg(rows[2].FirstPictureId), Frame(1));
        QCOMPARE(peek.Db.PictureJpeg(rows[1].FirstPictureId), Frame(3));
        QCOMPARE(peek.Db.PictureJpeg(rows[0].FirstPictureId), Frame(4));

        // One missed ring: in the menu bar and the tray until the history is opened.
        QTRY_COMPARE(fixture::part<THistoryStore>(w.main.get())->MissedCount(), 1);
        QVERIFY(fixture::part<QAction>(w.main.get(), "MHistory")->text().endsWith("(1)"));
        const QString missedLine = Lexicon(history_text::MissedRings).arg(1);
        QVERIFY(fixture::part<DesktopIntegration>(w.main.get())->trayToolTip().contains(missedLine));
        QCOMPARE(fixture::part<DesktopIntegration>(w.main.get())->trayBadge(), 1);
        // The task bar shows it too, where the desktop has no tray.
        QVERIFY(w.main->windowTitle().startsWith(missedLine));
        // The history opens above the main window, as its other windows do: the main window stops staying on top.
        w.main->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        w.main->show();
        fixture::part<QAction>(w.main.get(), "MHistory")->trigger();
        QVERIFY(!(w.main->windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(w.main->findChild<QWidget*>("THistoryWindow")->isVisible());
        QVERIFY(!w.main->windowTitle().contains(missedLine));
        QCOMPARE(fixture::part<THistoryStore>(w.main.get())->MissedCount(), 0);
        QVERIFY(!fixture::part<QAction>(w.main.get(), "MHistory")->text().contains("("));
        QVERIFY(!fixture::part<DesktopIntegration>(w.main.get())->trayToolTip().contains(missedLine));
        QCOMPARE(fixture::part<DesktopIntegration>(w.main.get())->trayBadge(), 0);
        fixture::part<THistoryStore>(w.main.get())->WaitForWrites();
        QCOMPARE(fixture::part<THistoryStore>(w.main.get())->MissedCount(), 0);
    }

    // Relays opened by their web addresses: a 2xx answer is a door opened, a 500 a failure whose reason shows
    // over the picture at once and goes into the history with the entry.
    void relayAddressesInTheHistory() {
        relay_server::RelayServer opens, fails;
        opens.mode = fails.mode = QStringLiteral("status");
        fails.status = 500;
        fixture::writeSettings({{"Application", {"FirstRun=0", "MinimizeOnStart=0"}},
                                {"Register", {"SIPserverIP=pbx", "Doors=1"}},
                                {"Door 1",
                                 {"DoorName=Front gate", "DoorPhoneCallNumber=100", "ReleTone1=" + opens.url(),
                                  "ReleTone2=" + fails.url()}}});
        const qint64 since = QDateTime::currentMSecsSinceEpoch();
        fixture::Windows w;
        const auto ui = fixture::controls(w.main.get());
        w.main->show();
        fixture::timer(w.main.get(), "FirstRunTimer")->stop();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        fixture::part<TCameraDisplay>(w.main.get())->StopVideo();
        TCallControl* calls = fixture::part<TCallControl>(w.main.get());
        calls->ShowDoorPhone(0);

        calls->OpenDoor(1);
        QTRY_COMPARE(calls->DoorState(1), DoorLockState::Opened);
        calls->OpenDoor(2);
        QTRY_COMPARE(calls->DoorState(2), DoorLockState::Failed);
        const QString reason = DoorCallFailureText(TDoorCallFailure::RelayError);
        QCOMPARE(ui->Label1->text(), reason);
        QVERIFY(ui->Label1->isVisible());
        QCOMPARE(opens.requests.size() + fails.requests.size(), 2);

        fixture::part<THistoryStore>(w.main.get())->WaitForWrites();
        Peek peek(fixture::part<THistoryStore>(w.main.get())->Path());
        QList<THistoryRow> rows = peek.Rows();
        rows.removeIf([since](const THistoryRow& row) { return row.Entry.StartedUtc < since; });
        QCOMPARE(rows.size(), 2);
        const QList<THistoryDoorOpening> failed = rows[0].Entry.Doors, opened = rows[1].Entry.Doors;
        QCOMPARE(rows[0].Entry.Kind, THistoryKind::DoorOpening);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0].Relay, 2);
        QCOMPARE(failed[0].Result, THistoryDoorResult::HttpError);
        QCOMPARE(THistoryModel::EntryOutcomeText(rows[0].Entry), Lexicon(history_text::DoorFailedText).arg(reason));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].Relay, 1);
        QCOMPARE(opened[0].Result, THistoryDoorResult::Sent);
        QCOMPARE(THistoryModel::EntryOutcomeText(rows[1].Entry),
                 Lexicon(history_text::OutcomeFirst + int(THistoryOutcome::None)));
    }
};

QTEST_MAIN(TestHistoryInMainWindow)
#include "test_history_in_main_window.moc"
