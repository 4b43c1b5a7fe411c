#pragma once
// A control socket for end-to-end tests: a test drives the running program as a user would (clicks,
// typing, tab changes) and reads what the user would see. It exists only when the environment variable
// QORIN_TEST_HOOK names a socket path; without it nothing listens and the program behaves as always.
//
// One command per line, one answer line per command:
//   click NAME             clicks the push button, check box or radio button NAME ("ok" or "error: ...")
//   check NAME on|off      checks or clears the check box NAME by clicking it when needed
//   trigger NAME           triggers the menu action NAME
//   set NAME TEXT          types TEXT into the line edit NAME and leaves the field (the field's leave rule runs)
//   geometry NAME          "X Y WIDTH HEIGHT shown|hidden": where the widget NAME is on the screen, for real
//                          pointer clicks
//   tab INDEX              selects the door-phone tab INDEX of the main window
//   quit-confirm yes|no    answers the open quit confirmation
//   decline-waiting        chooses Decline in the notification of a ring that waits behind the shown call
//   state                  one line of JSON: what the main window shows (see TestHook::State), and when the
//                          last ring reached the call logic ("ring_monotonic": seconds on CLOCK_MONOTONIC, the
//                          clock of Python's time.monotonic(), 0 before any ring) and when the window showed
//                          the first camera picture after it ("ring_picture_monotonic", 0 while none)
//   screenshot PATH [NAME] saves a picture of the main window, or of the top-level window NAME, as PNG
// A click is done before its answer, so the next command sees its effect; a trigger runs after its answer,
// so that a modal box it opens (the quit question) never holds the answer up.
#include <QJsonArray>
#include <QObject>
#include <QPointer>

class QLocalServer;
class QLocalSocket;
class QWidget;
class TForm_Main;

class TestHook : public QObject {
    Q_OBJECT
public:
    // A hook listening on $QORIN_TEST_HOOK, or nullptr when the variable is unset or empty.
    static TestHook* StartFromEnvironment(TForm_Main* mainWindow, QObject* parent = nullptr);
    ~TestHook() override;

    // The answer to one command line.
    QString Execute(const QString& line);

private:
    TestHook(TForm_Main* mainWindow, QObject* parent);
    bool Listen(const QString& path);
    void ServeClient(QLocalSocket* client);
    QString State() const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QString Screenshot(const QString& path, const QString& windowName) const;
    QWidget* FindWidget(const QString& name) const;

    QPointer<TForm_Main> MainWindow;
    QLocalServer* Server;
    double RingMonotonic = 0;
    double RingPictureMonotonic = 0; // the first camera picture shown after that ring
    static constexpr qsizetype MaxPresses = 50;
    QJsonArray Presses; // pointer presses on the call, lock and minimise buttons (State's "presses")
};
