#pragma once
// A full or read-only disk for a test, in the test's own folders: the calling thread, and the programs it
// starts, get a mount namespace of their own, so what is mounted here is seen nowhere else and needs no
// privileges beyond the user namespace the test runner made. Root ignores file modes, so a mount is the one
// way to make a folder refuse writes whoever runs the test.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace private_mounts {

namespace detail {
inline bool writeProc(const char* path, const QByteArray& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}
} // namespace detail

// Enters a mount namespace of this thread's own (once). False where the kernel allows none: the test skips.
inline bool enter() {
    static int entered = -1;
    if (entered >= 0)
        return entered == 1;
    entered = 0;
    if (::unshare(CLONE_NEWNS) != 0) {
        // No privileges here: a user namespace of our own, where we are root, may mount. Only a process
        // with one thread may make one.
        const QByteArray uid = QByteArray::number(::geteuid());
        const QByteArray gid = QByteArray::number(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        detail::writeProc("/proc/self/setgroups", "deny");
        if (!detail::writeProc("/proc/self/uid_map", "0 " + uid + " 1") ||
            !detail::writeProc("/proc/self/gid_map", "0 " + gid + " 1"))
            return false;
    }
    // Nothing mounted from here on travels back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    entered = 1;
    return true;
}

// A small empty file system of `bytes` over `folder` (created when missing).
inline bool mountSmall(const QString& folder, int bytes) {
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

// Fills the file system of `folder` to the last byte with a file of that name.
inline bool fill(const QString& folder) {
    QFile filler(folder + "/filler");
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'f');
    while (::write(filler.handle(), block.constData(), size_t(block.size())) > 0) {
    }
    const bool full = errno == ENOSPC;
    // The last partial block too.
    while (::write(filler.handle(), block.constData(), 1) > 0) {
    }
    return full;
}

// Makes the file system mounted at `folder` read-only.
inline bool makeReadOnly(const QString& folder) {
    return ::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Shows `folder` read-only, with what it holds, until unmount().
inline bool bindReadOnly(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
        return true;
    ::umount2(path.constData(), MNT_DETACH);
    return false;
}

inline void unmount(const QString& folder) {
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

} // namespace private_mounts
