#pragma once
// The main window: video picture, call and door buttons, door-phone tabs. It owns everything that
// lives for the whole run and is the one place where the parts of the program are wired together.
#include "app/status_text.h"

#include <QImage>
#include <QMainWindow>
#include <QMap>
#include <QPointer>

namespace Ui {
class TForm_Main;
}
class QAction;
class QLabel;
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
class THistoryWindow;
class CallSession;
class EngineSession;
class SpokenNotice;
struct TConfig;
enum class TDoorCallFailure;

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
    // The desktop session ends or the program is told to terminate: close without asking.
    void CloseForSessionEnd();

    // Everything the window sends to the engine goes through the engine session. False when no engine
    // controller exists.
    bool SendLinphoneCommand(const QString& command);

    // The resizing rule: false refuses the change; an accepted width gets its height.
    static bool FormCanResize(int& newWidth, int& newHeight, bool visible, bool firstRun, int minFormWidth);

    bool IsInTray() const { return InTray; }

signals:
    // The engine was lost (crash, kill, stopped, hung) and is being started again; it is back, and
    // registered again (or in peer-to-peer mode), when EngineBack comes (the engine session's signals, passed
    // on). The window's status text shows each step; these let other parts (tray, notifications) show it too.
    void EngineDown(const QString& reason);
    void EngineRestarting(int attempt);
    void EngineBack();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The end-to-end tests' control socket reads what the window shows.
    friend class TestHook;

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
    // Out of the tray or the minimised state; raised and activated (with the notification server's activation
    // token on Wayland, empty for none) when `activate`.
    void RestoreWindow(bool activate, const QString& activationToken = QString());
    // The window is on the screen again: the log line, the camera.
    void ShownAgain();
    void LimitMaximisedSize();
    void ApplyOuterGeometry(int height, int width, int left, int top);
    void SetOuterSize(int width, int height);
    QRect OuterGeometry() const;
    QTimer* makeTimer(const char* name, int intervalMs, void (TForm_Main::*handler)());

    // Tray and geometry.
    void MinimizeQorin();
    void ApplicationMinimize();
    // Out of the tray or the minimised state, in front and active: the user asked for the window.
    void ApplicationRestore();
    // Out of the tray or the minimised state and in front, but the keyboard stays where it is: a door phone rings.
    void ShowForRing();
    void CreateTrayMenu();

    // Menu and dialog handlers.
    void ShowSettings();
    void ShowDiagnostics();
    void ShowAbout();
    void Manul1Click();
    void CloseApplication();
    void RestartProgram();
    // Opens the history window; the missed rings count from now on. The activation token of a notification
    // that asked for it lets the window take the keyboard on Wayland.
    void ShowHistory(const QString& activationToken = QString());

    // The engine session's side in the window: the progress and notices over the picture, the boxes.
    void WireEngineSession();
    void AdvanceProgress(int step, const QString& text);
    void CompleteProgress(const QString& text, bool afterLoss);
    void ShowRegistrationFailure(const QString& text);
    void ShowEngineNotice(const QString& text, bool lossBegins);
    void ShowPortError(const QString& text);

    // The parts: calls, picture area, visitor history, ring notification.
    void CreateCallControl();
    void CreateHistory();
    void AttachHistoryServerTest();
    void UpdateHistoryBadge();
    // Unanswered rings since the history was last opened; 0 without a history.
    int MissedRings() const;
    // A ring nobody answered: the notice that stays until the history is opened.
    void AnnounceMissedRing(const CallSession& call);
    void ShowMissedNotice();
    // The history's part of the status line and of the tray tooltip; empty when it has nothing to say.
    QString HistoryStatusText() const;
    QString HistoryTrayText() const;
    void CreateCameraDisplay();
    void DestroyCameraDisplay();
    void WireRingNotification();
    void WireSpokenNotices();
    // A call rings: the window comes up without the keyboard, the title, tray and notification say who.
    void AnnounceRing(CallSession* call);
    // The calls that ring behind the shown one: their tabs marked, the title and tray, their notification.
    void ShowWaitingCalls();
    void ShowDoorCallFailure(TDoorCallFailure failure);
    void ShowStartPictures();
    void ShowReadyPictures();
    void StartVideo(int Code);
    void StopVideo();
    void FillDoorTabs();
    void ShowDoorPhone(int Index);
    void MinimizeTimerTimer();
    void MinimizeApplication();
    void SetInterfaceLanguage(const QString& code);

    void CreateStateDisplay();
    // A door phone (or an unknown caller) rings, by its name; empty when the ringing is over.
    void SetRinging(const QString& name);
    void UpdateStateShown();
    void UpdateButtonHints();
    bool AskQuit();

    Ui::TForm_Main* ui;
    EventLog* log;

    QTimer* FirstRunTimer;
    QTimer* InitLinphoneTimer;
    QTimer* ProgramReadyTimer;
    QTimer* MinimizeTimer;
    QTimer* RingTimer;
    QTimer* TCam;
    QTimer* TDoor1;
    QTimer* TDoor2;
    QTimer* TDoor3;
    QTimer* TDoor4;

    // The engine: its controller, registration and state.
    EngineSession* Session = nullptr;
    // Calls and doors: the call button, the engine's call events, the door tabs and door buttons.
    TCallControl* Calls = nullptr;
    // The picture area: camera selection, camera buttons, the video source and its frames.
    TCameraDisplay* Camera = nullptr;
    // The visitor history: its file and the recorder fed by the calls, doors and camera frames.
    THistoryStore* History = nullptr;
    THistoryRecorder* HistoryRecorder = nullptr;
    QAction* MHistory = nullptr; // "History" in the menu bar, with the number of missed rings
    DesktopIntegration* Desktop;
    QLabel* StatusLine = nullptr;
    SpokenNotice* Spoken = nullptr; // what a screen reader says as it happens
    QAction* TrayShow = nullptr;
    QAction* TrayQuitSeparator = nullptr; // entries added to the tray menu later go before it

    QString RingingName;                     // the door phone (or caller) that rings; empty while none rings
    bool RingPictureFresh = false;           // the ring notification shows a picture taken since the ring began
    bool RingFoundHidden = false;            // the window was out of sight (tray, minimised) when the ring came
    QPointer<CallSession> WaitingNoticeCall; // the waiting call that the ring notification is about
    QList<const CallSession*> AnsweredElsewhereCalls; // rings another desk answered, until they close
    QString MissedSummary;                            // the last missed ring's notice, updated with the count
    QImage MissedImage;
    int MissedDoor = -1;
    bool FirstShow = true;
    QStringList SettingsNotes; // what loading the settings file had to mend, logged with the start lines
    bool InTray = false;
    bool ApplyingResizeRule = false;
    QString BaseTitle;
    bool StatusWasHidden = false; // the status text was hidden (by the picture) when the engine was lost
    QPointer<TForm_Diagnostics> Form_Diagnostics;
    QPointer<TForm_About> Form_About;
    QPointer<TForm_Settings> Form_Settings;
    QPointer<TDocumentation> Documentation;
    QPointer<THistoryWindow> HistoryWindow;
};
