#pragma once
// Small helpers shared by the fuzz targets.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

// A failed property is a crash, so that libFuzzer keeps the input.
inline void Require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property failed: %s\n", property);
        std::abort();
    }
}

// One private folder per process for files the targets read and write, in $TMPDIR (./dev.sh fuzz points
// that into its build folder: a fuzzer that stops on a crash leaves the folder behind). The data and
// program folders point into it, so nothing reaches the user's real settings.
inline const QString& ScratchFolder() {
    static const QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/qorin-fuzz-XXXXXX"));
    static const QString path = [] {
        qputenv("QORIN_OFFICE_DATA_DIR", (folder.path() + QStringLiteral("/data")).toUtf8());
        qputenv("QORIN_PROGRAM_DIR", (folder.path() + QStringLiteral("/program")).toUtf8());
        return folder.path();
    }();
    return path;
}

inline void WriteWholeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size(),
            "the fuzz input can be written to the scratch folder");
}
