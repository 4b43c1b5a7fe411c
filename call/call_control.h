#pragma once
// The main window's call logic and door opening: the call button, the engine's call events, caller
// identification and ringing, the door-phone tabs and the button layout of the selected door phone, and the
// door buttons that send a relay's DTMF code within a call or within a short audio-only call.
//
// The class works on the main window's own widgets and timers (TCallView). It owns the calls (CallList): no
// other part changes a call's state. It connects the clicks of BtnCall and BtnDoor1..4, the ticks of
// RingTimer and TDoor1..4 and the tab bar's change query to its handlers itself; the engine controller's
// events reach it through EngineEvent. What other parts must do (send a command, show a camera, bring the
// window up) it says through its signals, which they connect to directly.
//
// Reads the settings it is given (the process-wide Config in the program), never a copy: a change of the
// settings is seen at the next event.
#include "call/call_session.h"
#include "config/config_model.h"
#include "sip/linphone_response.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class QAbstractButton;
class QNetworkAccessManager;
class QLabel;
class QTimer;
class QWidget;
class DoorButtonGuard;
class TDoorTabBar;
class TRingBorder;

// The widgets and timers of the main window that this class works on. Arrays hold relays/cameras 1 to 4.
struct TCallView {
    TDoorTabBar* TabDoors = nullptr;
    QWidget* Panel1 = nullptr; // bottom button bar (a horizontal box layout); blinks while ringing
    QLabel* Panel5 = nullptr;  // name of the selected door phone
    QAbstractButton* BtnCall = nullptr;
    std::array<QAbstractButton*, 4> BtnDoor{};
    std::array<QAbstractButton*, 4> BtnCam{};
    QAbstractButton* BtnMinimize = nullptr;
    QTimer* RingTimer = nullptr;    // 500 ms, repeating while the bar blinks
    std::array<QTimer*, 4> TDoor{}; // one-shot each; times the lock picture of its door (door_opening.cpp)
};

// Why a door opening did not open the door: the call placed or used to send the code, or the request to a
// relay's web address (call/relay_request.h).
enum class TDoorCallFailure {
    Busy,              // the door phone refused it (in a call with another desk, say)
    NoAnswer,          // it ended without the door phone answering
    CallEnded,         // the call (connected, or a ring being answered) ended before the code went out
    NotConfirmed,      // the engine never reported the code as sent
    RelayLoginRefused, // the relay's address answered 401 or 403: the user name or password was refused
    RelayNotFound,     // 404: the door phone has no such address
    RelayError,        // any other answer that is no 2xx
    RelayTimedOut,     // no answer within RelayRequestLimitMs
    RelayUnreachable,  // no connection (refused, no such host, no route)
    RelayCertificate,  // https: the certificate is not trusted
};

// The text that says why, in the current language.
QString DoorCallFailureText(TDoorCallFailure failure);

// Where the opening of one door stands, as its lock shows it. The relay cannot report back: "code sent" is
// as far as the program can know.
enum class DoorLockState {
    Idle,     // black lock
    Opening,  // grey lock: the code has not gone out in a connected call yet
    CodeSent, // orange open lock, for DoorCodeSentShownMs
    Opened,   // the same, for a relay opened by its web address, which answered that it switched
    Failed,   // red lock, for DoorFailureShownMs; the picture area says why
};

class TCallControl : public QObject {
    Q_OBJECT
public:
    TCallControl(const TCallView& view, const TConfig& config, QObject* parent = nullptr);
    ~TCallControl() override;

    // The calls under way and the one the window shows.
    const CallList& Calls() const { return FCalls; }
    // The engine is registered (or started peer-to-peer): calls and doors may be worked.
    void SetEngineReady(bool ready) { FEngineReady = ready; }
    bool EngineReady() const { return FEngineReady; }

    // Every event of the engine controller; those of calls are handled, the others ignored.
    void EngineEvent(const TLinphoneEvent& event);

    // Seams for tests, each with the program's own behaviour when left empty: the picture of a button, the
    // call button's beep, and the wait between commands, which waits without freezing the window and without
    // handling user input meanwhile (false when the wait was cut short: the program is ending).
    std::function<void(QAbstractButton*, const QString&)> SetButtonGlyph;
    std::function<void(int frequencyHz, int durationMs)> Beep;
    std::function<bool(int ms)> Wait;

    // What keeps clicks and keys from reaching a button the user did not mean (call/button_guard.h).
    DoorButtonGuard& ButtonGuard() const { return *FGuard; }

    // Door tabs and layout.
    void FillDoorTabs();
    void TabDoorsChange(int NewTab, bool& AllowChange);
    void ShowDoorPhone(int Index);

    // The call button and the engine's call events.
    // `callId` is the engine's number of the call an event is about; 0: the engine named none (the shown call).
    void OpenCall();
    void LinphoneIncomingCall(const TIncommingPhoneNumber& CallNumber, int callId = 0);
    void LinphoneCallConnected(int callId = 0);
    void LinphoneCallTerminated(int callId = 0);
    void LinphoneCallEnded(int callId = 0);
    // Before LinphoneCallTerminated: another desk of the account answered the ringing call.
    void LinphoneCallAnsweredElsewhere(int callId = 0);
    // Declines a ringing call that waits behind the shown one (486 with a SIP server, as a decline of the shown
    // ring); nothing for any other call.
    void DeclineWaitingCall(CallSession* call);
    // The door phone refused our call as busy; a door-opening sequence under way sends nothing more.
    void LinphoneRemoteBusy();
    // The engine is gone, and with it any call or ring: the window no longer rings or shows a call.
    void LinphoneEngineLost();
    void RingTimerTimer();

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

    // A door is being opened: its code is on its way, or was sent moments ago (or its relay's web address asked,
    // or answered moments ago).
    bool AnyDoorOpening() const;
    // A DTMF code is on its way, or was sent moments ago: the call it goes into is left alone meanwhile.
    bool AnyCodeOnItsWay() const;
    DoorLockState DoorState(int N) const { return N >= 1 && N <= 4 ? FDoorState[N - 1] : DoorLockState::Idle; }
    // The hint (tooltip, accessible name) of door button N for the state of its door.
    QString DoorHint(int N) const;
    // The engine reported the oldest code still on its way as sent in a connected call.
    void LinphoneDtmfSent(int digits);

    static constexpr int DoorCodeSentShownMs = 4000;
    static constexpr int DoorFailureShownMs = 6000;
    // The longest a code may take before the opening counts as failed: well beyond the engine's own bound
    // (it hangs up a door call whose code could not be sent within about eight seconds).
    static constexpr int DoorOpeningLimitMs = 20000;
    // The longest the relay's web address may take to answer (tests shorten it).
    int RelayRequestLimitMs = 5000;
    // A door-opening sequence or the call button's beep is under way; engine events wait until it ends.
    bool Busy() const { return FBusy; }

signals:
    void LogLine(const QString& text);
    void EngineCommand(const QString& command);
    // The picture area should show door phone `door`'s own camera (-1: the unknown caller `caller`).
    void DoorPhoneCameraWanted(int door, const QString& caller);
    // A door is being opened: the picture area should show relay `relay`'s camera, if it has one.
    void RelayCameraWanted(int relay);
    // A call rings: the window comes up without the keyboard, and the desktop is told.
    void RingShown(CallSession* call);
    // A call rings while the window shows another one, which keeps the window: the tab, the buttons and the
    // picture stay with the shown call. The waiting call is shown once the shown one is over.
    void CallWaiting(CallSession* call);
    // A call began or stopped waiting (CallList::waiting()).
    void WaitingCallsChanged();
    // The ringing is over: the call was answered or it ended.
    void RingEnded();
    // A call that was talked in ended while "minimise after start" is on: the window goes back out of sight.
    void MinimizeWanted();
    // A call placed to open a door did not reach the door phone, or the relay's web address did not open it,
    // so the door stays shut: say so.
    void DoorCallFailed(TDoorCallFailure failure);
    // What became of a door opening (DoorOpened): its code went out in a connected call, or it failed.
    void DoorCodeSent(int relay);
    // The relay's web address answered 2xx: the relay switched.
    void DoorRelayOpened(int relay);
    void DoorOpeningFailed(int relay, TDoorCallFailure failure);
    // The lock of door N shows another state (DoorState, DoorHint).
    void DoorStateChanged(int N);
    // What the shown call is changed (rings, connected, over).
    void CallStateChanged();

    // What the visitor history records. `doorIndex` -1 is an unknown caller (or no door phone selected).
    void RingStarted(CallSession* call, const QString& doorName, bool whileInCall);
    void CallAnswered(CallSession* call);
    void CallClosed(CallSession* call, bool byUs);
    // `call`: the call ringing or connected when the code went out, or null (a call placed for the purpose).
    void DoorOpened(CallSession* call, int doorIndex, const QString& doorName, int relay);
    // The ringing call was answered on another desk (it ends with LinphoneCallTerminated as usual).
    void AnsweredElsewhere(CallSession* call);

private:
    const TConfig& FConfig;
    QString DoorNameAt(int index) const;
    const TDoor* SelectedDoor() const;
    void SetCallGlyph(bool connected);
    void SetRingColour(bool red);
    void Send(const QString& command);
    void Log(const QString& text);
    void SetGlyph(QAbstractButton* button, const QString& name);
    void ShowSelectedDoorPhoneCamera(int index);
    bool Pause(int ms);
    bool DeferWhileBusy(std::function<void()> handler);
    void EndBusy();
    void DoorCallEnded(CallSession* call);
    // The opening of door N failed: the red lock, its reason as the button's hint, the notice, the history.
    // `detail` goes to the log after the reason.
    void FailDoor(int N, TDoorCallFailure failure, const QString& detail = {});
    // Door N's relay code is a web address: one request to it, no SIP call.
    void OpenDoorByUrl(int N, const TDoor& door);
    // Fails every door still opening in `call` (null: in any call); true when there was one.
    bool FailDoorsOf(const CallSession* call, TDoorCallFailure failure);
    void ShowDoorState(int N, DoorLockState state, const QString& hint = {});
    // An end of the shown call reported while a door-opening sequence waits: the sequence sends nothing more.
    void NoteCallEndDuringSequence();
    // The end of call `callId` (see LinphoneCallTerminated); true when it was a call waiting behind the shown one.
    bool EndWaitingCall(int callId, bool byUs);
    void EndShownCall(CallSession* call, bool byUs);
    // The window shows the oldest waiting call, if any, once it shows none and no door is being opened.
    void ShowWaitingCall();
    // A command about the shown call or `call`, naming it where the engine has numbered it.
    QString CallCommand(const QString& verb, const CallSession* call) const;
    // The configured door phone that a caller is, or -1.
    int DoorPhoneOf(const TIncommingPhoneNumber& CallNumber);
    void ShowCaller(int door);
    void ResolveHostNames();

    TCallView V;
    QPointer<TDoorTabBar> FTabDoors;
    CallList FCalls;
    QHash<QString, QStringList> FResolvedHosts; // host names of the settings and their addresses
    bool FEngineReady = false;
    QPalette FPanel1Palette; // the bar's own colours, restored when the blinking stops
    TRingBorder* FRingBorder = nullptr;
    DoorButtonGuard* FGuard = nullptr;
    bool FBusy = false;
    bool FDoorPhoneBusy = false;     // the door phone refused the call of the door-opening sequence under way
    bool FDoorCallPlaced = false;    // a door opening placed its own call, which has not connected yet
    bool FSequenceCallEnded = false; // the call of the door-opening sequence under way ended
    int FDeferredRings = 0;          // rings among the deferred events
    QList<std::function<void()>> FDeferred;
    std::array<DoorLockState, 4> FDoorState{};
    std::array<QString, 4> FDoorHint{};
    std::array<QPointer<CallSession>, 4> FDoorCall{}; // the call each opening door sends its code in
    std::array<QPointer<QObject>, 4> FDoorRequest{};  // the request to the relay's web address under way
    QNetworkAccessManager* FNetwork = nullptr;        // carries those requests; made at the first
    QList<int> FCodesOnTheirWay;                      // doors whose code the engine has, oldest first
};
