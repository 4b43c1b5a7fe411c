// The call button, the engine's call events, caller identification, ringing, door tabs and button layout,
// driven as the engine controller and the user drive them, on real widgets.
#include "pictures/screen_scale.h"
#include "tests/call/call_fixture.h"

#include "tests/common/test_sandbox.h"

#include <QAccessible>
#include <QtTest>

using Codes = std::array<QString, 4>;
Q_DECLARE_METATYPE(TDoor)
Q_DECLARE_METATYPE(Codes)

namespace {
const QColor Red(255, 0, 0);

TIncommingPhoneNumber Caller(const QString& number, const QString& address) {
    // The call comes from where it says it comes from.
    return {number + "@" + address, number, address, address};
}

bool IsRed(const QWidget* panel) {
    return panel->palette().color(QPalette::Window) == Red;
}

int Border(const QWidget* panel) {
    const QWidget* border = panel->findChild<QWidget*>("RingBorder");
    return border && border->isVisibleTo(panel) ? border->property("BorderWidth").toInt() : 0;
}

// The bar as the user sees it: red at its edge (and not further in than the border) or not.
bool ShowsRedEdge(QWidget* panel, int border) {
    const QImage image = panel->grab().toImage();
    const int y = image.height() / 2;
    const bool edge = image.pixelColor(0, y) == Red && image.pixelColor(border - 1, y) == Red;
    return edge && image.pixelColor(border + 1, y) != Red;
}

// Two door phones on a SIP server: the second calls from a number other than the one it is called at.
void TwoDoorsOnServer(TConfig& config) {
    config.SIPserverIP = "pbx.local";
    config.Doors = 2;
    config.Door[0] = MakeDoor("Front gate", "10.0.0.5", "100", {}, {"*1#", "*2#", "", ""});
    config.Door[1] = MakeDoor("Garage", "10.0.0.6", "200", "201", {"", "", "*3#", ""});
}
} // namespace

class TestCallControl : public QObject {
    Q_OBJECT
    TConfig config; // the settings the call logic of each test reads
private slots:
    void initTestCase() { test_sandbox::reset(); }
    void init() {
        config = TConfig{};
        UseScreenScale(1);
    }

    void incomingCallIsAnsweredAndEnds();
    void callerIdentification_data();
    void callerIdentification();
    void unknownCaller();
    void impostorIsAnUnknownCaller_data();
    void impostorIsAnUnknownCaller();
    void callButton_data();
    void callButton();
    void tabChangeRefused_data();
    void tabChangeRefused();
    void tabChangeBeforeReadyChangesOnlyTheTab();
    void fillDoorTabs_data();
    void fillDoorTabs();
    void buttonLayout_data();
    void buttonLayout();
    void cameraButtons();
    void ringBlink_data();
    void ringBlink();
    void callEnd_data();
    void callEnd();
    void secondCallDuringConnectedCallRingsAgain();
    void callerHangsUpWhileRinging();
    void ringEndsAnsweredElsewhereOrNot_data();
    void ringEndsAnsweredElsewhereOrNot();
    void engineLostDuringACallClosesIt();
    void noButtonTakesAnotherLayoutsLockPlace_data();
    void noButtonTakesAnotherLayoutsLockPlace();
    void clickWaitsAfterAChange_data();
    void clickWaitsAfterAChange();
    void pressBeforeARingDoesNotClickAfterIt();
    void leftKeyboardFrameDoesNotPress_data();
    void leftKeyboardFrameDoesNotPress();
    void tabThenSpacePresses();
    void accessiblePressWorks();
};

// The whole road of a call from a configured door phone, with the real ring timer.
void TestCallControl::incomingCallIsAnsweredAndEnds() {
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.showForm();
    QCOMPARE(f.TabDoors->TabIndex(), 0);
    f.events.clear();

    f.calls->LinphoneIncomingCall(Caller("201", "pbx.local"));
    QCOMPARE(f.logged(), QStringList({"INFO: Incomming Phone Number: 201@pbx.local", "STATUS: ringing"}));
    QCOMPARE(f.state(), 1);
    QCOMPARE(f.TabDoors->TabIndex(), 1);
    QCOMPARE(f.Panel5->text(), "Garage");
    QVERIFY(f.BtnDoor[2]->isEnabled());
    QVERIFY(!f.BtnDoor[0]->isEnabled());
    QCOMPARE(f.only("start video "), QStringList{"1"});
    QVERIFY(f.restoreCalled);
    // The bar turns red half a second after the call arrives.
    QVERIFY(f.RingTimer.isActive());
    QVERIFY(!IsRed(f.Panel1));
    QTRY_VERIFY_WITH_TIMEOUT(IsRed(f.Panel1), 1000);
    QCOMPARE(Border(f.Panel1), 3);

    f.events.clear();
    QTest::mouseClick(f.BtnCall, Qt::LeftButton);
    QCOMPARE(f.events, QStringList({"beep 400 500", "wait 500", "send: answer"}));
    // Neither the ring nor the click put the keyboard on a button, where the space bar would press it.
    QVERIFY(!f.barHasFocus());

    f.calls->LinphoneCallConnected();
    QCOMPARE(f.state(), 2);
    QCOMPARE(f.glyphs.value(f.BtnCall), "sluchatko_cervena_60x60");
    // Answered: the blinking stops at the next tick.
    QTRY_VERIFY_WITH_TIMEOUT(!f.RingTimer.isActive(), 1000);
    QVERIFY(!IsRed(f.Panel1));
    QCOMPARE(Border(f.Panel1), 0);

    f.events.clear();
    QTest::mouseClick(f.BtnCall, Qt::LeftButton);
    QCOMPARE(f.sent(), QStringList{"terminate"});
    f.calls->LinphoneCallEnded();
    QCOMPARE(f.state(), 0);
    QCOMPARE(f.glyphs.value(f.BtnCall), "sluchatko_zelena_60x60");
}

void TestCallControl::callerIdentification_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QList<TDoor>>("doors");
    QTest::addColumn<TIncommingPhoneNumber>("caller");
    QTest::addColumn<int>("startTab");
    QTest::addColumn<int>("expectedTab"); // -1: unknown caller

    const QList<TDoor> callAndIncoming{MakeDoor("A", "10.0.0.5", "100", "101"), MakeDoor("B", "10.0.0.6", "200")};
    QTest::newRow("server: incoming number replaces the call number")
        << "pbx" << callAndIncoming << Caller("101", "pbx") << 1 << 0;
    QTest::newRow("server: call number not compared when an incoming number is set")
        << "pbx" << callAndIncoming << Caller("100", "pbx") << 1 << -1;
    QTest::newRow("server: call number matches without incoming number")
        << "pbx" << callAndIncoming << Caller("200", "pbx") << 0 << 1;
    QTest::newRow("server: address alone does not match")
        << "pbx" << callAndIncoming << Caller("999", "10.0.0.6") << 0 << -1;
    QTest::newRow("server: numbers are case-sensitive")
        << "pbx" << QList<TDoor>{MakeDoor("A", "", "door"), MakeDoor("B", "", "x")} << Caller("DOOR", "pbx") << 1 << -1;
    QTest::newRow("server: equal numbers, the lower index wins")
        << "pbx" << QList<TDoor>{MakeDoor("A", "", "300"), MakeDoor("B", "", "300")} << Caller("300", "pbx") << 1 << 0;
    QTest::newRow("server: an unread number matches no door phone without one")
        << "pbx" << QList<TDoor>{MakeDoor("A", "", "100"), MakeDoor("B", "", "")} << TIncommingPhoneNumber{} << 0 << -1;
    QTest::newRow("peer-to-peer: address matches, number ignored")
        << "" << QList<TDoor>{MakeDoor("A", "10.0.0.5", "77"), MakeDoor("B", "10.0.0.6", "1")}
        << Caller("77", "10.0.0.6") << 0 << 1;
    QTest::newRow("peer-to-peer: same address twice, the first wins")
        << "" << QList<TDoor>{MakeDoor("A", "10.0.0.9", "1"), MakeDoor("B", "10.0.0.9", "2")} << Caller("2", "10.0.0.9")
        << 1 << 0;
    QTest::newRow("peer-to-peer: unknown address") << "" << callAndIncoming << Caller("100", "10.0.0.7") << 0 << -1;
    QTest::newRow("peer-to-peer: an unread address matches no door phone without one")
        << "" << QList<TDoor>{MakeDoor("A", "10.0.0.5", "1"), MakeDoor("B", "", "2")}
        << TIncommingPhoneNumber{"x", "x", "", ""} << 0 << -1;
}

void TestCallControl::callerIdentification() {
    QFETCH(QString, server);
    QFETCH(QList<TDoor>, doors);
    QFETCH(TIncommingPhoneNumber, caller);
    QFETCH(int, startTab);
    QFETCH(int, expectedTab);
    config.SIPserverIP = server;
    config.Doors = int(doors.size());
    for (int i = 0; i < doors.size(); ++i)
        config.Door[i] = doors[i];
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.TabDoors->SetTabIndex(startTab);
    QCOMPARE(f.TabDoors->TabIndex(), startTab);
    f.events.clear();

    f.calls->LinphoneIncomingCall(caller);
    QCOMPARE(f.TabDoors->TabIndex(), expectedTab);
    QCOMPARE(f.only("start video "), QStringList{QString::number(expectedTab)});
    const QString unknownLine = "ERROR: Unknown Incomming Phone Number: " + caller.FullString;
    QCOMPARE(f.logged().contains(unknownLine), expectedTab == -1);
    QCOMPARE(f.unknownCaller(), expectedTab == -1 ? caller.FullString : QString());
}

// No tab, no door or camera button, the minimise button in its place, the unknown-caller video; the
// call button still answers; a second unknown caller is shown in place of the first.
void TestCallControl::impostorIsAnUnknownCaller_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<TIncommingPhoneNumber>("caller");
    QTest::newRow("peer to peer: names the door phone's address, comes from elsewhere")
        << "" << TIncommingPhoneNumber{"door@10.0.0.5", "door", "10.0.0.5", "10.0.0.99"};
    QTest::newRow("peer to peer: the engine did not say where it came from")
        << "" << TIncommingPhoneNumber{"door@10.0.0.5", "door", "10.0.0.5", ""};
    QTest::newRow("server: the door phone's number, not from the server")
        << "pbx.local" << TIncommingPhoneNumber{"100@pbx.local", "100", "pbx.local", "10.0.0.99"};
}

// Anyone who can send a call can claim a door phone: a call that does not come from where the door phone (or
// the server) is rings as an unknown caller, with grey door buttons, and no door code can go into it.
void TestCallControl::impostorIsAnUnknownCaller() {
    QFETCH(QString, server);
    QFETCH(TIncommingPhoneNumber, caller);
    TwoDoorsOnServer(config);
    config.SIPserverIP = server;
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.showForm();
    f.events.clear();

    f.calls->LinphoneIncomingCall(caller);
    QCOMPARE(f.TabDoors->TabIndex(), -1);
    QCOMPARE(f.unknownCaller(), caller.FullString);
    QVERIFY(f.logged().filter("WARNING: Caller not taken for a door phone: ").size() == 1);
    for (int n = 0; n < 4; ++n)
        QVERIFY(!f.BtnDoor[n]->isEnabled());
    f.events.clear();
    for (int n = 1; n <= 4; ++n)
        f.calls->OpenDoor(n);
    f.calls->LinphoneCallConnected();
    for (int n = 1; n <= 4; ++n)
        f.calls->OpenDoor(n);
    QVERIFY2(f.sent().isEmpty(), qPrintable(f.sent().join(", ")));
}

void TestCallControl::unknownCaller() {
    TwoDoorsOnServer(config);
    config.Door[0].CameraRele[1] = "http://cam/2";
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.showForm();
    f.events.clear();

    f.calls->LinphoneIncomingCall(Caller("555", "pbx.local"));
    f.settle();
    QCOMPARE(f.TabDoors->TabIndex(), -1);
    QCOMPARE(f.Panel5->text(), QString());
    for (int n = 0; n < 4; ++n) {
        QVERIFY(!f.BtnDoor[n]->isEnabled());
        QVERIFY(!f.BtnCam[n]->isEnabled());
        QVERIFY(!f.BtnCam[n]->isVisible());
    }
    QVERIFY(!f.BtnDoor[0]->isVisible());
    QCOMPARE(f.BtnMinimize->x(), 5 * 106); // in its own place, after the four empty lock slots
    QCOMPARE(f.only("start video "), QStringList{"-1"});
    QCOMPARE(f.unknownCaller(), "555@pbx.local");

    f.events.clear();
    f.calls->OpenCall();
    QCOMPARE(f.sent(), QStringList{"answer"});
    QVERIFY(!f.barHasFocus());

    // The first caller gave up; another unknown one calls: its address replaces the first one's.
    f.calls->LinphoneCallTerminated();
    f.events.clear();
    f.calls->LinphoneIncomingCall(Caller("666", "pbx.local"));
    QCOMPARE(f.unknownCaller(), "666@pbx.local");
    QCOMPARE(f.only("start video "), QStringList{"-1"});
}

void TestCallControl::callButton_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("openingDoor"); // 0: none
    QTest::addColumn<QStringList>("expected");

    const QStringList nothing;
    QTest::newRow("not ready") << "pbx" << false << 0 << 0 << 0 << nothing;
    QTest::newRow("a door is opening") << "pbx" << true << 1 << 0 << 1 << nothing;
    QTest::newRow("no tab, no call: not even the beep") << "pbx" << true << 0 << -1 << 0 << nothing;
    QTest::newRow("server call") << "pbx" << true << 0 << 1 << 0
                                 << QStringList{"beep 400 500", "wait 500", "send: call 200@pbx"};
    QTest::newRow("peer-to-peer call") << "" << true << 0 << 0 << 0
                                       << QStringList{"beep 400 500", "wait 500", "send: call Qorin_office@10.0.0.5"};
    QTest::newRow("ringing, no tab: answer")
        << "pbx" << true << 1 << -1 << 0 << QStringList{"beep 400 500", "wait 500", "send: answer"};
    QTest::newRow("connected: terminate")
        << "pbx" << true << 2 << 0 << 0 << QStringList{"beep 400 500", "wait 500", "send: terminate"};
}

void TestCallControl::callButton() {
    QFETCH(QString, server);
    QFETCH(bool, ready);
    QFETCH(int, state);
    QFETCH(int, tab);
    QFETCH(int, openingDoor);
    QFETCH(QStringList, expected);
    TwoDoorsOnServer(config);
    config.SIPserverIP = server;
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.TabDoors->SetTabIndex(tab);
    QCOMPARE(f.TabDoors->TabIndex(), tab);
    f.enterState(state);
    if (openingDoor)
        f.calls->OpenDoor(openingDoor);
    f.calls->SetEngineReady(ready);
    f.events.clear();

    QTest::mouseClick(f.BtnCall, Qt::LeftButton);
    QCOMPARE(f.events, expected);
    QCOMPARE(f.state(), state); // only the engine's reports change the call state
}

namespace {
enum class Refusal { Connected, NoDoors, FirstRun, DoorOpening };
enum class Way { Program, Mouse, Key, Wheel };
} // namespace

void TestCallControl::tabChangeRefused_data() {
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("way");
    const std::pair<Refusal, const char*> refusals[] = {{Refusal::Connected, "connected call"},
                                                        {Refusal::NoDoors, "no door phones"},
                                                        {Refusal::FirstRun, "first run"},
                                                        {Refusal::DoorOpening, "door opening"}};
    const std::pair<Way, const char*> ways[] = {
        {Way::Program, "program"}, {Way::Mouse, "mouse"}, {Way::Key, "key"}, {Way::Wheel, "wheel"}};
    for (const auto& [refusal, refusalName] : refusals) {
        for (const auto& [way, wayName] : ways)
            QTest::addRow("%s, %s", refusalName, wayName) << int(refusal) << int(way);
    }
}

void TestCallControl::tabChangeRefused() {
    QFETCH(int, refusal);
    QFETCH(int, way);
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.showForm();
    QCOMPARE(f.TabDoors->TabIndex(), 0);
    switch (Refusal(refusal)) {
    case Refusal::Connected:
        f.enterState(2);
        break;
    case Refusal::NoDoors:
        config.Doors = 0; // the tabs stay; the setting says there is nothing to show
        break;
    case Refusal::FirstRun:
        config.FirstRun = true;
        break;
    case Refusal::DoorOpening:
        f.calls->OpenDoor(1); // its code not yet reported sent
        break;
    }
    f.events.clear();
    const QString panelText = f.Panel5->text();

    switch (Way(way)) {
    case Way::Program:
        f.TabDoors->setCurrentIndex(1);
        break;
    case Way::Mouse:
        QTest::mouseClick(f.TabDoors, Qt::LeftButton, {}, f.TabDoors->tabRect(1).center());
        break;
    case Way::Key:
        f.TabDoors->setFocus();
        QTest::keyClick(f.TabDoors, Qt::Key_Right);
        break;
    case Way::Wheel: {
        QWheelEvent wheel(QPointF(f.TabDoors->tabRect(0).center()), f.TabDoors->mapToGlobal(QPointF()), {},
                          QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.TabDoors, &wheel);
        break;
    }
    }
    QCOMPARE(f.TabDoors->TabIndex(), 0);
    QCOMPARE(f.TabDoors->QTabBar::currentIndex(), 0);
    QCOMPARE(f.Panel5->text(), panelText);
    QVERIFY(f.events.isEmpty()); // no video change, nothing logged
}

// Before the first registration a tab can be chosen, but nothing else changes.
void TestCallControl::tabChangeBeforeReadyChangesOnlyTheTab() {
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->SetEngineReady(false);
    f.calls->FillDoorTabs();
    f.showForm();
    QTest::mouseClick(f.TabDoors, Qt::LeftButton, {}, f.TabDoors->tabRect(1).center());
    QCOMPARE(f.TabDoors->TabIndex(), 1);
    QVERIFY(f.events.isEmpty());
    QCOMPARE(f.Panel5->text(), QString());
    for (QPushButton* door : f.BtnDoor)
        QVERIFY(door->isVisible());
}

void TestCallControl::fillDoorTabs_data() {
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<int>("expectedTab");
    QTest::newRow("saved settings: first door phone selected") << false << 0;
    QTest::newRow("first run: tabs, none selected") << true << -1;
}

void TestCallControl::fillDoorTabs() {
    QFETCH(bool, firstRun);
    QFETCH(int, expectedTab);
    TwoDoorsOnServer(config);
    config.Door[1].DoorName = "Smith & Sons";
    config.FirstRun = firstRun;
    CallFixture f(config);
    f.calls->FillDoorTabs();
    QCOMPARE(f.TabDoors->count(), 2);
    QCOMPARE(f.TabDoors->tabText(0), "Front gate");
    QCOMPARE(f.TabDoors->tabText(1), "Smith && Sons"); // shown with its "&", no mnemonic
    QCOMPARE(f.TabDoors->TabIndex(), expectedTab);
    QCOMPARE(f.Panel5->text(), firstRun ? QString() : QString("Front gate"));
}

void TestCallControl::buttonLayout_data() {
    QTest::addColumn<Codes>("codes");
    QTest::newRow("no relay") << Codes{};
    QTest::newRow("relay 3 alone") << Codes{"", "", "3", ""};
    QTest::newRow("relay 4 alone") << Codes{"", "", "", "4"};
    QTest::newRow("relays 1, 2, 4") << Codes{"1", "2", "", "4"};
    QTest::newRow("relays 2, 3") << Codes{"", "2", "3", ""};
    QTest::newRow("all four") << Codes{"1", "2", "3", "4"};
}

// Lock N has its own slot after the call button whether or not its relay has a code (an unused slot stays
// empty); the minimise button fills the bar after the fourth slot.
void TestCallControl::buttonLayout() {
    QFETCH(Codes, codes);
    config.Doors = 1;
    config.Door[0] = MakeDoor("Door", "10.0.0.5", "100", {}, codes);
    CallFixture f(config);
    f.showForm();
    f.calls->ShowDoorPhone(0);
    f.settle();

    const int first = f.BtnCall->geometry().right() + 1;
    for (int n = 1; n <= 4; ++n) {
        QPushButton* door = f.BtnDoor[n - 1];
        QCOMPARE(door->isVisible(), !codes[n - 1].isEmpty());
        QCOMPARE(door->isEnabled(), !codes[n - 1].isEmpty());
        QCOMPARE(door->geometry(), QRect(first + (n - 1) * 106, 0, 106, 74));
    }
    QCOMPARE(f.BtnMinimize->x(), first + 4 * 106);
    QCOMPARE(f.BtnMinimize->geometry().right(), f.Panel1->width() - 1);
    QVERIFY(!f.barHasFocus());
    QCOMPARE(f.Panel5->text(), "Door");
}

// Configured cameras are shown; the others collapse. Which camera shows is the picture area's business: the
// layout leaves the camera pictures as they are.
void TestCallControl::cameraButtons() {
    config.Doors = 1;
    config.Door[0] = MakeDoor("Door", "10.0.0.5", "100");
    config.Door[0].CameraRele[1] = "http://cam/2";
    config.Door[0].CameraRele[3] = "http://cam/4";
    UseScreenScale(2);
    CallFixture f(config);
    f.showForm();
    f.calls->ShowDoorPhone(0);
    f.settle();

    for (int n : {2, 4}) {
        QVERIFY(f.BtnCam[n - 1]->isVisible());
        QVERIFY(f.BtnCam[n - 1]->isEnabled());
        QCOMPARE(f.BtnCam[n - 1]->width(), ScaledLength(56, 2));
    }
    for (int n : {1, 3}) {
        QVERIFY(!f.BtnCam[n - 1]->isVisible());
        QVERIFY(!f.BtnCam[n - 1]->isEnabled());
    }
    for (QPushButton* camera : f.BtnCam)
        QVERIFY(!f.glyphs.contains(camera));
    QVERIFY(f.BtnMinimize->width() >= ScaledLength(106, 2));
}

void TestCallControl::ringBlink_data() {
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("border");
    QTest::newRow("scale 1") << 1 << 3;
    QTest::newRow("scale 2") << 2 << 6;
    QTest::newRow("scale 3") << 3 << 3;
}

void TestCallControl::ringBlink() {
    QFETCH(int, scale);
    QFETCH(int, border);
    UseScreenScale(scale);
    CallFixture f(config);
    f.showForm();
    const QColor face = f.Panel1->palette().color(QPalette::Window);
    QVERIFY(face != Red);
    const QRect callButton = f.BtnCall->geometry();
    f.enterState(1);
    f.RingTimer.start();
    for (int tick = 0; tick < 2; ++tick) {
        f.calls->RingTimerTimer();
        QVERIFY(IsRed(f.Panel1));
        QCOMPARE(Border(f.Panel1), border);
        QVERIFY(ShowsRedEdge(f.Panel1, border));
        QCOMPARE(f.BtnCall->geometry(), callButton); // the buttons stay where they are
        f.calls->RingTimerTimer();
        QCOMPARE(f.Panel1->palette().color(QPalette::Window), face);
        QCOMPARE(Border(f.Panel1), 0);
        QVERIFY(!ShowsRedEdge(f.Panel1, border));
    }
    f.calls->RingTimerTimer();
    // The caller hung up while the bar was red: the next tick ends the blinking.
    f.calls->LinphoneCallTerminated();
    f.calls->RingTimerTimer();
    QVERIFY(!f.RingTimer.isActive());
    QCOMPARE(f.Panel1->palette().color(QPalette::Window), face);
    QCOMPARE(Border(f.Panel1), 0);
}

void TestCallControl::callEnd_data() {
    QTest::addColumn<bool>("terminated"); // else: ended by us
    QTest::addColumn<int>("natCase");
    QTest::addColumn<bool>("minimizeOnStart");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("terminated") << true << 0 << false << QStringList{"log: STATUS: call terminated"};
    QTest::newRow("terminated, engine video")
        << true << 1 << false << QStringList{"log: STATUS: call terminated", "send: pwindow hide"};
    QTest::newRow("terminated, minimize on start")
        << true << 2 << true << QStringList{"log: STATUS: call terminated", "send: pwindow hide", "minimize"};
    QTest::newRow("ended") << false << 0 << true << QStringList{"log: STATUS: Call closed by Qorin_office"};
    QTest::newRow("ended, engine video") << false << 2 << false
                                         << QStringList{"log: STATUS: Call closed by Qorin_office",
                                                        "send: pwindow hide"};
}

void TestCallControl::callEnd() {
    QFETCH(bool, terminated);
    QFETCH(int, natCase);
    QFETCH(bool, minimizeOnStart);
    QFETCH(QStringList, expected);
    config.NATcase = natCase;
    config.ChMinimizeOnStart = minimizeOnStart;
    CallFixture f(config);
    f.calls->LinphoneCallConnected();
    QCOMPARE(f.glyphs.value(f.BtnCall), "sluchatko_cervena_60x60");
    f.events.clear();
    if (terminated)
        f.calls->LinphoneCallTerminated();
    else
        f.calls->LinphoneCallEnded();
    QCOMPARE(f.events, expected);
    QCOMPARE(f.state(), 0);
    QCOMPARE(f.glyphs.value(f.BtnCall), "sluchatko_zelena_60x60");
}

// A second caller during a connected call rings again: its tab is selected and the call button answers.
void TestCallControl::secondCallDuringConnectedCallRingsAgain() {
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.calls->LinphoneIncomingCall(Caller("100", "pbx.local"));
    f.calls->LinphoneCallConnected();
    QCOMPARE(f.state(), 2);
    f.calls->LinphoneIncomingCall(Caller("201", "pbx.local"));
    QCOMPARE(f.state(), 1);
    QCOMPARE(f.TabDoors->TabIndex(), 1);
    f.events.clear();
    f.calls->OpenCall();
    QCOMPARE(f.sent(), QStringList{"answer"});
}

// The caller gives up while the bar is red: at the next tick (half a second at most, with some slack for a
// busy machine) it has its own colour and no border.
void TestCallControl::callerHangsUpWhileRinging() {
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.showForm();
    const QColor face = f.Panel1->palette().color(QPalette::Window);
    f.calls->LinphoneIncomingCall(Caller("100", "pbx.local"));
    QTRY_VERIFY_WITH_TIMEOUT(IsRed(f.Panel1), 1000);

    QElapsedTimer clock;
    clock.start();
    f.calls->LinphoneCallTerminated();
    QTRY_VERIFY_WITH_TIMEOUT(!f.RingTimer.isActive(), 1000);
    QVERIFY2(clock.elapsed() <= 700, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(f.Panel1->palette().color(QPalette::Window), face);
    QCOMPARE(Border(f.Panel1), 0);
    QCOMPARE(f.state(), 0);
    QCOMPARE(f.glyphs.value(f.BtnCall), "sluchatko_zelena_60x60");
}

// A lost engine ends the call for everyone who follows calls (the visitor history), not only for the window.
void TestCallControl::engineLostDuringACallClosesIt() {
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.showForm();
    QSignalSpy closed(f.calls.get(), &TCallControl::CallClosed);
    f.calls->LinphoneIncomingCall(Caller("100", "pbx.local"));
    f.calls->LinphoneCallConnected();
    f.calls->LinphoneEngineLost();
    QCOMPARE(f.state(), 0);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().at(1).toBool(), false);
    // Nothing more to close once the call is gone.
    f.calls->LinphoneEngineLost();
    QCOMPARE(closed.size(), 1);
}

void TestCallControl::ringEndsAnsweredElsewhereOrNot_data() {
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("another desk answered") << true;
    QTest::newRow("the caller gave up") << false;
}

// Another desk answers: this one is back to ready as after any ring that ended, and the ring is told apart
// from a missed one only by the signal.
void TestCallControl::ringEndsAnsweredElsewhereOrNot() {
    QFETCH(bool, elsewhere);
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.showForm();
    QSignalSpy answeredElsewhere(f.calls.get(), &TCallControl::AnsweredElsewhere);
    f.calls->LinphoneIncomingCall(Caller("100", "pbx.local"));
    QCOMPARE(f.state(), 1);
    f.events.clear();
    if (elsewhere)
        f.calls->LinphoneCallAnsweredElsewhere();
    f.calls->LinphoneCallTerminated();
    QCOMPARE(answeredElsewhere.count(), elsewhere ? 1 : 0);
    QCOMPARE(f.logged().contains("STATUS: call answered elsewhere"), elsewhere);
    QCOMPARE(f.state(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.RingTimer.isActive(), 1000);
    QCOMPARE(f.glyphs.value(f.BtnCall), "sluchatko_zelena_60x60");
}

namespace {
// Every pattern of used relays, none included.
QList<Codes> RelayPatterns() {
    QList<Codes> patterns;
    for (int bits = 0; bits < 16; ++bits) {
        Codes codes;
        for (int n = 0; n < 4; ++n)
            codes[n] = bits & (1 << n) ? QString::number(n + 1) : QString();
        patterns << codes;
    }
    return patterns;
}

QString PatternName(const Codes& codes) {
    QStringList used;
    for (int n = 0; n < 4; ++n) {
        if (!codes[n].isEmpty())
            used << QString::number(n + 1);
    }
    return used.isEmpty() ? QString("none") : used.join(',');
}

struct BarLayout {
    QRect call;
    std::array<QRect, 4> locks; // empty: no lock button there
    QRect minimize;
};
} // namespace

void TestCallControl::noButtonTakesAnotherLayoutsLockPlace_data() {
    QTest::addColumn<int>("scale");
    QTest::newRow("scale 1") << 1;
    QTest::newRow("scale 2") << 2;
}

// A ring switches from one door phone's layout to another's under the pointer: for every two patterns of
// relays, the minimise (decline) button of one is nowhere near a lock of the other, and a lock is either in
// its own place or not there at all.
void TestCallControl::noButtonTakesAnotherLayoutsLockPlace() {
    QFETCH(int, scale);
    UseScreenScale(scale);
    const QList<Codes> patterns = RelayPatterns();
    config.Doors = int(patterns.size());
    for (int i = 0; i < patterns.size(); ++i)
        config.Door[i] = MakeDoor(PatternName(patterns[i]), "10.0.0.5", "100", {}, patterns[i]);
    CallFixture f(config);
    f.showForm();
    QList<BarLayout> layouts;
    for (int i = 0; i < patterns.size(); ++i) {
        f.calls->ShowDoorPhone(i);
        f.settle();
        BarLayout layout{f.BtnCall->geometry(), {}, f.BtnMinimize->geometry()};
        for (int n = 0; n < 4; ++n) {
            if (f.BtnDoor[n]->isVisible() && f.BtnDoor[n]->isEnabled())
                layout.locks[n] = f.BtnDoor[n]->geometry();
        }
        QVERIFY(layout.minimize.right() == f.Panel1->width() - 1); // the bar stays filled
        layouts << layout;
    }
    for (int a = 0; a < layouts.size(); ++a) {
        for (int b = 0; b < layouts.size(); ++b) {
            const QString pair = PatternName(patterns[a]) + " -> " + PatternName(patterns[b]);
            QVERIFY2(layouts[a].call == layouts[b].call, qPrintable(pair));
            for (int n = 0; n < 4; ++n) {
                const QRect lock = layouts[b].locks[n];
                if (lock.isEmpty())
                    continue;
                QVERIFY2(!layouts[a].minimize.intersects(lock), qPrintable(pair + QString(": lock %1").arg(n + 1)));
                QVERIFY2(!layouts[a].call.intersects(lock), qPrintable(pair));
                for (int m = 0; m < 4; ++m) {
                    const QRect other = layouts[a].locks[m];
                    if (!other.isEmpty())
                        QVERIFY2(m == n ? other == lock : !other.intersects(lock),
                                 qPrintable(pair + QString(": lock %1 on lock %2").arg(m + 1).arg(n + 1)));
                }
            }
        }
    }
}

void TestCallControl::clickWaitsAfterAChange_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("button");
    for (const char* change : {"ring", "tab change", "layout change", "shown"}) {
        for (const char* button : {"BtnCall", "BtnDoor1", "BtnMinimize"})
            QTest::addRow("%s, %s", change, button) << QString(change) << QString(button);
    }
}

// A click within the wait after a change does nothing at all; once the button has stood still long enough
// the same click works.
void TestCallControl::clickWaitsAfterAChange() {
    QFETCH(QString, change);
    QFETCH(QString, button);
    TwoDoorsOnServer(config);
    config.Door[1].ReleTone = {"*9#", "", "", ""};
    CallFixture f(config);
    f.calls->ButtonGuard().SetArmDelay(DoorButtonGuard::ArmDelayMs);
    f.calls->FillDoorTabs();
    f.showForm();
    QTest::qWait(DoorButtonGuard::ArmDelayMs + 100);
    auto* target = f.form.findChild<QPushButton*>(button);
    QVERIFY(target);
    QSignalSpy clicked(target, &QAbstractButton::clicked);

    if (change == "ring") {
        f.calls->LinphoneIncomingCall(Caller("201", "pbx.local"));
        QCOMPARE(f.TabDoors->TabIndex(), 1);
    } else if (change == "tab change") {
        QTest::mouseClick(f.TabDoors, Qt::LeftButton, {}, f.TabDoors->tabRect(1).center());
        QCOMPARE(f.TabDoors->TabIndex(), 1);
    } else if (change == "layout change") {
        f.calls->ShowDoorPhone(0);
    } else {
        f.form.hide();
        f.form.show();
    }
    f.settle();
    f.events.clear();
    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(f.sent(), QStringList());
    QVERIFY(!f.TDoor[0].isActive());

    QTest::qWait(DoorButtonGuard::ArmDelayMs + 100);
    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    if (target != f.BtnMinimize) // the window, not the call logic, handles the minimise button
        QVERIFY(!f.sent().isEmpty());
}

// The user pressed a lock before the ring and lets go after it: the button under the pointer means another
// door phone now, so letting go does nothing.
void TestCallControl::pressBeforeARingDoesNotClickAfterIt() {
    TwoDoorsOnServer(config);
    config.Door[1].ReleTone = {"*9#", "", "", ""};
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.showForm();
    QSignalSpy clicked(f.BtnDoor[0], &QAbstractButton::clicked);
    QTest::mousePress(f.BtnDoor[0], Qt::LeftButton);
    QVERIFY(f.BtnDoor[0]->isDown());
    f.calls->LinphoneIncomingCall(Caller("201", "pbx.local"));
    f.events.clear();
    QTest::mouseRelease(f.BtnDoor[0], Qt::LeftButton);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(f.sent(), QStringList());
}

void TestCallControl::leftKeyboardFrameDoesNotPress_data() {
    QTest::addColumn<QString>("leave"); // how the user leaves the frame on lock 1
    QTest::addColumn<int>("key");
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_Space, "space"}, {Qt::Key_Return, "return"}, {Qt::Key_Enter, "enter"}};
    for (const char* leave : {"click the picture", "click the tabs", "click the bar's background",
                              "click a camera button", "click another lock", "ring", "another window"}) {
        for (const auto& [key, keyName] : keys)
            QTest::addRow("%s, %s", leave, keyName) << QString(leave) << int(key);
    }
}

// Tab twice puts the keyboard frame on lock 1; the user then does something else and types: "a b" and a key
// that would press a button reach no door.
void TestCallControl::leftKeyboardFrameDoesNotPress() {
    QFETCH(QString, leave);
    QFETCH(int, key);
    TwoDoorsOnServer(config);
    config.Door[0].ReleTone = {"*1#", "", "", "*4#"};
    config.Door[0].CameraRele[1] = "http://cam/2";
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.calls->ShowDoorPhone(0);
    f.showForm();
    f.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    QWindow* window = f.form.windowHandle();
    // The camera button comes first in the Tab order of the fixture.
    for (QWidget* next : std::initializer_list<QWidget*>{f.BtnCam[1], f.BtnCall, f.BtnDoor[0]}) {
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }

    QWidget other;
    if (leave == "click the picture") {
        QTest::mouseClick(f.Picture, Qt::LeftButton);
    } else if (leave == "click the tabs") {
        QTest::mouseClick(f.TabDoors, Qt::LeftButton, {}, f.TabDoors->tabRect(0).center());
    } else if (leave == "click the bar's background") {
        QVERIFY(!f.BtnDoor[1]->isVisible());
        QTest::mouseClick(f.Panel1, Qt::LeftButton, {}, f.BtnDoor[1]->geometry().center());
    } else if (leave == "click a camera button") {
        QTest::mouseClick(f.BtnCam[1], Qt::LeftButton);
    } else if (leave == "click another lock") {
        QTest::mouseClick(f.BtnDoor[3], Qt::LeftButton);
        QVERIFY(f.TDoor[3].isActive());
        f.TDoor[3].stop();
    } else if (leave == "ring") {
        f.calls->LinphoneIncomingCall(Caller("100", "pbx.local"));
        QCOMPARE(f.TabDoors->TabIndex(), 0);
    } else {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        f.form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.form));
    }
    f.events.clear();

    for (char c : {'a', ' ', 'b'})
        QTest::keyClick(window, c);
    QTest::keyClick(window, Qt::Key(key));
    QCOMPARE(f.sent(), QStringList());
    QVERIFY(!f.TDoor[0].isActive());
    QVERIFY(!f.barHasFocus());
}

// A frame the user has just put there with Tab is the user's choice: the space bar presses the button.
void TestCallControl::tabThenSpacePresses() {
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->FillDoorTabs();
    f.calls->ShowDoorPhone(0);
    f.showForm();
    f.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    QWindow* window = f.form.windowHandle();
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.BtnDoor[0]);
    f.events.clear();
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(f.TDoor[0].isActive());
    QVERIFY(!f.sent().isEmpty());
}

// A screen reader presses a button through its accessible action, even right after a ring.
void TestCallControl::accessiblePressWorks() {
    TwoDoorsOnServer(config);
    CallFixture f(config);
    f.calls->ButtonGuard().SetArmDelay(DoorButtonGuard::ArmDelayMs);
    f.calls->FillDoorTabs();
    f.showForm();
    f.calls->LinphoneIncomingCall(Caller("100", "pbx.local"));
    f.events.clear();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(f.BtnDoor[0]);
    QVERIFY(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(f.TDoor[0].isActive());
    QVERIFY(!f.sent().isEmpty());
}

QTEST_MAIN(TestCallControl)
#include "test_call_control.moc"
