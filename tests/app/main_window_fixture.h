#pragma once
// The main window with its companion windows, as the program creates them, and a settings file to
// start it from.
#include "app/engine_session.h"
#include "app/main_window.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "tests/common/test_sandbox.h"
#include "ui/about_window.h"
#include "ui/diagnostics_window.h"
#include "ui/documentation_window.h"
#include "ui/settings_window.h"
#include "video/camera_picture.h"

#include <QFile>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>

namespace fixture {

struct Windows {
    std::unique_ptr<TForm_Main> main = std::make_unique<TForm_Main>();
    TForm_Diagnostics* diagnostics = new TForm_Diagnostics(Config, main.get());
    TForm_Settings* settings = new TForm_Settings(Config, main.get());
    Windows() {
        main->AttachWindows(diagnostics, new TForm_About(main.get()), settings, new TDocumentation(main.get()));
    }
};

// A part of the window found as a user's tool would find it: by its object name (any one of its type without).
template <class T> T* part(const QObject* window, const QString& name = QString()) {
    T* found = window->findChild<T*>(name);
    if (!found)
        qFatal("the main window has no %s", qPrintable(name.isEmpty() ? QString(typeid(T).name()) : name));
    return found;
}

// The main window's controls, found by their object names.
struct MainControls {
    explicit MainControls(const QWidget* w)
        : TabDoors(part<TDoorTabBar>(w, "TabDoors")), Panel1(part<QWidget>(w, "Panel1")),
          Panel5(part<QLabel>(w, "Panel5")), Label1(part<QLabel>(w, "Label1")),
          ProgressBar1(part<QProgressBar>(w, "ProgressBar1")), CameraImage(part<TCameraPicture>(w, "CameraImage")),
          BtnCall(part<QPushButton>(w, "BtnCall")), BtnDoor1(part<QPushButton>(w, "BtnDoor1")),
          BtnDoor2(part<QPushButton>(w, "BtnDoor2")), BtnDoor3(part<QPushButton>(w, "BtnDoor3")),
          BtnDoor4(part<QPushButton>(w, "BtnDoor4")), BtnCam1(part<QPushButton>(w, "BtnCam1")),
          BtnCam2(part<QPushButton>(w, "BtnCam2")), BtnCam3(part<QPushButton>(w, "BtnCam3")),
          BtnCam4(part<QPushButton>(w, "BtnCam4")), BtnMinimize(part<QPushButton>(w, "BtnMinimize")) {}
    TDoorTabBar* TabDoors;
    QWidget* Panel1;
    QLabel* Panel5;
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    TCameraPicture* CameraImage;
    QPushButton* BtnCall;
    QPushButton *BtnDoor1, *BtnDoor2, *BtnDoor3, *BtnDoor4;
    QPushButton *BtnCam1, *BtnCam2, *BtnCam3, *BtnCam4;
    QPushButton* BtnMinimize;
};
inline std::shared_ptr<MainControls> controls(const QWidget* window) {
    return std::make_shared<MainControls>(window);
}
// One of the window's timers, by its object name.
inline QTimer* timer(const QWidget* window, const QString& name) {
    return part<QTimer>(window, name);
}

// The window's engine session: where tests put a scripted engine (makeEngineSetup) before the window shows.
inline EngineSession* session(const QWidget* window) {
    return part<EngineSession>(window);
}

// The call state the window shows: 0 no call, 1 ringing, 2 connected.
inline int callState(const QWidget* window) {
    return int(part<TCallControl>(window)->Calls().shownState());
}
inline bool engineReady(const QWidget* window) {
    return part<TCallControl>(window)->EngineReady();
}
// For tests without an engine: the call logic as after the engine registered (or not).
inline void setEngineReady(const QWidget* window, bool ready) {
    part<TCallControl>(window)->SetEngineReady(ready);
}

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
