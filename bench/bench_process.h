#pragma once
// What the benchmarks share: processes started and measured (CPU, memory), the program's test hook, and a
// private network namespace with loopback only.
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

inline double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

inline double OwnCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) * 1000.0;
}

// CPU milliseconds (user + system, all threads) that process `pid` has used so far; negative when gone.
inline double ProcessCpuMs(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline QString ProcessStatus(pid_t pid, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return QString::fromLatin1(line.mid(key.size() + 1).simplified());
    return {};
}

// This process's resident memory in KiB (0 when it cannot be read).
inline long ResidentKiB() {
    return ProcessStatus(getpid(), "VmRSS").section(' ', 0, 0).toLong();
}

// Starts `args` with its output thrown away, with `extraEnvironment` ("NAME=value") added.
inline pid_t Spawn(const QStringList& args, const QStringList& extraEnvironment = {}) {
    std::vector<QByteArray> bytes;
    for (const QString& arg : args)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    for (const QString& entry : extraEnvironment)
        envBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs `args` to its end: CPU milliseconds (user + system) and wall milliseconds.
inline std::pair<double, double> RunMeasured(const QStringList& args) {
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = Spawn(args);
    if (pid < 0)
        return {-1, -1};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, -1};
    return {(Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) * 1000.0, double(wall.elapsed())};
}

inline bool Listening(quint16 port) {
    QFile tcp("/proc/net/tcp");
    if (!tcp.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + " ";
    for (const QByteArray& line : tcp.readAll().split('\n'))
        if (line.contains(local) && line.mid(line.indexOf(local) + local.size()).split(' ').value(1) == "0A")
            return true;
    return false;
}

// One request to the program's test hook: the window's state.
inline QJsonObject HookState(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("state\n");
    QByteArray reply;
    QElapsedTimer time;
    time.start();
    while (!reply.contains('\n') && time.elapsed() < 5000 && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    return QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object();
}

inline long long HookFrames(const QJsonObject& state) {
    return state.value("camera_key").toString().toLongLong() + state.value("camera_dropped").toString().toLongLong();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs this benchmark again in fresh user and network namespaces with only loopback; false when the
// machine does not allow them (then it runs here, on loopback only, without the whole program).
inline bool EnterPrivateNetwork(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QORIN_BENCH_NAMESPACE")) {
        RunMeasured({"ip", "link", "set", "lo", "up"});
        return true;
    }
    if (RunMeasured({"unshare", "--user", "--map-root-user", "--net", "true"}).first < 0)
        return false;
    QStringList args{"unshare", "--user", "--map-root-user", "--net", "--"};
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    std::vector<QByteArray> bytes;
    for (const QString& arg : args)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char*> childArgv;
    for (QByteArray& b : bytes)
        childArgv.push_back(b.data());
    childArgv.push_back(nullptr);
    setenv("QORIN_BENCH_NAMESPACE", "1", 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, childArgv[0], nullptr, nullptr, childArgv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace bench
