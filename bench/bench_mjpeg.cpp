// What showing camera video costs, measured on the paths the program takes, beside ffmpeg as a client of
// the same stream in the same run. ffmpeg serves the stream on loopback (chunked, as cameras and ffmpeg do)
// from recorded frames, live at 30 fps and as fast as the client takes it. The clients:
//
//   ffmpeg demux               ffmpeg cutting the stream into frames, nothing else
//   ffmpeg decode, 1 thread    ffmpeg decoding every frame on one thread
//   our reader                 the program's reader cutting frames on its thread, handing them nowhere
//   our camera display         the program's picture area (TCameraDisplay, TCameraPicture) in a main window
//                              of the designed size: read, decode on the reader's thread, paint
//   whole program              Qorin_office itself (its engine too) showing the camera; CPU of its process
//
// For each it prints frames per second and CPU milliseconds per frame (ffmpeg's start-up cost removed by
// subtracting a 10-frame run; ours from the 10th frame on), for ours also heap allocations per frame (a
// counting allocator, linked into this process and preloaded into the whole program), then the targets as
// ratios. Everything runs in a private network namespace with loopback only, when the machine allows one;
// the whole-program client needs it (the program starts its SIP engine). Run by hand:
//
//   bench_mjpeg [--live-frames N] [--fast-frames N] [--sizes 640x480,1280x960,1920x1080] [--modes live,fast]
//               [--repeat R] [--clients 1,2,3,4,5] [--program PATH] [--program-seconds S]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocalSocket>
#include <QMainWindow>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

#include "bench/allocation_counter.h"
#include "bench/bench_process.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "video/camera_display.h"
#include "video/camera_picture.h"
#include "video/mjpeg_decoder.h"
#include "video/mjpeg_reader.h"

// Heap allocations are counted by the allocation counter, linked in here and preloaded into the whole
// program; not in sanitizer builds, which bring their own allocator.
#ifdef QORIN_COUNT_ALLOCATIONS
constexpr bool AllocationsCounted = true;
#else
constexpr bool AllocationsCounted = false;
extern "C" long long QorinHeapAllocations() {
    return 0;
}
#endif

namespace {

using namespace bench;

constexpr int SkippedFrames = 10; // connection and start-up, not measured

struct TFigures {
    double Fps = 0;
    double CpuMs = 0;        // per frame
    double Allocations = -1; // heap allocations per frame; negative: not counted
    double Dropped = 0;      // share of the decoded pictures that no window showed
    bool Valid = false;
};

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
    quint16 Port() const { return FPort; }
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

// Measures this process from the SkippedFrames-th frame to the count-th, as `frames()` counts them.
class TWindow {
public:
    void Sample(long long frames, int count) {
        if (frames >= SkippedFrames && !FStarted) {
            FStarted = true;
            FFrom = frames;
            FCpu = OwnCpuMs();
            FAllocations = QorinHeapAllocations();
            FWall.start();
        } else if (FStarted && !FDone && frames >= count) {
            FDone = true;
            const double n = double(frames - FFrom);
            FFigures.CpuMs = (OwnCpuMs() - FCpu) / n;
            FFigures.Allocations = AllocationsCounted ? double(QorinHeapAllocations() - FAllocations) / n : -1;
            FFigures.Fps = n * 1000.0 / double(qMax<qint64>(1, FWall.elapsed()));
            FFigures.Valid = true;
        }
    }
    bool Done() const { return FDone; }
    TFigures Figures() const { return FFigures; }

private:
    bool FStarted = false;
    bool FDone = false;
    long long FFrom = 0;
    double FCpu = 0;
    long long FAllocations = 0;
    QElapsedTimer FWall;
    TFigures FFigures;
};

// Waits in an event loop until `done` or `ms` have passed, looking every `interval` ms. The looks cost this
// process's CPU too, so they are rare; the figures are taken between two looks, whenever they come.
void RunUntil(const std::function<bool()>& done, int ms, int interval = 100) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(interval);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
}

// The program's reader on its own thread, each frame cut and handed to nobody.
TFigures ReaderOnly(const QString& frames, bool live, int count) {
    TServer server(frames, live, NextPort());
    QObject receiver;
    std::atomic<long long> received{0};
    TMJPEGDecoderThread reader(&receiver, nullptr, nullptr, nullptr);
    reader.SetFrameStage([&received](const QByteArray&) {
        ++received;
        return QString();
    });
    reader.Connect(server.Url(), QString());
    TWindow window;
    reader.start();
    RunUntil(
        [&] {
            window.Sample(received.load(), count);
            return window.Done();
        },
        count * 1000 / 5 + 20000);
    // This thread no longer takes the reader's messages: it must not wait for them.
    reader.Detach();
    reader.SetActive(false);
    reader.wait();
    return window.Figures();
}

// The program's picture area in a main window of the designed size, showing the door phone's camera.
TFigures CameraDisplay(const QString& frames, bool live, int count) {
    TServer server(frames, live, NextPort());
    TConfig config;
    config.Doors = 1;
    config.Door[0].DoorName = QStringLiteral("Bench");
    config.Door[0].DoorPhoneIP = QStringLiteral("127.0.0.1");
    config.Door[0].DoorPhonePort = server.Port();

    // The main window's layout: the camera bar, the picture area with the status over it, the button bar and
    // the door tabs, at the designed 642 x 617.
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* cameraBar = new QFrame(central);
    cameraBar->setFixedHeight(40);
    layout->addWidget(cameraBar);
    auto* panel = new QWidget(central);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(1, 0, 1, 0);
    auto* picture = new TCameraPicture(panel);
    grid->addWidget(picture, 0, 0);
    auto* progress = new QProgressBar(panel);
    progress->setFixedSize(420, 26);
    grid->addWidget(progress, 0, 0, Qt::AlignHCenter | Qt::AlignBottom);
    auto* status = new QLabel(progress);
    layout->addWidget(panel, 1);
    auto* buttonBar = new QFrame(central);
    buttonBar->setFixedHeight(74);
    layout->addWidget(buttonBar);
    auto* tabs = new QFrame(central);
    tabs->setFixedHeight(23);
    layout->addWidget(tabs);
    window.setCentralWidget(central);
    window.resize(642, 617);
    window.show();

    TCameraView view;
    view.CameraImage = picture;
    view.Label1 = status;
    view.ProgressBar1 = progress;
    TCameraServices services;
    services.SelectedTab = [] { return 0; };
    TCameraDisplay display(view, config, services);
    progress->hide();
    display.StartVideo(0);

    TWindow measure;
    long long shown = 0;
    long long decoded = 0;
    RunUntil(
        [&] {
            shown = (long long)picture->FramesShown();
            decoded = shown + (long long)display.MJPEGDecoder()->DroppedPictures();
            measure.Sample(decoded, count);
            return measure.Done();
        },
        count * 1000 / 5 + 20000);
    display.StopVideo();
    RunUntil([&] { return !display.MJPEGDecoder()->Busy(); }, 5000);
    TFigures figures = measure.Figures();
    if (figures.Valid && picture->DecodeArea() != QSize(640, 480)) {
        fprintf(stderr, "the picture area is %dx%d, not 640x480\n", picture->DecodeArea().width(),
                picture->DecodeArea().height());
    }
    figures.Dropped = decoded > 0 ? double(decoded - shown) / double(decoded) : 0;
    return figures;
}

// The count that the allocation counter keeps in `path`: a 64-bit number in this machine's byte order.
long long ReadCount(const QString& path) {
    QFile file(path);
    long long count = -1;
    if (!file.open(QIODevice::ReadOnly) || file.read(reinterpret_cast<char*>(&count), sizeof count) != sizeof count)
        return -1;
    return count;
}

QString ProgramPath = QStringLiteral("../Qorin_office");
int ProgramSeconds = 10;
bool PrivateNetwork = false;

// The whole program showing the camera: CPU of its process (all threads, its engine not included) per frame
// over ProgramSeconds, counted by two looks through its test hook.
TFigures WholeProgram(const QString& frames, bool live, QString* memory) {
    TFigures figures;
    if (!PrivateNetwork || !QFileInfo(ProgramPath).isExecutable())
        return figures;
    TServer server(frames, live, NextPort());
    QTemporaryDir home;
    QDir(home.path()).mkpath("data");
    QDir(home.path()).mkpath("config");
    QDir(home.path()).mkpath("run");
    if (!WriteFile(home.filePath("data/Qorin_office.ini"),
                   QStringLiteral("[Application]\nFirstRun=0\nMinimizeOnStart=0\n[Register]\nSIPserverIP=\nDoors=1\n"
                                  "[Door 1]\nDoorName=Bench\nDoorPhoneIP=127.0.0.1\nDoorPhonePort=%1\n")
                       .arg(server.Port())
                       .toUtf8()))
        return figures;
    QFile::setPermissions(home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString hook = home.filePath("run/hook");
    QStringList environment{"QT_QPA_PLATFORM=offscreen", "QORIN_TEST_HOOK=" + hook,
                            "QORIN_OFFICE_DATA_DIR=" + home.filePath("data"),
                            "XDG_CONFIG_HOME=" + home.filePath("config"), "XDG_RUNTIME_DIR=" + home.filePath("run")};
    // The program's heap allocations, counted by the allocation counter loaded before libc.
    const QString counter = QDir(QCoreApplication::applicationDirPath()).filePath("libqorin_allocation_counter.so");
    const QString countFile = home.filePath("allocations");
    const bool counted = AllocationsCounted && QFileInfo::exists(counter) && WriteFile(countFile, QByteArray(8, 0));
    if (counted)
        environment << "LD_PRELOAD=" + counter << "QORIN_ALLOCATION_COUNT_FILE=" + countFile;
    const pid_t pid = Spawn({ProgramPath}, environment);
    if (pid < 0)
        return figures;
    QJsonObject first;
    QElapsedTimer start;
    start.start();
    while (start.elapsed() < 60000) {
        QThread::msleep(200);
        first = HookState(hook);
        if (HookFrames(first) >= SkippedFrames)
            break;
    }
    const double cpu0 = ProcessCpuMs(pid);
    const long long allocations0 = counted ? ReadCount(countFile) : -1;
    const QString rss0 = ProcessStatus(pid, "VmRSS");
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(ProgramSeconds * 1000);
    const QJsonObject last = HookState(hook);
    const double cpu1 = ProcessCpuMs(pid);
    const long long allocations1 = counted ? ReadCount(countFile) : -1;
    const qint64 elapsed = wall.elapsed();
    *memory = QStringLiteral("resident %1 after the first frames, %2 %3 s later")
                  .arg(rss0, ProcessStatus(pid, "VmRSS"))
                  .arg(ProgramSeconds);
    // Closed as the desktop closes it; the engine goes with it.
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        usleep(100000);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    const long long n = HookFrames(last) - HookFrames(first);
    if (HookFrames(first) < SkippedFrames || n <= 0 || cpu0 < 0 || cpu1 < 0)
        return figures;
    figures.CpuMs = (cpu1 - cpu0) / double(n);
    if (allocations0 >= 0 && allocations1 >= allocations0)
        figures.Allocations = double(allocations1 - allocations0) / double(n);
    figures.Fps = double(n) * 1000.0 / double(elapsed);
    figures.Dropped = double(last.value("camera_dropped").toString().toLongLong() -
                             first.value("camera_dropped").toString().toLongLong()) /
                      double(n);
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
    median.Allocations = middle(&TFigures::Allocations);
    median.Dropped = middle(&TFigures::Dropped);
    median.Valid = true;
    return median;
}

QString Cell(const TFigures& f) {
    if (!f.Valid)
        return QStringLiteral("%1").arg("not measured", 21);
    QString cell = QStringLiteral("%1 fps %2 ms").arg(f.Fps, 7, 'f', 1).arg(f.CpuMs, 6, 'f', 3);
    if (f.Allocations >= 0)
        cell += QStringLiteral("  %1 allocations").arg(f.Allocations, 6, 'f', 2);
    if (f.Dropped > 0)
        cell += QStringLiteral("  %1 % not shown").arg(f.Dropped * 100, 0, 'f', 1);
    return cell;
}

QString Ratio(const QString& what, double value, double target, bool atMost = true) {
    const bool met = atMost ? value <= target : value >= target * 0.99;
    return QStringLiteral("  %1: %2 (target %3 %4) %5")
        .arg(what, -58)
        .arg(value, 0, 'f', 2)
        .arg(atMost ? "at most" : "at least")
        .arg(target, 0, 'f', 2)
        .arg(met ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    PrivateNetwork = EnterPrivateNetwork(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitScreenState(1, MinFormWidth);
    ProgramPath = QDir(QCoreApplication::applicationDirPath()).filePath("../Qorin_office");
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
        else if (args[i] == "--program")
            ProgramPath = args[i + 1];
        else if (args[i] == "--program-seconds")
            ProgramSeconds = qMax(2, args[i + 1].toInt());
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
        << ", whole program " << ProgramSeconds << " s; CPU ms per frame of the whole client process\n"
        << (PrivateNetwork ? "in a private network namespace (loopback only)\n"
                           : "no private network namespace here: the whole program is not measured\n")
        << "\n";
    out.flush();

    std::map<QString, std::map<QString, TFigures>> results; // "size mode" -> client -> figures
    const QStringList clients{"ffmpeg demux", "ffmpeg decode, 1 thread", "our reader", "our camera display",
                              "whole program"};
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
            QString memory;
            const std::function<TFigures()> runs[] = {
                [&] { return Ffmpeg(frames, live, n, false); },      [&] { return Ffmpeg(frames, live, n, true); },
                [&] { return ReaderOnly(frames, live, n); },         [&] { return CameraDisplay(frames, live, n); },
                [&] { return WholeProgram(frames, live, &memory); },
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
                    out << QStringLiteral("  %1 %2\n").arg(clients[c], -26).arg(Cell(row[clients[c]]));
            if (!memory.isEmpty())
                out << "  whole program memory: " << memory << "\n";
            out << "\n";
            out.flush();
        }
    }

    out << "Targets (CPU per frame against ffmpeg's single-threaded decode; reader rate against ffmpeg's demux):\n";
    for (const auto& [key, row] : results) {
        const TFigures demux = row.at(clients[0]);
        const TFigures decode = row.at(clients[1]);
        const double target = key.startsWith("640x480") ? 1.0 : 0.75;
        out << key << ":\n";
        if (decode.Valid) {
            for (const QString& client : {clients[3], clients[4]})
                if (row.at(client).Valid)
                    out << Ratio(client + " CPU / ffmpeg decode CPU", row.at(client).CpuMs / decode.CpuMs, target)
                        << "\n";
        }
        if (key.endsWith("fast") && demux.Valid && row.at(clients[2]).Valid)
            out << Ratio("our reader fps / ffmpeg demux fps", row.at(clients[2]).Fps / demux.Fps, 1.0, false) << "\n";
    }
    return 0;
}
