// Qorin office: a desktop softphone for door phones.
#include "app/main_window.h"
#include "app/session_end.h"
#include "app/single_instance.h"
#include "app/test_hook.h"
#include "core/app_state.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"
#include "ui/about_window.h"
#include "ui/diagnostics_window.h"
#include "ui/documentation_window.h"
#include "ui/settings_window.h"

#include <QApplication>
#include <QProcess>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qorin_office"));
    QApplication::setApplicationDisplayName(QStringLiteral("Qorin office"));
    // Closing the windows does not end the program; the main window's closeEvent queues the quit
    // itself.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("org.qorin.QorinOffice"));
    QApplication::setWindowIcon(LoadPicture(QStringLiteral("qorin_office_256x256")));

    SingleInstance instance;
    // When the claim fails, this process returns 0 before any window is made.
    if (!instance.claim())
        return 0;

    // Computed before the main window, whose constructor sizes everything from the screen scale.
    const int screenScale = ComputeScreenScale();
    InitScreenState(screenScale, ScaledLength(658, screenScale));

    int exitCode = 0;
    {
        TForm_Main mainWindow;
        // These windows are children of the main window and are deleted with it.
        auto* diagnostics = new TForm_Diagnostics(Config, &mainWindow);
        auto* about = new TForm_About(&mainWindow);
        auto* settings = new TForm_Settings(Config, &mainWindow);
        auto* documentation = new TDocumentation(&mainWindow);
        // Bound only after the main window's constructor has built its parts.
        mainWindow.AttachWindows(diagnostics, about, settings, documentation);
        QObject::connect(&instance, &SingleInstance::showRequested, &mainWindow, &TForm_Main::ShowFromSecondStart);
        SessionEnd sessionEnd;
        QObject::connect(&sessionEnd, &SessionEnd::endRequested, &mainWindow, &TForm_Main::CloseForSessionEnd);
        // Inert unless a test names its socket in QORIN_TEST_HOOK.
        TestHook::StartFromEnvironment(&mainWindow, &mainWindow);
        mainWindow.show();
        // Returns once the quit that closeEvent queued has run.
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
