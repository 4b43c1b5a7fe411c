// bin/linphonec: the console SIP engine of Qorin office.
//   linphonec [-V] [--frames FD [--early-media]] -d LEVEL -c LINPHONERC
// Reads one command per line on standard input (LF or CR LF) and prints one report per line on standard
// output. It never repeats its input and never prints a password.
#include "engine/engine_command.h"
#include "engine/engine_event.h"
#include "engine/sip_engine.h"
#include "engine/socket_guard.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopSignal = 0;
bool outputBroken = false;
FILE* reports = stdout;

void onStopSignal(int) {
    stopSignal = 1;
}

void print(const engine::EngineEvent& event) {
    const std::string line = engine::formatEvent(event) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), reports) != line.size() || std::fflush(reports) != 0)
        outputBroken = true; // the main program is gone
}

int usage() {
    std::fprintf(stderr, "usage: linphonec [-V] [--frames FD [--early-media]] -d LEVEL -c LINPHONERC\n");
    return 2;
}

// Input lines longer than this are dropped: no command comes near it.
constexpr std::size_t kMaxLine = 4096;

} // namespace

int main(int argc, char** argv) {
    engine::EngineOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-V") {
            options.video = true;
        } else if (arg == "-d" && i + 1 < argc) {
            options.debugLevel = std::atoi(argv[++i]);
        } else if (arg == "--early-media") {
            options.earlyMedia = true;
        } else if (arg == "--frames" && i + 1 < argc) {
            options.framesFd = std::atoi(argv[++i]);
        } else if (arg == "-c" && i + 1 < argc) {
            options.configPath = argv[++i];
        } else {
            return usage();
        }
    }
    if (options.configPath.empty())
        return usage();

    // Only the reports go to the real standard output. liblinphone and its media libraries print their log
    // (and, at higher levels, whole SIP messages) on standard output; it goes to standard error instead.
    const int reportFd = ::dup(STDOUT_FILENO);
    if (reportFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || !(reports = ::fdopen(reportFd, "w"))) {
        std::perror("linphonec");
        return 1;
    }
    ::fcntl(reportFd, F_SETFD, FD_CLOEXEC);

    // The configuration and the database hold account data: nothing the engine creates is for other users.
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGHUP, onStopSignal);

    engine::SipEngine sipEngine(options, print);
    if (!sipEngine.start())
        return 1;
    const auto guardPorts = [&sipEngine] {
        const auto [udp, tcp] = sipEngine.sipPorts();
        engine::guardSipPorts(udp, tcp);
    };
    guardPorts();

    std::string pending;
    bool skipping = false; // inside an over-long line
    bool inputOpen = true;
    unsigned long loops = 0;
    while (!sipEngine.finished()) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = inputOpen ? ::poll(&input, 1, 20) : (::usleep(20000), 0);
        if (ready > 0) {
            char buffer[1024];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0) {
                inputOpen = false;
                sipEngine.requestQuit();
            } else {
                pending.append(buffer, static_cast<std::size_t>(count));
                std::size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!skipping)
                        sipEngine.handle(engine::parseCommand(line));
                    skipping = false;
                }
                if (pending.size() > kMaxLine) {
                    pending.clear();
                    skipping = true;
                }
            }
        }
        if (stopSignal || outputBroken)
            sipEngine.requestQuit();
        sipEngine.iterate();
        // liblinphone may open its listening points anew (a random port changes then).
        if (++loops % 50 == 0 && !sipEngine.finished())
            guardPorts();
        for (const std::string& line : engine::guardReports()) {
            engine::EngineEvent event;
            event.detail = line;
            print(event);
        }
    }
    return 0;
}
