#pragma once
// A scripted camera for the reader tests: an HTTP server on loopback, in its own thread, that answers
// each connection by running a script written in blocking style (read the request, send bytes, pause,
// close). Scripts can misbehave in every way a broken or hostile camera does.
#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class TFakeConnection {
public:
    TFakeConnection(QTcpSocket* socket, const std::atomic<bool>& stop) : FSocket(socket), FStop(stop) {}

    // The request up to its empty line; empty when none came within a second.
    QByteArray ReadRequest() {
        QByteArray request;
        QElapsedTimer time;
        time.start();
        while (!request.contains("\r\n\r\n") && time.elapsed() < 1000 && Alive()) {
            if (FSocket->bytesAvailable() > 0 || FSocket->waitForReadyRead(50))
                request += FSocket->readAll();
        }
        return request;
    }

    void Send(const QByteArray& bytes) {
        if (!Alive())
            return;
        FSocket->write(bytes);
        while (FSocket->bytesToWrite() > 0 && Alive())
            FSocket->waitForBytesWritten(50);
    }

    // Waits, ending early when the server stops or the client goes away.
    void Pause(int ms) {
        QElapsedTimer time;
        time.start();
        while (time.elapsed() < ms && Alive()) {
            FSocket->waitForReadyRead(qMin<qint64>(20, ms - time.elapsed() + 1));
            FSocket->readAll();
        }
    }

    // Holds the connection open until the client closes it or the server stops.
    void Hold() {
        while (Alive())
            Pause(100);
    }

    bool Alive() const { return !FStop && FSocket->state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket* FSocket;
    const std::atomic<bool>& FStop;
};

// Hands out the accepted descriptors, so that a connection can be served plain or with TLS.
class TDescriptorServer : public QTcpServer {
public:
    QList<qintptr> Pending;

protected:
    void incomingConnection(qintptr descriptor) override { Pending << descriptor; }
};

class TFakeCamera : public QThread {
public:
    // Runs `script` for every connection; `index` counts connections from 0.
    using Script = std::function<void(TFakeConnection& connection, int index)>;

    // Listens at once on `port` (0: any free port), unless `listen` is false (see Listen()).
    explicit TFakeCamera(Script script, quint16 port = 0, bool listen = true,
                         const QHostAddress& address = QHostAddress::LocalHost)
        : FScript(std::move(script)), FPort(port), FAddress(address) {
        if (listen)
            Listen();
    }

    ~TFakeCamera() override {
        FStop = true;
        wait();
    }

    // Serves HTTPS with this certificate and key (before Listen()).
    void UseTls(const QSslCertificate& certificate, const QSslKey& key) {
        FCertificate = certificate;
        FKey = key;
    }

    // Starts listening; returns once the port is open.
    void Listen() {
        start();
        while (!FListening && isRunning())
            QThread::msleep(5);
    }

    // False when the address could not be listened on (such as IPv6 where the machine has none).
    bool Listening() const { return FListening; }
    quint16 Port() const { return FPort; }
    QString Url(const QString& path = QStringLiteral("/video.mjpg")) const {
        const QString host = FAddress.protocol() == QAbstractSocket::IPv6Protocol ? '[' + FAddress.toString() + ']'
                                                                                  : FAddress.toString();
        return (FCertificate.isNull() ? QStringLiteral("http://") : QStringLiteral("https://")) + host + ':' +
               QString::number(FPort) + path;
    }
    int Connections() const { return FConnections; }
    QList<QByteArray> Requests() const {
        QMutexLocker lock(&FLock);
        return FRequests;
    }

    // Scripts record the request they read here.
    void Record(const QByteArray& request) {
        QMutexLocker lock(&FLock);
        FRequests << request;
    }

protected:
    void run() override {
        TDescriptorServer server;
        if (!server.listen(FAddress, FPort))
            return;
        FPort = server.serverPort();
        FListening = true;
        while (!FStop) {
            if (server.Pending.isEmpty() && !server.waitForNewConnection(20))
                continue;
            if (server.Pending.isEmpty())
                continue;
            const qintptr descriptor = server.Pending.takeFirst();
            std::unique_ptr<QTcpSocket> socket;
            if (FCertificate.isNull()) {
                socket = std::make_unique<QTcpSocket>();
                socket->setSocketDescriptor(descriptor);
            } else {
                auto tls = std::make_unique<QSslSocket>();
                tls->setSocketDescriptor(descriptor);
                tls->setLocalCertificate(FCertificate);
                tls->setPrivateKey(FKey);
                tls->setPeerVerifyMode(QSslSocket::VerifyNone);
                tls->startServerEncryption();
                tls->waitForEncrypted(2000);
                socket = std::move(tls);
            }
            const int index = FConnections++;
            TFakeConnection connection(socket.get(), FStop);
            FScript(connection, index);
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(200);
        }
    }

private:
    Script FScript;
    std::atomic<quint16> FPort;
    QHostAddress FAddress;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FListening{false};
    std::atomic<int> FConnections{0};
    QSslCertificate FCertificate;
    QSslKey FKey;
    mutable QMutex FLock;
    QList<QByteArray> FRequests;
};
