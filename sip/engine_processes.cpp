#include "sip/engine_processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path of a process's executable, as the kernel knows it. A binary replaced while it runs (a new
// build, an update) reads as "path (deleted)" and still counts as that path.
QString executableOf(const QString& pid) {
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/") + pid + QStringLiteral("/exe"));
    char buffer[4096];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer))
        return {};
    QString target = QFile::decodeName(QByteArray(buffer, length));
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

bool ownedByCurrentUser(const QString& pid) {
    struct stat info {};
    if (::stat(QFile::encodeName(QStringLiteral("/proc/") + pid).constData(), &info) != 0)
        return false;
    return info.st_uid == ::getuid();
}

} // namespace

QList<qint64> EngineProcesses(const QString& enginePath) {
    QList<qint64> found;
    const QString wanted = QFileInfo(enginePath).canonicalFilePath();
    if (wanted.isEmpty())
        return found;
    const qint64 self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == self || !ownedByCurrentUser(entry))
            continue;
        // Another user's processes cannot be read at all; a process that ends meanwhile reads empty.
        if (executableOf(entry) == wanted)
            found.append(pid);
    }
    return found;
}

bool IsProcessRunning(const QString& enginePath) {
    return !EngineProcesses(enginePath).isEmpty();
}

bool KillProcess(const QString& enginePath) {
    for (const qint64 pid : EngineProcesses(enginePath))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    // A killed process takes a moment to go; its exe link vanishes as soon as it has exited.
    const QDeadlineTimer deadline(1000);
    while (IsProcessRunning(enginePath)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool IsProcessStopped(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    // "PID (COMMAND) STATE ...": the command may hold blanks and parentheses, the state follows the last ")".
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'T';
}
