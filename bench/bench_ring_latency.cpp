// How long an incoming call takes from the engine's "is contacting you" line to the window's ring handler.
// The real engine runs peer to peer on loopback; Debian's linphonec plays the door phone and calls it ten
// times. The engine runs behind a relay (this program again, started by the controller as its engine) that
// stamps each report line with the monotonic clock as it passes it on; the relay's own hop is part of the
// figure, so the figure is an upper bound. Prints every figure and the median.
//
//   bench_ring_latency [CALLS]      (build first; needs linphonec of Debian's linphone-cli)
#include "sip/linphone_control.h"
#include "tests/engine/peer_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

qint64 nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Relay mode: runs the engine of QORIN_BENCH_ENGINE with our arguments and standard input, passes its
// output on line by line, and appends "NANOSECONDS" to QORIN_BENCH_STAMPS for each ring line.
int relay(char** argv) {
    int out[2];
    if (::pipe(out) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const char* engine = std::getenv("QORIN_BENCH_ENGINE");
        argv[0] = const_cast<char*>(engine);
        ::execv(engine, argv);
        std::_Exit(127);
    }
    ::close(out[1]);
    const int stamps = ::open(std::getenv("QORIN_BENCH_STAMPS"), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string pending;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(out[0], buffer, sizeof buffer)) > 0) {
        const qint64 at = nowNs();
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
            if (line.find("contacting you") != std::string::npos) {
                const std::string stamp = std::to_string(at) + "\n";
                [[maybe_unused]] const ssize_t stamped = ::write(stamps, stamp.data(), stamp.size());
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

QList<qint64> readStamps(const QString& path) {
    QFile file(path);
    QList<qint64> stamps;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                stamps << line.toLongLong();
    return stamps;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QORIN_BENCH_RELAY"))
        return relay(argv);

    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir dir;
    const QString engine = QCoreApplication::applicationDirPath() + "/../bin/linphonec";
    if (!QFile::exists(engine)) {
        std::fprintf(stderr, "no engine at %s: build qorin_linphonec first\n", qPrintable(engine));
        return 1;
    }
    const quint16 enginePort = peers::freeUdpPort();
    if (!peers::writeProgramRc(dir.path(), peers::peerToPeerConfig()))
        return 1;
    peers::setRcKeys(dir.path() + "/linphonerc", {{"sip", "sip_port", QString::number(enginePort)}});

    const QString stampsPath = dir.path() + "/stamps";
    qputenv("QORIN_BENCH_RELAY", "1");
    qputenv("QORIN_BENCH_ENGINE", QFile::encodeName(engine));
    qputenv("QORIN_BENCH_STAMPS", QFile::encodeName(stampsPath));
    // The relay is this program; a copy keeps the controller's leftover cleanup away from this process.
    const QString relayCopy = dir.path() + "/relay";
    QFile::copy(QCoreApplication::applicationFilePath(), relayCopy);
    QFile::setPermissions(relayCopy, QFile::ReadOwner | QFile::ExeOwner);

    TLinphoneSetup setup;
    setup.EnginePath = relayCopy;
    setup.ConfigPath = dir.path() + "/linphonerc";
    setup.StartDelayMs = 0;
    TLinphoneControl control(nullptr, setup);
    QList<qint64> rings;
    bool ready = false, ended = false;
    QObject::connect(&control, &TLinphoneControl::OnInitializationSuccesful, [&] { ready = true; });
    QObject::connect(&control, &TLinphoneControl::OnIncomingCall,
                     [&](const TIncommingPhoneNumber&) { rings << nowNs(); });
    QObject::connect(&control, &TLinphoneControl::OnCallTerminated, [&] { ended = true; });
    control.Start();
    if (!QTest::qWaitFor([&] { return ready; }, 20000)) {
        std::fprintf(stderr, "the engine did not get ready\n");
        return 1;
    }

    peers::DoorPhone door(dir.path() + "/door", peers::freeUdpPort());
    if (!door.useFiles()) {
        std::fprintf(stderr, "the door phone (Debian's linphonec) did not start\n");
        return 1;
    }
    for (int i = 0; i < calls; ++i) {
        ended = false;
        const qsizetype before = rings.size();
        door.send(QString("call sip:Qorin_office@127.0.0.1:%1\n").arg(enginePort).toUtf8());
        if (!QTest::qWaitFor([&] { return rings.size() > before; }, 20000)) {
            std::fprintf(stderr, "call %d did not ring\n", i + 1);
            return 1;
        }
        door.send("terminate\n");
        if (!QTest::qWaitFor([&] { return ended; }, 20000)) {
            std::fprintf(stderr, "call %d did not end\n", i + 1);
            return 1;
        }
        QTest::qWait(300);
    }

    const QList<qint64> stamps = readStamps(stampsPath);
    if (stamps.size() != rings.size()) {
        std::fprintf(stderr, "%lld engine lines for %lld rings\n", qlonglong(stamps.size()), qlonglong(rings.size()));
        return 1;
    }
    std::vector<double> ms;
    for (qsizetype i = 0; i < rings.size(); ++i)
        ms.push_back((rings[i] - stamps[i]) / 1e6);
    std::printf("engine line -> ring handler, ms:");
    for (double m : ms)
        std::printf(" %.2f", m);
    std::sort(ms.begin(), ms.end());
    const double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    std::printf("\nmedian of %zu: %.2f ms (min %.2f, max %.2f)\n", ms.size(), median, ms.front(), ms.back());
    return 0;
}
