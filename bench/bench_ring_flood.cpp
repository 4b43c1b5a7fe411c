// A door phone's ring while oversized SIP datagrams arrive: the time from the door phone's call to the
// engine's "is contacting you" line, first with no datagrams (the anchor), then while datagrams of 10 kB
// arrive every second, and the engine's CPU in each phase. The real engine runs peer to peer on loopback;
// Debian's linphonec is the door phone. Run it inside a private network, as the tests run:
//
//   tests/common/run-in-private-network build/bench/bench_ring_flood [RINGS] [BYTES] [PER_SECOND]
//
// RINGS per phase (default 10), datagram size (default 10000), datagrams per second (default 1). The ring
// with datagrams arriving should stay within 200 ms and near the anchor.
#include "tests/engine/peer_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// CPU seconds (user and system) that a process has used so far.
double cpuSeconds(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

struct Phase {
    std::vector<double> ringMs;
    double cpuPercent = 0;
    int datagrams = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const char* name, const Phase& phase) {
    std::printf("%-34s ring ms:", name);
    for (double ms : phase.ringMs)
        std::printf(" %.0f", ms);
    const double worst = phase.ringMs.empty() ? 0 : *std::max_element(phase.ringMs.begin(), phase.ringMs.end());
    std::printf("\n%-34s median %.0f ms, max %.0f ms, engine CPU %.1f %% (%d datagrams)\n", "", median(phase.ringMs),
                worst, phase.cpuPercent, phase.datagrams);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int bytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    const int perSecond = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const QString engineFile = QCoreApplication::applicationDirPath() + "/../bin/linphonec";
    if (!QFile::exists(engineFile)) {
        std::fprintf(stderr, "no engine at %s: build qorin_linphonec first\n", qPrintable(engineFile));
        return 1;
    }
    qputenv("QORIN_PROGRAM_DIR", QFile::encodeName(QCoreApplication::applicationDirPath() + "/.."));

    QTemporaryDir dir;
    const quint16 enginePort = peers::freeUdpPort();
    const QString folder = dir.path() + "/engine";
    QDir().mkpath(folder);
    if (!peers::writeProgramRc(folder, peers::peerToPeerConfig()))
        return 1;
    peers::setRcKeys(folder + "/linphonerc", {{"sip", "sip_port", QString::number(enginePort)}});
    peers::Engine engine(folder);
    engine.run();
    if (!engine.ready()) {
        std::fprintf(stderr, "the engine did not get ready\n");
        return 1;
    }
    peers::DoorPhone door(dir.path() + "/door", peers::freeUdpPort());
    if (!door.useFiles()) {
        std::fprintf(stderr, "the door phone (Debian's linphonec) did not start\n");
        return 1;
    }

    QUdpSocket sender;
    const QByteArray datagram = QByteArray(bytes - 2, 'x') + "\r\n";
    int sent = 0;
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        if (sender.writeDatagram(datagram, QHostAddress::LocalHost, enginePort) == datagram.size())
            ++sent;
    });

    const auto runPhase = [&](bool withDatagrams, Phase& phase) -> bool {
        sent = 0;
        if (withDatagrams) {
            flood.start(1000 / perSecond);
            QTest::qWait(1500); // datagrams already arriving when the first call starts
        }
        const double cpuBefore = cpuSeconds(engine.pid());
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < rings; ++i) {
            const qsizetype from = engine.mark();
            QElapsedTimer ring;
            ring.start();
            door.send(QString("call sip:Qorin_office@127.0.0.1:%1\n").arg(enginePort).toUtf8());
            if (!engine.waitFor("is contacting you", 60000, from)) {
                std::fprintf(stderr, "call %d did not ring\n", i + 1);
                return false;
            }
            phase.ringMs.push_back(double(ring.nsecsElapsed()) / 1e6);
            door.send("terminate\n");
            if (!engine.waitFor("Call terminated.", 60000, from)) {
                std::fprintf(stderr, "call %d did not end\n", i + 1);
                return false;
            }
            QTest::qWait(1000);
        }
        phase.cpuPercent = 100.0 * (cpuSeconds(engine.pid()) - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
        flood.stop();
        phase.datagrams = sent;
        return true;
    };

    Phase anchor, flooded;
    if (!runPhase(false, anchor) || !runPhase(true, flooded))
        return 1;
    std::printf("door phone's call -> engine's ring line, %d rings per phase\n", rings);
    print("anchor, no datagrams:", anchor);
    const QByteArray name = QString("%1-byte datagrams, %2 a second:").arg(bytes).arg(perSecond).toUtf8();
    print(name.constData(), flooded);
    return 0;
}
