#pragma once
// The SIP engine controller: removes engines left over from an earlier run, starts the engine 700 ms
// later, offers the one way to send it a command, turns its output into events and filters the log
// lines of the traffic. An engine that is lost (it ends by itself, is stopped or hangs) is reported and
// started again, with growing pauses between attempts.
//
// Use: create it, connect its signals (OnLog first), then call Start(). Events are handed to their
// handlers one at a time and in the order the engine's output raised them, each only after the handler
// before it has returned (also when that handler runs a nested event loop, a message box say), and
// never after the controller has been destroyed; a handler may destroy the controller.
#include "sip/linphone_response.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class TLinphoneThread;
class TVideoFrames;

// Where the engine is, and the timing of its start and shutdown.
struct TLinphoneSetup {
    QString EnginePath; // the engine program
    QString ConfigPath; // the engine's configuration file, given to it with -c
    bool Video = false; // start the engine with video on (-V)
    // Hand the door phones' SIP video to the program (the engine's --frames): in every network mode when a
    // door phone's picture comes by SIP video, and whenever Video is on.
    bool VideoFrames = false;
    // A ringing call that offers video gets early media (the engine's --early-media), so that the door phone's
    // picture shows while it rings: only where a door phone's picture is its SIP video.
    bool EarlyVideo = false;
    int StartDelayMs = 700;    // from Start() to the start of the engine
    int RetryIntervalMs = 200; // a pass whose evaluation failed is tried again this much later
    int QuitWaitMs = 3000;     // how long the destructor lets the engine end on "quit" before ending it

    // An engine that ends by itself, or stops answering, is started again after a pause that doubles from
    // RestartMinMs up to RestartMaxMs; once an engine has run StableRunMs after its "Ready", the next loss
    // starts from the bottom again.
    int RestartMinMs = 1000;
    int RestartMaxMs = 60000;
    int StableRunMs = 60000;
    // The running engine is looked at every WatchIntervalMs. A stopped process counts as lost at once; one
    // that has printed nothing for ProbeAfterMs is asked for a sign of life and is lost when it gives none
    // within HangTimeoutMs; one that has not said "Ready" StartTimeoutMs after its start is lost too.
    int WatchIntervalMs = 500;
    int ProbeAfterMs = 2000;
    int HangTimeoutMs = 10000;
    int StartTimeoutMs = 30000;

    // The program's own engine and configuration file; video on in every NAT mode but the local network.
    static TLinphoneSetup Standard();
};

class TLinphoneControl : public QObject {
    Q_OBJECT
public:
    explicit TLinphoneControl(QObject* owner = nullptr, const TLinphoneSetup& setup = TLinphoneSetup::Standard());
    // Sends "quit" to a running engine and waits for it to end (see TLinphoneSetup::QuitWaitMs).
    ~TLinphoneControl() override;

    // Ends leftover engines of this user and starts the start delay.
    void Start();
    // The start delay is over: starts the engine.
    void LinphoneInitialization();
    void StartLinphoneThread();

    // Passes one log line on to OnLog: engine traffic unchanged (except successful registrations, which
    // are dropped), anything else with "INFO: " in front.
    void Log(const QString& S);

    // Sends one command line to the engine. False when it was not sent: no engine runs, the engine has
    // stopped reading, or the text holds a line break. Never waits. GUI thread only.
    bool PSendCommandToLinphone(const QString& s);

    // Evaluates the text of one pass and queues its events.
    void LinhponeResponseEvalution(const TLinphoneResponse& response);

    bool IsEngineRunning() const;
    // The shared frame ring the engine writes the SIP video into; null when VideoFrames is off or the
    // memory could not be made.
    const TVideoFrames* VideoFrames() const { return FFrames.get(); }
    qint64 EngineProcessId() const;

signals:
    // Every event, engine output and the controller's own alike, in order; raised before the named signal
    // of the same event below. Parts that follow the engine connect here.
    void Event(const TLinphoneEvent& event);

    // The same events one by one, by their names of old.
    void OnInitializationSuccesful();
    void OnIncomingCall(const TIncommingPhoneNumber& CallNumber);
    void OnOpenPortError(const QString& S);
    void OnRegisteredEvent();
    void OnCallConnected();
    void OnUnregisteredEvent();
    void OnRegisterTimeoutEvent();
    void OnRegisterAuthenticateErrorEvent();
    void OnCallTerminated();
    // Before OnCallTerminated: the ringing call was answered on another desk of the account.
    void OnCallAnsweredElsewhere();
    // Before OnCallTerminated: the door phone we called is busy (in a call with another desk).
    void OnRemoteBusy();
    void OnLinphoneTerminatingEvent();
    void OnLinphoneCallEndedEvent();
    // The engine could not read or use a command line (S: its answer), such as a register command whose
    // arguments it cannot parse.
    void OnCommandRefused(const QString& S);
    // The engine could not be started, ended without having been told to quit (a crash, a kill), or
    // stopped answering (then it is killed). S says how, in English, as the "ERROR: " log line before it
    // does. No engine runs afterwards until the restart, which is already scheduled.
    void OnEngineStopped(const QString& S);
    // A new engine is being started after a loss; Attempt counts the attempts since the last stable run.
    void OnEngineRestarting(int Attempt);
    // The restarted engine said "Ready"; raised just before OnInitializationSuccesful.
    void OnEngineRestarted();
    // The engine found no sound device: calls connect and carry DTMF, without sound.
    void OnNoSoundDevice();
    void OnLog(const QString& S);
    // Frame `frame` of a call's SIP video is in VideoFrames(). Raised at once, not queued behind the events.
    void VideoFrame(quint64 frame);

private:
    void Raise(const TLinphoneEvent& event);
    void EngineFinished(bool started, int exitCode, bool crashExit);
    void EngineLost(const QString& how);
    void RestartEngine();
    void WatchEngine();
    void EngineOutputArrived();
    void Enqueue(std::function<void()> raise);
    void DispatchEvents();

    TLinphoneSetup FSetup;
    std::unique_ptr<TLinphoneThread> LinphoneThread;
    QTimer InitializationTimer;
    QQueue<std::function<void()>> FEvents;
    bool FDispatching = false;
    bool FQuitSent = false;

    QTimer FRestartTimer;
    QTimer FStableTimer; // a run this long after "Ready" resets the restart pauses
    QTimer FWatchTimer;
    QElapsedTimer FSinceStart;  // of the running engine
    QElapsedTimer FSinceOutput; // the running engine's last output
    QElapsedTimer FSinceProbe;
    bool FReady = false;      // the running engine has said "Ready"
    bool FProbing = false;    // a probe has been sent and not yet answered by any output
    bool FRestarting = false; // the running engine was started after a loss and has not yet said "Ready"
    int FRestartAttempt = 0;
    std::unique_ptr<TVideoFrames> FFrames;
};
