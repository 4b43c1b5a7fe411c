#pragma once
// Every test runs with its own data and per-user folders (set by qorin_add_test); this empties and
// recreates them so that a test starts from a clean machine, whatever an earlier run left.
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

namespace test_sandbox {

inline QString root() {
    return qEnvironmentVariable("QORIN_TEST_SANDBOX");
}

inline void reset() {
    const QString top = root();
    if (top.isEmpty())
        return;
    QDir(top).removeRecursively();
    for (const char* name : {"data", "config", "share", "run", "home"})
        QDir().mkpath(top + "/" + name);
    QFile::setPermissions(top + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QString dataDir() {
    return qEnvironmentVariable("QORIN_OFFICE_DATA_DIR");
}

// Writes `content` as the whole file at `path`; false when it cannot.
inline bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace test_sandbox
