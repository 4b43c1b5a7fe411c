// The picture area inside the real main window: the door phone's stream shown, a door opening that switches
// to its relay's camera, a ring that brings the door phone's own camera back, and a window that closes while
// frames are arriving.
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "core/app_state.h"
#include "pictures/pictures.h"
#include "tests/app/main_window_fixture.h"
#include "tests/video/fake_camera.h"
#include "tests/video/stream_fixtures.h"
#include "ui_main_window.h"
#include "video/camera_display.h"
#include "video/camera_picture.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

namespace {

QByteArray Jpeg(const QSize& size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// A camera that sends a frame of `colour` every 40 ms for as long as the client stays.
TFakeCamera::Script Stream(QColor colour, std::atomic<int>* sent = nullptr) {
    return [colour, sent](TFakeConnection& connection, int) {
        connection.ReadRequest();
        const QByteArray part = fixtures::Part(Jpeg(QSize(320, 240), colour));
        connection.Send(fixtures::MultipartHead);
        while (connection.Alive()) {
            connection.Send(part);
            if (sent)
                ++*sent;
            connection.Pause(40);
        }
    };
}

QRgb CentreColour(const TCameraPicture* image) {
    if (!image->ShowsVideo())
        return 0;
    const QImage& picture = image->VideoPicture();
    return picture.isNull() ? 0 : picture.pixel(picture.width() / 2, picture.height() / 2);
}

bool Near(QRgb a, QColor b) {
    return qAbs(qRed(a) - b.red()) < 24 && qAbs(qGreen(a) - b.green()) < 24 && qAbs(qBlue(a) - b.blue()) < 24;
}

} // namespace

class TestCameraDisplayWiring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_sandbox::reset(); }
    void videoInTheMainWindow();
};

void TestCameraDisplayWiring::videoInTheMainWindow() {
    std::atomic<int> sent{0};
    TFakeCamera door(Stream(Qt::green, &sent));
    TFakeCamera gate(Stream(Qt::blue));
    fixture::writeSettings(
        {{"Application", {"FirstRun=0"}},
         {"Register", {"SIPserverIP=", "Doors=1"}},
         {"Door 1",
          {"DoorName=Front gate", "DoorPhoneIP=127.0.0.1", QStringLiteral("DoorPhonePort=%1").arg(door.Port()),
           "ReleTone1=*1#", "CameraRele1=" + gate.Url("/gate.mjpg")}}});
    auto w = std::make_unique<fixture::Windows>();
    const auto ui = fixture::controls(w->main.get());
    w->main->show();
    // No engine in this test: the start-up chain stops here.
    fixture::timer(w->main.get(), "FirstRunTimer")->stop();
    fixture::timer(w->main.get(), "InitLinphoneTimer")->stop();
    QVERIFY(QTest::qWaitForWindowExposed(w->main.get()));
    QVERIFY(fixture::part<TCameraDisplay>(w->main.get()));

    fixture::setEngineReady(w->main.get(), true);
    fixture::part<TCallControl>(w->main.get())->ShowDoorPhone(ui->TabDoors->TabIndex());
    fixture::part<TCameraDisplay>(w->main.get())->StartVideo(ui->TabDoors->TabIndex());
    QTRY_VERIFY_WITH_TIMEOUT(Near(CentreColour(ui->CameraImage), Qt::green), 10000);

    // Opening door 1 switches to its relay's camera (the door-opening sequence waits a few seconds).
    fixture::part<TCallControl>(w->main.get())->OpenDoor(1);
    QCOMPARE(fixture::part<TCameraDisplay>(w->main.get())->ShownSource().camera, 1);
    QTRY_VERIFY_WITH_TIMEOUT(Near(CentreColour(ui->CameraImage), Qt::blue), 10000);
    QVERIFY(fixture::logTexts().contains(
        "INFO: VIDEO: Starting Video stream from the auxiliary camera 1: " + gate.Url("/gate.mjpg") + " "));

    // The door phone rings again once the door is shut (its code reported sent, the open lock over): the ring
    // shows its own camera, not the relay's.
    fixture::part<TCallControl>(w->main.get())->EngineEvent({TLinphoneEventKind::DtmfSent, {}, {}, 3});
    QTRY_VERIFY_WITH_TIMEOUT(!fixture::timer(w->main.get(), "TDoor1")->isActive(), 10000);
    fixture::part<TCallControl>(w->main.get())
        ->LinphoneIncomingCall({"door@127.0.0.1", "door", "127.0.0.1", "127.0.0.1"});
    QCOMPARE(fixture::callState(w->main.get()), 1);
    QCOMPARE(fixture::part<TCameraDisplay>(w->main.get())->ShownSource().camera, 0);

    // Then the window goes while frames are arriving.
    const int before = sent;
    QTRY_VERIFY_WITH_TIMEOUT(sent > before + 5 && Near(CentreColour(ui->CameraImage), Qt::green), 10000);
    w.reset();
    // The reader has let go of the door phone: the camera's script sees the client leave.
    const int atClose = sent;
    QTest::qWait(300);
    QVERIFY(sent <= atClose + 1);
}

QTEST_MAIN(TestCameraDisplayWiring)
#include "test_camera_display_wiring.moc"
