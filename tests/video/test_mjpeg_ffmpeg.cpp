// ffmpeg as a real camera: its server sends the multipart stream in chunked transfer coding, with part
// header names in mixed case. Every frame must arrive whole and decode. The frames are larger than
// ffmpeg's 32 KiB chunks, so chunk boundaries fall inside frames.
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include "tests/video/stream_fixtures.h"
#include "video/mjpeg_decoder.h"
#include "video/video_frame.h"

class TestMjpegFfmpeg : public QObject {
    Q_OBJECT
private slots:
    void framesArrive();
};

void TestMjpegFfmpeg::framesArrive() {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        QSKIP("ffmpeg is not installed");
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(port);
    QProcess camera;
    camera.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    camera.start(ffmpeg, {"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                          "testsrc2=size=1280x960:rate=30", "-q:v", "5", "-f", "mpjpeg", "-content_type",
                          "multipart/x-mixed-replace;boundary=ffmpeg", "-listen", "1", url});
    QVERIFY(camera.waitForStarted());

    TMJPEGDecoder source;
    TMJPEGTimeouts timeouts;
    timeouts.Retry = 200; // until ffmpeg listens, connections are refused
    source.SetTimeouts(timeouts);
    fixtures::TRecorder recorder(source);
    source.Connect(url, "");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.Frames.size() >= 20, 20000);
    source.Disconnect();
    QTRY_VERIFY(!source.Busy());
    camera.kill();
    camera.waitForFinished();

    QVERIFY2(!recorder.Events.join('|').contains("error"), qPrintable(recorder.Events.join('|')));
    TVideoFrameDecoder decoder;
    for (const QByteArray& frame : recorder.Frames) {
        QVERIFY(frame.size() > 0x8000);
        QVERIFY(frame.endsWith("\xFF\xD9"));
        QCOMPARE(decoder.Decode(frame, QSize(640, 480)), TVideoFrameDecoder::Decoded);
        QCOMPARE(decoder.Picture().size(), QSize(640, 480));
    }
}

QTEST_GUILESS_MAIN(TestMjpegFfmpeg)
#include "test_mjpeg_ffmpeg.moc"
