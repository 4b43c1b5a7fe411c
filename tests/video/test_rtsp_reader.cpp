// RTSP cameras through FFmpeg: the address and login FFmpeg is given, and GStreamer's RTSP server as a real
// camera (H.264, H.265 and MJPEG behind a Digest login): pictures at the picture area's size, a refused
// login told as for MJPEG, a camera that comes back shown again, a dead server that never holds up a stop,
// and no password in any message.
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "config/credentials.h"
#include "tests/video/rtsp_camera.h"
#include "tests/video/stream_fixtures.h"
#include "video/mjpeg_decoder.h"
#include "video/rtsp_reader.h"

namespace {

// Pictures taken from the source, as the picture area takes them.
struct TPictures : QObject {
    explicit TPictures(TMJPEGDecoder& source) {
        connect(&source, &TMJPEGDecoder::OnPicture, this, [this, &source] {
            if (!source.TakePicture(Picture, Jpeg))
                return;
            ++Count;
            Sizes << Picture.size();
            if (!Jpeg.isEmpty())
                Jpegs << Jpeg;
        });
    }
    QImage Picture;
    QByteArray Jpeg;
    int Count = 0;
    QList<QSize> Sizes;
    QList<QByteArray> Jpegs;
};

TMJPEGTimeouts ShortTimeouts() {
    TMJPEGTimeouts timeouts;
    timeouts.Retry = 200;
    return timeouts;
}

} // namespace

class TestRtspReader : public QObject {
    Q_OBJECT
private slots:
    void targets_data();
    void targets();
    void pictures_data();
    void pictures();
    void wrongPassword();
    void comesBack();
    void deadServerStopsAtOnce();
    void tlsIsRefused();
};

void TestRtspReader::targets_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("udp");
    const QString admin = EncodeCredentials("admin", "secret");
    QTest::newRow("key's login goes in") << "rtsp://cam:554/x" << admin << "rtsp://admin:secret@cam:554/x" << false;
    QTest::newRow("no key") << "rtsp://cam/x" << QString() << "rtsp://cam/x" << false;
    QTest::newRow("address's own login wins") << "rtsp://u:p@cam/x" << admin << "rtsp://u:p@cam/x" << false;
    QTest::newRow("special characters encoded") << "rtsp://cam/x" << EncodeCredentials("ad min", "a/b@c:d?%")
                                                << "rtsp://ad%20min:a%2Fb%40c%3Ad%3F%25@cam/x" << false;
    QTest::newRow("udp asked for") << "rtsp://cam/x?transport=udp" << QString() << "rtsp://cam/x" << true;
    QTest::newRow("udp among other parameters")
        << "rtsp://cam/x?ch=1&transport=UDP&sub=0" << QString() << "rtsp://cam/x?ch=1&sub=0" << true;
    QTest::newRow("tcp said plainly") << "rtsp://cam/x?transport=tcp" << QString() << "rtsp://cam/x" << false;
    QTest::newRow("login before a query without path")
        << "rtsp://cam?transport=udp" << admin << "rtsp://admin:secret@cam" << true;
}

void TestRtspReader::targets() {
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(bool, udp);
    const TRtspTarget target = RtspTarget(url, key);
    QCOMPARE(target.Url, expected);
    QCOMPARE(target.Udp, udp);
}

void TestRtspReader::pictures_data() {
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("basic");
    QTest::newRow("H.264 1280x960 digest") << "h264"
                                           << "1280x960"
                                           << "" << false;
    QTest::newRow("H.264 1920x1080 over UDP") << "h264"
                                              << "1920x1080"
                                              << "?transport=udp" << false;
    QTest::newRow("MJPEG 1280x960 basic") << "mjpeg"
                                          << "1280x960"
                                          << "" << true;
    QTest::newRow("H.265 1280x960") << "h265"
                                    << "1280x960"
                                    << "" << false;
}

void TestRtspReader::pictures() {
    QFETCH(QString, codec);
    QFETCH(QString, size);
    QFETCH(QString, transport);
    QFETCH(bool, basic);
    if (!fixtures::TRtspCamera::Available(codec))
        QSKIP("GStreamer's RTSP server or its encoder is not installed");
    // The UDP stream shows colour bars: a picture whose colours tell a broken conversion.
    fixtures::TRtspCamera camera({codec, size, 30, "admin", "s3cr/et@pw", basic, !transport.isEmpty()});
    QVERIFY(camera.Start());

    TMJPEGDecoder source;
    TMJPEGTimeouts timeouts = ShortTimeouts();
    // The camera's encoder (H.265 above all) may take seconds for its first picture on a loaded machine; this
    // case is about the pictures, not about a camera that stops sending.
    timeouts.Frame = 10000;
    source.SetTimeouts(timeouts);
    source.SetPictureArea(QSize(640, 480));
    fixtures::TRecorder recorder(source);
    TPictures pictures(source);
    source.Connect(camera.Url() + transport, EncodeCredentials("admin", "s3cr/et@pw"));
    QTRY_VERIFY_WITH_TIMEOUT(pictures.Count >= 20, 30000);
    source.Disconnect();
    QTRY_VERIFY(!source.Busy());

    const QString events = recorder.Events.join('|');
    QVERIFY2(recorder.InOrder({"connected"}), qPrintable(events));
    QVERIFY2(!recorder.States().contains("timeout") && !recorder.States().contains("unauthorized"), qPrintable(events));
    QVERIFY2(!events.contains("s3cr") && !events.contains("et@pw"), qPrintable(events));
    // Scaled straight to the area.
    for (const QSize& shown : pictures.Sizes)
        QCOMPARE(shown, QSize(640, 480));
    // The first picture and some later ones bring a JPEG for the history; MJPEG brings the camera's own.
    QVERIFY(!pictures.Jpegs.isEmpty());
    QVERIFY(pictures.Jpegs.first().startsWith("\xFF\xD8"));
    if (codec == "mjpeg")
        QCOMPARE(pictures.Jpegs.size(), pictures.Count);
    else
        QVERIFY(pictures.Jpegs.size() < pictures.Count);
    // Not a black picture; kept in the sandbox for the eye.
    QVERIFY(pictures.Picture.pixel(320, 240) != 0);
    pictures.Picture.save(qEnvironmentVariable("QORIN_TEST_SANDBOX") + "/" + QTest::currentDataTag() + ".png");
}

void TestRtspReader::wrongPassword() {
    if (!fixtures::TRtspCamera::Available())
        QSKIP("GStreamer's RTSP server is not installed");
    fixtures::TRtspCamera camera;
    QVERIFY(camera.Start());
    TMJPEGDecoder source;
    TMJPEGTimeouts timeouts = ShortTimeouts();
    timeouts.Frame = 1000;
    source.SetTimeouts(timeouts);
    source.SetPictureArea(QSize(640, 480));
    fixtures::TRecorder recorder(source);
    TPictures pictures(source);
    source.Connect(camera.Url(), EncodeCredentials("admin", "wrong-pass"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.States().contains("unauthorized"), 15000);
    // Asked again meanwhile, the refusal stays what the picture area tells: no timeout, told once.
    QTest::qWait(2500);
    source.Disconnect();
    QTRY_VERIFY(!source.Busy());
    const QString events = recorder.Events.join('|');
    QCOMPARE(recorder.States(), QStringList{"unauthorized"});
    QCOMPARE(recorder.Events.count("message ERROR: VIDEO: Unauthorized access to the video camera"), 1);
    QCOMPARE(pictures.Count, 0);
    QVERIFY2(!events.contains("wrong-pass"), qPrintable(events));
}

// The camera's server restarts while the picture is watched: the timeout is told, and the picture comes back
// within the watched retry pause plus the time to set up the stream.
void TestRtspReader::comesBack() {
    if (!fixtures::TRtspCamera::Available())
        QSKIP("GStreamer's RTSP server is not installed");
    fixtures::TRtspCamera camera;
    QVERIFY(camera.Start());
    TMJPEGDecoder source;
    TMJPEGTimeouts timeouts;
    timeouts.Retry = 1000;
    source.SetTimeouts(timeouts);
    source.SetWatched(true);
    source.SetPictureArea(QSize(640, 480));
    fixtures::TRecorder recorder(source);
    TPictures pictures(source);
    source.Connect(camera.Url(), EncodeCredentials("admin", "s3cr/et@pw"));
    QTRY_VERIFY_WITH_TIMEOUT(pictures.Count >= 5, 30000);

    camera.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.States().contains("timeout"), 10000);
    // Long enough for an unwatched camera's pauses to grow past 8 s.
    QTest::qWait(12000);
    const int before = pictures.Count;
    QVERIFY(camera.Start());
    QElapsedTimer back;
    back.start();
    QTRY_VERIFY_WITH_TIMEOUT(pictures.Count > before, 15000);
    qInfo("picture back %lld ms after the server listened again", back.elapsed());
    QVERIFY2(back.elapsed() < timeouts.WatchedRetry + 3000, qPrintable(QString::number(back.elapsed())));
    source.Disconnect();
    QTRY_VERIFY(!source.Busy());
}

// A server that takes the connection and never answers: stopping the source returns at once.
void TestRtspReader::deadServerStopsAtOnce() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (server.hasPendingConnections())
            held << server.nextPendingConnection();
    });
    QElapsedTimer stopped;
    {
        TMJPEGDecoder source;
        source.SetPictureArea(QSize(640, 480));
        fixtures::TRecorder recorder(source);
        source.Connect(QString("rtsp://127.0.0.1:%1/camera").arg(server.serverPort()), EncodeCredentials("a", "b"));
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 5000);
        QTest::qWait(300);
        stopped.start();
    }
    QVERIFY2(stopped.elapsed() < 1000, qPrintable(QString::number(stopped.elapsed())));
    qDeleteAll(held);
}

// RTSP over TLS would send the login without checking the camera's certificate: refused, and told once.
void TestRtspReader::tlsIsRefused() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    TMJPEGDecoder source;
    source.SetTimeouts(ShortTimeouts());
    source.SetPictureArea(QSize(640, 480));
    fixtures::TRecorder recorder(source);
    source.Connect(QString("rtsps://127.0.0.1:%1/camera").arg(server.serverPort()), EncodeCredentials("a", "b"));
    QTRY_VERIFY(recorder.States().contains("invalid url"));
    QTest::qWait(1000);
    source.Disconnect();
    QTRY_VERIFY(!source.Busy());
    QCOMPARE(recorder.States(), QStringList{"invalid url"});
    QVERIFY(!server.hasPendingConnections());
}

QTEST_GUILESS_MAIN(TestRtspReader)
#include "test_rtsp_reader.moc"
