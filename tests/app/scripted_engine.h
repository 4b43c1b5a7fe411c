#pragma once
// The scripted engine (tests/sip/fake_engine.cpp) as the window and session tests run it: a private copy in
// the test's sandbox, the script it plays and the record of the commands it received.
#include "tests/common/test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QStringList>

struct ScriptedEngine {
    QString engine, script, record;

    // A private copy of the engine: the controller ends leftover engines by their program file, so tests
    // running in parallel must not share it. False when it cannot be copied.
    bool install(const QString& original) {
        QDir().mkpath(test_sandbox::root() + "/engine");
        engine = test_sandbox::root() + "/engine/linphonec";
        script = test_sandbox::root() + "/engine/script";
        record = test_sandbox::root() + "/engine/record";
        qputenv("QORIN_FAKE_ENGINE_SCRIPT", script.toUtf8());
        qputenv("QORIN_FAKE_ENGINE_RECORD", record.toUtf8());
        QFile::remove(engine);
        return QFile::copy(original, engine);
    }

    bool writeScript(const QStringList& steps) const {
        QFile file(script);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(steps.join('\n').toUtf8() + "\n") > 0;
    }

    // The command lines the engine received, in order.
    QStringList received() const {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
            if (line.startsWith("LINE ")) // commands end in CR LF; the record shows the CR as "\r"
                lines << (line.endsWith("\\r") ? line.mid(5).chopped(2) : line.mid(5));
        return lines;
    }
};
