/*
 * Supervises the SIP engine process from start to restart. Start ends leftover engines of this
 * binary and arms a delay, after which StartLinphoneThread launches the engine through a
 * TLinphoneThread. Its output becomes events that go through a FIFO queue and are raised one at a
 * time by DispatchEvents. A watch timer ends an engine that is stopped, never gets ready or leaves
 * a probe unanswered. An unexpected end leads to EngineLost, which schedules RestartEngine with a
 * doubling pause; FRestartAttempt counts these restarts and goes back to 0 once an engine has
 * stayed ready for StableRunMs.
 */
#include "sip/linphone_control.h"

#include "config/config_model.h"
#include "config/folders.h"
#include "sip/engine_processes.h"
#include "sip/linphone_thread.h"
#include "sip/video_frames.h"

#include <QPointer>
#include <QThread>

#include <algorithm>

// Reads the global Config: video for every NAT mode but 0, early video when a door phone's picture
// is its SIP video, and the frame ring when either is wanted.
TLinphoneSetup TLinphoneSetup::Standard() {
    TLinphoneSetup setup;
    setup.EnginePath = ProgramFolderPath() + QStringLiteral("bin/linphonec");
    setup.ConfigPath = DataFolderPath() + QStringLiteral("linphonerc");
    setup.Video = Config.NATcase != 0;
    setup.EarlyVideo = AnyDoorShowsSipVideo(Config);
    setup.VideoFrames = setup.Video || setup.EarlyVideo;
    return setup;
}

// The single-shot timers only fire once started elsewhere; FRestartTimer gets its pause at each
// start. A frame ring that is not Valid is dropped here, so later code tests FFrames and not
// FSetup.VideoFrames.
TLinphoneControl::TLinphoneControl(QObject* owner, const TLinphoneSetup& setup) : QObject(owner), FSetup(setup) {
    InitializationTimer.setSingleShot(true);
    InitializationTimer.setInterval(FSetup.StartDelayMs);
    connect(&InitializationTimer, &QTimer::timeout, this, &TLinphoneControl::LinphoneInitialization);
    FRestartTimer.setSingleShot(true);
    connect(&FRestartTimer, &QTimer::timeout, this, &TLinphoneControl::RestartEngine);
    FStableTimer.setSingleShot(true);
    FStableTimer.setInterval(FSetup.StableRunMs);
    connect(&FStableTimer, &QTimer::timeout, this, [this] { FRestartAttempt = 0; });
    FWatchTimer.setInterval(FSetup.WatchIntervalMs);
    connect(&FWatchTimer, &QTimer::timeout, this, &TLinphoneControl::WatchEngine);
    if (FSetup.VideoFrames) {
        FFrames = std::make_unique<TVideoFrames>();
        if (!FFrames->Valid())
            FFrames.reset();
    }
}

// The event queue is cleared and the timers stopped first, so that no pending event or restart
// reaches a half-destroyed controller; quit is written before the thread object goes.
TLinphoneControl::~TLinphoneControl() {
    FEvents.clear();
    InitializationTimer.stop();
    FRestartTimer.stop();
    FStableTimer.stop();
    FWatchTimer.stop();
    if (IsEngineRunning())
        PSendCommandToLinphone(QStringLiteral("quit"));
    LinphoneThread.reset();
}

// InitializationTimer gives the leftover engine's port StartDelayMs to come free before the new
// engine binds it.
void TLinphoneControl::Start() {
    if (IsProcessRunning(FSetup.EnginePath)) {
        Log(QStringLiteral("linphonec.exe found. try to kill it. "));
        // One that cannot be ended is left running; the new engine starts all the same.
        if (KillProcess(FSetup.EnginePath))
            Log(QStringLiteral("linphonec.exe succesfuly killed."));
    }
    InitializationTimer.start();
}

void TLinphoneControl::LinphoneInitialization() {
    InitializationTimer.stop();
    StartLinphoneThread();
}

// Returns early when an engine already runs, so a late restart never starts a second one. Example
// arguments with video, frame descriptor 7 and early video: "-V -d 0 -c <ConfigPath> --frames 7
// --early-media".
void TLinphoneControl::StartLinphoneThread() {
    if (IsEngineRunning())
        return;
    Log(QStringLiteral("Starting linphone thread."));
    try {
        QStringList arguments{QStringLiteral("-d"), QStringLiteral("0"), QStringLiteral("-c"), FSetup.ConfigPath};
        if (FSetup.Video)
            arguments.prepend(QStringLiteral("-V"));
        if (FFrames)
            arguments << QStringLiteral("--frames") << QString::number(FFrames->Descriptor());
        if (FFrames && FSetup.EarlyVideo)
            arguments << QStringLiteral("--early-media");
        else if (FSetup.VideoFrames)
            Log(QStringLiteral("WARNING: no shared memory for the SIP video; door phones' video is not shown"));
        // Flags and clocks are reset before Execute, so that WatchEngine measures StartTimeoutMs
        // and ProbeAfterMs from this start and not from an earlier engine's. If anything throws,
        // only an error is logged and the watch timer stays off.
        LinphoneThread = std::make_unique<TLinphoneThread>(FSetup.EnginePath, arguments, FSetup.RetryIntervalMs);
        LinphoneThread->SetQuitWait(FSetup.QuitWaitMs);
        LinphoneThread->LogEvent = [this](const QString& line) { Log(line); };
        LinphoneThread->FFOnResponseEvent = [this](const TLinphoneResponse& response) {
            LinhponeResponseEvalution(response);
        };
        if (FFrames) {
            // The ring's descriptor is handed to the child, whose "--frames" argument names the
            // same number.
            LinphoneThread->InheritDescriptor(FFrames->Descriptor());
            LinphoneThread->FrameEvent = [this](quint64 frame) { emit VideoFrame(frame); };
        }
        connect(LinphoneThread.get(), &TLinphoneThread::Finished, this, &TLinphoneControl::EngineFinished);
        connect(LinphoneThread.get(), &TLinphoneThread::OutputArrived, this, &TLinphoneControl::EngineOutputArrived);
        FQuitSent = false;
        FReady = false;
        FProbing = false;
        FSinceStart.start();
        FSinceOutput.start();
        LinphoneThread->Execute();
        FWatchTimer.start();
    } catch (...) {
        Log(QStringLiteral("ERROR: exception TLinphoneControl.StartLinphoneThread "));
    }
}

// Lines carrying the two direction markers pass unchanged, except successful registrations, which
// are dropped; every other line gets "INFO: " in front.
void TLinphoneControl::Log(const QString& S) {
    if (S.contains(QLatin1String("SIP_to_Qorin_office:")) || S.contains(QLatin1String("Qorin_office_to_SIP:"))) {
        // Registration refreshes come every few minutes for months; the event is raised all the same.
        if (S.contains(QLatin1String("Registration")) && S.contains(QLatin1String("successful")))
            return;
        emit OnLog(S);
        return;
    }
    emit OnLog(QStringLiteral("INFO: ") + S);
}

// Must run on the controller's thread. FQuitSent is set only when "quit" was really written, so
// that EngineFinished takes the exit that follows as expected. Each failure is logged with the
// command and returns false.
bool TLinphoneControl::PSendCommandToLinphone(const QString& s) {
    Q_ASSERT(QThread::currentThread() == thread());
    using Result = TLinphoneThread::TWriteResult;
    const Result result = LinphoneThread ? LinphoneThread->WriteToInputPipe(s) : Result::NoEngine;
    switch (result) {
    case Result::Written:
        if (s.trimmed() == QLatin1String("quit"))
            FQuitSent = true;
        return true;
    case Result::NoEngine:
        emit OnLog(QStringLiteral("WARNING: SIP engine is not running, command not sent: ") + CommandLogCopy(s));
        return false;
    case Result::EngineBusy:
        emit OnLog(QStringLiteral("ERROR: SIP engine does not read its commands, command not sent: ") +
                   CommandLogCopy(s));
        return false;
    case Result::NotOneLine:
        // Line breaks become blanks in the logged copy, so that the log entry stays one line.
        emit OnLog(
            QStringLiteral("ERROR: command with a line break not sent: ") +
            CommandLogCopy(
                QString(s).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        return false;
    }
    return false;
}

bool TLinphoneControl::IsEngineRunning() const {
    return LinphoneThread && LinphoneThread->IsRunning();
}

// 0 when no engine thread exists.
qint64 TLinphoneControl::EngineProcessId() const {
    return LinphoneThread ? LinphoneThread->ProcessId() : 0;
}

// Events are queued, not raised here. The first readiness after a restart queues EngineRestarted
// ahead of the InitializationSuccesful event itself, and starts FStableTimer, which resets the
// attempt count.
void TLinphoneControl::LinhponeResponseEvalution(const TLinphoneResponse& response) {
    for (const TLinphoneEvent& event : EvaluateLinphoneResponse(response)) {
        if (event.Kind == TLinphoneEventKind::InitializationSuccesful) {
            FReady = true;
            FStableTimer.start();
            if (FRestarting) {
                FRestarting = false;
                Enqueue([this] {
                    QPointer<TLinphoneControl> self(this);
                    Log(QStringLiteral("SIP engine is back after its restart."));
                    if (self)
                        Raise({TLinphoneEventKind::EngineRestarted, {}, {}});
                });
            }
        }
        Enqueue([this, event] { Raise(event); });
    }
}

// A handler of Event may destroy the controller; the QPointer check stops the typed signal from
// being emitted on a deleted object.
void TLinphoneControl::Raise(const TLinphoneEvent& event) {
    QPointer<TLinphoneControl> self(this);
    emit Event(event);
    if (!self)
        return;
    switch (event.Kind) {
    case TLinphoneEventKind::CallConnected:
        emit OnCallConnected();
        break;
    case TLinphoneEventKind::InitializationSuccesful:
        emit OnInitializationSuccesful();
        break;
    case TLinphoneEventKind::OpenPortError: {
        QPointer<TLinphoneControl> self(this);
        emit OnOpenPortError(event.Text);
        if (self)
            Log(QStringLiteral("Error: ") + event.Text);
        break;
    }
    case TLinphoneEventKind::CallTerminated:
        emit OnCallTerminated();
        break;
    case TLinphoneEventKind::CallAnsweredElsewhere:
        emit OnCallAnsweredElsewhere();
        break;
    case TLinphoneEventKind::RemoteBusy:
        emit OnRemoteBusy();
        break;
    case TLinphoneEventKind::IncomingCall:
        emit OnIncomingCall(event.Caller);
        break;
    case TLinphoneEventKind::Registered:
        emit OnRegisteredEvent();
        break;
    case TLinphoneEventKind::RegisterAuthenticateError:
        emit OnRegisterAuthenticateErrorEvent();
        break;
    case TLinphoneEventKind::RegisterTimeout:
        emit OnRegisterTimeoutEvent();
        break;
    case TLinphoneEventKind::Unregistered:
        emit OnUnregisteredEvent();
        break;
    case TLinphoneEventKind::LinphoneTerminating:
        emit OnLinphoneTerminatingEvent();
        break;
    case TLinphoneEventKind::LinphoneCallEnded:
        emit OnLinphoneCallEndedEvent();
        break;
    case TLinphoneEventKind::NoSoundDevice:
        emit OnNoSoundDevice();
        break;
    case TLinphoneEventKind::CommandRefused:
        emit OnCommandRefused(event.Text);
        break;
    case TLinphoneEventKind::EngineStopped:
        emit OnEngineStopped(event.Text);
        break;
    case TLinphoneEventKind::EngineRestarting:
        emit OnEngineRestarting(event.Number);
        break;
    case TLinphoneEventKind::EngineRestarted:
        emit OnEngineRestarted();
        break;
    case TLinphoneEventKind::DtmfSent:
    case TLinphoneEventKind::CallPlaced:
    case TLinphoneEventKind::VideoStopped:
        break; // only through Event: the call logic and the picture area take them
    }
}

// An exit after a written quit is the expected end and starts nothing; every other end counts as a
// loss.
void TLinphoneControl::EngineFinished(bool started, int exitCode, bool crashExit) {
    if (started && FQuitSent)
        return;
    if (!started)
        EngineLost(QStringLiteral("SIP engine could not be started: ") + FSetup.EnginePath);
    else if (crashExit)
        EngineLost(QStringLiteral("SIP engine stopped unexpectedly (crashed or killed)"));
    else
        EngineLost(QStringLiteral("SIP engine stopped unexpectedly (exit code %1)").arg(exitCode));
}

// FStableTimer is stopped so the attempt count keeps growing through a series of failures. Pause =
// RestartMinMs shifted left by attempt - 1, capped at RestartMaxMs. With 1000 and 60000: 1, 2, 4 s
// and so on, until attempt 7 gives 64000, so 60 s. The shift stops at 20 so that it cannot
// overflow.
void TLinphoneControl::EngineLost(const QString& how) {
    FWatchTimer.stop();
    FStableTimer.stop();
    FReady = false;
    FProbing = false;
    FRestarting = false;
    const int attempt = ++FRestartAttempt;
    const qint64 pause =
        std::min<qint64>(qint64(FSetup.RestartMinMs) << std::min(attempt - 1, 20), FSetup.RestartMaxMs);
    FRestartTimer.start(static_cast<int>(pause));
    // Queued behind the events of the engine's last output, which come first.
    Enqueue([this, how, attempt, pause] {
        QPointer<TLinphoneControl> self(this);
        emit OnLog(QStringLiteral("ERROR: ") + how);
        if (self)
            Raise({TLinphoneEventKind::EngineStopped, how, {}});
        if (self)
            Log(QStringLiteral("SIP engine restart %1 in %2 s.").arg(attempt).arg(pause / 1000.0));
    });
}

// FRestarting makes the next readiness raise EngineRestarted. The attempt is read now because a
// failing start raises it again.
void TLinphoneControl::RestartEngine() {
    // The lost engine was killed but has not ended yet (held in the kernel, say): looked at again shortly,
    // since nothing else would start the next one.
    if (IsEngineRunning()) {
        FRestartTimer.start(1000);
        return;
    }
    FRestarting = true;
    const int attempt = FRestartAttempt;
    // Queued before the start, so that EngineRestarting comes ahead of any event of the new
    // engine's output.
    Enqueue([this, attempt] {
        QPointer<TLinphoneControl> self(this);
        Log(QStringLiteral("SIP engine restart %1: starting.").arg(attempt));
        if (self)
            Raise({TLinphoneEventKind::EngineRestarting, {}, {}, attempt});
    });
    StartLinphoneThread();
}

// Any output shows the engine alive and ends a pending probe.
void TLinphoneControl::EngineOutputArrived() {
    FSinceOutput.start();
    FProbing = false;
}

// Checks in order: a stopped process, no readiness within StartTimeoutMs, a probe unanswered for
// HangTimeoutMs. With none of these, a ready engine that has been silent for ProbeAfterMs gets a
// probe, and it counts as probing only when the probe was written.
void TLinphoneControl::WatchEngine() {
    if (!IsEngineRunning() || FQuitSent)
        return;
    QString how;
    if (IsProcessStopped(LinphoneThread->ProcessId()))
        how = QStringLiteral("SIP engine is stopped and answers nothing");
    else if (!FReady && FSinceStart.hasExpired(FSetup.StartTimeoutMs))
        how = QStringLiteral("SIP engine did not get ready");
    else if (FProbing && FSinceProbe.hasExpired(FSetup.HangTimeoutMs))
        how = QStringLiteral("SIP engine does not answer");
    if (how.isEmpty()) {
        if (FReady && !FProbing && FSinceOutput.hasExpired(FSetup.ProbeAfterMs) &&
            LinphoneThread->WriteProbe() == TLinphoneThread::TWriteResult::Written) {
            FProbing = true;
            FSinceProbe.start();
        }
        return;
    }
    // Nothing more is taken from it; it is ended so that a new one can have its port.
    LinphoneThread->Abandon();
    EngineLost(how + QStringLiteral(", ended"));
}

// Each call posts a DispatchEvents. The first one drains the whole queue in order, and the later
// ones find it empty.
void TLinphoneControl::Enqueue(std::function<void()> raise) {
    FEvents.enqueue(std::move(raise));
    QMetaObject::invokeMethod(this, &TLinphoneControl::DispatchEvents, Qt::QueuedConnection);
}

// FDispatching stays true when a handler destroyed the controller, since there is then no object
// left to reset it.
void TLinphoneControl::DispatchEvents() {
    // A handler that runs a nested event loop brings us here again; the outer loop goes on afterwards.
    if (FDispatching)
        return;
    FDispatching = true;
    QPointer<TLinphoneControl> self(this);
    while (!FEvents.isEmpty()) {
        const std::function<void()> raise = FEvents.dequeue();
        raise();
        if (!self)
            return; // a handler destroyed the controller: nothing more is raised
    }
    FDispatching = false;
}
