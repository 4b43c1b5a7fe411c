// Qorin office: a desktop softphone for door phones.
#include "about_window.h"
#include "app_state.h"
#include "diagnostics_window.h"
#include "documentation_window.h"
#include "main_window.h"
#include "settings_window.h"
#include "single_instance.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qorin_office"));
    QApplication::setApplicationDisplayName(QStringLiteral("Qorin office"));
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.claim())
        return 0;

    const QScreen* screen = QGuiApplication::primaryScreen();
    InitScreenState(screen ? std::max(1, int(screen->physicalDotsPerInch() / 96)) : 1);

    int exitCode = 0;
    {
        TForm_Main mainWindow;
        auto* diagnostics = new TForm_Diagnostics(&mainWindow);
        auto* about = new TForm_About(&mainWindow);
        auto* settings = new TForm_Settings(&mainWindow);
        auto* documentation = new TDocumentation(&mainWindow);
        mainWindow.AttachWindows(diagnostics, about, settings, documentation);
        QObject::connect(&instance, &SingleInstance::showRequested, &mainWindow, &TForm_Main::ShowFromSecondStart);
        mainWindow.show();
        exitCode = app.exec();
    }

    if (RestartRequested) {
        // Give up the single-instance claim first, or the new instance would take this one for a
        // running instance and end.
        instance.release();
        QProcess::startDetached(QApplication::applicationFilePath(), {});
    }
    return exitCode == 0 ? 0 : 0;
}
