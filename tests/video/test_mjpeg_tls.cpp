// https streams are read over TLS with certificate checks: credentials never go in plain text to a
// TLS port, and a camera whose certificate is not trusted gets no request at all.
#include <QFile>
#include <QSslConfiguration>
#include <QTest>

#include "tests/video/fake_camera.h"
#include "tests/video/stream_fixtures.h"
#include "video/mjpeg_decoder.h"

using namespace fixtures;

class TestMjpegTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void untrustedCertificate();
    void trustedCertificate();

private:
    void StartCamera();
    QSslCertificate certificate;
    QSslKey key;
    std::unique_ptr<TFakeCamera> camera;
};

void TestMjpegTls::initTestCase() {
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    const QString folder = qEnvironmentVariable("QORIN_SOURCE_DIR") + "/tests/video/tls/";
    QFile certificateFile(folder + "camera.crt");
    QFile keyFile(folder + "camera.key");
    QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    certificate = QSslCertificate(&certificateFile);
    key = QSslKey(&keyFile, QSsl::Rsa);
    QVERIFY(!certificate.isNull() && !key.isNull());
}

void TestMjpegTls::StartCamera() {
    camera = std::make_unique<TFakeCamera>(
        [this](TFakeConnection& c, int) {
            camera->Record(c.ReadRequest());
            c.Send(MultipartHead + Part(Frame(1)));
            c.Hold();
        },
        0, false);
    camera->UseTls(certificate, key);
    camera->Listen();
}

void TestMjpegTls::untrustedCertificate() {
    StartCamera();
    TMJPEGDecoder source;
    TMJPEGTimeouts timeouts;
    timeouts.Retry = 200;
    source.SetTimeouts(timeouts);
    fixtures::TRecorder recorder(source);
    source.Connect(camera->Url(), "YWRtaW46c2VjcmV0");
    QTRY_VERIFY(camera->Connections() >= 3);
    source.Disconnect();
    QTRY_VERIFY(!source.Busy());

    // Reported once, as an error, whatever the number of attempts.
    const QString reported = "error ERROR: VIDEO: TLS certificate of 127.0.0.1 not accepted: ";
    QCOMPARE(recorder.Events.size(), 3);
    QVERIFY(recorder.Events[0].startsWith("message INFO: VIDEO: Parse URL: Protocol: https Host: 127.0.0.1"));
    QVERIFY2(recorder.Events[1].startsWith(reported), qPrintable(recorder.Events[1]));
    QCOMPARE(recorder.Events[2], "empty frame");
    for (const QByteArray& request : camera->Requests())
        QCOMPARE(request, QByteArray());
}

void TestMjpegTls::trustedCertificate() {
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    StartCamera();
    {
        TMJPEGDecoder source;
        fixtures::TRecorder recorder(source);
        source.Connect(camera->Url(), "YWRtaW46c2VjcmV0");
        QTRY_COMPARE(recorder.Frames.size(), 1);
        QCOMPARE(recorder.Frames.first(), Frame(1));
        QCOMPARE(camera->Requests().size(), 1);
        QVERIFY(camera->Requests().first().contains("\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n"));
        source.Disconnect();
        QTRY_VERIFY(!source.Busy());
    }
    QSslConfiguration::setDefaultConfiguration(original);
}

QTEST_GUILESS_MAIN(TestMjpegTls)
#include "test_mjpeg_tls.moc"
