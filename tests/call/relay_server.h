/*
 * Stands in for a door phone's relay in tests. Each connection's bytes are buffered until a blank
 * line ends the headers, and that header block is recorded. Unless the mode is silent, an answer
 * chosen by the mode is written after delayMs, and the connection is then closed. A test sets the
 * public fields before its requests and reads requests and opened afterwards. UseTls must run
 * before any client connects, so that incomingConnection hands out encrypting sockets and url says
 * https.
 */
#pragma once
// A door phone's relay with a web address, on the loopback address: the HTTP server of the relay tests.
#include "config/credentials.h"
#include "video/http_auth.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

namespace relay_server {
inline const QString User = QStringLiteral("admin");
inline const QString Password = QStringLiteral("s3cret:p@ss");

// Gives lowercase hex, the form in which digest values are joined and compared.
inline QByteArray Md5(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// A relay on the loopback address. "basic" and "digest" want that login and answer 401 until they get it,
// "status" answers `status` to anything, "silent" never answers. Every request is kept; `opened` counts the
// ones that would switch the relay. UseTls() makes it an https server with the cameras' test certificate
// (tests/video/tls), for 127.0.0.1, which the system does not trust.
class RelayServer : public QTcpServer {
public:
    QString mode = QStringLiteral("basic");
    int status = 200;
    // A test can change this so that a client logging in with Password is refused.
    QString password = Password;
    int delayMs = 0;
    QList<QByteArray> requests; // the request line and headers of each
    int opened = 0;

    RelayServer() {
        QVERIFY(listen(QHostAddress::LocalHost));
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Loops because a single newConnection signal can stand for several queued sockets.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // The scheme depends on whether UseTls loaded a certificate, and the port is the one listen
    // picked.
    QString url(const QString& path = QStringLiteral("/relay?open=1")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(certificate.isNull() ? "http" : "https")
            .arg(serverPort())
            .arg(path);
    }
    void UseTls() {
        const QString folder = qEnvironmentVariable("QORIN_SOURCE_DIR") + "/tests/video/tls/";
        QFile certificateFile(folder + "camera.crt"), keyFile(folder + "camera.key");
        QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        certificate = QSslCertificate(&certificateFile);
        key = QSslKey(&keyFile, QSsl::Rsa);
        QVERIFY(!certificate.isNull() && !key.isNull());
    }
    QSslCertificate certificate;

protected:
    // Wraps the descriptor in a QSslSocket before queuing it, so the readyRead handler in the
    // constructor reads decrypted bytes.
    void incomingConnection(qintptr descriptor) override {
        if (certificate.isNull())
            return QTcpServer::incomingConnection(descriptor);
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    QSslKey key;
    void Read(QTcpSocket* socket) {
        // Each socket has its own buffer, so headers split across reads are joined, and bytes
        // after the blank line stay for the next request.
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        // Adding 4 also drops the "\r\n\r\n" itself.
        buffer.remove(0, end + 4);
        requests << head;
        // A silent server still records the request, so a test can see that the request arrived
        // even though no answer comes.
        if (mode == QLatin1String("silent"))
            return;
        const QByteArray answer = Answer(head);
        // With the socket as the context object, an answer due on a socket that is already deleted
        // is never written.
        QTimer::singleShot(delayMs, socket, [socket, answer] {
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }

    QByteArray Answer(const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        // For "GET /relay?open=1 HTTP/1.1" this is "/relay?open=1".
        const QByteArray target = lines.first().split(' ').value(1);
        QByteArray authorization;
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("authorization:"))
                authorization = line.mid(14).trimmed();
        if (mode == QLatin1String("status"))
            return Response(status);
        if (mode == QLatin1String("basic")) {
            if (authorization == "Basic " + EncodeCredentials(User, password).toLatin1())
                return Opened();
            return Response(401, "WWW-Authenticate: Basic realm=\"relay\"\r\n");
        }
        // Digest, MD5 with qop=auth, checked here on its own terms.
        const QList<HttpChallenge> given = parseHttpChallenges(QString::fromLatin1(authorization));
        // Any other Authorization value, including Basic or none, gets the digest challenge below.
        if (given.size() == 1 && given.first().is(QLatin1String("Digest"))) {
            const HttpChallenge& d = given.first();
            const QByteArray ha1 = Md5(User.toUtf8() + ":relay:" + password.toUtf8());
            const QByteArray ha2 = Md5("GET:" + target);
            const QByteArray expected =
                Md5(ha1 + ":n0nce:" + d.param("nc").toLatin1() + ':' + d.param("cnonce").toLatin1() + ":auth:" + ha2);
            if (d.param("username") == User && d.param("uri").toLatin1() == target &&
                d.param("response").toLatin1() == expected)
                return Opened();
        }
        return Response(401, "WWW-Authenticate: Digest realm=\"relay\", nonce=\"n0nce\", qop=\"auth\", "
                             "algorithm=MD5\r\n");
    }

    QByteArray Opened() {
        ++opened;
        return Response(200);
    }
    static QByteArray Response(int code, const QByteArray& headers = {}) {
        // The status is followed by the reason phrase "X". With Content-Length 0 and Connection:
        // close, the client reads no body and expects the close.
        return "HTTP/1.1 " + QByteArray::number(code) + " X\r\n" + headers +
               "Content-Length: 0\r\nConnection: close\r\n\r\n";
    }

    QHash<QTcpSocket*, QByteArray> pending;
};

} // namespace relay_server
