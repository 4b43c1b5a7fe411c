// What showing camera video costs: our MJPEG reader, and the reader with decoding and drawing into a
// picture area, beside ffmpeg as a client of the same stream in the same run. ffmpeg serves the stream
// on loopback (chunked, as cameras and ffmpeg do) from recorded frames, live at 30 fps and as fast as
// the client takes it. Run by hand:
//
//   bench_mjpeg [--live-frames N] [--fast-frames N] [--sizes 640x480,1280x960,1920x1080] [--modes live,fast]
//               [--repeat R] [--clients 1,2,3,4,5]
//
// For each client it prints frames per second delivered and CPU milliseconds per frame (all threads of
// the client process; ffmpeg's start-up cost removed by subtracting a 10-frame run), then the targets
// as ratios for the 1280x960 stream. With --repeat the clients take turns R times and the medians are
// printed, which steadies the figures on a busy machine. --clients picks clients by number (for
// profiling one of them).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "video/mjpeg_decoder.h"
#include "video/video_frame.h"

extern char** environ;

namespace {

constexpr int SkippedFrames = 10; // connection and start-up, not measured

struct TFigures {
    double Fps = 0;
    double CpuMs = 0; // per frame
    bool Valid = false;
};

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double OwnCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) * 1000.0;
}

// Starts `args` with its output thrown away.
pid_t Spawn(const QStringList& args) {
    std::vector<QByteArray> bytes;
    for (const QString& arg : args)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs `args` to its end: CPU milliseconds (user + system) and wall milliseconds.
std::pair<double, double> RunMeasured(const QStringList& args) {
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = Spawn(args);
    if (pid < 0)
        return {-1, -1};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {(Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) * 1000.0, double(wall.elapsed())};
}

bool Listening(quint16 port) {
    QFile tcp("/proc/net/tcp");
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + " ";
    for (const QByteArray& line : tcp.readAll().split('\n'))
        if (line.contains(local) && line.mid(line.indexOf(local) + local.size()).split(' ').value(1) == "0A")
            return true;
    return false;
}

// One ffmpeg server for one client: replays the recorded frames without re-encoding.
class TServer {
public:
    TServer(const QString& frames, bool live, quint16 port) : FPort(port) {
        QStringList args{"ffmpeg", "-nostdin", "-loglevel", "error"};
        if (live)
            args << "-re";
        args << "-stream_loop"
             << "-1"
             << "-framerate"
             << "30"
             << "-f"
             << "image2"
             << "-i" << frames + "/%04d.jpg"
             << "-c"
             << "copy"
             << "-f"
             << "mpjpeg"
             << "-content_type"
             << "multipart/x-mixed-replace;boundary=ffmpeg"
             << "-listen"
             << "1" << Url();
        FPid = Spawn(args);
        QElapsedTimer time;
        time.start();
        while (FPid > 0 && !Listening(FPort) && time.elapsed() < 10000)
            usleep(10000);
    }
    ~TServer() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(FPort); }

private:
    quint16 FPort;
    pid_t FPid = -1;
};

quint16 NextPort() {
    static quint16 port = 18000 + quint16(getpid() % 2000) * 10;
    return ++port;
}

// ffmpeg as the client: demuxing only (cutting frames), or decoding on one thread.
TFigures Ffmpeg(const QString& frames, bool live, int count, bool decode) {
    const auto run = [&](int n) {
        TServer server(frames, live, NextPort());
        QStringList args{"ffmpeg", "-nostdin", "-loglevel", "error"};
        if (decode)
            args << "-threads"
                 << "1";
        args << "-i" << server.Url();
        if (!decode)
            args << "-map"
                 << "0:v"
                 << "-c"
                 << "copy";
        args << "-frames:v" << QString::number(n) << "-f"
             << "null"
             << "-";
        return RunMeasured(args);
    };
    const auto [shortCpu, shortWall] = run(SkippedFrames);
    const auto [cpu, wall] = run(count);
    TFigures figures;
    if (cpu < 0 || shortCpu < 0 || wall <= shortWall)
        return figures;
    figures.CpuMs = (cpu - shortCpu) / (count - SkippedFrames);
    figures.Fps = (count - SkippedFrames) * 1000.0 / (wall - shortWall);
    figures.Valid = true;
    return figures;
}

// Our reader as the client; with a non-empty `area`, every frame is also decoded and drawn into an
// image of that size, as the picture area paints it.
TFigures Ours(const QString& frames, bool live, int count, const QSize& area) {
    TServer server(frames, live, NextPort());
    TMJPEGDecoder source;
    TVideoFrameDecoder decoder;
    QImage canvas;
    if (!area.isEmpty()) {
        canvas = QImage(area, QImage::Format_RGB32);
        canvas.fill(Qt::black);
    }
    int received = 0;
    double startCpu = 0;
    QElapsedTimer wall;
    double cpu = 0;
    qint64 elapsed = 0;
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&source, &TMJPEGDecoder::OnFrame, &loop, [&](const QByteArray& frame) {
        if (frame.isEmpty())
            return;
        if (!area.isEmpty()) {
            if (decoder.Decode(frame, area) != TVideoFrameDecoder::Decoded)
                failed = true;
            QPainter painter(&canvas);
            DrawVideoPicture(painter, canvas.rect(), decoder.Picture());
        }
        ++received;
        if (received == SkippedFrames) {
            startCpu = OwnCpuMs();
            wall.start();
        } else if (received == count) {
            cpu = OwnCpuMs() - startCpu;
            elapsed = wall.elapsed();
            source.Disconnect();
            loop.quit();
        }
    });
    QObject::connect(&source, &TMJPEGDecoder::OnError, &loop, [&](const QString& msg) {
        fprintf(stderr, "%s\n", qPrintable(msg));
        failed = true;
        loop.quit();
    });
    QTimer::singleShot(count * 1000 / 5 + 20000, &loop, &QEventLoop::quit); // guard
    source.Connect(server.Url(), QString());
    loop.exec();
    TFigures figures;
    if (received < count || failed || elapsed <= 0)
        return figures;
    figures.CpuMs = cpu / (count - SkippedFrames);
    figures.Fps = (count - SkippedFrames) * 1000.0 / double(elapsed);
    figures.Valid = true;
    return figures;
}

// Medians of the valid samples, each figure on its own.
TFigures Median(std::vector<TFigures> samples) {
    std::erase_if(samples, [](const TFigures& f) { return !f.Valid; });
    TFigures median;
    if (samples.empty())
        return median;
    const auto middle = [&](auto member) {
        std::vector<double> values;
        for (const TFigures& f : samples)
            values.push_back(f.*member);
        std::sort(values.begin(), values.end());
        const size_t half = values.size() / 2;
        return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    };
    median.Fps = middle(&TFigures::Fps);
    median.CpuMs = middle(&TFigures::CpuMs);
    median.Valid = true;
    return median;
}

QString Cell(const TFigures& f) {
    return f.Valid ? QStringLiteral("%1 fps %2 ms").arg(f.Fps, 7, 'f', 1).arg(f.CpuMs, 6, 'f', 3)
                   : QStringLiteral("%1").arg("failed", 21);
}

QString Ratio(const QString& what, double value, double target) {
    return QStringLiteral("  %1: %2 (target at most %3) %4")
        .arg(what, -62)
        .arg(value, 0, 'f', 2)
        .arg(target, 0, 'f', 2)
        .arg(value <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int liveFrames = 300;
    int fastFrames = 3000;
    QStringList sizes{"640x480", "1280x960", "1920x1080"};
    QStringList modes{"live", "fast"};
    int repeat = 1;
    QList<int> chosen{1, 2, 3, 4, 5};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--live-frames")
            liveFrames = qMax(SkippedFrames + 10, args[i + 1].toInt());
        else if (args[i] == "--fast-frames")
            fastFrames = qMax(SkippedFrames + 10, args[i + 1].toInt());
        else if (args[i] == "--sizes")
            sizes = args[i + 1].split(',');
        else if (args[i] == "--modes")
            modes = args[i + 1].split(',');
        else if (args[i] == "--repeat")
            repeat = qMax(1, args[i + 1].toInt());
        else if (args[i] == "--clients") {
            chosen.clear();
            for (const QString& number : args[i + 1].split(','))
                chosen << number.toInt();
        }
    }
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) {
        fprintf(stderr, "ffmpeg is needed\n");
        return 1;
    }

    QTemporaryDir work;
    QTextStream out(stdout);
    out << "MJPEG over loopback from ffmpeg (testsrc2, -q:v 5, replayed with -c copy, chunked)\n"
        << "frames measured: live " << liveFrames - SkippedFrames << ", fast " << fastFrames - SkippedFrames
        << "; CPU ms per frame of the whole client process\n\n";
    out.flush();

    std::map<QString, std::map<QString, TFigures>> results; // "size mode" -> client -> figures
    const QStringList clients{"ffmpeg demux", "ffmpeg decode, 1 thread", "our reader",
                              "our reader+decode+display 640x480", "our reader+decode+display 1280x960"};
    for (const QString& size : sizes) {
        const QString frames = work.filePath(size);
        QDir().mkpath(frames);
        const auto [cpu, wall] =
            RunMeasured({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                         "testsrc2=size=" + size + ":rate=30", "-frames:v", "300", "-q:v", "5", frames + "/%04d.jpg"});
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(frames).entryInfoList({"*.jpg"}))
            bytes += file.size();
        const int count = int(QDir(frames).entryList({"*.jpg"}).size());
        if (cpu < 0 || count == 0) {
            fprintf(stderr, "could not record frames of %s\n", qPrintable(size));
            return 1;
        }
        for (const QString& mode : modes) {
            const bool live = mode == "live";
            const int n = live ? liveFrames : fastFrames;
            const std::function<TFigures()> runs[] = {
                [&] { return Ffmpeg(frames, live, n, false); },
                [&] { return Ffmpeg(frames, live, n, true); },
                [&] { return Ours(frames, live, n, QSize()); },
                [&] { return Ours(frames, live, n, QSize(640, 480)); },
                [&] { return Ours(frames, live, n, QSize(1280, 960)); },
            };
            std::vector<std::vector<TFigures>> samples(clients.size());
            for (int r = 0; r < repeat; ++r)
                for (int c = 0; c < int(clients.size()); ++c)
                    if (chosen.contains(c + 1))
                        samples[c].push_back(runs[c]());
            auto& row = results[size + " " + mode];
            for (int c = 0; c < int(clients.size()); ++c)
                row[clients[c]] = Median(samples[c]);
            out << size << ", " << (live ? "live 30 fps" : "as fast as possible") << ", frames of "
                << bytes / count / 1024 << " KiB on average\n";
            for (int c = 0; c < int(clients.size()); ++c)
                if (chosen.contains(c + 1))
                    out << QStringLiteral("  %1 %2\n").arg(clients[c], -36).arg(Cell(row[clients[c]]));
            out << "\n";
            out.flush();
        }
    }

    // The targets, on the 1280x960 stream.
    for (const QString& mode : modes) {
        const auto found = results.find("1280x960 " + mode);
        if (found == results.end())
            continue;
        auto& row = found->second;
        const TFigures demux = row[clients[0]];
        const TFigures decode = row[clients[1]];
        const TFigures reader = row[clients[2]];
        out << "Targets, 1280x960 " << (mode == "live" ? "live 30 fps" : "as fast as possible") << ":\n";
        if (demux.Valid && reader.Valid) {
            out << QStringLiteral("  our reader fps / ffmpeg demux fps: %1 (target at least 1.00) %2\n")
                       .arg(reader.Fps / demux.Fps, 0, 'f', 2)
                       .arg(reader.Fps >= demux.Fps * 0.99 ? "met" : "MISSED");
            out << QStringLiteral("  our reader CPU / ffmpeg demux CPU: %1\n")
                       .arg(reader.CpuMs / demux.CpuMs, 0, 'f', 2);
        }
        if (decode.Valid) {
            for (const auto& [client, target] : {std::pair{clients[3], 0.75}, std::pair{clients[4], 1.0}}) {
                if (row[client].Valid)
                    out << Ratio(client + " CPU / ffmpeg decode CPU", row[client].CpuMs / decode.CpuMs, target) << "\n";
            }
        }
        out << "\n";
    }
    return 0;
}
