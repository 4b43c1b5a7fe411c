#pragma once
// The engine's lifecycle without a window: writes the engine's configuration file, makes and ends the engine
// controller, registers with the SIP server (or starts peer-to-peer), and follows the engine through
// failures, losses and restarts. It owns the engine's state; the window shows what it says through its
// signals, in the order it says it.
#include "sip/linphone_control.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

struct TConfig;

// Where the engine stands. The start-up progress speaks while Starting.
enum class EngineState { Starting, Registering, Registered, PeerToPeer, Failed, Stopped, Restarting };

class EngineSession : public QObject {
    Q_OBJECT
public:
    // `config` is read at each step, so it must outlive the session.
    explicit EngineSession(const TConfig& config, QObject* parent = nullptr);
    // Ends the engine, as stop().
    ~EngineSession() override;

    // Where the engine is and how it starts; tests put a scripted engine here before start().
    std::function<TLinphoneSetup()> makeEngineSetup = &TLinphoneSetup::Standard;

    // Writes the engine's configuration file and starts the engine; registration follows by itself.
    void start();
    // Ends the engine ("quit"); nothing the engine still says reaches the session's signals afterwards.
    void stop();
    // Everything sent to the engine goes through here. False when no engine controller exists.
    bool sendCommand(const QString& command);

    EngineState state() const { return currentState; }
    int failureMessage() const { return currentMessage; } // Failed: the lexicon message of the failure
    bool isReady() const { return ready; }                // registered (or peer-to-peer) at least once
    bool soundDeviceMissing() const { return noSoundDevice; }
    // linphonerc could not be rewritten: the engine runs with the file of the last run.
    bool configKept() const { return engineConfigKept; }
    TLinphoneControl* controller() const { return control; }

    // The register command and the registrar address that the settings give.
    static QString registerCommand(const TConfig& config);
    static QString registrarAddress(const TConfig& config);

signals:
    void logLine(const QString& text);
    // Every event of the engine, as the controller raises it (TLinphoneControl::Event), before the session
    // acts on it.
    void engineEvent(const TLinphoneEvent& event);
    // Frame `frame` of a call's SIP video is in `frames` (TLinphoneControl::VideoFrame).
    void videoFrame(const TVideoFrames& frames, quint64 frame);

    void stateChanged(EngineState state, int message);
    // The engine registered (or started peer-to-peer) for the first time: calls and cameras may be used. It
    // stays so while a lost engine is started again; the cameras do not need the engine.
    void readyChanged(bool ready);
    // The engine found no sound device: calls connect without sound.
    void soundDeviceMissingChanged();

    // What the window shows over the picture, in this order as it happens:
    // the engine has started: the progress grows by `step`, the text says what comes next;
    void progressAdvanced(int step, const QString& text);
    // the engine is ready: the progress is full; `afterLoss`: after a lost engine came back;
    void progressCompleted(const QString& text, bool afterLoss);
    // the registration failed: the progress empties and the text says why;
    void progressFailed(const QString& text);
    // the engine is lost or being started again, shown even over the camera picture; `lossBegins` for the
    // first notice of a loss.
    void engineNotice(const QString& text, bool lossBegins);

    // The first successful registration of this run; the first progressCompleted follows.
    void firstRegistration();
    // The engine was lost (crash, kill, stopped, hung) and is being started again; it is back, and
    // registered again (or in peer-to-peer mode), when engineBack comes.
    void engineDown(const QString& reason);
    void engineRestarting(int attempt);
    void engineBack();

    // The engine could not open its SIP port: its own text.
    void portError(const QString& text);
    // The SIP server confirmed the unregistration: the engine has been ended.
    void unregistered();
    // No configuration file the engine could start with: the engine was not started.
    void configWriteFailed(const QString& text);

private:
    void initialized();
    void registerNow();
    void registered();
    void registrationFailed(const QString& firstLine, const QString& refreshLine, int message);
    void commandRefused();
    void serverUnregistered();
    void engineStopped(const QString& reason);
    void restarting(int attempt);
    void noSoundDeviceFound();
    void setState(EngineState state, int message = 0);

    const TConfig& config;
    TLinphoneControl* control = nullptr;
    QTimer* registerTimer;

    EngineState currentState = EngineState::Starting;
    int currentMessage = 0;
    bool ready = false;
    bool noSoundDevice = false;
    bool engineConfigKept = false;
    bool firstRegistrationPending = true; // until the first successful registration
    bool registerPending = false;         // a register command was sent and the engine has not answered it yet
    bool engineLost = false;              // the engine was lost and is not yet back and registered
};
