#pragma once
// The main window's call logic and door opening: the call button, the four engine call events, caller
// identification and ringing, the door-phone tabs and the button layout of the selected door phone, and the
// door buttons that send a relay's DTMF code within a call or within a short audio-only call.
//
// The class works on the main window's own widgets and timers (TCallView) and reaches the other parts of the
// program only through TCallServices. It connects the clicks of BtnCall and BtnDoor1..4, the ticks of
// RingTimer and TDoor1..4 and the tab bar's change query to its handlers itself; the main window binds the
// engine controller's call events to LinphoneIncomingCall, LinphoneCallConnected, LinphoneCallTerminated and
// LinphoneCallEnded.
//
// Reads and writes the process-wide CallState, UnknownCaller and SIPReady (app_state.h) and reads Config.
#include "config/config_model.h"
#include "sip/linphone_response.h"

#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class QAbstractButton;
class QLabel;
class QTimer;
class QWidget;
class TDoorTabBar;
class TRingBorder;

// The widgets and timers of the main window that this class works on. Arrays hold relays/cameras 1 to 4.
struct TCallView {
    TDoorTabBar* TabDoors = nullptr;
    QWidget* Panel1 = nullptr; // bottom button bar (a horizontal box layout); blinks while ringing
    QLabel* Panel5 = nullptr;  // name of the selected door phone
    QAbstractButton* BtnCall = nullptr;
    std::array<QAbstractButton*, 4> BtnDoor{};
    std::array<QAbstractButton*, 4> BtnCam{}; // the dynamic property "Tag" is 1 while the camera is shown
    QAbstractButton* BtnMinimize = nullptr;
    QTimer* RingTimer = nullptr;    // 500 ms, repeating while the bar blinks
    std::array<QTimer*, 4> TDoor{}; // 4000 ms each; running while its door is being opened
};

// Why a call placed to open a door did not open it.
enum class TDoorCallFailure {
    Busy,     // the door phone refused it (in a call with another desk, say)
    NoAnswer, // it ended without the door phone answering
};

// What belongs to other parts of the program. Any of them may be left empty (then nothing happens), except
// that SetButtonGlyph, Beep and Wait fall back to the program's own.
struct TCallServices {
    std::function<void(const QString&)> LogMessage;
    std::function<bool(const QString&)> SendLinphoneCommand;
    std::function<void(int)> StartVideo; // video code: door phone index, -1 unknown caller, -10N camera N
    std::function<void()> StopVideo;
    std::function<void(int)> BtnCamClick; // the click of camera button N (1 to 4), with its own guards
    // Brings the application out of the tray or the minimised state (which runs the main window's
    // ApplicationRestore) and its window to the front.
    std::function<void()> RestoreApplication;
    std::function<void()> MinimizeApplication;
    // The ringing is over: the call was answered or it ended.
    std::function<void()> RingEnded;
    // A call placed to open a door did not reach the door phone, so the door stays shut: say so.
    std::function<void(TDoorCallFailure)> DoorCallFailed;
    std::function<void(QAbstractButton*, const QString&)> SetButtonGlyph;
    std::function<void(int frequencyHz, int durationMs)> Beep;
    // Waits `ms` without freezing the window and without handling user input meanwhile; false when the wait
    // was cut short (the program is ending). Tests put a recorder here instead of the clock.
    std::function<bool(int ms)> Wait;
};

class TCallControl : public QObject {
    Q_OBJECT
public:
    TCallControl(const TCallView& view, TCallServices services, QObject* parent = nullptr);
    ~TCallControl() override;

    // Door tabs and layout.
    void FillDoorTabs();
    void TabDoorsChange(int NewTab, bool& AllowChange);
    void ShowDoorPhone(int Index);

    // The call button and the engine's call events.
    void OpenCall();
    void LinphoneIncomingCall(const TIncommingPhoneNumber& CallNumber);
    void LinphoneCallConnected();
    void LinphoneCallTerminated();
    void LinphoneCallEnded();
    // Before LinphoneCallTerminated: another desk of the account answered the ringing call.
    void LinphoneCallAnsweredElsewhere();
    // The door phone refused our call as busy; a door-opening sequence under way sends nothing more.
    void LinphoneRemoteBusy();
    // The engine is gone, and with it any call or ring: the window no longer rings or shows a call.
    void LinphoneEngineLost();
    void RingTimerTimer();
    // Selects the calling door phone's tab; its index, or -1 for an unknown caller.
    int IdentifyCaller(const TIncommingPhoneNumber& CallNumber);

    // Door buttons (N = 1 to 4) and the ends of their openings.
    void OpenDoor(int N);
    void OpenDoor1() { OpenDoor(1); }
    void OpenDoor2() { OpenDoor(2); }
    void OpenDoor3() { OpenDoor(3); }
    void OpenDoor4() { OpenDoor(4); }
    void TDoorTimer(int N);
    void TDoor1Timer() { TDoorTimer(1); }
    void TDoor2Timer() { TDoorTimer(2); }
    void TDoor3Timer() { TDoorTimer(3); }
    void TDoor4Timer() { TDoorTimer(4); }

    // A door is being opened (one of TDoor1..4 runs).
    bool AnyDoorOpening() const;
    // A door-opening sequence or the call button's beep is under way; engine events wait until it ends.
    bool Busy() const { return FBusy; }

signals:
    // What the visitor history records. `doorIndex` -1 is an unknown caller (or no door phone selected).
    void RingStarted(int doorIndex, const QString& doorName, const QString& caller, bool whileInCall);
    void CallAnswered();
    void CallClosed(bool byUs);
    void DoorOpened(int doorIndex, const QString& doorName, int relay, bool inCall);
    // The ringing call was answered on another desk (it ends with LinphoneCallTerminated as usual).
    void AnsweredElsewhere();

private:
    QString DoorNameAt(int index) const;
    const TDoor* SelectedDoor() const;
    void SetCallGlyph(bool connected);
    void SetRingColour(bool red);
    void Send(const QString& command);
    void Log(const QString& text);
    bool Pause(int ms);
    bool DeferWhileBusy(std::function<void()> handler);
    void EndBusy();
    void DoorCallEnded();

    TCallView V;
    QPointer<TDoorTabBar> FTabDoors;
    TCallServices S;
    QPalette FPanel1Palette; // the bar's own colours, restored when the blinking stops
    TRingBorder* FRingBorder = nullptr;
    bool FBusy = false;
    bool FDoorPhoneBusy = false;  // the door phone refused the call of the door-opening sequence under way
    bool FDoorCallPlaced = false; // a door opening placed its own call, which has not connected yet
    QList<std::function<void()>> FDeferred;
};
