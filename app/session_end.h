#pragma once
// The end of the desktop session or a request to terminate (SIGTERM, SIGINT, SIGHUP) closes the program
// the way a hidden window closes: no question, the engine unregisters and quits, the settings are saved.
#include <QObject>

class QSocketNotifier;

class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

signals:
    void endRequested();

private:
    QSocketNotifier* notifier = nullptr;
};
