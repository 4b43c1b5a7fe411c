// The ring notification against a notification server of our own on a private session bus: what it shows,
// its actions, its end with the ringing; and a ring that goes on unharmed without a server or without a bus.
#include "app/desktop_integration.h"
#include "app/ring_notification.h"
#include "call/call_control.h"
#include "core/app_state.h"
#include "history/history_store.h"
#include "history/history_texts.h"
#include "i18n/lexicon.h"
#include "tests/app/main_window_fixture.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

// A notification server that records what it is asked and can report the user's actions.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id;
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    QStringList capabilities{"actions", "body"};
    QList<Shown> notifications; // every Notify of a ring, in order
    QList<uint> closed;         // every CloseNotification of a ring, in order
    QList<Shown> missed;        // the notices of missed rings, kept apart (ids from MissedIds on)
    QList<uint> missedClosed;
    static constexpr uint MissedIds = 1000;
    QDBusConnection bus;

    explicit NotificationServer(const QDBusConnection& connection) : bus(connection) {}

    bool start() {
        return bus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
               bus.registerService("org.freedesktop.Notifications");
    }
    void stop() {
        bus.unregisterService("org.freedesktop.Notifications");
        bus.unregisterObject("/org/freedesktop/Notifications");
    }
    // The ids of the notifications up now.
    QList<uint> open() const { return openOf(notifications, closed); }
    QList<uint> missedOpen() const { return openOf(missed, missedClosed); }
    static QList<uint> openOf(const QList<Shown>& shown, const QList<uint>& gone) {
        QList<uint> ids;
        for (const Shown& one : shown) {
            if (!gone.contains(one.id) && !ids.contains(one.id))
                ids << one.id;
        }
        return ids;
    }
    void emitSignal(const QString& name, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", name);
        message.setArguments(arguments);
        bus.send(message);
    }
    void invoke(uint id, const QString& key) { emitSignal("ActionInvoked", {id, key}); }

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint replacesId, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        if (summary.startsWith(Lexicon(history_text::MissedRingNotice).section("%1", 0, 0))) {
            const uint id = replacesId != 0 ? replacesId : MissedIds + uint(missed.size());
            missed.append({id, summary, body, actions, hints, timeout});
            return id;
        }
        const uint id = replacesId != 0 ? replacesId : uint(notifications.size() + 1);
        notifications.append({id, summary, body, actions, hints, timeout});
        return id;
    }
    void CloseNotification(uint id) {
        (id >= MissedIds ? missedClosed : closed) << id;
        emitSignal("NotificationClosed", {id, 3u});
    }
};

// The action keys of a Notify's action list (key, label, key, label ...).
QStringList keys(const QStringList& actions) {
    QStringList result;
    for (int i = 0; i + 1 < actions.size(); i += 2)
        result << actions[i];
    return result;
}

// Writes down the events of the kinds asked for that reach a widget.
class EventRecorder : public QObject {
public:
    EventRecorder(QWidget* widget, QList<QEvent::Type> kinds, QStringList* seen)
        : widget(widget), kinds(std::move(kinds)), seen(seen) {
        widget->installEventFilter(this);
    }
    ~EventRecorder() override { widget->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (kinds.contains(event->type()))
            *seen << QString::number(event->type());
        return false;
    }

private:
    QWidget* widget;
    QList<QEvent::Type> kinds;
    QStringList* seen;
};

} // namespace

class TestRingNotification : public QObject {
    Q_OBJECT

    QProcess busDaemon;
    QString busAddress;
    std::unique_ptr<NotificationServer> server;

    // A ring on the real main window, its call logic and its door tabs; no engine.
    struct Ringing {
        fixture::Windows w;
        Ringing() {
            w.main->show();
            fixture::timer(w.main.get(), "FirstRunTimer")->stop();
            fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
            fixture::setEngineReady(w.main.get(), true);
        }
        ~Ringing() { w.main->hide(); }
    };

    // Two door phones on a SIP server; `minimizeOnStart` as the settings dialog's check box.
    static void writeRingSettings(bool minimizeOnStart = true) {
        fixture::writeSettings(
            {{"Application", {"FirstRun=0", QString("MinimizeOnStart=%1").arg(minimizeOnStart)}},
             {"Register", {"SIPserverIP=pbx", "Doors=2"}},
             {"Door 1", {"DoorName=Front gate", "DoorPhoneCallNumber=100", "ReleTone1=*1#", "ReleTone3=3"}},
             {"Door 2", {"DoorName=Garage", "DoorPhoneCallNumber=200"}}});
    }

    // Door phone 100 rings while the window is minimised; its notification is the one open.
    void ringMinimised(TForm_Main* main, uint& id) {
        main->showMinimized();
        QApplication::processEvents();
        fixture::part<TCallControl>(main)->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
        QTRY_COMPARE(server->open().size(), 1);
        id = server->open().first();
    }

private slots:
    void initTestCase() {
        test_sandbox::reset();
        // A private bus with no activatable services, so that nothing of this machine answers in its name.
        const QString config = test_sandbox::root() + "/bus.conf";
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        file.close();
        // The bus goes with the test even when the test crashes.
        busDaemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        busDaemon.start("dbus-daemon", {"--nofork", "--print-address", "--config-file=" + config});
        QVERIFY(busDaemon.waitForReadyRead(5000));
        busAddress = QString::fromUtf8(busDaemon.readLine()).trimmed();
        QVERIFY(!busAddress.isEmpty());
        // The program's own connection, made when the first notification is shown, goes here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());
        server = std::make_unique<NotificationServer>(QDBusConnection::connectToBus(busAddress, "server"));
        QVERIFY(server->start());

        writeRingSettings();
    }
    void cleanupTestCase() {
        server.reset();
        QDBusConnection::disconnectFromBus("server");
        busDaemon.kill();
        busDaemon.waitForFinished();
    }
    void init() {
        server->notifications.clear();
        server->closed.clear();
        server->missed.clear();
        server->missedClosed.clear();
        server->capabilities = {"actions", "body"};
        server->start();
    }

    void ringWhileOutOfSight_data();
    void ringWhileOutOfSight();
    void unansweredRingPutsTheWindowBack_data();
    void unansweredRingPutsTheWindowBack();
    void ringOnWaylandLeavesTheWindowWhereItIs_data();
    void ringOnWaylandLeavesTheWindowWhereItIs();
    void pictureOfTheRingingDoorPhone();
    void answerFromTheNotification();
    void doorFromTheNotification();
    void noActionsWhereTheServerHasNone();
    void closedWhenTheCallEndsBeforeTheServerAnswers();
    void ringWithoutAServer();
    void ringWithoutABus();
    void missedRingStaysUntilTheHistoryOpens_data();
    void missedRingStaysUntilTheHistoryOpens();
    void minimisedOnWaylandCountsHidden();
};

void TestRingNotification::ringWhileOutOfSight_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("actions");
    const QStringList front{"default", "answer", "door1", "door3"};
    QTest::newRow("active") << "active"
                            << "100"
                            << "" << QStringList();
    QTest::newRow("minimised") << "minimised"
                               << "100"
                               << "Front gate" << front;
    QTest::newRow("in the tray") << "tray"
                                 << "100"
                                 << "Front gate" << front;
    QTest::newRow("behind another window") << "inactive"
                                           << "100"
                                           << "Front gate" << front;
    QTest::newRow("door phone without relays") << "minimised"
                                               << "200"
                                               << "Garage" << QStringList{"default", "answer"};
    QTest::newRow("unknown caller") << "minimised"
                                    << "555"
                                    << "555@pbx" << QStringList{"default", "answer"};
}

void TestRingNotification::ringWhileOutOfSight() {
    QFETCH(QString, window);
    QFETCH(QString, caller);
    QFETCH(QString, summary);
    QFETCH(QStringList, actions);
    Ringing r;
    TForm_Main* main = r.w.main.get();
    QVERIFY(QTest::qWaitForWindowActive(main));
    QWidget other;
    if (window == "minimised") {
        main->showMinimized();
    } else if (window == "tray") {
        qputenv("QORIN_FORCE_TRAY", "1");
        fixture::controls(main)->BtnMinimize->click();
        qunsetenv("QORIN_FORCE_TRAY");
        QVERIFY(main->IsInTray() && !main->isVisible());
    } else if (window == "inactive") {
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!main->isActiveWindow());
    }
    QApplication::processEvents();

    fixture::part<TCallControl>(main)->LinphoneIncomingCall({caller + "@pbx", caller, "pbx", "pbx"});
    QCOMPARE(fixture::callState(main), 1);
    // The window comes back whatever the notification does.
    QTRY_VERIFY(main->isVisible() && !main->isMinimized());
    if (summary.isEmpty()) {
        QTest::qWait(200);
        QVERIFY(server->notifications.isEmpty());
        return;
    }
    QTRY_COMPARE(server->notifications.size(), 1);
    const auto& shown = server->notifications.first();
    QCOMPARE(shown.summary, summary);
    QCOMPARE(keys(shown.actions), actions);
    QCOMPARE(shown.hints.value("urgency").toInt(), 2);
    QVERIFY(shown.hints.value("resident").toBool());
    QCOMPARE(shown.timeout, 0);
    QCOMPARE(shown.body, caller == "555" ? Lexicon(0) : Lexicon(22));
    // The window title, the task bar and the tray say who rings.
    QCOMPARE(main->windowTitle(), summary + " " + Lexicon(22) + " – Qorin office");
    QCOMPARE(fixture::part<DesktopIntegration>(main)->trayLook(), TrayLook::Ringing);
    QCOMPARE(fixture::part<DesktopIntegration>(main)->trayToolTip().section('\n', 1, 1), summary + " " + Lexicon(22));

    // The call ends: the notification goes, and so does the name.
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
    QTRY_COMPARE(server->closed, QList<uint>{shown.id});
    QVERIFY(!fixture::part<DesktopIntegration>(main)->isRingNotificationShown());
    // Nobody answered: the title counts the missed rings instead.
    const THistoryStore* history = fixture::part<THistoryStore>(main);
    QTRY_COMPARE(main->windowTitle(),
                 Lexicon(history_text::MissedRings).arg(history->MissedCount()) + " – Qorin office");
    QCOMPARE(fixture::part<DesktopIntegration>(main)->trayLook(), TrayLook::Normal);
}

void TestRingNotification::ringOnWaylandLeavesTheWindowWhereItIs_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("in the tray") << "tray";
    QTest::newRow("minimised") << "minimised";
    QTest::newRow("behind another window") << "inactive";
}

// A Wayland compositor gives a window it maps the keyboard: a ring there shows, raises and activates nothing; the
// other program keeps the keyboard, and the notification and the tray tell of the ring.
void TestRingNotification::ringOnWaylandLeavesTheWindowWhereItIs() {
    QFETCH(QString, window);
    Ringing r;
    TForm_Main* main = r.w.main.get();
    QVERIFY(QTest::qWaitForWindowActive(main));
    fixture::part<DesktopIntegration>(main)->setPlatformName("wayland");
    if (window == "tray") {
        qputenv("QORIN_FORCE_TRAY", "1");
        fixture::controls(main)->BtnMinimize->click();
        qunsetenv("QORIN_FORCE_TRAY");
        QVERIFY(main->IsInTray() && !main->isVisible());
    } else if (window == "minimised") {
        main->showMinimized();
    }
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    QApplication::processEvents();

    // Everything that would take the keyboard passes the window's own events.
    QStringList seen;
    EventRecorder recorder(main, {QEvent::Show, QEvent::WindowActivate, QEvent::ZOrderChange}, &seen);
    fixture::part<TCallControl>(main)->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
    QCOMPARE(fixture::callState(main), 1);
    QTRY_COMPARE(server->open().size(), 1);
    QTest::qWait(200);
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(", ")));
    QVERIFY(other.isActiveWindow());
    QVERIFY(!main->isActiveWindow());
    if (window == "tray")
        QVERIFY(main->IsInTray() && !main->isVisible());
    else if (window == "minimised")
        QVERIFY(main->isMinimized());
    QCOMPARE(fixture::part<DesktopIntegration>(main)->trayLook(), TrayLook::Ringing);
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
    QTRY_VERIFY(server->open().isEmpty());
    // The camera that the ring started for the notification stops with it while the window stays in the tray.
    if (window == "tray")
        QCOMPARE(fixture::part<TCameraDisplay>(main)->ShownSource().door, -1);
    other.hide();
}

// The notification shows the ringing door phone's camera picture: the latest one it has, replaced once by the
// first picture of this ring.
void TestRingNotification::pictureOfTheRingingDoorPhone() {
    auto jpeg = [](QColor colour) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        return bytes;
    };
    auto colourOf = [](const QVariant& hint) {
        const QImage image = NotificationImageFromHint(hint);
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    };
    auto near = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 && qAbs(a.blue() - b.blue()) < 8;
    };
    Ringing r;
    TForm_Main* main = r.w.main.get();
    uint id = 0;
    ringMinimised(main, id);
    // No picture of this door phone yet.
    QVERIFY(!server->notifications.last().hints.contains("image-data"));

    emit fixture::part<TCameraDisplay>(main)->FrameShown(jpeg(Qt::red));
    QTRY_COMPARE(server->notifications.size(), 2);
    const auto& updated = server->notifications.last();
    QCOMPARE(updated.id, id); // the same notification, with the picture
    const QImage picture = NotificationImageFromHint(updated.hints.value("image-data"));
    QCOMPARE(picture.size(), QSize(MaxImageSide, MaxImageSide * 3 / 4));
    QVERIFY(near(colourOf(updated.hints.value("image-data")), Qt::red));
    // Later frames do not pop the notification up again and again.
    emit fixture::part<TCameraDisplay>(main)->FrameShown(jpeg(Qt::blue));
    QTest::qWait(200);
    QCOMPARE(server->notifications.size(), 2);
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
    QTRY_VERIFY(server->open().isEmpty());

    // The next ring shows the latest picture at once.
    main->showMinimized();
    QApplication::processEvents();
    fixture::part<TCallControl>(main)->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
    QTRY_COMPARE(server->notifications.size(), 3);
    QVERIFY(near(colourOf(server->notifications.last().hints.value("image-data")), Qt::blue));
    // Another door phone's picture is never shown for this one.
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
    main->showMinimized();
    QApplication::processEvents();
    fixture::part<TCallControl>(main)->LinphoneIncomingCall({"200@pbx", "200", "pbx", "pbx"});
    QTRY_COMPARE(server->notifications.size(), 4);
    QCOMPARE(server->notifications.last().summary, "Garage");
    QVERIFY(!server->notifications.last().hints.contains("image-data"));
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
}

void TestRingNotification::answerFromTheNotification() {
    Ringing r;
    TForm_Main* main = r.w.main.get();
    uint id = 0;
    ringMinimised(main, id);

    // The call button's sequence waits inside its own event loop; a timer sees it from there.
    bool busySeen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { busySeen |= fixture::part<TCallControl>(main)->Busy(); });
    probe.start(20);
    QSignalSpy answer(fixture::part<DesktopIntegration>(main), &DesktopIntegration::ringAnswerRequested);

    // A stale or foreign id does nothing.
    server->invoke(id + 100, "answer");
    QTest::qWait(200);
    QVERIFY(answer.isEmpty() && !busySeen);
    QCOMPARE(server->open().size(), 1);

    // "answer" runs the call button: its beep and pause, after which the answer command goes to the engine.
    server->invoke(id, "answer");
    QTRY_COMPARE(answer.size(), 1);
    QTRY_VERIFY(busySeen);
    QTRY_VERIFY(server->open().isEmpty());
    QTRY_VERIFY(!fixture::part<TCallControl>(main)->Busy());
    fixture::part<TCallControl>(main)->LinphoneCallConnected();
    QCOMPARE(fixture::callState(main), 2);

    // Once connected, a late "answer" must not hang up through the call button.
    busySeen = false;
    server->invoke(id, "answer");
    QTest::qWait(200);
    QVERIFY(!busySeen);
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
}

void TestRingNotification::doorFromTheNotification() {
    Ringing r;
    TForm_Main* main = r.w.main.get();
    uint id = 0;
    ringMinimised(main, id);

    // The user switched to another door phone meanwhile: the first one's door stays shut.
    fixture::controls(main)->TabDoors->SetTabIndex(1);
    server->invoke(id, "door1");
    QTRY_VERIFY(server->open().isEmpty());
    QTest::qWait(100);
    QVERIFY(!fixture::part<TCallControl>(main)->AnyDoorOpening());

    fixture::controls(main)->TabDoors->SetTabIndex(0);
    main->showMinimized();
    QApplication::processEvents();
    fixture::part<TCallControl>(main)->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
    QTRY_COMPARE(server->open().size(), 1);
    QSignalSpy door(fixture::part<DesktopIntegration>(main), &DesktopIntegration::ringDoorRequested);
    server->invoke(server->open().first(), "door3");
    QTRY_COMPARE(door.size(), 1);
    QCOMPARE(door.first(), (QVariantList{0, 3}));
    QTRY_VERIFY(fixture::timer(main, "TDoor3")->isActive());
    QTRY_VERIFY(server->open().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!fixture::part<TCallControl>(main)->Busy(), 10000);
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
}

void TestRingNotification::noActionsWhereTheServerHasNone() {
    server->capabilities = {"body"};
    RingNotification notification(QDBusConnection::connectToBus(busAddress, "no-actions"));
    notification.show({"Front gate", {}, "Answer", {{1, "Door 1"}}, 0, {}});
    QTRY_COMPARE(server->notifications.size(), 1);
    QCOMPARE(server->notifications.first().actions, QStringList());
    notification.close();
    QTRY_COMPARE(server->closed.size(), 1);
}

void TestRingNotification::closedWhenTheCallEndsBeforeTheServerAnswers() {
    RingNotification notification(QDBusConnection::connectToBus(busAddress, "quick"));
    // Shown and closed again before any answer of the server came: nothing may stay on the screen.
    notification.show({"Front gate", {}, "Answer", {}, 0, {}});
    notification.close();
    QVERIFY(!notification.isShown());
    QTest::qWait(300);
    QVERIFY(server->open().isEmpty());

    // A second caller replaces the first one's notification instead of adding another.
    notification.show({"Front gate", {}, "Answer", {}, 0, {}});
    QTRY_VERIFY(!server->open().isEmpty());
    notification.show({"Garage", {}, "Answer", {}, 1, {}});
    QTRY_COMPARE(server->notifications.last().summary, "Garage");
    QCOMPARE(server->open().size(), 1);
    // Dismissed by the user: closing later asks nothing more of the server.
    server->CloseNotification(server->open().first());
    QTRY_VERIFY(!notification.isShown());
    const int closes = server->closed.size();
    notification.close();
    QTest::qWait(100);
    QCOMPARE(server->closed.size(), closes);
}

void TestRingNotification::ringWithoutAServer() {
    server->stop();
    Ringing r;
    TForm_Main* main = r.w.main.get();
    main->showMinimized();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    fixture::part<TCallControl>(main)->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
    QVERIFY(clock.elapsed() < RingNotification::CallTimeoutMs);
    QCOMPARE(fixture::callState(main), 1);
    QTRY_VERIFY(main->isVisible() && !main->isMinimized());
    QTRY_VERIFY(fixture::timer(main, "RingTimer")->isActive());
    QTRY_VERIFY(!fixture::part<DesktopIntegration>(main)->isRingNotificationShown());
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
    QCOMPARE(fixture::callState(main), 0);
}

void TestRingNotification::ringWithoutABus() {
    const QString dead = "unix:path=" + test_sandbox::root() + "/no-bus";
    RingNotification notification(QDBusConnection::connectToBus(dead, "dead"));
    QElapsedTimer clock;
    clock.start();
    notification.show({"Front gate", {}, "Answer", {{1, "Door 1"}}, 0, {}});
    notification.close();
    notification.show({"Front gate", {}, "Answer", {{1, "Door 1"}}, 0, {}});
    QVERIFY(clock.elapsed() < 500);
    QTRY_VERIFY(!notification.isShown());
    notification.close();
}

void TestRingNotification::unansweredRingPutsTheWindowBack_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("minimizeOnStart");
    QTest::addColumn<bool>("answered");
    QTest::newRow("shown, minimise after start on") << "shown" << true << false;
    QTest::newRow("in the tray") << "tray" << false << false;
    QTest::newRow("in the tray, minimise after start on") << "tray" << true << false;
    QTest::newRow("minimised") << "minimised" << false << false;
    QTest::newRow("in the tray, answered: stays shown") << "tray" << false << true;
}

// A ring that nobody answers leaves the window as it found it: a shown window stays shown, one in the tray or
// minimised goes back there once the caller gives up.
void TestRingNotification::unansweredRingPutsTheWindowBack() {
    QFETCH(QString, window);
    QFETCH(bool, minimizeOnStart);
    QFETCH(bool, answered);
    writeRingSettings(minimizeOnStart);
    Ringing r;
    TForm_Main* main = r.w.main.get();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    qputenv("QORIN_FORCE_TRAY", window == "tray" ? "1" : "");
    if (window == "tray")
        fixture::controls(main)->BtnMinimize->click();
    else if (window == "minimised")
        main->showMinimized();
    QTRY_VERIFY(window == "shown" || main->IsInTray());

    fixture::part<TCallControl>(main)->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
    QTRY_VERIFY(main->isVisible() && !main->isMinimized() && !main->IsInTray());
    if (answered)
        fixture::part<TCallControl>(main)->LinphoneCallConnected();
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
    QApplication::processEvents();
    if (window == "shown" || answered) {
        QTest::qWait(100);
        QVERIFY(main->isVisible() && !main->IsInTray());
    } else {
        QTRY_VERIFY(main->IsInTray());
        QCOMPARE(main->isVisible(), window != "tray");
    }
    qunsetenv("QORIN_FORCE_TRAY");
    writeRingSettings();
}

void TestRingNotification::missedRingStaysUntilTheHistoryOpens_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("missed");
    QTest::newRow("answered") << "answered" << false;
    QTest::newRow("declined here") << "declined" << false;
    QTest::newRow("answered at another desk") << "elsewhere" << false;
    QTest::newRow("the caller gives up") << "gives up" << true;
}

// A ring that nobody answered leaves a notice that stays (the next one replaces it) and the count in the title,
// until the history is opened, from the notice itself.
void TestRingNotification::missedRingStaysUntilTheHistoryOpens() {
    QFETCH(QString, end);
    QFETCH(bool, missed);
    Ringing r;
    TForm_Main* main = r.w.main.get();
    TCallControl* calls = fixture::part<TCallControl>(main);
    THistoryStore* history = fixture::part<THistoryStore>(main);
    uint id = 0;
    ringMinimised(main, id);
    auto endRing = [&](const QString& how) {
        if (how == "answered") {
            calls->LinphoneCallConnected();
            calls->LinphoneCallTerminated();
        } else if (how == "declined") {
            calls->LinphoneCallEnded();
        } else if (how == "elsewhere") {
            calls->LinphoneCallAnsweredElsewhere();
            calls->LinphoneCallTerminated();
        } else {
            calls->LinphoneCallTerminated();
        }
    };
    endRing(end);
    QTRY_VERIFY(server->open().isEmpty());
    if (!missed) {
        QTest::qWait(300);
        QVERIFY(server->missed.isEmpty());
        return;
    }
    const QString door = Lexicon(history_text::MissedRingNotice).section("%2", 0, 0).arg("Front gate");
    QTRY_COMPARE(server->missedOpen().size(), 1);
    const auto notice = server->missed.first();
    QVERIFY2(notice.summary.startsWith(door), qPrintable(notice.summary));
    QCOMPARE(notice.hints.value("urgency").toInt(), 1);
    QVERIFY(notice.hints.value("resident").toBool());
    QCOMPARE(notice.timeout, 0);
    QCOMPARE(keys(notice.actions), QStringList{"default"});
    // The count follows the history, in the notice and in the title.
    QTRY_VERIFY(history->MissedCount() > 0);
    QTRY_COMPARE(server->missed.last().body, Lexicon(history_text::MissedRings).arg(history->MissedCount()));
    QVERIFY(main->windowTitle().startsWith(Lexicon(history_text::MissedRings).arg(history->MissedCount())));

    // The next missed ring replaces the notice.
    const int before = history->MissedCount();
    ringMinimised(main, id);
    calls->LinphoneCallTerminated();
    QTRY_COMPARE(history->MissedCount(), before + 1);
    QTRY_COMPARE(server->missed.last().body, Lexicon(history_text::MissedRings).arg(before + 1));
    QCOMPARE(server->missedOpen(), QList<uint>{notice.id});

    // Clicked: the history opens, the notice and the count go.
    server->invoke(notice.id, "default");
    QTRY_VERIFY(main->findChild<QWidget*>("THistoryWindow") &&
                main->findChild<QWidget*>("THistoryWindow")->isVisible());
    QTRY_VERIFY(server->missedOpen().isEmpty());
    QCOMPARE(history->MissedCount(), 0);
    QCOMPARE(main->windowTitle(), "Qorin office");
    main->findChild<QWidget*>("THistoryWindow")->hide();
}

// Wayland tells a client nothing of minimising: the compositor's next configure clears the state Qt asked for. The
// window stays counted hidden (no camera) until the user brings it back (it gets the keyboard) or the ring's
// notification is clicked, which shows it anew with the server's activation token.
void TestRingNotification::minimisedOnWaylandCountsHidden() {
    Ringing r;
    TForm_Main* main = r.w.main.get();
    QVERIFY(QTest::qWaitForWindowActive(main));
    auto* desktop = fixture::part<DesktopIntegration>(main);
    desktop->setPlatformName("wayland");
    QVERIFY(!desktop->isTrayAvailable());
    const TCameraDisplay* camera = fixture::part<TCameraDisplay>(main);
    QWidget other;
    auto minimise = [&] {
        fixture::controls(main)->BtnMinimize->click();
        QTRY_VERIFY(main->IsInTray());
        // What the compositor's configure does to Qt's state.
        main->setWindowState(Qt::WindowNoState);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        QTest::qWait(100);
        QVERIFY(main->IsInTray());
        QCOMPARE(camera->ShownSource().door, -1);
    };

    minimise();
    // The user brings it back in the compositor (task bar, overview): it gets the keyboard.
    main->activateWindow();
    QTRY_VERIFY(!main->IsInTray());
    QCOMPARE(camera->ShownSource().door, 0);

    minimise();
    fixture::part<TCallControl>(main)->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
    QTRY_COMPARE(server->open().size(), 1);
    const uint id = server->open().first();
    QVERIFY(main->IsInTray());
    server->emitSignal("ActivationToken", {id, QString("token-1")});
    server->invoke(id, "default");
    QTRY_VERIFY(!main->IsInTray() && main->isVisible());
    QCOMPARE(camera->ShownSource().door, 0);
    // Qt's Wayland platform takes the token from here when it activates the window.
    QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("token-1"));
    qunsetenv("XDG_ACTIVATION_TOKEN");
    fixture::part<TCallControl>(main)->LinphoneCallConnected();
    fixture::part<TCallControl>(main)->LinphoneCallTerminated();
    other.hide();
}

QTEST_MAIN(TestRingNotification)
#include "test_ring_notification.moc"
