#pragma once
// The main window with its companion windows, as the program creates them, and a settings file to
// start it from.
#include "app/main_window.h"
#include "tests/common/test_sandbox.h"
#include "ui/about_window.h"
#include "ui/diagnostics_window.h"
#include "ui/documentation_window.h"
#include "ui/settings_window.h"

#include <QFile>
#include <QMap>
#include <memory>

namespace fixture {

struct Windows {
    std::unique_ptr<TForm_Main> main = std::make_unique<TForm_Main>();
    TForm_Diagnostics* diagnostics = new TForm_Diagnostics(main.get());
    TForm_Settings* settings = new TForm_Settings(main.get());
    Windows() {
        main->AttachWindows(diagnostics, new TForm_About(main.get()), settings, new TDocumentation(main.get()));
    }
};

inline QString settingsPath() {
    return test_sandbox::dataDir() + "/Qorin_office.ini";
}

// A settings file of sections → "key=value" lines.
inline void writeSettings(const QMap<QString, QStringList>& sections) {
    QFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the settings file");
    for (auto it = sections.begin(); it != sections.end(); ++it)
        file.write(("[" + it.key() + "]\n" + it.value().join('\n') + "\n").toUtf8());
}

inline QStringList logTexts() {
    QFile file(test_sandbox::dataDir() + "/Qorin_office.log");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    for (const QString& line : QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts))
        texts << line.section('\t', 1).chopped(1).mid(1);
    return texts;
}

} // namespace fixture
