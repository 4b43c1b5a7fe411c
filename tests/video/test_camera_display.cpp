// The picture area with real widgets and real streams: ffmpeg as a live camera, scripted cameras for the
// answers a door phone gives when it has no camera, refuses the credentials or serves no stream.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <array>
#include <memory>

#include "config/config_model.h"
#include "config/credentials.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "pictures/pictures.h"
#include "tests/video/fake_camera.h"
#include "tests/video/rtsp_camera.h"
#include "tests/video/stream_fixtures.h"
#include "video/camera_display.h"
#include "video/camera_picture.h"

namespace {

const QString DoorKey = QStringLiteral("YWRtaW46ZG9vcnNlY3JldA==");   // admin:doorsecret
const QString CameraKey = QStringLiteral("dmlld2VyOmNhbXNlY3JldA=="); // viewer:camsecret

// A real JPEG of `size`: a colour gradient, so that it differs from the background picture.
QByteArray Jpeg(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, Qt::red);
    gradient.setColorAt(1, Qt::blue);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

QImage ImageOf(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// A free port on loopback for ffmpeg to listen on.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Answers every connection with `response` and keeps the connection open, as door phones do.
TFakeCamera::Script Answer(const QByteArray& response) {
    return [response](TFakeConnection& connection, int) {
        connection.ReadRequest();
        connection.Send(response);
        connection.Hold();
    };
}

TDoor DoorAt(const QString& ip, uint16_t port, const QString& key = {}) {
    TDoor door;
    door.DoorName = QStringLiteral("Door");
    door.DoorPhoneIP = ip;
    door.DoorPhonePort = port;
    door.DoorPhonePassword = key;
    return door;
}

// The picture area of the main window as its form has it: the image, the progress bar with the status text
// inside, the four camera buttons and the camera timer.
struct DisplayFixture {
    QWidget form;
    TCameraPicture* CameraImage = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr;
    std::array<QPushButton*, 4> BtnCam{};
    QTimer TCam;
    int selectedTab = 0;
    bool engineReady = true;
    QStringList log;
    std::unique_ptr<TCameraDisplay> display; // destroyed before the widgets

    explicit DisplayFixture(const TConfig& config) {
        auto* layout = new QVBoxLayout(&form);
        auto* bar = new QHBoxLayout;
        for (int n = 0; n < 4; ++n) {
            BtnCam[n] = new QPushButton(&form);
            bar->addWidget(BtnCam[n]);
        }
        layout->addLayout(bar);
        CameraImage = new TCameraPicture(&form);
        CameraImage->setFixedSize(640, 480);
        layout->addWidget(CameraImage);
        ProgressBar1 = new QProgressBar(&form);
        Label1 = new QLabel(ProgressBar1);
        layout->addWidget(ProgressBar1);
        TCam.setInterval(2000);
        TCam.setSingleShot(true);

        TCameraView view;
        view.CameraImage = CameraImage;
        view.Label1 = Label1;
        view.ProgressBar1 = ProgressBar1;
        view.BtnCam = {BtnCam[0], BtnCam[1], BtnCam[2], BtnCam[3]};
        view.TCam = &TCam;
        TCameraServices services;
        services.LogMessage = [this](const QString& text) { log << text; };
        services.SelectedTab = [this] { return selectedTab; };
        services.EngineReady = [this] { return engineReady; };
        display = std::make_unique<TCameraDisplay>(view, config, std::move(services));
        TMJPEGTimeouts timeouts;
        timeouts.Retry = 100;
        display->MJPEGDecoder()->SetTimeouts(timeouts);
        display->ShowBackground();
        form.show();
    }

    ~DisplayFixture() {
        display->StopVideo();
        QTRY_VERIFY(!display->MJPEGDecoder()->Busy());
    }

    bool ShowsBackground() const {
        return !CameraImage->ShowsVideo() && ImageOf(CameraImage->Still()) == ImageOf(LoadPicture("Qorin_pozadi_640"));
    }
    bool ShowsVideo() const { return CameraImage->ShowsVideo() && !CameraImage->VideoPicture().isNull(); }
    bool StatusShown() const { return Label1->isVisibleTo(&form) && ProgressBar1->isVisibleTo(&form); }
    bool ButtonShows(int N, const QString& picture) const {
        const QIcon icon = BtnCam[N - 1]->icon();
        return !icon.isNull() && ImageOf(icon.pixmap(QSize(30, 30))) == ImageOf(ButtonGlyph(BtnCam[N - 1], picture));
    }
    // 1 while auxiliary camera N shows, else 0.
    int Tag(int N) const { return display->ShownSource().camera == N ? 1 : 0; }
    // The lines logged since `from` that begin with `prefix`.
    QStringList LinesFrom(qsizetype from, const QString& prefix) const {
        QStringList lines;
        for (qsizetype i = from; i < log.size(); ++i)
            if (log[i].startsWith(prefix))
                lines << log[i];
        return lines;
    }
};

// How a camera fails before it comes back.
enum class Failure { Refuses, Stalls, Answers503, Answers401, AnswersNoStream };

} // namespace

Q_DECLARE_METATYPE(Failure)

class TestCameraDisplay : public QObject {
    Q_OBJECT
    TConfig config; // the settings the picture area of each test reads
private slots:
    void initTestCase();
    void init();
    void startVideoCodes_data();
    void startVideoCodes();
    void liveStreamComesBack();
    void cameraComesBack_data();
    void cameraComesBack();
    void noCameraFallsBackToFirstAuxiliaryCamera();
    void cameraButtons();
    void askedCameraIsKept();
    void frameChecks();
    void rtspCameras();
    void watchedWhileShownOrRinging();
    void snapshotCamera_data();
    void snapshotCamera();
};

void TestCameraDisplay::initTestCase() {
    InitScreenState(1, MinFormWidth);
}

void TestCameraDisplay::init() {
    config = TConfig();
}

void TestCameraDisplay::startVideoCodes_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line"); // the first line logged; empty: none
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("status");     // status text and progress bar shown afterwards
    QTest::addColumn<bool>("background"); // the background picture shown afterwards

    const QString start = QStringLiteral("INFO: VIDEO: Starting Video stream: ");
    const QString auxiliary = QStringLiteral("INFO: VIDEO: Starting Video stream from the auxiliary camera ");
    QTest::newRow("door phone 0, port 80, key masked")
        << 1 << 0 << start + "http://127.0.0.1:80/video.mjpg ######" << true << false << true;
    QTest::newRow("door phone 1, port 8080, no key")
        << 0 << 1 << start + "http://127.0.0.1:8080/video.mjpg " << true << false << true;
    QTest::newRow("selected tab keeps the status")
        << 1 << -200 << start + "http://127.0.0.1:8080/video.mjpg " << true << true << false;
    QTest::newRow("door phone without address: video over SIP")
        << 0 << 2 << "INFO: VIDEO: Remote Camera, video over SIP" << false << false << true;
    QTest::newRow("auxiliary camera 1, URL password and key masked")
        << 0 << -101 << auxiliary + "1: http://viewer:######@127.0.0.1:1/cam1.mjpg ######" << true << true << false;
    QTest::newRow("auxiliary camera 4 of the selected door phone")
        << 1 << -104 << auxiliary + "4: http://127.0.0.1:4/cam4.mjpg " << true << true << false;
    QTest::newRow("unknown caller") << 0 << -1 << QString() << false << true << true;
    QTest::newRow("door phone with an RTSP picture, key masked")
        << 0 << 3 << start + "rtsp://127.0.0.1:1/stream ######" << true << false << true;
    QTest::newRow("door phone with SIP video, though it has an address")
        << 0 << 4 << "INFO: VIDEO: Remote Camera, video over SIP" << false << false << true;
    QTest::newRow("door phone with an RTSP picture but no URL") << 0 << 5 << QString() << false << false << true;
    QTest::newRow("index past the door phones") << 0 << 6 << QString() << false << false << false;
    QTest::newRow("auxiliary camera with no tab selected") << -1 << -102 << QString() << false << true << false;
    QTest::newRow("auxiliary camera not configured") << 0 << -103 << auxiliary + "3:  " << false << true << true;
    QTest::newRow("unknown code") << 0 << -150 << QString() << false << true << false;
}

void TestCameraDisplay::startVideoCodes() {
    QFETCH(int, selected);
    QFETCH(int, code);
    QFETCH(QString, line);
    QFETCH(bool, connects);
    QFETCH(bool, status);
    QFETCH(bool, background);

    config.Door[0] = DoorAt("127.0.0.1", 80, DoorKey);
    config.Door[0].CameraRele[0] = "http://viewer:camsecret@127.0.0.1:1/cam1.mjpg";
    config.Door[0].CameraPassword[0] = CameraKey;
    config.Door[1] = DoorAt("127.0.0.1", 8080);
    config.Door[1].CameraRele[3] = "http://127.0.0.1:4/cam4.mjpg";
    config.Door[2] = DoorAt("", 80);
    config.Doors = 6;
    for (int door : {3, 4, 5})
        config.Door[door] = DoorAt("127.0.0.1", 80, DoorKey);
    config.Door[3].PictureSource = TPictureSource::RtspStream;
    config.Door[3].PictureURL = "rtsp://127.0.0.1:1/stream";
    config.Door[4].PictureSource = TPictureSource::SipVideo;
    config.Door[5].PictureSource = TPictureSource::RtspStream;

    DisplayFixture f(config);
    f.selectedTab = selected;
    // Something that is neither the background nor empty, to see whether the background replaces it.
    f.CameraImage->ShowStill(QPixmap::fromImage(QImage::fromData(Jpeg(QSize(64, 48)))));
    f.Label1->setText("before");
    f.display->StartVideo(code);

    QCOMPARE(f.log.value(0), line);
    QCOMPARE(f.display->MJPEGDecoder()->Busy(), connects);
    QCOMPARE(f.StatusShown(), status);
    QCOMPARE(f.ShowsBackground(), background);
    QCOMPARE(f.Label1->text(), code == -1 ? Lexicon(0) + " " : QString("before"));
    for (const QString& secret : {DoorKey, CameraKey, QString("camsecret"), QString("doorsecret")})
        QVERIFY2(!f.log.join('\n').contains(secret), qPrintable(f.log.join('\n')));
}

void TestCameraDisplay::liveStreamComesBack() {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        QSKIP("ffmpeg is not installed");
    const quint16 port = FreePort();
    QProcess camera;
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start(ffmpeg,
                 {"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=1280x960:rate=30",
                  "-q:v", "5", "-f", "mpjpeg", "-content_type", "multipart/x-mixed-replace;boundary=ffmpeg", "-listen",
                  "1", QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(port)});
    QVERIFY(camera.waitForStarted());

    config.Doors = 1;
    config.Door[0] = DoorAt("127.0.0.1", port);
    DisplayFixture f(config);
    f.display->StartVideo(0);
    QTRY_VERIFY_WITH_TIMEOUT(f.ShowsVideo(), 15000);
    // Decoded at half size: exactly the area, nothing left to scale.
    QCOMPARE(f.CameraImage->VideoPicture().size(), QSize(640, 480));
    QVERIFY(f.LinesFrom(0, "WARNING:").isEmpty());
    QVERIFY(f.log.contains(QStringLiteral("INFO: VIDEO: Connected to 127.0.0.1")));

    // The camera goes away: its failure shows over the background until it is back.
    camera.kill();
    camera.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(f.StatusShown(), 10000);
    QCOMPARE(f.Label1->text(), Lexicon(CameraNotResponding));
    QVERIFY(f.ShowsBackground());
    QVERIFY(f.log.contains(QStringLiteral("INFO: VIDEO: Frame Timeout")));
    camera.start(camera.program(), camera.arguments());
    QVERIFY(camera.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(f.ShowsVideo() && !f.StatusShown(), 20000);
    f.display->StopVideo();
    QTRY_VERIFY(!f.display->MJPEGDecoder()->Busy());
    camera.kill();
    camera.waitForFinished();
}

void TestCameraDisplay::cameraComesBack_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("message");     // the status text shown meanwhile
    QTest::addColumn<int>("streaming");   // the first connection that streams
    QTest::addColumn<int>("connections"); // at most, until the picture is back
    QTest::newRow("refuses connections for a while after the start")
        << Failure::Refuses << CameraNotResponding << 0 << 1;
    QTest::newRow("stalls mid-stream") << Failure::Stalls << CameraNotResponding << 0 << 2;
    QTest::newRow("answers 503 for a while") << Failure::Answers503 << 13 << 5 << 6;
    QTest::newRow("refuses the credentials for a while") << Failure::Answers401 << 14 << 5 << 6;
    QTest::newRow("serves no stream for a while") << Failure::AnswersNoStream << 15 << 5 << 6;
}

// The failure keeps its text over the background while the source tries again, with growing pauses;
// the first good picture brings the video back and the text goes.
void TestCameraDisplay::cameraComesBack() {
    QFETCH(Failure, failure);
    QFETCH(int, message);
    QFETCH(int, streaming);
    QFETCH(int, connections);

    const QByteArray jpeg = Jpeg(QSize(320, 240));
    const QByteArray part = fixtures::Part(jpeg);
    const QMap<Failure, QByteArray> answers{
        {Failure::Answers503, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"},
        {Failure::Answers401, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"},
        {Failure::AnswersNoStream, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>"},
    };
    const auto script = [&](TFakeConnection& c, int index) {
        c.ReadRequest();
        if (index < streaming) {
            c.Send(answers.value(failure));
            c.Hold();
            return;
        }
        c.Send(fixtures::MultipartHead);
        for (int i = 0; c.Alive(); ++i) {
            if (failure == Failure::Stalls && index == 0 && i == 10)
                c.Pause(4000); // longer than the frame and stall timeouts together
            c.Send(part);
            c.Pause(40);
        }
    };
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    TFakeCamera door(script, port, failure != Failure::Refuses);
    config.Doors = 1;
    config.Door[0] = DoorAt("127.0.0.1", port, DoorKey);
    DisplayFixture f(config);
    for (QPushButton* button : f.BtnCam)
        button->setEnabled(false); // no auxiliary camera: no fallback
    TMJPEGTimeouts timeouts;
    timeouts.Frame = 500;
    timeouts.Stall = 3000;
    timeouts.Retry = 100;
    timeouts.MaxRetry = 800;
    f.display->MJPEGDecoder()->SetTimeouts(timeouts);
    QSignalSpy shown(f.display.get(), &TCameraDisplay::FrameShown);
    f.display->StartVideo(0);
    if (failure == Failure::Stalls)
        QTRY_VERIFY2_WITH_TIMEOUT(f.ShowsVideo(), qPrintable(f.log.join('\n')), 5000);

    QTRY_VERIFY2_WITH_TIMEOUT(f.StatusShown(), qPrintable(f.log.join('\n')), 5000);
    QCOMPARE(f.Label1->text(), Lexicon(message));
    QVERIFY(!Lexicon(message).isEmpty());
    QVERIFY(f.ShowsBackground());
    // The text stays while the source keeps trying (here: five answers, 0.1 s, 0.2 s ... 0.8 s apart), also
    // past the frame timeout: a camera that answers is not one that does not respond.
    QTest::qWait(1000);
    QVERIFY(f.StatusShown());
    QCOMPARE(f.Label1->text(), Lexicon(message));
    QVERIFY(f.ShowsBackground());
    if (failure == Failure::Refuses)
        door.Listen();

    QTRY_VERIFY_WITH_TIMEOUT(f.ShowsVideo() && !f.StatusShown(), 10000);
    QVERIFY2(door.Connections() <= connections, qPrintable(QString::number(door.Connections())));
    // Each picture shown comes with the camera's own bytes, for the visitor history.
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last().first().toByteArray(), jpeg);
    // An answer that repeats is logged once.
    for (const QString& line : f.log)
        QVERIFY2(f.log.count(line) == 1 || !line.contains("VIDEO: ") || line.startsWith("INFO: VIDEO: Connected"),
                 qPrintable(line));
}

void TestCameraDisplay::noCameraFallsBackToFirstAuxiliaryCamera() {
    TFakeCamera door(Answer("HTTP/1.1 503 Service Unavailable\r\n\r\n"));
    // Asks for Basic, then streams.
    TFakeCamera auxiliary([&](TFakeConnection& connection, int index) {
        auxiliary.Record(connection.ReadRequest());
        connection.Send(index == 0
                            ? QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n")
                            : fixtures::MultipartHead + fixtures::Part(Jpeg(QSize(320, 240))));
        connection.Hold();
    });
    config.Doors = 1;
    config.Door[0] = DoorAt("127.0.0.1", door.Port(), DoorKey);
    config.Door[0].CameraRele[1] = auxiliary.Url("/cam2.mjpg");
    config.Door[0].CameraPassword[1] = CameraKey;
    DisplayFixture f(config);
    f.BtnCam[0]->setEnabled(false); // camera 1 not configured: camera 2 is the first
    SetButtonGlyph(f.BtnCam[1], "kamera2_30x30");
    f.display->StartVideo(0);

    // The fallback click hides the text again, which stays for the record.
    QTRY_COMPARE(f.Tag(2), 1);
    QCOMPARE(f.Label1->text(), Lexicon(13));
    QVERIFY(!f.StatusShown());
    QVERIFY(f.ButtonShows(2, "kamera2_on_30x30"));
    QVERIFY(f.TCam.isActive());
    QVERIFY(f.log.contains(
        "INFO: VIDEO: Starting Video stream from the auxiliary camera 2: " + auxiliary.Url("/cam2.mjpg") + " ######"));
    // The auxiliary camera's stream starts once the door phone's reader has ended, and its frame is shown.
    QTRY_VERIFY_WITH_TIMEOUT(f.ShowsVideo(), 5000);
    QCOMPARE(auxiliary.Requests().size(), 2);
    QVERIFY(auxiliary.Requests()[0].startsWith("GET /cam2.mjpg HTTP/1.1\r\n"));
    // The camera key goes only where it is asked for.
    QVERIFY(!auxiliary.Requests()[0].contains("Authorization:"));
    QVERIFY(auxiliary.Requests()[1].contains("Authorization: Basic " + CameraKey.toLatin1() + "\r\n"));
    QVERIFY(f.log.contains("INFO: VIDEO: Connected to 127.0.0.1"));
    QVERIFY(!f.log.contains("ERROR: VIDEO: Unauthorized access to the video camera"));
}

// A ring, a tab change and a window restore may each ask for the door phone's camera: the stream under way
// is kept, so the picture comes with the first connection instead of a second one a second later. A relay's
// camera already shown is kept too.
void TestCameraDisplay::askedCameraIsKept() {
    TFakeCamera door([&](TFakeConnection& connection, int) {
        connection.ReadRequest();
        connection.Send(fixtures::MultipartHead);
        connection.Hold();
    });
    config.Doors = 1;
    config.Door[0] = DoorAt("127.0.0.1", door.Port());
    config.Door[0].CameraRele[1] = QStringLiteral("http://127.0.0.1:%1/cam2.mjpg").arg(door.Port());
    DisplayFixture f(config);
    QSignalSpy sources(f.display.get(), &TCameraDisplay::SourceChanged);
    f.display->ShowDoorPhoneCamera(0);
    f.display->StartVideo(0);
    f.display->ShowDoorPhoneCamera(0);
    QTRY_COMPARE_WITH_TIMEOUT(door.Connections(), 1, 5000);
    QTest::qWait(300);
    QCOMPARE(door.Connections(), 1);
    QCOMPARE(f.LinesFrom(0, "INFO: VIDEO: Starting Video stream").size(), 1);
    QCOMPARE(sources.size(), 1);
    QCOMPARE(f.display->ShownSource(), (TCameraDisplay::Source{0, 0}));

    f.display->ShowRelayCamera(2);
    QCOMPARE(f.display->ShownSource(), (TCameraDisplay::Source{0, 2}));
    QTRY_COMPARE_WITH_TIMEOUT(door.Connections(), 2, 5000);
    f.display->ShowRelayCamera(2);
    QTest::qWait(300);
    QCOMPARE(door.Connections(), 2);
    QCOMPARE(f.display->ShownSource(), (TCameraDisplay::Source{0, 2}));

    // The door phone's own camera again, by a ring: a new stream, the relay camera's picture off.
    f.display->ShowDoorPhoneCamera(0);
    QCOMPARE(f.display->ShownSource(), (TCameraDisplay::Source{0, 0}));
    QTRY_COMPARE_WITH_TIMEOUT(door.Connections(), 3, 5000);
}

void TestCameraDisplay::cameraButtons() {
    TFakeCamera door([&](TFakeConnection& connection, int) {
        door.Record(connection.ReadRequest());
        connection.Send(fixtures::MultipartHead);
        connection.Hold();
    });
    config.Doors = 1;
    config.Door[0] = DoorAt("127.0.0.1", door.Port());
    for (int n = 0; n < 4; ++n)
        config.Door[0].CameraRele[n] = QStringLiteral("http://127.0.0.1:%1/cam%2.mjpg").arg(door.Port()).arg(n + 1);
    DisplayFixture f(config);
    for (int n = 1; n <= 4; ++n)
        SetButtonGlyph(f.BtnCam[n - 1], QStringLiteral("kamera%1_30x30").arg(n));
    const auto starts = [&f](qsizetype from) { return f.LinesFrom(from, "INFO: VIDEO: Starting Video stream"); };

    // Before the program is ready the buttons do nothing.
    f.engineReady = false;
    f.BtnCam[1]->click();
    QCOMPARE(f.Tag(2), 0);
    QVERIFY(f.log.isEmpty());
    f.engineReady = true;

    f.ProgressBar1->show();
    f.BtnCam[1]->click();
    QCOMPARE(f.Tag(2), 1);
    QVERIFY(f.ButtonShows(2, "kamera2_on_30x30"));
    QVERIFY(!f.StatusShown());
    QCOMPARE(starts(0), QStringList{"INFO: VIDEO: Starting Video stream from the auxiliary camera 2: " +
                                    config.Door[0].CameraRele[1] + " "});
    // Locked for 2 s: a second press is ignored.
    QVERIFY(f.TCam.isActive());
    QVERIFY(f.TCam.remainingTime() > 1000);
    qsizetype mark = f.log.size();
    f.BtnCam[1]->click();
    QCOMPARE(f.Tag(2), 1);
    QVERIFY(starts(mark).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!f.TCam.isActive(), 3000);
    f.TCam.setInterval(50); // the lock's length is checked; from here on it only needs to pass

    // The same button again: camera 2 off, the door phone's camera back.
    mark = f.log.size();
    f.BtnCam[1]->click();
    QCOMPARE(f.Tag(2), 0);
    QVERIFY(f.ButtonShows(2, "kamera2_30x30"));
    QCOMPARE(
        starts(mark),
        QStringList{
            QStringLiteral("INFO: VIDEO: Starting Video stream: http://127.0.0.1:%1/video.mjpg ").arg(door.Port())});

    // Camera 3 while camera 1 is shown: camera 1 goes off, camera 3 on, and the stream changes.
    QTRY_VERIFY(!f.TCam.isActive());
    f.BtnCam[0]->click();
    QTRY_VERIFY(!f.TCam.isActive());
    mark = f.log.size();
    f.BtnCam[2]->click();
    QCOMPARE(f.Tag(1), 0);
    QCOMPARE(f.Tag(3), 1);
    QVERIFY(f.ButtonShows(1, "kamera1_30x30"));
    QVERIFY(f.ButtonShows(3, "kamera3_on_30x30"));
    QCOMPARE(starts(mark).size(), 1);
    QVERIFY(starts(mark)[0].contains("auxiliary camera 3: "));
    QTRY_VERIFY_WITH_TIMEOUT(!door.Requests().isEmpty() && door.Requests().last().startsWith("GET /cam3.mjpg "), 5000);
}

// Frames as a camera sends them, decoded where the program decodes them (on the reader's thread): a refused
// frame is logged with its warning and never shown, a good one is shown at the size of the area. Each frame
// is followed by a marker picture, so that every frame's outcome is known once the marker is shown.
void TestCameraDisplay::frameChecks() {
    const QByteArray good = Jpeg(QSize(1280, 960));
    const QByteArray marker = fixtures::ColourJpeg(QSize(1280, 960), Qt::green);
    QByteArray corrupted = good.left(100);
    corrupted[1] = char(0xD9);
    QByteArray defective(100, 'x');
    defective[0] = char(0xFF);
    defective[1] = char(0xD8);

    struct Case {
        const char* name;
        QByteArray frame;
        QString warning; // empty: none
        bool shown;
    };
    const QList<Case> cases{
        {"99 bytes: ignored", good.left(99), {}, false},
        {"no start marker", corrupted, "WARNING: VIDEO: Corrupted image from camera (initial characters)", false},
        {"marker but no JPEG", defective, "WARNING: VIDEO: Defective image from camera.", false},
        {"a picture too large", fixtures::ClaimingJpeg(QSize(16000, 16000)),
         "WARNING: VIDEO: Image from camera too large, not shown: 16000 x 16000", false},
        {"a JPEG", good, {}, true},
    };
    QSemaphore go; // one release per frame to send
    TFakeCamera camera([&](TFakeConnection& c, int) {
        c.ReadRequest();
        c.Send(fixtures::MultipartHead);
        for (int n = 0; n <= cases.size(); ++n) {
            while (!go.tryAcquire(1, 20))
                if (!c.Alive())
                    return;
            c.Send(n < cases.size() ? fixtures::Part(cases[n].frame) + fixtures::Part(marker) : fixtures::Part(good));
        }
        c.Hold();
    });
    config.Doors = 1;
    config.Door[0] = DoorAt("127.0.0.1", camera.Port());
    DisplayFixture f(config);
    TMJPEGTimeouts timeouts;
    timeouts.Retry = 100;
    timeouts.Frame = 10000; // no frame timeout between the frames the test asks for
    TMJPEGDecoder* source = f.display->MJPEGDecoder();
    source->SetTimeouts(timeouts);
    QSignalSpy shown(f.display.get(), &TCameraDisplay::FrameShown);
    f.display->StartVideo(0);
    QTRY_VERIFY(f.log.contains("INFO: VIDEO: Connected to 127.0.0.1"));

    for (const Case& c : cases) {
        const qsizetype logged = f.log.size();
        const qsizetype signalled = shown.size();
        const quint64 decoded = f.CameraImage->FramesShown() + source->DroppedPictures();
        go.release();
        QTRY_VERIFY2(shown.size() > signalled && shown.last().first().toByteArray() == marker, c.name);
        const QStringList warnings = f.LinesFrom(logged, "WARNING:");
        QVERIFY2(warnings == (c.warning.isEmpty() ? QStringList() : QStringList{c.warning}),
                 qPrintable(QString(c.name) + ": " + warnings.join(" | ")));
        // A picture dropped for a newer one was decoded all the same.
        QCOMPARE(f.CameraImage->FramesShown() + source->DroppedPictures() - decoded, quint64(c.shown ? 2 : 1));
    }
    QVERIFY(f.ShowsVideo());
    QCOMPARE(f.CameraImage->VideoPicture().size(), QSize(640, 480));

    // A stopped video shows the background, and a frame its reader still had on the way stays unseen.
    f.display->StopVideo();
    QVERIFY(f.ShowsBackground());
    go.release();
    QTest::qWait(300);
    QVERIFY(f.ShowsBackground());
}

// An RTSP camera as the door phone's picture and as auxiliary cameras: shown in the picture area, its pictures
// kept for the history, a refused login told as for MJPEG, no password in the log.
void TestCameraDisplay::rtspCameras() {
    if (!fixtures::TRtspCamera::Available())
        QSKIP("GStreamer's RTSP server is not installed");
    fixtures::TRtspCamera camera;
    QVERIFY(camera.Start());
    const QString right = EncodeCredentials("admin", "s3cr/et@pw");
    config.Doors = 1;
    config.Door[0] = DoorAt("127.0.0.1", 1, right);
    config.Door[0].PictureSource = TPictureSource::RtspStream;
    config.Door[0].PictureURL = camera.Url();
    config.Door[0].CameraRele[0] = camera.Url();
    config.Door[0].CameraPassword[0] = EncodeCredentials("admin", "wrong-pass");
    config.Door[0].CameraRele[1] = camera.Url();
    config.Door[0].CameraPassword[1] = right;
    DisplayFixture f(config);
    QSignalSpy shown(f.display.get(), &TCameraDisplay::FrameShown);

    f.display->StartVideo(0);
    QTRY_VERIFY2_WITH_TIMEOUT(f.ShowsVideo() && f.CameraImage->FramesShown() >= 10, qPrintable(f.log.join('\n')),
                              30000);
    QCOMPARE(f.CameraImage->VideoPicture().size(), f.CameraImage->DecodeArea());
    QVERIFY(!shown.isEmpty());
    QVERIFY(f.display->LatestFrame(0).startsWith("\xFF\xD8"));
    QVERIFY(!f.StatusShown());

    f.display->BtnCamClick(1);
    QTRY_VERIFY_WITH_TIMEOUT(f.StatusShown(), 15000);
    QCOMPARE(f.Label1->text(), Lexicon(14));
    QVERIFY(f.ShowsBackground());

    f.TCam.stop();
    f.display->BtnCamClick(2);
    const quint64 before = f.CameraImage->FramesShown();
    QTRY_VERIFY_WITH_TIMEOUT(f.ShowsVideo() && f.CameraImage->FramesShown() >= before + 10 && !f.StatusShown(), 30000);
    const QString log = f.log.join('\n');
    QVERIFY2(
        log.contains("INFO: VIDEO: Starting Video stream from the auxiliary camera 2: " + camera.Url() + " ######"),
        qPrintable(log));
    for (const QString& secret : {QString("s3cr"), QString("wrong-pass"), right})
        QVERIFY2(!log.contains(secret), qPrintable(log));
}

void TestCameraDisplay::snapshotCamera_data() {
    QTest::addColumn<QByteArray>("answer"); // empty: pictures; "-": no answer
    QTest::addColumn<int>("message");       // the status text shown; -1: none
    QTest::newRow("pictures") << QByteArray() << -1;
    QTest::newRow("login refused")
        << QByteArray("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n")
        << 14;
    QTest::newRow("server error") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
                                  << 15;
    QTest::newRow("no answer") << QByteArray("-") << int(CameraNotResponding);
}

// A door phone whose picture is a snapshot URL: each answer's JPEG is shown in turn; failures are told as for
// a stream.
void TestCameraDisplay::snapshotCamera() {
    QFETCH(QByteArray, answer);
    QFETCH(int, message);
    const QList<QByteArray> pictures{Jpeg(QSize(640, 480)), Jpeg(QSize(320, 240))};
    TFakeCamera camera([&](TFakeConnection& c, int) {
        for (int i = 0; c.Alive(); ++i) {
            if (c.ReadRequest().isEmpty())
                continue;
            if (answer == "-") {
                c.Hold();
                return;
            }
            const QByteArray& jpeg = pictures[i % 2];
            c.Send(answer.isEmpty() ? "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                          QByteArray::number(jpeg.size()) + "\r\n\r\n" + jpeg
                                    : answer);
        }
    });
    config.Doors = 1;
    config.Door[0] = DoorAt("127.0.0.1", 1, DoorKey);
    config.Door[0].PictureSource = TPictureSource::Snapshot;
    config.Door[0].PictureURL = camera.Url("/snapshot.jpg");
    DisplayFixture f(config);
    TMJPEGTimeouts timeouts;
    timeouts.Frame = 1000;
    timeouts.Retry = 100;
    timeouts.Snapshot = 100;
    f.display->MJPEGDecoder()->SetTimeouts(timeouts);
    QSignalSpy shown(f.display.get(), &TCameraDisplay::FrameShown);
    f.display->StartVideo(0);
    if (message < 0) {
        QTRY_VERIFY_WITH_TIMEOUT(f.ShowsVideo() && f.CameraImage->FramesShown() >= 5, 10000);
        QVERIFY(!f.StatusShown());
        QVERIFY(shown.size() >= 5);
        // Each answer's own bytes, both pictures in turn.
        QSet<int> seen;
        for (const QList<QVariant>& frame : shown) {
            const int index = int(pictures.indexOf(frame.first().toByteArray()));
            QVERIFY(index >= 0);
            seen << index;
        }
        QCOMPARE(seen.size(), 2);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(f.StatusShown(), qPrintable(f.log.join('\n')), 10000);
        QCOMPARE(f.Label1->text(), Lexicon(message));
        QVERIFY(f.ShowsBackground());
    }
    QVERIFY2(f.log.value(0).startsWith("INFO: VIDEO: Starting Video stream: http://127.0.0.1:"),
             qPrintable(f.log.value(0)));
}

// A camera that went away is asked again quickly while the picture area is on screen or a door phone rings.
void TestCameraDisplay::watchedWhileShownOrRinging() {
    DisplayFixture f(config);
    TMJPEGDecoder* source = f.display->MJPEGDecoder();
    QVERIFY(source->Watched());
    f.form.hide();
    QVERIFY(!source->Watched());
    f.display->SetRinging(true);
    QVERIFY(source->Watched());
    f.display->SetRinging(false);
    QVERIFY(!source->Watched());
    f.form.show();
    QVERIFY(source->Watched());
}

QTEST_MAIN(TestCameraDisplay)
#include "test_camera_display.moc"
