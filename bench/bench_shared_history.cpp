// Several desks writing one shared visitor history on a PostgreSQL server. Run by hand, after building, on a
// private network (the server of tests/common/pg-test-server listens on loopback):
//
//   tests/common/run-in-private-network env QT_QPA_PLATFORM=offscreen QORIN_SOURCE_DIR=$PWD \
//       build/bench/bench_shared_history [--desks 5] [--entries 100000] [--folder DIR]
//
// Starts a server of its own in DIR, then one process per desk, each writing its share of the entries (a ring
// with one camera picture each, every third one missed) through the desk's history store: its own file first,
// sent to the server from there. Prints:
//  - how long the desks took to write and to send everything, entries per second;
//  - each desk's resident memory at the start, at half and at the end of its writing (flat: it does not grow
//    with the number of entries);
//  - then, at one desk, the history window's first page and the missed count with the whole history on the
//    server (target: within 300 ms each).
#include "bench/bench_process.h"
#include "history/history_server.h"
#include "history/history_store.h"
#include "history/history_window.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <cstdio>

namespace {
const QString Password = QStringLiteral("bench-Pass-1");

QByteArray Frame(int n) {
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor(n * 37 % 256, 90, 255 - n * 11 % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 75);
    return bytes;
}

THistoryServerAddress Address(int port) {
    return {QStringLiteral("127.0.0.1"), port, QStringLiteral("qorin"), QStringLiteral("desks"), Password, false};
}

bool Script(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(qEnvironmentVariable("QORIN_SOURCE_DIR") + QStringLiteral("/tests/common/pg-test-server"), arguments);
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

// One desk: writes `count` entries and waits until the server has them all.
int Desk(const QString& path, int port, const QString& desk, int count) {
    const long rssStart = bench::ResidentKiB();
    THistoryStore store(path, {0, 0});
    store.ShareWith({Address(port), desk});
    store.Start();
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 1000;
    long rssHalf = 0;
    for (int n = 0; n < count; ++n) {
        THistoryEntry entry;
        entry.Key = n + 1;
        entry.StartedUtc = start + qint64(n) * 1000;
        entry.DoorIndex = 0;
        entry.DoorName = QStringLiteral("Entrance");
        entry.Caller = QStringLiteral("sip:door@127.0.0.1");
        entry.Outcome = n % 3 == 0 ? THistoryOutcome::Missed : THistoryOutcome::AnsweredHere;
        entry.EndedUtc = entry.StartedUtc + 500;
        store.Save(entry);
        store.AddPicture(entry.Key, {THistoryPictureKind::RingStart, 0, entry.StartedUtc, Frame(n)});
        if (n % 200 == 199)
            store.WaitForWrites(); // keeps the queue short, as a desk's pace would
        if (n == count / 2)
            rssHalf = bench::ResidentKiB();
    }
    store.WaitForWrites();
    for (int settled = 0; settled < 3;) {
        QThread::msleep(300);
        store.WaitForWrites();
        settled = store.Pending() == 0 ? settled + 1 : 0;
    }
    std::printf("%s: resident memory %ld KiB at start, %ld KiB at half, %ld KiB at the end\n", qPrintable(desk),
                rssStart, rssHalf, bench::ResidentKiB());
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--desk"))
        return Desk(args.value(2), args.value(3).toInt(), args.value(4), args.value(5).toInt());
    int desks = 5, entries = 100000;
    QString folder = QDir::tempPath() + QStringLiteral("/bench_shared_history");
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--desks"))
            desks = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--entries"))
            entries = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
    }
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    probe.close();
    if (!Script({"start", folder + "/pg", QString::number(port)}) ||
        !Script({"sql", folder + "/pg",
                 QStringLiteral("CREATE ROLE desks LOGIN PASSWORD '%1'; CREATE DATABASE qorin OWNER desks;")
                     .arg(Password)})) {
        std::printf("the PostgreSQL server did not start\n");
        return 1;
    }
    std::printf("%d desks writing %d entries with a picture each into one server\n", desks, entries);
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    QList<QProcess*> running;
    for (int d = 1; d <= desks; ++d) {
        auto* process = new QProcess;
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(app.applicationFilePath(),
                       {"--desk", folder + QStringLiteral("/desk%1.sqlite").arg(d), QString::number(port),
                        QStringLiteral("desk %1").arg(d), QString::number(entries / desks)});
        running << process;
    }
    for (QProcess* process : running) {
        process->waitForFinished(-1);
        delete process;
    }
    const double seconds = clock.elapsed() / 1000.0;
    std::printf("written and sent in %.1f s: %.0f entries per second\n", seconds, entries / seconds);

    // One desk's window with the whole history.
    THistoryStore store(folder + QStringLiteral("/desk1.sqlite"), {0, 0});
    store.ShareWith({Address(port), QStringLiteral("desk 1")});
    store.Start();
    while (store.SharedState() != THistorySharedState::Connected) {
        store.WaitForWrites();
        QThread::msleep(50);
    }
    clock.start();
    THistoryWindow window(store.Path(), &store);
    window.resize(900, 560);
    window.show();
    window.repaint();
    QCoreApplication::processEvents();
    std::printf("window first page: %.1f ms (target <= 300 ms), %d rows, over all desks: %s\n",
                clock.nsecsElapsed() / 1e6, window.Model()->rowCount(), window.Model()->UsingServer() ? "yes" : "no");
    THistoryServerDb db(QStringLiteral("bench"), QStringLiteral("desk 1"));
    db.Open(Address(port));
    clock.start();
    const int missed = db.MissedSince(0);
    std::printf("missed count: %d rings missed at every desk, in %.1f ms (target <= 300 ms); %d rings in all\n", missed,
                clock.nsecsElapsed() / 1e6, db.CountRings());
    db.Close();
    Script({"stop", folder + "/pg"});
    return 0;
}
