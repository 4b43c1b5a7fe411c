#pragma once
// Only one instance runs per user. The first instance holds a lock file and listens on a per-user
// local socket; a later start tells it to show itself and ends.
#include <QLockFile>
#include <QObject>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the only instance. False when another instance runs; that
    // instance has then been asked to show itself.
    bool claim();

    // Gives the claim up, so that a successor started by this process is not taken for a second
    // instance while this one is still closing.
    void release();

    // Per-user folder of the lock file and the socket.
    static QString runtimeFolder();

signals:
    // A later start asked this instance to show itself.
    void showRequested();

private:
    bool askRunningInstanceToShow();
    void acceptConnections();

    std::unique_ptr<QLockFile> lock;
    QLocalServer* server = nullptr;
};
