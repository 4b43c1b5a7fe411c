// The call logic inside the real main window: its form's bar and tabs, filled from a settings file.
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "tests/app/main_window_fixture.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QElapsedTimer>
#include <QtTest>

class TestCallWiring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_sandbox::reset(); }
    void callsInTheMainWindow();
    void doorPhoneBusyIsShownOverThePicture();
};

void TestCallWiring::callsInTheMainWindow() {
    fixture::writeSettings(
        {{"Application", {"FirstRun=0"}},
         {"Register", {"SIPserverIP=pbx", "Doors=2"}},
         {"Door 1", {"DoorName=Front gate", "DoorPhoneCallNumber=100", "ReleTone1=*1#", "ReleTone3=3"}},
         {"Door 2", {"DoorName=Garage", "DoorPhoneCallNumber=200"}}});
    fixture::Windows w;
    const auto ui = fixture::controls(w.main.get());
    QCOMPARE(ui->TabDoors->count(), 2);
    QCOMPARE(ui->TabDoors->currentIndex(), 0);
    w.main->show();
    // No engine in this test: the start-up chain stops here.
    fixture::timer(w.main.get(), "FirstRunTimer")->stop();
    fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));

    fixture::setEngineReady(w.main.get(), true);
    fixture::part<TCallControl>(w.main.get())->ShowDoorPhone(ui->TabDoors->currentIndex());
    QApplication::processEvents();
    QCOMPARE(ui->Panel5->text(), "Front gate");
    QVERIFY(ui->BtnDoor1->isEnabled() && ui->BtnDoor3->isEnabled());
    QVERIFY(!ui->BtnDoor2->isVisible() && !ui->BtnDoor4->isVisible());
    // Each lock in its own slot, the unused ones left empty; the minimise button after the fourth.
    const int first = ui->BtnCall->geometry().right() + 1;
    const int slot = ui->BtnCall->width();
    QCOMPARE(ui->BtnDoor1->x(), first);
    QCOMPARE(ui->BtnDoor3->x(), first + 2 * slot);
    QCOMPARE(ui->BtnMinimize->x(), first + 4 * slot);
    QCOMPARE(ui->BtnMinimize->geometry().right(), ui->Panel1->width() - 1);

    fixture::part<TCallControl>(w.main.get())->LinphoneIncomingCall({"200@pbx", "200", "pbx", "pbx"});
    QApplication::processEvents();
    QCOMPARE(fixture::callState(w.main.get()), 1);
    QCOMPARE(ui->TabDoors->currentIndex(), 1);
    QCOMPARE(ui->Panel5->text(), "Garage");
    // Garage has no relay: no lock, and the minimise button where it was.
    QVERIFY(!ui->BtnDoor1->isEnabled() && !ui->BtnDoor1->isVisible());
    QCOMPARE(ui->BtnMinimize->geometry().right(), ui->Panel1->width() - 1);
    QCOMPARE(ui->BtnMinimize->x(), first + 4 * slot);
    QTRY_VERIFY(fixture::timer(w.main.get(), "RingTimer")->isActive());

    fixture::part<TCallControl>(w.main.get())->LinphoneIncomingCall({"300@pbx", "300", "pbx", "pbx"});
    QCOMPARE(ui->TabDoors->currentIndex(), -1);
    QCOMPARE(fixture::part<TCallControl>(w.main.get())->Calls().shown()->caller(), "300@pbx");
    QVERIFY(fixture::logTexts().contains("ERROR: Unknown Incomming Phone Number: 300@pbx"));
    // A caller's name is shown as written, never as markup.
    fixture::part<TCallControl>(w.main.get())->LinphoneIncomingCall({"<b>x</b>@pbx", "<b>x</b>", "pbx", "pbx"});
    QCOMPARE(ui->Label1->text(), Lexicon(0) + " <b>x</b>@pbx");
    QCOMPARE(ui->Label1->textFormat(), Qt::PlainText);
    fixture::part<TCallControl>(w.main.get())->LinphoneCallTerminated();
    fixture::part<TCallControl>(w.main.get())->LinphoneCallTerminated();
    QCOMPARE(fixture::callState(w.main.get()), 0);
}

// While the camera shows, the status over the picture is hidden; a busy door phone must still be seen, for
// a while, and then the picture is clear again.
void TestCallWiring::doorPhoneBusyIsShownOverThePicture() {
    fixture::writeSettings({{"Application", {"FirstRun=0"}},
                            {"Register", {"SIPserverIP=pbx", "Doors=1"}},
                            {"Door 1", {"DoorName=Front gate", "DoorPhoneCallNumber=100", "ReleTone1=*1#"}}});
    fixture::Windows w;
    const auto ui = fixture::controls(w.main.get());
    w.main->show();
    fixture::timer(w.main.get(), "FirstRunTimer")->stop();
    fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
    QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
    // The camera is not part of this test: its own status texts would take the place.
    fixture::part<TCameraDisplay>(w.main.get())->StopVideo();
    ui->ProgressBar1->hide(); // as when the camera picture shows

    fixture::part<TCallControl>(w.main.get())->LinphoneRemoteBusy();
    QVERIFY(ui->Label1->isVisible());
    QCOMPARE(ui->Label1->text(), "The door phone is busy");
    QTRY_VERIFY2_WITH_TIMEOUT(!ui->ProgressBar1->isVisible(), qPrintable(ui->Label1->text()), 10000);
    QVERIFY(ui->Label1->text() != "The door phone is busy");

    // A camera that stops answering meanwhile (as a door phone that is switched off does) waits behind the
    // notice for its six seconds instead of replacing it, and shows afterwards.
    QElapsedTimer shown;
    shown.start();
    fixture::part<TCallControl>(w.main.get())->LinphoneRemoteBusy();
    fixture::part<TCameraDisplay>(w.main.get())->VideoTimeout();
    QCOMPARE(ui->Label1->text(), "The door phone is busy");
    QTRY_COMPARE_WITH_TIMEOUT(ui->Label1->text(), Lexicon(CameraNotResponding), 10000);
    QVERIFY2(shown.elapsed() >= TCallControl::DoorFailureShownMs - 100, qPrintable(QString::number(shown.elapsed())));
    QVERIFY(ui->Label1->isVisible());
}

QTEST_MAIN(TestCallWiring)
#include "test_call_wiring.moc"
