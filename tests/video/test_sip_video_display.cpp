// The picture area with a door phone's SIP video: frames from the shared frame ring (written here as the engine
// writes them) show, scaled like camera frames, only while a door phone whose picture is its SIP video is shown;
// the history gets JPEGs of them, a few a second; the end of the call's video brings the background back.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <array>
#include <memory>

#include "config/config_model.h"
#include "core/app_state.h"
#include "sip/video_frame_ring.h"
#include "sip/video_frames.h"
#include "video/camera_display.h"
#include "video/camera_picture.h"

namespace {

namespace ring = video_frame_ring;

// Writes frame `frame` into the ring as the engine does: one flat colour, given in Y, U, V.
void WriteFrame(TVideoFrames& frames, quint64 frame, int width, int height, std::array<quint8, 3> yuv) {
    void* memory = frames.Memory();
    const std::uint32_t slot = ring::SlotOf(frame);
    ring::SlotHeader* header = ring::SlotHeaderOf(memory, slot);
    header->sequence.store(2 * frame - 1);
    header->width = std::uint32_t(width);
    header->height = std::uint32_t(height);
    unsigned char* pixels = ring::PixelsOf(memory, slot);
    const std::size_t luma = std::size_t(width) * height;
    const std::size_t chroma = std::size_t((width + 1) / 2) * ((height + 1) / 2);
    std::memset(pixels, yuv[0], luma);
    std::memset(pixels + luma, yuv[1], chroma);
    std::memset(pixels + luma + chroma, yuv[2], chroma);
    header->sequence.store(2 * frame);
    ring::HeaderOf(memory)->latest.store(frame);
}

// A blue-green of the door phone's test picture (RGB about 40, 190, 220) in BT.601 Y, U, V.
constexpr std::array<quint8, 3> Teal{144, 161, 62};

bool IsTeal(const QColor& c) {
    return qAbs(c.red() - 40) < 30 && qAbs(c.green() - 190) < 30 && qAbs(c.blue() - 220) < 30;
}

TDoor Door(const QString& ip, TPictureSource source) {
    TDoor door;
    door.DoorName = QStringLiteral("Door");
    door.DoorPhoneIP = ip;
    door.DoorPhonePort = 9; // nothing listens: an HTTP camera there only fails
    door.PictureSource = source;
    return door;
}

struct Fixture {
    QWidget form;
    TCameraPicture* CameraImage = new TCameraPicture(&form);
    QProgressBar* ProgressBar1 = new QProgressBar(&form);
    QLabel* Label1 = new QLabel(ProgressBar1);
    QTimer TCam;
    QStringList log;
    std::unique_ptr<TCameraDisplay> display;

    explicit Fixture(const TConfig& config) {
        auto* layout = new QVBoxLayout(&form);
        CameraImage->setFixedSize(640, 480);
        layout->addWidget(CameraImage);
        layout->addWidget(ProgressBar1);
        TCameraView view;
        view.CameraImage = CameraImage;
        view.Label1 = Label1;
        view.ProgressBar1 = ProgressBar1;
        view.TCam = &TCam;
        TCameraServices services;
        services.LogMessage = [this](const QString& text) { log << text; };
        services.SelectedTab = [] { return 0; };
        services.EngineReady = [] { return true; };
        display = std::make_unique<TCameraDisplay>(view, config, std::move(services));
        display->ShowBackground();
        form.show();
    }
    ~Fixture() { display->StopVideo(); }

    QColor Middle() const {
        const QImage& picture = CameraImage->VideoPicture();
        return picture.pixelColor(picture.width() / 2, picture.height() / 2);
    }
};

} // namespace

class TestSipVideoDisplay : public QObject {
    Q_OBJECT
    TConfig config; // the settings the picture area of each test reads
private slots:
    void initTestCase() { InitScreenState(1, MinFormWidth); }
    void init() { config = TConfig(); }

    // Which door phones show the engine's frames: those whose picture is SIP video, and those left at the
    // HTTP camera without any address for one. A door phone's own HTTP camera keeps its place.
    void whoseFramesShow_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("shown");
        QTest::newRow("SIP video") << "127.0.0.1" << int(TPictureSource::SipVideo) << true;
        QTest::newRow("HTTP camera without an address") << "" << int(TPictureSource::HttpCamera) << true;
        QTest::newRow("HTTP camera") << "127.0.0.1" << int(TPictureSource::HttpCamera) << false;
        QTest::newRow("RTSP stream") << "127.0.0.1" << int(TPictureSource::RtspStream) << false;
    }
    void whoseFramesShow() {
        QFETCH(QString, ip);
        QFETCH(int, source);
        QFETCH(bool, shown);
        config.Doors = 1;
        config.Door[0] = Door(ip, TPictureSource(source));
        Fixture f(config);
        TVideoFrames frames;
        QSignalSpy recorded(f.display.get(), &TCameraDisplay::FrameShown);
        f.display->ShowDoorPhoneCamera(0);
        WriteFrame(frames, 1, 320, 240, Teal);
        f.display->ShowSipVideoFrame(frames, 1);
        QCOMPARE(f.CameraImage->ShowsVideo(), shown);
        QCOMPARE(recorded.size(), shown ? 1 : 0);
        QCOMPARE(f.display->ShowsSipVideoSource(), shown);
        if (!shown)
            return;
        QVERIFY2(IsTeal(f.Middle()), qPrintable(f.Middle().name()));
        // The history's picture is a JPEG of that frame; it is also the door phone's latest picture.
        const QByteArray jpeg = recorded.first().first().toByteArray();
        QVERIFY(jpeg.startsWith("\xff\xd8"));
        const QImage decoded = QImage::fromData(jpeg, "JPEG");
        QCOMPARE(decoded.size(), QSize(320, 240));
        QVERIFY2(IsTeal(decoded.pixelColor(160, 120)), qPrintable(decoded.pixelColor(160, 120).name()));
        QCOMPARE(f.display->LatestFrame(0), jpeg);
    }

    // Every frame shows; JPEGs for the history come at most every JpegIntervalMs. A frame the ring no longer
    // holds intact is not shown. Once another camera shows, or none, the frames are ignored.
    void framesShowJpegsAreSpaced() {
        config.Doors = 1;
        config.Door[0] = Door("127.0.0.1", TPictureSource::SipVideo);
        Fixture f(config);
        TVideoFrames frames;
        QSignalSpy recorded(f.display.get(), &TCameraDisplay::FrameShown);
        f.display->ShowDoorPhoneCamera(0);
        const quint64 before = f.CameraImage->FramesShown();
        for (quint64 n = 1; n <= 5; ++n) {
            WriteFrame(frames, n, 64, 48, Teal);
            f.display->ShowSipVideoFrame(frames, n);
        }
        QCOMPARE(f.CameraImage->FramesShown() - before, 5u);
        QCOMPARE(recorded.size(), 1);
        QTest::qWait(TSipVideoPicture::JpegIntervalMs + 50);
        WriteFrame(frames, 6, 64, 48, Teal);
        f.display->ShowSipVideoFrame(frames, 6);
        QCOMPARE(recorded.size(), 2);

        f.display->ShowSipVideoFrame(frames, 2); // overwritten by frame 5
        QCOMPARE(f.CameraImage->FramesShown() - before, 6u);

        f.display->StopVideo();
        WriteFrame(frames, 7, 64, 48, Teal);
        f.display->ShowSipVideoFrame(frames, 7);
        QVERIFY(!f.CameraImage->ShowsVideo());
        QCOMPARE(recorded.size(), 2);
    }

    // The call's video ends: its last picture does not stay as if the door phone still sent it.
    void stoppedVideoLeavesTheBackground() {
        config.Doors = 1;
        config.Door[0] = Door("127.0.0.1", TPictureSource::SipVideo);
        Fixture f(config);
        TVideoFrames frames;
        f.display->ShowDoorPhoneCamera(0);
        WriteFrame(frames, 1, 64, 48, Teal);
        f.display->ShowSipVideoFrame(frames, 1);
        QVERIFY(f.CameraImage->ShowsVideo());
        f.display->SipVideoStopped();
        QVERIFY(!f.CameraImage->ShowsVideo());
        // The next call's video shows again.
        WriteFrame(frames, 2, 64, 48, Teal);
        f.display->ShowSipVideoFrame(frames, 2);
        QVERIFY(f.CameraImage->ShowsVideo());
    }
};

QTEST_MAIN(TestSipVideoDisplay)
#include "test_sip_video_display.moc"
