/*
 * Turns a termination signal or the session manager's commit request into one endRequested signal
 * on the GUI thread. The constructor makes a process-wide socket pair once. The signal handler
 * writes a byte into one end, and a socket notifier reads the other end and emits. The destructor
 * puts the three signals back to their default action.
 */
#include "app/session_end.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A signal handler may only write to a file descriptor; the GUI thread reads the other end.
int signalPipe[2] = {-1, -1};

// This runs in signal context, so it only writes one byte. The result is ignored because nothing
// more may be done here.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[0], &byte, 1);
}
} // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    // The pair is made once per process. If it fails, both ends are -1, so the signal handlers are
    // not installed and only the session manager path is left.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        signalPipe[0] = signalPipe[1] = -1;
    if (signalPipe[1] >= 0) {
        notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            char byte;
            [[maybe_unused]] auto got = ::read(signalPipe[1], &byte, 1);
            emit endRequested();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets a system call that the signal interrupts resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaction(signal, &action, nullptr);
    }
    // Logout or shutdown through the session manager.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { emit endRequested(); });
    }
}

// From here on, these signals end the process the default way instead of writing a byte that
// nothing reads.
SessionEnd::~SessionEnd() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}
