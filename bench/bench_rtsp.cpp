// What showing an RTSP camera costs the whole program, beside ffmpeg decoding the same stream on one thread
// and mpv showing it in a 640 x 480 window, in the same run. GStreamer's RTSP server (tests/video/rtsp_camera.py)
// serves H.264 live on loopback (colour bars scrolling sideways: every frame changes everywhere, as a camera's
// do); every client reads it over TCP. The clients:
//
//   ffmpeg decode, 1 thread    ffmpeg -threads 1 decoding every frame, nothing shown
//   mpv, 640x480 window        mpv showing the stream in a window of the picture area's size (X11 output)
//   whole program              Qorin_office itself (its engine not counted) with the stream as its door phone's
//                              picture: reader thread, FFmpeg decode, scaling to the picture area, its window
//
// CPU milliseconds per frame of each client process (ffmpeg and mpv: minus a 10-frame run, their start-up;
// the program: between two looks through its test hook, frames counted by its picture area), then the ratios,
// then the program's memory over the run. With an X server (Xvfb) the program and mpv show real windows on it;
// without one mpv is not measured and the program runs offscreen. Run by hand:
//
//   bench_rtsp [--size 1920x1080] [--fps 30] [--frames N] [--program-seconds S] [--memory-minutes M]
//
// --memory-minutes 10 watches the program's memory for ten minutes (default 1).
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <cstdio>

#include "bench/bench_process.h"

using namespace bench;

namespace {

constexpr int SkippedFrames = 10;

struct TFigures {
    double Fps = 0;
    double CpuMs = 0; // per frame
    bool Valid = false;
};

void Stop(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        usleep(100000);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// The RTSP camera for the whole run.
class TCamera {
public:
    TCamera(const QString& size, int fps, quint16 port) : FPort(port) {
        const QString script = QStringLiteral(QORIN_SOURCE_DIR "/tests/video/rtsp_camera.py");
        FPid = Spawn({"/usr/bin/python3", script, "--port", QString::number(port), "--codec", "h264", "--size", size,
                      "--fps", QString::number(fps), "--user", "", "--moving"});
        QElapsedTimer time;
        time.start();
        while (FPid > 0 && !Listening(FPort) && time.elapsed() < 20000)
            usleep(20000);
    }
    ~TCamera() { Stop(FPid); }
    bool Up() const { return FPid > 0 && Listening(FPort); }
    QString Url() const { return QStringLiteral("rtsp://127.0.0.1:%1/camera").arg(FPort); }

private:
    quint16 FPort;
    pid_t FPid = -1;
};

// A client that ends by itself after `count` frames: CPU per frame beyond a 10-frame run (its start-up).
TFigures PerFrame(const std::function<QStringList(int)>& args, int count) {
    const auto [shortCpu, shortWall] = RunMeasured(args(SkippedFrames));
    const auto [cpu, wall] = RunMeasured(args(count));
    TFigures figures;
    if (cpu < 0 || shortCpu < 0 || wall <= shortWall)
        return figures;
    figures.CpuMs = (cpu - shortCpu) / (count - SkippedFrames);
    figures.Fps = (count - SkippedFrames) * 1000.0 / (wall - shortWall);
    figures.Valid = true;
    return figures;
}

QString Display; // the X server's display, empty for none

// Xvfb for mpv's window and the program's; none when Xvfb is missing.
pid_t StartX() {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        return -1;
    const QString display = QStringLiteral(":%1").arg(90 + getpid() % 100);
    const pid_t pid = Spawn({"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
    QElapsedTimer time;
    time.start();
    while (pid > 0 && !QFileInfo::exists(socket) && time.elapsed() < 10000)
        usleep(50000);
    if (pid > 0 && QFileInfo::exists(socket))
        Display = display;
    return pid;
}

QString ProgramPath;
int ProgramSeconds = 20;
int MemoryMinutes = 1;

// The whole program with the stream as its door phone's picture: CPU per frame over ProgramSeconds, then its
// resident memory once a minute for MemoryMinutes.
TFigures WholeProgram(const QString& url, QStringList* memory) {
    TFigures figures;
    if (!QFileInfo(ProgramPath).isExecutable())
        return figures;
    QTemporaryDir home;
    QDir(home.path()).mkpath("data");
    QDir(home.path()).mkpath("config");
    QDir(home.path()).mkpath("run");
    if (!WriteFile(home.filePath("data/Qorin_office.ini"),
                   QStringLiteral("[Application]\nFirstRun=0\nMinimizeOnStart=0\n[Register]\nSIPserverIP=\nDoors=1\n"
                                  "[Door 1]\nDoorName=Bench\nDoorPhoneIP=127.0.0.1\nDoorPhonePort=80\n"
                                  "PictureSource=2\nPictureURL=%1\n")
                       .arg(url)
                       .toUtf8()))
        return figures;
    QFile::setPermissions(home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString hook = home.filePath("run/hook");
    QStringList environment{"QORIN_TEST_HOOK=" + hook, "QORIN_OFFICE_DATA_DIR=" + home.filePath("data"),
                            "XDG_CONFIG_HOME=" + home.filePath("config"), "XDG_RUNTIME_DIR=" + home.filePath("run")};
    environment << (Display.isEmpty() ? QStringLiteral("QT_QPA_PLATFORM=offscreen") : "DISPLAY=" + Display)
                << (Display.isEmpty() ? QString() : QStringLiteral("QT_QPA_PLATFORM=xcb"));
    environment.removeAll(QString());
    const pid_t pid = Spawn({ProgramPath}, environment);
    if (pid < 0)
        return figures;
    QJsonObject first;
    QElapsedTimer start;
    start.start();
    while (start.elapsed() < 60000) {
        QThread::msleep(200);
        first = HookState(hook);
        if (HookFrames(first) >= 3 * SkippedFrames)
            break;
    }
    const double cpu0 = ProcessCpuMs(pid);
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(ProgramSeconds * 1000);
    const QJsonObject last = HookState(hook);
    const double cpu1 = ProcessCpuMs(pid);
    const qint64 elapsed = wall.elapsed();
    const long long n = HookFrames(last) - HookFrames(first);
    if (HookFrames(first) >= 3 * SkippedFrames && n > 0 && cpu0 >= 0 && cpu1 >= 0) {
        figures.CpuMs = (cpu1 - cpu0) / double(n);
        figures.Fps = double(n) * 1000.0 / double(elapsed);
        figures.Valid = true;
    }
    // Memory: resident size now and once a minute; it must stay flat.
    *memory << QStringLiteral("after %1 s: %2").arg(ProgramSeconds).arg(ProcessStatus(pid, "VmRSS"));
    for (int minute = 1; minute <= MemoryMinutes; ++minute) {
        QThread::sleep(60);
        const QJsonObject state = HookState(hook);
        *memory << QStringLiteral("after %1 min: %2, %3 frames shown")
                       .arg(minute)
                       .arg(ProcessStatus(pid, "VmRSS"))
                       .arg(HookFrames(state));
    }
    Stop(pid);
    return figures;
}

QString Cell(const TFigures& f) {
    return f.Valid ? QStringLiteral("%1 fps %2 ms").arg(f.Fps, 7, 'f', 1).arg(f.CpuMs, 6, 'f', 3)
                   : QStringLiteral("not measured");
}

QString Ratio(const QString& what, const TFigures& ours, const TFigures& theirs, double target) {
    if (!ours.Valid || !theirs.Valid)
        return QStringLiteral("  %1: not measured").arg(what);
    const double value = ours.CpuMs / theirs.CpuMs;
    return QStringLiteral("  %1: %2 (target at most %3) %4")
        .arg(what, -48)
        .arg(value, 0, 'f', 2)
        .arg(target, 0, 'f', 2)
        .arg(value <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    const bool privateNetwork = EnterPrivateNetwork(argc, argv);
    QCoreApplication app(argc, argv);
    ProgramPath = QDir(QCoreApplication::applicationDirPath()).filePath("../Qorin_office");
    QString size = "1920x1080";
    int fps = 30;
    int frames = 600;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--size")
            size = args[i + 1];
        else if (args[i] == "--fps")
            fps = qMax(1, args[i + 1].toInt());
        else if (args[i] == "--frames")
            frames = qMax(SkippedFrames + 10, args[i + 1].toInt());
        else if (args[i] == "--program-seconds")
            ProgramSeconds = qMax(5, args[i + 1].toInt());
        else if (args[i] == "--memory-minutes")
            MemoryMinutes = qMax(0, args[i + 1].toInt());
        else if (args[i] == "--program")
            ProgramPath = args[i + 1];
    }
    QTextStream out(stdout);
    if (!privateNetwork)
        out << "no private network namespace here: the whole program is not measured\n";
    const pid_t x = StartX();
    const quint16 port = quint16(20000 + getpid() % 20000);
    TCamera camera(size, fps, port);
    if (!camera.Up()) {
        fprintf(stderr, "the RTSP camera did not start (python3-gi, gir1.2-gst-rtsp-server-1.0, "
                        "gstreamer1.0-plugins-ugly are needed)\n");
        Stop(x);
        return 1;
    }
    out << "RTSP H.264 " << size << " " << fps << " fps from GStreamer's RTSP server on loopback, over TCP; "
        << frames - SkippedFrames << " frames for ffmpeg and mpv, " << ProgramSeconds
        << " s for the whole program; CPU ms per frame of the client process\n"
        << (Display.isEmpty() ? "no X server: mpv not measured, the program offscreen\n"
                              : "mpv and the program show their windows on Xvfb " + Display + "\n")
        << "\n";
    out.flush();

    const TFigures ffmpeg = PerFrame(
        [&](int n) {
            return QStringList{"ffmpeg",    "-nostdin",         "-loglevel", "error", "-threads",
                               "1",         "-rtsp_transport",  "tcp",       "-i",    camera.Url(),
                               "-frames:v", QString::number(n), "-f",        "null",  "-"};
        },
        frames);
    out << QStringLiteral("  %1 %2\n").arg("ffmpeg decode, 1 thread", -26).arg(Cell(ffmpeg));
    out.flush();
    TFigures mpv;
    if (!Display.isEmpty() && !QStandardPaths::findExecutable("mpv").isEmpty()) {
        qputenv("DISPLAY", Display.toLocal8Bit());
        mpv = PerFrame(
            [&](int n) {
                return QStringList{"mpv",
                                   "--no-config",
                                   "--really-quiet",
                                   "--no-audio",
                                   "--vo=x11",
                                   "--hwdec=no",
                                   "--geometry=640x480",
                                   "--autofit=640x480",
                                   "--rtsp-transport=tcp",
                                   "--frames=" + QString::number(n),
                                   camera.Url()};
            },
            frames);
    }
    out << QStringLiteral("  %1 %2\n").arg("mpv, 640x480 window", -26).arg(Cell(mpv));
    out.flush();
    QStringList memory;
    const TFigures program = privateNetwork ? WholeProgram(camera.Url(), &memory) : TFigures();
    out << QStringLiteral("  %1 %2\n").arg("whole program", -26).arg(Cell(program));
    for (const QString& line : memory)
        out << "  whole program memory " << line << "\n";
    out << "\nTargets:\n"
        << Ratio("whole program CPU / ffmpeg decode CPU", program, ffmpeg, 1.1) << "\n"
        << Ratio("whole program CPU / mpv CPU", program, mpv, 0.6) << "\n";
    out.flush();
    Stop(x);
    return 0;
}
