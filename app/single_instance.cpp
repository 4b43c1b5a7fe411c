/*
 * Keeps one instance per user with a lock file and a local socket in the per-user runtime folder.
 * claim() tries the lock without waiting. If it fails, it sends "show\n" to the holder and returns
 * false. If it succeeds, it clears any old socket file, listens for this user only, and emits
 * showRequested for each connection whose first line is exactly that command. release() closes the
 * server before unlocking, and the destructor calls it.
 */
#include "app/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

namespace {
const QByteArray showCommand = "show\n";

QString socketPath() {
    return SingleInstance::runtimeFolder() + "/Qorin_office.sock";
}
QString lockPath() {
    return SingleInstance::runtimeFolder() + "/Qorin_office.lock";
}
} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::runtimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime location, the folder goes in the temp path, kept apart per user by the
    // numeric user id.
    if (folder.isEmpty())
        folder = QDir::tempPath() + "/Qorin_office-" + QString::number(getuid());
    QDir().mkpath(folder);
    return folder;
}

bool SingleInstance::claim() {
    lock = std::make_unique<QLockFile>(lockPath());
    lock->setStaleLockTime(0); // a lock whose owner died is taken over, a live one never
    if (!lock->tryLock(0)) {
        lock.reset();
        askRunningInstanceToShow();
        return false;
    }
    // The lock is held, so no live instance listens. A socket file still here is left from one
    // that ended, and it would make listen fail.
    QLocalServer::removeServer(socketPath());
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->listen(socketPath());
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::release() {
    if (server) {
        server->close();
        delete server;
        server = nullptr;
    }
    if (lock) {
        lock->unlock();
        lock.reset();
    }
}

bool SingleInstance::askRunningInstanceToShow() {
    // The running instance may still be starting and not yet listen: try for a short while.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(250)) {
            socket.write(showCommand);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Read at most one short line: anything else on this socket is ignored.
            if (!socket->canReadLine() && socket->bytesAvailable() < 64)
                return;
            const QByteArray line = socket->readLine(64);
            socket->disconnectFromServer();
            // The newline is part of the comparison, so a bare "show" does nothing.
            if (line == showCommand)
                emit showRequested();
        });
    }
}
