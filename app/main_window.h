#pragma once
// The main window: video picture, call and door buttons, door-phone tabs. It owns everything that
// lives for the whole run and is the one place where the parts of the program are wired together.
#include "sip/linphone_control.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>

namespace Ui {
class TForm_Main;
}
class QTimer;
class EventLog;
class TForm_Diagnostics;
class TForm_About;
class TForm_Settings;
class TDocumentation;
class DesktopIntegration;
class TCallControl;
class TCameraDisplay;
class THistoryStore;
class THistoryRecorder;
struct TConfig;

class TForm_Main : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    // The other windows, created after the main window; the main window binds their events.
    void AttachWindows(TForm_Diagnostics* diagnostics, TForm_About* about, TForm_Settings* settings,
                       TDocumentation* documentation);

    // The one entry point of the event log; any thread.
    void LogMessage(const QString& text);
    EventLog* eventLog() const { return log; }

    // A later start of the program asked this instance to show itself.
    void ShowFromSecondStart();

    // Everything the window sends to the engine goes through here. False when no engine controller exists.
    bool SendLinphoneCommand(const QString& command);

    // The register command and the registrar address that the settings give.
    static QString RegisterCommand(const TConfig& config);
    static QString RegistrarAddress(const TConfig& config);

    // Where the engine is and how it starts; tests put a scripted engine here.
    std::function<TLinphoneSetup()> MakeEngineSetup = &TLinphoneSetup::Standard;
    TLinphoneControl* LinphoneControl = nullptr;

    // Calls and doors: the call button, the engine's call events, the door tabs and door buttons.
    TCallControl* Calls = nullptr;

    // The picture area: camera selection, camera buttons, the video source and its frames.
    TCameraDisplay* Camera = nullptr;

    // The visitor history: its file and the recorder fed by the calls, doors and camera frames.
    THistoryStore* History = nullptr;
    THistoryRecorder* HistoryRecorder = nullptr;

    // Tray and geometry.
    void MinimizeQorin();
    void ApplicationMinimize();
    void ApplicationRestore();
    // The resizing rule: false refuses the change; an accepted width gets its height.
    static bool FormCanResize(int& newWidth, int& newHeight, bool visible);
    bool IsInTray() const { return InTray; }
    DesktopIntegration* Desktop;

    // Menu and dialog handlers.
    void ShowSettings();
    void ShowDiagnostics();
    void ShowAbout();
    void Manul1Click();
    void CloseApplication();
    // The desktop session ends or the program is told to terminate: close without asking.
    void CloseForSessionEnd();
    void RestartProgram();

    Ui::TForm_Main* ui;

    QTimer* FirstRunTimer;
    QTimer* InitLinphoneTimer;
    QTimer* RegisterLinphoneTimer;
    QTimer* ProgramReadyTimer;
    QTimer* MinimizeTimer;
    QTimer* RingTimer;
    QTimer* TCam;
    QTimer* TDoor1;
    QTimer* TDoor2;
    QTimer* TDoor3;
    QTimer* TDoor4;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();

    void FirstRunTimerTimer();
    void InitLinphoneTimerTimer();
    void ProgramReadyTimerTimer();

    void LogStartOfInstance();
    void SetStayOnTop(bool on);
    void ApplyOuterGeometry(int height, int width, int left, int top);
    void SetOuterSize(int width, int height);
    QRect OuterGeometry() const;
    QTimer* makeTimer(const char* name, int intervalMs, void (TForm_Main::*handler)());

    // Engine start and registration.
    void StartLinphone();
    void StopLinphone();
    void LinphoneInitialized();
    void RegisterLinphoneTimerTimer();
    void LinphoneRegistered();
    void LinphoneRegisterTimeout();
    void LinphoneRegisterAuthenticateError();
    void ShowRegistrationFailure(const QString& firstLine, const QString& refreshLine, int message);
    void LinphoneOpenPortError(const QString& text);
    void LinphoneUnregistered();
    void LinphoneTerminating();
    void LinphoneEngineStopped(const QString& reason);

    // Operations of later parts; they do nothing until those parts are built.
    void CreateCallControl();
    void CreateHistory();
    void CreateCameraDisplay();
    void DestroyCameraDisplay();
    void BindCallEvents();
    void ShowStartPictures();
    void ShowReadyPictures();
    void StartVideo(int Code);
    void StopVideo();
    void BtnCamClick(int N);
    void FillDoorTabs();
    void ShowDoorPhone(int Index);
    void MinimizeTimerTimer();
    void MinimizeApplication();
    void SetInterfaceLanguage(const QString& code);

    EventLog* log;
    bool FirstShow = true;
    bool InTray = false;
    bool ApplyingResizeRule = false;
    QPointer<TForm_Diagnostics> Form_Diagnostics;
    QPointer<TForm_About> Form_About;
    QPointer<TForm_Settings> Form_Settings;
    QPointer<TDocumentation> Documentation;
};
