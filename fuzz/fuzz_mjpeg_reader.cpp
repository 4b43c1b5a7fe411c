// The MJPEG reader against a camera that answers with arbitrary bytes: a server on the loopback address
// takes the reader's request, sends the input as the whole response and closes the connection; the run
// ends when the reader connects again. Properties: without chunked coding every frame is a piece of
// what was sent; the reader notices the closed connection and reconnects, and a stop ends it promptly;
// nothing leaks or hangs.
#include "fuzz/fuzz_support.h"
#include "video/mjpeg_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace {

QTcpServer* Server = nullptr;

// Runs the GUI-side events (the reader's hand-overs) until `done` holds or `ms` have passed.
bool RunUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    Server = new QTcpServer;
    Require(Server->listen(QHostAddress::LocalHost), "the stand-in camera listens on the loopback address");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray response(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const bool chunked = response.toLower().contains("chunked");

    QObject receiver;
    QList<QByteArray> frames;
    TMJPEGTimeouts timeouts;
    timeouts.Connect = 2000;
    timeouts.Read = 200;
    timeouts.Frame = 2000;
    timeouts.Retry = 0;
    auto reader = std::make_unique<TMJPEGDecoderThread>(
        &receiver, [&frames](const QByteArray& frame) { frames.append(frame); }, [](int) {},
        [](bool, const QString&) {}, timeouts);
    reader->Connect(QStringLiteral("http://127.0.0.1:%1/video?x=1").arg(Server->serverPort()),
                    QStringLiteral("dXNlcjpwYXNz"));
    reader->start();

    Require(RunUntil([] { return Server->hasPendingConnections(); }, 5000), "the reader connects");
    std::unique_ptr<QTcpSocket> camera(Server->nextPendingConnection());
    QByteArray request;
    RunUntil(
        [&] {
            request += camera->readAll();
            return request.contains("\r\n\r\n") || camera->state() != QAbstractSocket::ConnectedState;
        },
        5000);
    Require(request.startsWith("GET /video?x=1 HTTP/1.1\r\n"), "the reader asks for the stream");
    camera->write(response);
    camera->disconnectFromHost();

    // The reader has seen the whole response once it connects again.
    const bool again = RunUntil([] { return Server->hasPendingConnections(); }, 5000);
    reader->SetActive(false);
    Require(RunUntil([&] { return reader->isFinished(); }, 3000), "a stopped reader ends promptly");
    reader->wait();
    while (Server->hasPendingConnections())
        delete Server->nextPendingConnection();
    Require(again, "the reader notices the closed connection and connects again");

    for (const QByteArray& frame : frames) {
        Require(frame.size() <= TMJPEGDecoderThread::MaxFrameSize, "frames stay within the size bound");
        if (!chunked && !frame.isEmpty())
            Require(response.contains(frame), "a frame is a piece of what the camera sent");
    }
    return 0;
}
