#pragma once
// The main window: video picture, call and door buttons, door-phone tabs. It owns everything that
// lives for the whole run and is the one place where the parts of the program are wired together.
#include <QMainWindow>
#include <QPointer>

namespace Ui {
class TForm_Main;
}
class QTimer;
class EventLog;
class TForm_Diagnostics;
class TForm_About;
class TForm_Settings;
class TDocumentation;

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

    // Menu and dialog handlers.
    void ShowSettings();
    void ShowDiagnostics();
    void ShowAbout();
    void Manul1Click();
    void CloseApplication();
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
    QRect OuterGeometry() const;
    QTimer* makeTimer(const char* name, int intervalMs, void (TForm_Main::*handler)());

    // Operations of later parts; they do nothing until those parts are built.
    void StartLinphone() {}
    void StopLinphone() {}
    void SendLinphoneCommand(const QString&) {}
    void StartVideo(int) {}
    void StopVideo() {}
    void FillDoorTabs() {}
    void ShowDoorPhone(int) {}
    void ShowStartPictures() {}
    void ShowBackground() {}
    void ApplicationMinimize() {}
    void SetInterfaceLanguage(const QString&) {}

    EventLog* log;
    bool FirstShow = true;
    QPointer<TForm_Diagnostics> Form_Diagnostics;
    QPointer<TForm_About> Form_About;
    QPointer<TForm_Settings> Form_Settings;
    QPointer<TDocumentation> Documentation;
};
