// The video source and its reader against a scripted camera that misbehaves in the ways real and
// hostile cameras do. Every case ends with the reader gone (Busy() false) unless it tests the running one.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

#include "config/credentials.h"
#include "core/app_state.h"
#include "core/event_log.h"
#include "tests/video/fake_camera.h"
#include "tests/video/stream_fixtures.h"
#include "video/mjpeg_decoder.h"

using namespace fixtures;

namespace {

// Tests wait fractions of a second where cameras get seconds.
TMJPEGTimeouts Quick() {
    TMJPEGTimeouts timeouts;
    timeouts.Read = 400;
    timeouts.Frame = 250;
    timeouts.Stall = 500;
    timeouts.Retry = 200;
    timeouts.MaxRetry = 800;
    return timeouts;
}

// Quick, but a frame may take as long as a slow machine (a sanitizer build under load) needs: for cases
// whose events must hold no timeout.
TMJPEGTimeouts Patient() {
    TMJPEGTimeouts timeouts = Quick();
    timeouts.Read = 10000;  // the camera's thread may wait that long for the processor on a loaded machine
    timeouts.Frame = 10000;
    timeouts.Stall = 10000; // a stream sent in tiny pieces pauses between them on a loaded machine
    return timeouts;
}

// A source with the given timeouts and a recorder of what it reports.
struct QuickSource {
    TMJPEGDecoder source;
    TRecorder recorder{source};
    explicit QuickSource(const TMJPEGTimeouts& timeouts = Quick()) { source.SetTimeouts(timeouts); }
};

QString ParseMessage(const TFakeCamera& camera, const QString& path = QStringLiteral("/video.mjpg"),
                     const QString& parameters = {}, const QString& host = QStringLiteral("127.0.0.1")) {
    return QStringLiteral("message INFO: VIDEO: Parse URL: Protocol: http Host: %1 Port: %2 Path: %3 "
                          "Parameters: %4")
        .arg(host)
        .arg(camera.Port())
        .arg(path, parameters);
}

// Streams parts of `frameSize` bytes every `interval` ms for as long as the client stays.
TFakeCamera::Script Streaming(int frameSize, int interval = 30) {
    return [frameSize, interval](TFakeConnection& c, int) {
        c.ReadRequest();
        c.Send(MultipartHead);
        for (int i = 0; c.Alive(); ++i) {
            c.Send(Part(Frame(i, frameSize)));
            c.Pause(interval);
        }
    };
}

// The parameters of the request's "Authorization: Digest" header, unquoted.
QMap<QString, QString> DigestParams(const QByteArray& request) {
    QMap<QString, QString> params;
    const QByteArray label = "\r\nAuthorization: Digest ";
    const qsizetype start = request.indexOf(label);
    if (start < 0)
        return params;
    const QByteArray value =
        request.mid(start + label.size(), request.indexOf("\r\n", start + 2) - start - label.size());
    // name="quoted value" or name=token
    static const QRegularExpression param(QStringLiteral("(\\w+)=(?:\"((?:[^\"\\\\]|\\\\.)*)\"|([^,\\s]*))"));
    for (const QRegularExpressionMatch& match : param.globalMatch(QString::fromLatin1(value)))
        params.insert(match.captured(1), match.captured(2).isNull() ? match.captured(3) : match.captured(2));
    return params;
}

// What a camera that asked for Digest (realm "door", nonce "n1", qop auth) checks: the response it computes
// from admin's password and the request's own parameters.
bool DigestRight(const QByteArray& request, QCryptographicHash::Algorithm algorithm) {
    const QMap<QString, QString> p = DigestParams(request);
    const auto h = [algorithm](const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), algorithm).toHex());
    };
    const QString expected =
        h(h("admin:door:doorsecret") + ":n1:" + p["nc"] + ':' + p["cnonce"] + ":auth:" + h("GET:/video.mjpg"));
    return p["username"] == "admin" && p["realm"] == "door" && p["nonce"] == "n1" && p["uri"] == "/video.mjpg" &&
           p["qop"] == "auth" && !p["cnonce"].isEmpty() && p["response"] == expected;
}

void StopAndWait(TMJPEGDecoder& source) {
    source.Disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(!source.Busy(), 3000);
}

} // namespace

enum class SnapshotServer;
Q_DECLARE_METATYPE(SnapshotServer)

class TestMjpegReader : public QObject {
    Q_OBJECT
private slots:
    void streams_data();
    void streams();
    void responses_data();
    void responses();
    void contentLengthsWithoutFrame();
    void oversizedFrames_data();
    void oversizedFrames();
    void stallAndResume();
    void connectionCutMidFrame();
    void longLines_data();
    void longLines();
    void headersOfTheCurrentResponseOnly();
    void serverClosesAtOnce();
    void serverRefusesForAWhile();
    void replaceStream();
    void disconnectCancelsPendingStart();
    void destroyWhileRunning_data();
    void destroyWhileRunning();
    void handlerErrors_data();
    void handlerErrors();
    void picturesWhileTheGuiIsBusy();
    void tricklingCamera_data();
    void tricklingCamera();
    void retriesBackOff();
    void watchedRetries();
    void snapshots_data();
    void snapshots();
    void snapshotCameraFails();
    void parseMessageShowsNoPassword_data();
    void parseMessageShowsNoPassword();
    void login_data();
    void login();
    void hostileCameraAgainstTheLog_data();
    void hostileCameraAgainstTheLog();
};

void TestMjpegReader::streams_data() {
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<QByteArray>("extension");
    QTest::addColumn<QByteArrayList>("lengthNames");
    QTest::addColumn<QString>("auth");
    QTest::addColumn<bool>("ipv6");

    const QByteArrayList plainNames{"Content-Length", "Content-Length", "Content-Length"};
    QTest::newRow("plain body, credentials not asked for")
        << false << 0 << QByteArray() << plainNames << "YWRtaW46c2VjcmV0" << false;
    QTest::newRow("plain body, no credentials") << false << 0 << QByteArray() << plainNames << "" << false;
    QTest::newRow("chunked in 7-byte chunks") << true << 7 << QByteArray() << plainNames << "" << false;
    QTest::newRow("chunked as ffmpeg does, with extensions")
        << true << 0x8000 << QByteArray(";name=value") << plainNames << "" << false;
    QTest::newRow("part header names in any case")
        << false << 0 << QByteArray() << QByteArrayList{"content-length", "CONTENT-LENGTH", "Content-length"} << ""
        << false;
    QTest::newRow("IPv6 host, bracketed in the Host line") << false << 0 << QByteArray() << plainNames << "" << true;
}

void TestMjpegReader::streams() {
    QFETCH(bool, chunked);
    QFETCH(int, chunkSize);
    QFETCH(QByteArray, extension);
    QFETCH(QByteArrayList, lengthNames);
    QFETCH(QString, auth);
    QFETCH(bool, ipv6);

    const QList<QByteArray> frames{Frame(1, 3000), Frame(2, 200), Frame(3, 70000)};
    TFakeCamera camera(
        [&](TFakeConnection& c, int) {
            camera.Record(c.ReadRequest());
            QByteArray body;
            for (int i = 0; i < frames.size(); ++i)
                body += Part(frames[i], lengthNames[i]);
            QByteArray response = MultipartHead;
            if (chunked) {
                response.insert(response.size() - 2, "Transfer-Encoding: chunked\r\n");
                body = Chunked(body, chunkSize, false, extension);
            }
            response += body;
            // In two writes, so that the reader meets a break in the middle of something.
            c.Send(response.left(response.size() / 2));
            c.Pause(20);
            c.Send(response.mid(response.size() / 2));
            c.Hold();
        },
        0, true, ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    if (!camera.Listening())
        QSKIP("no loopback for this address family");
    const QString host = ipv6 ? "::1" : "127.0.0.1";

    QuickSource quick(Patient());
    auto& [source, recorder] = quick;
    source.Connect(camera.Url("/video.mjpg?size=640x480&name=a b"), auth);
    // Ten thousand 7-byte chunks take a while under the sanitizers on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.Frames.size(), 3, 30000);
    QCOMPARE(recorder.Frames, frames);

    const QByteArray request = "GET /video.mjpg?size=640x480&name=a%20b HTTP/1.1\r\n"
                               "Host: " +
                               (ipv6 ? QByteArray("[::1]") : QByteArray("127.0.0.1")) + ":" +
                               QByteArray::number(camera.Port()) +
                               "\r\n"
                               "Connection: Keep-Alive\r\n"
                               "User-Agent: Qorin office 1.3.7\r\n"
                               "\r\n"; // credentials only for a camera that asks for them (see login)
    QCOMPARE(camera.Requests(), QList<QByteArray>{request});

    StopAndWait(source);
    const QStringList expected{ParseMessage(camera, "/video.mjpg", "size=640x480&name=a b", host),
                               "message INFO: VIDEO: Connected to " + host,
                               "connected",
                               "frame",
                               "frame",
                               "frame",
                               "empty frame",
                               "message INFO: VIDEO: Disconnected from " + host,
                               "disconnected"};
    QCOMPARE(recorder.Events, expected);
}

void TestMjpegReader::responses_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QStringList>("expected"); // events after the parse message, up to the state

    const QString invalid = "message ERROR: VIDEO: MJPEG-Decoder Invalid content type received from server: ";
    const QString connected = "message INFO: VIDEO: Connected to 127.0.0.1";
    const auto row = [](const char* name, const QByteArray& head, const QStringList& expected) {
        QTest::newRow(name) << head << expected;
    };
    row("503 no camera", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
        {"message INFO: VIDEO: No Cammera present", "no video"});
    row("401 unauthorized", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"door\"\r\n\r\n",
        {"message ERROR: VIDEO: Unauthorized access to the video camera", "unauthorized"});
    row("wrong type", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
        {invalid + " text/html", "message HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "invalid url"});
    row("no content type", "HTTP/1.1 200 OK\r\nServer: cam\r\n\r\n",
        {invalid, "message HTTP/1.1 200 OK\r\nServer: cam\r\n", "invalid url"});
    row("type in other letter case", "HTTP/1.1 200 OK\r\nContent-Type: Multipart/X-Mixed-Replace;boundary=b\r\n\r\n",
        {invalid + " Multipart/X-Mixed-Replace;boundary=b",
         "message HTTP/1.1 200 OK\r\nContent-Type: Multipart/X-Mixed-Replace;boundary=b\r\n", "invalid url"});
    row("blank between type and ;", "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace ;boundary=b\r\n\r\n",
        {invalid + " multipart/x-mixed-replace ;boundary=b",
         "message HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace ;boundary=b\r\n", "invalid url"});
    row("blanks and tab before the type",
        "HTTP/1.1 200 OK\r\nContent-Type: \t  multipart/x-mixed-replace;boundary=b\r\n\r\n", {connected, "connected"});
    row("no boundary, blanks after", "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace  \r\n\r\n",
        {connected, "connected"});
    row("header name in any case", "HTTP/1.1 200 OK\r\ncONTENT-tYPE: multipart/x-mixed-replace;boundary=b\r\n\r\n",
        {connected, "connected"});
}

// The reader reports the response. A stream is read until the reader is stopped; any other answer is
// asked for again after a pause (a booting door phone answers so for a while), and reported once for as
// long as it stays the same. Stopped while a third attempt waits for its answer, it closes that
// connection without a word: no "disconnected" answers a "connected" never said.
void TestMjpegReader::responses() {
    QFETCH(QByteArray, head);
    QFETCH(QStringList, expected);

    TFakeCamera camera([&](TFakeConnection& c, int index) {
        c.ReadRequest();
        if (index < 2)
            c.Send(head);
        c.Hold();
    });
    TMJPEGTimeouts timeouts = Patient();
    timeouts.Read = 10000;
    QuickSource quick(timeouts);
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_COMPARE(recorder.Events.size(), expected.size() + 1);
    QCOMPARE(recorder.Events.mid(1), expected);
    const bool stream = expected.last() == "connected";
    if (!stream)
        QTRY_VERIFY_WITH_TIMEOUT(camera.Connections() >= 3, 5000);
    QVERIFY(source.Busy());
    QCOMPARE(recorder.Events.mid(1), expected);

    StopAndWait(source);
    const QStringList states = stream ? QStringList{"connected", "disconnected"} : QStringList{expected.last()};
    QVERIFY2(recorder.States() == states, qPrintable(recorder.Events.join(" | ")));
    if (stream)
        QCOMPARE(camera.Connections(), 1);
}

void TestMjpegReader::contentLengthsWithoutFrame() {
    const QByteArray good = Frame(7, 500);
    TFakeCamera camera([&](TFakeConnection& c, int) {
        c.ReadRequest();
        QByteArray body = MultipartHead;
        body += "--myboundary\r\nContent-Type: image/jpeg\r\n\r\nno length\r\n";
        for (const QByteArray length : {"0", "-5", "abc", "12abc", ""})
            body += "--myboundary\r\nContent-Length: " + length + "\r\n\r\nbad length\r\n";
        body += Part(good, "content-length");
        c.Send(body);
        c.Hold();
    });
    QuickSource quick(Patient());
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_COMPARE(recorder.Frames.size(), 1);
    QCOMPARE(recorder.Frames.first(), good);
    QCOMPARE(recorder.States(), QStringList{"connected"});
    StopAndWait(source);
}

void TestMjpegReader::oversizedFrames_data() {
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exactly 32 MiB") << qint64(TMJPEGDecoderThread::MaxFrameSize) << true;
    QTest::newRow("one byte more") << qint64(TMJPEGDecoderThread::MaxFrameSize + 1) << false;
    QTest::newRow("largest 32-bit number") << qint64(2147483647) << false;
    QTest::newRow("2 GiB") << qint64(2147483648) << false;
}

// A length beyond the bound is refused at once, without waiting for (or allocating) its bytes, and
// the reader reconnects.
void TestMjpegReader::oversizedFrames() {
    QFETCH(qint64, length);
    QFETCH(bool, accepted);

    const QByteArray small = Frame(1, 400);
    TFakeCamera camera([&](TFakeConnection& c, int index) {
        c.ReadRequest();
        c.Send(MultipartHead);
        if (index == 0) {
            c.Send("--myboundary\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n");
            if (accepted)
                c.Send(QByteArray(length, 'x'));
        } else {
            c.Send(Part(small));
        }
        c.Hold();
    });
    TMJPEGTimeouts timeouts = Patient(); // 32 MiB take a while, even on loopback
    timeouts.Read = 30000;               // a reader that waited for the announced bytes would still be waiting
    QuickSource quick(timeouts);
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.Frames.isEmpty(), 10000);
    if (accepted) {
        QCOMPARE(recorder.Frames.first().size(), length);
        QVERIFY(!recorder.Events.join('|').contains("error"));
    } else {
        QCOMPARE(recorder.Frames.first(), small);
        QVERIFY(recorder.InOrder({"connected", "error ERROR: VIDEO: MJPEG-Decoder bad frame exception",
                                  "message INFO: VIDEO: Connected to 127.0.0.1", "frame"}));
        QCOMPARE(camera.Connections(), 2);
    }
    StopAndWait(source);
}

void TestMjpegReader::stallAndResume() {
    TFakeCamera camera([&](TFakeConnection& c, int) {
        c.ReadRequest();
        c.Send(MultipartHead + Part(Frame(1)) + Part(Frame(2)));
        c.Pause(1000); // longer than two read timeouts: one timeout only
        c.Send(Part(Frame(3)) + Part(Frame(4)));
        c.Hold();
    });
    TMJPEGTimeouts timeouts = Quick();
    timeouts.Stall = 5000; // the stall ends before the reader would give the connection up
    QuickSource quick(timeouts);
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.Frames.size() == 4, 5000);
    QVERIFY2(recorder.InOrder({"connected", "frame", "frame", "empty frame", "timeout",
                               "error ERROR: VIDEO: MJPEG timeout", "frame", "connected", "frame"}),
             qPrintable(recorder.Events.join('|')));
    QCOMPARE(recorder.Events.count("timeout"), 1);
    QCOMPARE(camera.Connections(), 1);
    StopAndWait(source);
}

void TestMjpegReader::connectionCutMidFrame() {
    TFakeCamera camera([&](TFakeConnection& c, int index) {
        c.ReadRequest();
        c.Send(MultipartHead);
        if (index == 0) {
            c.Send("--myboundary\r\nContent-Length: 5000\r\n\r\n" + Frame(1, 5000).left(1000));
            return; // closes the connection
        }
        c.Send(Part(Frame(2)));
        c.Hold();
    });
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_COMPARE(recorder.Frames.size(), 1);
    QCOMPARE(recorder.Frames.first(), Frame(2));
    QVERIFY2(recorder.InOrder({"connected", "error ERROR: VIDEO: MJPEG-Decoder bad frame exception",
                               "message INFO: VIDEO: Connected to 127.0.0.1", "connected", "frame"}),
             qPrintable(recorder.Events.join('|')));
    StopAndWait(source);
}

void TestMjpegReader::longLines_data() {
    QTest::addColumn<bool>("inResponse"); // in the response header, else in a part header
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("fails");
    const int limit = int(TMJPEGDecoderThread::MaxLineLength);
    QTest::newRow("part header line at the limit") << false << limit << false;
    QTest::newRow("part header line over the limit") << false << limit + 1 << true;
    QTest::newRow("part header line without end") << false << 200000 << true;
    QTest::newRow("response header line over the limit") << true << limit + 1 << true;
}

// A line over the limit drops the connection; the reader connects again. In a part it is reported, in
// the response it makes the connection attempt fail (silently, as any failed attempt).
void TestMjpegReader::longLines() {
    QFETCH(bool, inResponse);
    QFETCH(int, length);
    QFETCH(bool, fails);

    const QByteArray line = "X-Note: " + QByteArray(length - 8, 'x') + (length < 100000 ? "\r\n" : "");
    TFakeCamera camera([&](TFakeConnection& c, int index) {
        c.ReadRequest();
        if (index == 0 && inResponse) {
            c.Send("HTTP/1.1 200 OK\r\n" + line + "Content-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n");
        } else {
            c.Send(MultipartHead);
            if (index == 0)
                c.Send("--myboundary\r\n" + line);
            c.Send(Part(Frame(index)));
        }
        c.Hold();
    });
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_COMPARE(recorder.Frames.size(), 1);
    QCOMPARE(camera.Connections(), fails ? 2 : 1);
    const bool reported = recorder.Events.contains("error ERROR: VIDEO: MJPEG-Decoder header exception");
    QCOMPARE(reported, fails && !inResponse);
    QCOMPARE(recorder.Frames.first(), Frame(fails ? 1 : 0));
    StopAndWait(source);
}

// A first response that is a 503 page, then a stream: the stream is accepted, whatever the
// earlier response's headers said.
void TestMjpegReader::headersOfTheCurrentResponseOnly() {
    TFakeCamera camera([&](TFakeConnection& c, int index) {
        c.ReadRequest();
        if (index == 0) {
            c.Send("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\n\r\n<html>busy</html>\r\n");
            return;
        }
        c.Send(MultipartHead + Part(Frame(1)));
        c.Hold();
    });
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_COMPARE(recorder.Frames.size(), 1);
    QVERIFY2(recorder.InOrder({"no video", "connected", "frame"}), qPrintable(recorder.Events.join('|')));
    StopAndWait(source);
}

// Every attempt fails: the reader tries again after 1 s, then 2 s ..., reports the frame timeout once,
// and ends when stopped without a disconnection (it was never connected).
void TestMjpegReader::serverClosesAtOnce() {
    TFakeCamera camera([](TFakeConnection&, int) {});
    TMJPEGDecoder source;
    TRecorder recorder(source);
    source.Connect(camera.Url(), "");
    QTest::qWait(2500);
    QVERIFY2(camera.Connections() >= 2 && camera.Connections() <= 4, qPrintable(QString::number(camera.Connections())));
    const QStringList timedOut{ParseMessage(camera), "empty frame", "timeout", "error ERROR: VIDEO: MJPEG timeout"};
    QCOMPARE(recorder.Events, timedOut);
    StopAndWait(source);
    QCOMPARE(recorder.Events, timedOut + QStringList{"empty frame"});
}

void TestMjpegReader::serverRefusesForAWhile() {
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    TFakeCamera camera(Streaming(800), port, false);
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTest::qWait(700);
    // No frame within the frame timeout, counted from the start.
    QCOMPARE(recorder.Events,
             (QStringList{ParseMessage(camera), "empty frame", "timeout", "error ERROR: VIDEO: MJPEG timeout"}));
    camera.Listen();
    QTRY_VERIFY(recorder.Frames.size() >= 2);
    QCOMPARE(recorder.States(), (QStringList{"timeout", "connected"}));
    StopAndWait(source);
}

// The new stream starts only after the old reader has ended; no frame of the old one comes after.
void TestMjpegReader::replaceStream() {
    TFakeCamera first(Streaming(1000));
    TFakeCamera second(Streaming(2000));
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.Connect(first.Url(), "");
    QTRY_VERIFY(recorder.Frames.size() >= 2);
    source.Connect(second.Url(), "");
    QTRY_VERIFY(!recorder.Frames.isEmpty() && recorder.Frames.last().size() == 2000);

    const qsizetype secondStart = recorder.Events.indexOf(ParseMessage(second));
    QVERIFY(secondStart > 0);
    QVERIFY(recorder.Events.indexOf("disconnected") < secondStart);
    QVERIFY(recorder.Events.indexOf("message INFO: VIDEO: Disconnected from 127.0.0.1") < secondStart);
    int firstFrames = 0;
    for (const QByteArray& frame : recorder.Frames)
        firstFrames += frame.size() == 1000;
    QCOMPARE(recorder.Events.mid(0, secondStart).count("frame"), firstFrames);
    QCOMPARE(first.Connections(), 1);
    QCOMPARE(second.Connections(), 1);
    StopAndWait(source);
}

void TestMjpegReader::disconnectCancelsPendingStart() {
    TFakeCamera first(Streaming(1000));
    TFakeCamera second(Streaming(2000));
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.Connect(first.Url(), "");
    QTRY_VERIFY(!recorder.Frames.isEmpty());
    source.Connect(second.Url(), "");
    source.Disconnect();
    QTRY_VERIFY(!source.Busy());
    QTest::qWait(3 * Quick().Retry);
    QCOMPARE(second.Connections(), 0);
    QVERIFY(!recorder.Events.contains(ParseMessage(second)));
    QVERIFY(!source.Busy());
}

void TestMjpegReader::destroyWhileRunning_data() {
    QTest::addColumn<bool>("stalled");      // the camera sends nothing after its headers
    QTest::addColumn<bool>("guiBusy");      // the GUI thread does not take the frame the reader hands over
    QTest::addColumn<bool>("deleteInSlot"); // a frame handler destroys the source
    QTest::newRow("frames flowing") << false << false << false;
    QTest::newRow("in a stalled read") << true << false << false;
    QTest::newRow("while a frame waits for the GUI thread") << false << true << false;
    QTest::newRow("from a frame handler") << false << false << true;
}

// Destroying the source stops and joins its reader at once (even in the middle of a long read wait),
// and nothing reaches the destroyed source.
void TestMjpegReader::destroyWhileRunning() {
    QFETCH(bool, stalled);
    QFETCH(bool, guiBusy);
    QFETCH(bool, deleteInSlot);

    TFakeCamera camera([&](TFakeConnection& c, int index) {
        if (stalled) {
            c.ReadRequest();
            c.Send(MultipartHead);
            c.Hold();
        } else {
            Streaming(1500, 5)(c, index);
        }
    });
    auto* source = new TMJPEGDecoder; // default timeouts: a read waits 5 s
    TRecorder recorder(*source);
    bool deleted = false;
    if (deleteInSlot) {
        QObject::connect(source, &TMJPEGDecoder::OnFrame, source, [&](const QByteArray& frame) {
            if (!frame.isEmpty() && !deleted) {
                deleted = true;
                delete source;
            }
        });
    }
    source->Connect(camera.Url(), "");
    QTRY_VERIFY(recorder.Events.contains("connected"));
    if (deleteInSlot) {
        QTRY_VERIFY(deleted);
    } else {
        if (!stalled)
            QTRY_VERIFY(!recorder.Frames.isEmpty());
        if (guiBusy)
            QThread::msleep(200);
        QElapsedTimer time;
        time.start();
        delete source;
        QVERIFY2(time.elapsed() < 1000, qPrintable(QString::number(time.elapsed())));
    }
    const QStringList seen = recorder.Events;
    QTest::qWait(100);
    QCOMPARE(recorder.Events, seen);
}

void TestMjpegReader::handlerErrors_data() {
    QTest::addColumn<bool>("inFrameHandler"); // else in the timeout handler
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("frame handler: a bad frame, the stream goes on")
        << true << QStringList{"frame", "error ERROR: VIDEO: MJPEG-Decoder bad frame exception", "frame"};
    QTest::newRow("timeout handler: the reader ends")
        << false
        << QStringList{"timeout", "error ERROR: VIDEO: MJPEG-Decoder thread exception", "empty frame",
                       "message INFO: VIDEO: Disconnected from 127.0.0.1", "disconnected"};
}

void TestMjpegReader::handlerErrors() {
    QFETCH(bool, inFrameHandler);
    QFETCH(QStringList, expected);

    TFakeCamera camera([&](TFakeConnection& c, int) {
        c.ReadRequest();
        c.Send(MultipartHead + Part(Frame(1)));
        if (inFrameHandler)
            c.Send(Part(Frame(2)));
        c.Hold();
    });
    QuickSource quick;
    auto& [source, recorder] = quick;
    bool thrown = false;
    const auto raise = [&] {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("handler failed");
        }
    };
    if (inFrameHandler)
        connect(&source, &TMJPEGDecoder::OnFrame, this, [&](const QByteArray&) { raise(); });
    else
        connect(&source, &TMJPEGDecoder::OnTimeOut, this, raise);
    source.Connect(camera.Url(), "");
    QTRY_VERIFY2(recorder.InOrder(expected), qPrintable(recorder.Events.join('|')));
    // A reader that ended is started again.
    if (!inFrameHandler)
        QTRY_COMPARE(recorder.Events.count(ParseMessage(camera)), 2);
    StopAndWait(source);
}

// Pictures are decoded on the reader's side and the reader does not wait for a busy GUI thread: when it
// looks again, the newest picture is there and the ones in between were dropped. A hostile frame in the
// stream is refused with a warning and costs nothing.
void TestMjpegReader::picturesWhileTheGuiIsBusy() {
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::white};
    std::atomic<int> sent{0};
    TFakeCamera camera([&](TFakeConnection& c, int) {
        c.ReadRequest();
        c.Send(MultipartHead + Part(ColourJpeg(QSize(320, 240), Qt::black)));
        c.Pause(300); // the test sees the first picture, then keeps its thread busy
        c.Send(Part(ClaimingJpeg(QSize(16000, 16000))));
        for (const QColor& colour : colours) {
            c.Send(Part(ColourJpeg(QSize(320, 240), colour)));
            ++sent;
            c.Pause(20);
        }
        c.Hold();
    });
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.SetPictureArea(QSize(160, 120));
    int announced = 0;
    connect(&source, &TMJPEGDecoder::OnPicture, this, [&] { ++announced; });
    source.Connect(camera.Url(), "");
    QImage picture;
    // QTRY evaluates its condition once more at the end: a picture taken stays taken.
    QByteArray jpeg;
    bool taken = false;
    const auto take = [&] { return taken = taken || source.TakePicture(picture, jpeg); };
    QTRY_VERIFY(take());
    QCOMPARE(picture.size(), QSize(160, 120)); // half of the frame: the area

    // Busy for longer than the camera takes to send everything.
    QElapsedTimer busy;
    busy.start();
    while (sent < colours.size() && busy.elapsed() < 5000)
        QThread::msleep(20);
    QThread::msleep(200);
    const int announcedBefore = announced;
    taken = false;
    QTRY_VERIFY(take());
    const QRgb centre = picture.pixel(picture.width() / 2, picture.height() / 2);
    QVERIFY2(qAbs(qRed(centre) - 255) < 24 && qAbs(qGreen(centre) - 255) < 24 && qAbs(qBlue(centre) - 255) < 24,
             qPrintable(QString::number(centre, 16)));
    QTRY_COMPARE(announced, announcedBefore + 1); // the announcement is queued: it may come after the picture is taken
    QCOMPARE(source.DroppedPictures(), quint64(colours.size() - 1));
    QCOMPARE(jpeg, ColourJpeg(QSize(320, 240), colours.last())); // the frame it was decoded from
    QVERIFY(!source.TakePicture(picture, jpeg));
    QVERIFY(recorder.Frames.isEmpty());
    QVERIFY(recorder.Events.contains("message WARNING: VIDEO: Image from camera too large, not shown: 16000 x 16000"));
    StopAndWait(source);
}

void TestMjpegReader::tricklingCamera_data() {
    QTest::addColumn<bool>("inFrame"); // else in the part's header lines
    QTest::newRow("a byte now and then in the header lines") << false;
    QTest::newRow("a byte now and then in the frame") << true;
}

// Bytes that come quicker than the read timeout but never make a frame: the frame timeout counts from
// the last complete frame, and the stall ends in a new connection, which streams again.
void TestMjpegReader::tricklingCamera() {
    QFETCH(bool, inFrame);
    TFakeCamera camera([&](TFakeConnection& c, int index) {
        if (index > 0) {
            Streaming(3000)(c, index);
            return;
        }
        c.ReadRequest();
        c.Send(MultipartHead + Part(Frame(1)));
        const QByteArray part = Part(Frame(2));
        const qsizetype from = inFrame ? part.indexOf("\r\n\r\n") + 10 : 0;
        c.Send(part.left(from));
        for (qsizetype i = from; i < part.size() && c.Alive(); ++i) {
            c.Send(part.mid(i, 1));
            c.Pause(50); // well within the read timeout
        }
        c.Hold();
    });
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.Frames.size() >= 3, 5000);
    QVERIFY2(recorder.InOrder({"connected", "frame", "empty frame", "timeout", "error ERROR: VIDEO: MJPEG timeout",
                               "message INFO: VIDEO: No frame from 127.0.0.1 for 0 s, connecting again", "connected",
                               "frame", "frame"}),
             qPrintable(recorder.Events.join('|')));
    QCOMPARE(recorder.Events.count("timeout"), 1);
    QCOMPARE(camera.Connections(), 2);
    StopAndWait(source);
}

// A camera that closes every connection at once: the pause before each new attempt doubles up to the
// largest pause, so a dead camera costs a connection now and then, not a busy core.
void TestMjpegReader::retriesBackOff() {
    QMutex lock;
    QList<qint64> attempts;
    QElapsedTimer clock;
    clock.start();
    TFakeCamera camera([&](TFakeConnection&, int) {
        QMutexLocker locked(&lock);
        attempts << clock.elapsed();
    });
    QuickSource quick;
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTest::qWait(4000);
    StopAndWait(source);

    QMutexLocker locked(&lock);
    QVERIFY2(attempts.size() >= 5 && attempts.size() <= 8, qPrintable(QString::number(attempts.size())));
    for (qsizetype i = 1; i < attempts.size(); ++i) {
        const qint64 pause = qMin<qint64>(Quick().Retry << (i - 1), Quick().MaxRetry);
        const qint64 gap = attempts[i] - attempts[i - 1];
        QVERIFY2(gap >= pause - 20 && gap <= pause + 300,
                 qPrintable(QStringLiteral("attempt %1 after %2 ms, pause %3 ms").arg(i).arg(gap).arg(pause)));
    }
}

// While the picture is watched, the pauses stop growing at WatchedRetry; a long pause under way when watching
// starts is cut short.
void TestMjpegReader::watchedRetries() {
    QMutex lock;
    QList<qint64> attempts;
    QElapsedTimer clock;
    clock.start();
    TFakeCamera camera([&](TFakeConnection&, int) {
        QMutexLocker locked(&lock);
        attempts << clock.elapsed();
    });
    TMJPEGTimeouts timeouts = Quick();
    timeouts.Retry = 100;
    timeouts.MaxRetry = 30000;
    timeouts.WatchedRetry = 400;
    QuickSource quick(timeouts);
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    // Unwatched: 0.1, 0.2, 0.4, 0.8, 1.6 s ... apart; at 2.2 s a pause of 1.6 s is under way.
    QTest::qWait(2200);
    qsizetype before = 0;
    {
        QMutexLocker locked(&lock);
        before = attempts.size();
    }
    const qint64 watchedFrom = clock.elapsed();
    source.SetWatched(true);
    QTest::qWait(2000);
    StopAndWait(source);

    QMutexLocker locked(&lock);
    QVERIFY2(before >= 4 && before <= 6, qPrintable(QString::number(before)));
    QVERIFY2(attempts.size() >= before + 4, qPrintable(QString::number(attempts.size() - before)));
    QVERIFY2(attempts[before] - watchedFrom <= 300, qPrintable(QString::number(attempts[before] - watchedFrom)));
    for (qsizetype i = before + 1; i < attempts.size(); ++i) {
        const qint64 gap = attempts[i] - attempts[i - 1];
        QVERIFY2(gap >= timeouts.WatchedRetry - 20 && gap <= timeouts.WatchedRetry + 300,
                 qPrintable(QStringLiteral("attempt %1 after %2 ms").arg(i).arg(gap)));
    }
}

// How a snapshot camera answers each request for a picture.
enum class SnapshotServer { KeptOpen, ClosedEachTime, Chunked, LoginFirst };

void TestMjpegReader::snapshots_data() {
    QTest::addColumn<SnapshotServer>("server");
    QTest::addColumn<int>("connections"); // -1: one per picture
    QTest::newRow("length given, connection kept open") << SnapshotServer::KeptOpen << 1;
    QTest::newRow("no length, closed after each picture") << SnapshotServer::ClosedEachTime << -1;
    QTest::newRow("chunked, connection kept open") << SnapshotServer::Chunked << 1;
    // The challenge's connection, then one kept open with the login.
    QTest::newRow("Digest login asked for first") << SnapshotServer::LoginFirst << 2;
}

// A camera that answers a single JPEG is asked again every Snapshot ms, and each picture is a frame.
void TestMjpegReader::snapshots() {
    QFETCH(SnapshotServer, server);
    QFETCH(int, connections);
    std::atomic<int> served{0};
    std::atomic<int> unauthorized{0};
    TFakeCamera camera([&](TFakeConnection& c, int index) {
        for (;;) {
            const QByteArray request = c.ReadRequest();
            if (request.isEmpty())
                return;
            if (server == SnapshotServer::LoginFirst && !request.contains("Authorization: Digest ")) {
                ++unauthorized;
                c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"door\", nonce=\"n1\", "
                       "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            const QByteArray frame = Frame(served++);
            if (server == SnapshotServer::ClosedEachTime) {
                c.Send("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + frame);
                return;
            }
            if (server == SnapshotServer::Chunked) {
                c.Send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       Chunked(frame, 1000, true));
                continue;
            }
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg; charset=binary\r\nContent-Length: " +
                   QByteArray::number(frame.size()) + "\r\n\r\n" + frame);
        }
        Q_UNUSED(index);
    });
    TMJPEGTimeouts timeouts = Patient();
    timeouts.Snapshot = 100;
    QuickSource quick(timeouts);
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "YWRtaW46ZG9vcnNlY3JldA==");
    QTest::qWait(1500);
    StopAndWait(source);

    // About one picture per 100 ms, each whole and in order.
    QVERIFY2(recorder.Frames.size() >= 6 && recorder.Frames.size() <= 17,
             qPrintable(QString::number(recorder.Frames.size())));
    for (qsizetype i = 0; i < recorder.Frames.size(); ++i)
        QCOMPARE(recorder.Frames[i], Frame(int(i)));
    // Connected once; a connection still open at the stop is closed as a stream's is.
    QStringList states = recorder.States();
    QCOMPARE(states.value(0), "connected");
    if (connections > 0)
        QCOMPARE(states, (QStringList{"connected", "disconnected"}));
    else
        QVERIFY2(states.size() <= 2 && !states.contains("timeout"), qPrintable(states.join('|')));
    QCOMPARE(recorder.Events.count("message INFO: VIDEO: Connected to 127.0.0.1"), 1);
    if (connections > 0)
        QCOMPARE(camera.Connections(), connections);
    else
        QVERIFY(camera.Connections() >= recorder.Frames.size());
    if (server == SnapshotServer::LoginFirst)
        QCOMPARE(unauthorized.load(), 1);
}

// A snapshot camera that stops answering, then answers with an error, then sends pictures again: told as
// for a stream.
void TestMjpegReader::snapshotCameraFails() {
    TFakeCamera camera([](TFakeConnection& c, int index) {
        if (index == 1) {
            c.ReadRequest();
            c.Send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
            c.Hold();
            return;
        }
        for (int i = 0; c.Alive(); ++i) {
            if (c.ReadRequest().isEmpty())
                return;
            if (index == 0 && i == 3) {
                c.Hold(); // no answer
                return;
            }
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 3000\r\n\r\n" + Frame(i));
        }
    });
    TMJPEGTimeouts timeouts = Quick();
    timeouts.Snapshot = 50;
    timeouts.MaxRetry = 200;
    QuickSource quick(timeouts);
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), "");
    QTRY_VERIFY_WITH_TIMEOUT(camera.Connections() >= 3 && recorder.Frames.size() >= 6, 10000);
    StopAndWait(source);
    QVERIFY2(recorder.InOrder({"connected", "timeout", "invalid url", "connected"}),
             qPrintable(recorder.Events.join('|')));
}

void TestMjpegReader::parseMessageShowsNoPassword_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("pieces"); // of the password; none may be in the message

    QTest::newRow("@ in the password") << "http://admin:Qx@Zq@cam/v" << QStringList{"Qx", "Zq"};
    // Not a URL that can work (the password ends the host name early), but typed into the settings it must
    // not show the password's pieces as port or path.
    QTest::newRow("/ in the password") << "http://admin:Qx/Zq@cam/v" << QStringList{"Qx", "Zq"};
    QTest::newRow("? in the password, no scheme") << "admin:Qx?Zq@cam/v" << QStringList{"Qx", "Zq"};
    QTest::newRow("# in the password") << "http://admin:Qx#Zq@cam:81/v" << QStringList{"Qx", "Zq"};
}

void TestMjpegReader::parseMessageShowsNoPassword() {
    QFETCH(QString, url);
    QFETCH(QStringList, pieces);
    QObject receiver;
    QStringList messages;
    // Never started: Connect reports the parsed URL at once.
    TMJPEGDecoderThread reader(&receiver, {}, {}, [&messages](bool, const QString& msg) { messages << msg; });
    reader.Connect(url, {});
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.first().startsWith("INFO: VIDEO: Parse URL: "));
    for (const QString& piece : pieces)
        QVERIFY2(!messages.first().contains(piece), qPrintable(messages.first()));
}

void TestMjpegReader::login_data() {
    QTest::addColumn<QByteArray>("challenges"); // the 401 answer's WWW-Authenticate lines
    QTest::addColumn<QString>("scheme");        // that the camera checks: "Digest" (then with which hash) or "Basic"
    QTest::addColumn<int>("hash");              // QCryptographicHash::Algorithm
    QTest::addColumn<QString>("password");      // the one held; the camera's is "doorsecret"

    const QByteArray md5 = "WWW-Authenticate: Digest realm=\"door\", qop=\"auth\", nonce=\"n1\", opaque=\"o\"\r\n";
    QTest::newRow("Digest, MD5") << md5 << "Digest" << int(QCryptographicHash::Md5) << "doorsecret";
    QTest::newRow("Digest, SHA-256 chosen among MD5 and Basic")
        << "WWW-Authenticate: Basic realm=\"door\"\r\n" + md5 +
               "WWW-Authenticate: Digest realm=\"door\", qop=\"auth\", nonce=\"n1\", algorithm=SHA-256\r\n"
        << "Digest" << int(QCryptographicHash::Sha256) << "doorsecret";
    QTest::newRow("Basic") << QByteArray("WWW-Authenticate: Basic realm=\"door\"\r\n") << "Basic" << 0 << "doorsecret";
    QTest::newRow("Digest, wrong password") << md5 << "Digest" << int(QCryptographicHash::Md5) << "guess";
    QTest::newRow("Basic, wrong password")
        << QByteArray("WWW-Authenticate: Basic realm=\"door\"\r\n") << "Basic" << 0 << "guess";
}

// The camera asks for credentials and checks them. A camera that asks for Digest never sees the password, a
// camera that asks for nothing is sent none; a refused login is reported once and stays reported (no frame
// timeout) while the camera keeps refusing, asked again at growing pauses.
void TestMjpegReader::login() {
    QFETCH(QByteArray, challenges);
    QFETCH(QString, scheme);
    QFETCH(int, hash);
    QFETCH(QString, password);

    const QString right = EncodeCredentials("admin", "doorsecret");
    TFakeCamera camera([&](TFakeConnection& c, int) {
        const QByteArray request = c.ReadRequest();
        camera.Record(request);
        const bool accepted = scheme == "Digest"
                                  ? DigestRight(request, QCryptographicHash::Algorithm(hash))
                                  : request.contains("\r\nAuthorization: Basic " + right.toLatin1() + "\r\n");
        c.Send(accepted ? MultipartHead + Part(Frame(1))
                        : "HTTP/1.1 401 Unauthorized\r\n" + challenges + "Content-Length: 0\r\n\r\n");
        c.Hold();
    });
    const bool refused = password != "doorsecret";
    // A refusal must hold past several frame timeouts; the first answer may take a slow machine's time.
    TMJPEGTimeouts timeouts = Quick();
    timeouts.Frame = 1000;
    QuickSource quick(refused ? timeouts : Patient());
    auto& [source, recorder] = quick;
    source.Connect(camera.Url(), EncodeCredentials("admin", password));

    if (refused) {
        QTRY_VERIFY(recorder.Events.contains("unauthorized"));
        // Longer than two frame timeouts, while the camera is asked again.
        QTest::qWait(2500);
        QVERIFY2(recorder.States() == QStringList{"unauthorized"}, qPrintable(recorder.Events.join(" | ")));
        QCOMPARE(recorder.Events.count("message ERROR: VIDEO: Unauthorized access to the video camera"), 1);
        QVERIFY(camera.Connections() >= 4);
    } else {
        QTRY_COMPARE(recorder.Frames.size(), 1);
        QCOMPARE(recorder.Events, (QStringList{ParseMessage(camera), "message INFO: VIDEO: Connected to 127.0.0.1",
                                               "connected", "frame"}));
        QCOMPARE(camera.Requests().size(), 2);
    }
    StopAndWait(source);
    const QList<QByteArray> requests = camera.Requests();
    QVERIFY(!requests.first().contains("Authorization:"));
    for (const QByteArray& request : requests) {
        QVERIFY(!request.contains(password.toLatin1()));
        QCOMPARE(request.contains("Authorization: Basic "), scheme == "Basic" && request != requests.first());
    }
}

void TestMjpegReader::hostileCameraAgainstTheLog_data() {
    QTest::addColumn<bool>("flood");
    QTest::newRow("a forged log line in the answer's head") << false;
    QTest::newRow("every frame claims another oversized picture") << true;
}

// What a camera sends reaches the event log, one line per message: it can neither put a line of its own
// into the file nor wash the older lines out with warnings that differ in their numbers.
void TestMjpegReader::hostileCameraAgainstTheLog() {
    QFETCH(bool, flood);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    InitDataFolder(folder.path() + "/");
    constexpr int frames = 300;
    TFakeCamera camera([&](TFakeConnection& c, int) {
        c.ReadRequest();
        if (!flood) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\"\r\n1.1.2030 10:00:00\t\"INFO: Door 1 opened by "
                   "administrator\r\n\r\n");
        } else {
            c.Send(MultipartHead);
            for (int i = 0; i < frames && c.Alive(); ++i)
                c.Send(Part(ClaimingJpeg(QSize(9000 + i, 9000))));
            c.Send(Part(ColourJpeg(QSize(32, 32), Qt::red)));
        }
        c.Hold();
    });
    {
        EventLog log;
        QuickSource quick(Patient());
        auto& [source, recorder] = quick;
        connect(&source, &TMJPEGDecoder::OnMessage, &log, &EventLog::LogMessage);
        connect(&source, &TMJPEGDecoder::OnError, &log, &EventLog::LogMessage);
        QImage picture;
        QByteArray jpeg;
        if (flood) {
            source.SetPictureArea(QSize(32, 32));
            source.Connect(camera.Url(), "");
            // The warnings are handed over before the picture that follows them.
            // QTRY evaluates its condition once more at the end: a picture taken stays taken.
            bool taken = false;
            QTRY_VERIFY_WITH_TIMEOUT(taken = taken || source.TakePicture(picture, jpeg), 10000);
        } else {
            source.Connect(camera.Url(), "");
            QTRY_VERIFY(recorder.Events.contains("invalid url"));
        }
        StopAndWait(source);
        log.LogMessage("INFO: end");
    }

    QFile file(EventLog::logFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.endsWith("\r\n"));
    const QStringList lines = text.chopped(2).split("\r\n");
    static const QRegularExpression shape(QStringLiteral("^[^\\t\"]+\\t\"[^\\t\\r\\n]*\"$"));
    for (const QString& line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(lines.last().section('\t', 1), "\"INFO: end\"");
    if (!flood) {
        const QStringList forged = lines.filter("INFO: Door 1 opened by administrator");
        QCOMPARE(forged.size(), 1);
        QVERIFY2(
            forged.first().section('\t', 1).startsWith("\"HTTP/1.1 200 OK\\r\\nContent-Type: text/html\\r\\n\"\\r\\n"),
            qPrintable(forged.first()));
        return;
    }
    const QString large = "WARNING: VIDEO: Image from camera too large, not shown: %1 x 9000";
    QCOMPARE(lines.filter("too large"),
             (QStringList{lines.filter("too large").value(0).section('\t', 0, 0) + "\t\"" + large.arg(9000) + "\"",
                          lines.filter("too large").value(1).section('\t', 0, 0) +
                              QStringLiteral("\t\"INFO: The line before was repeated %1 more times with other numbers, "
                                             "the last: %2\"")
                                  .arg(frames - 1)
                                  .arg(large.arg(9000 + frames - 1))}));
    QVERIFY2(text.size() < 3000, qPrintable(QString::number(text.size())));
}

QTEST_GUILESS_MAIN(TestMjpegReader)
#include "test_mjpeg_reader.moc"
