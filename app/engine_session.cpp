/*
 * Drives the SIP engine from configuration file to registration and back after a loss, holding the
 * engine's state and announcing each step by signals. start writes the file and makes the
 * controller; the controller's readiness leads to a register command after a two-second
 * single-shot timer, or at once after a restart, and the server's answer leads to registered or
 * registrationFailed. Three flags steer what the window is told: firstRegistrationPending picks
 * first-time from refresh messages, engineLost marks a restart until the engine is registered
 * again, and registerPending lets a refused command end a register attempt. stop cuts the
 * controller off before deleting it, so nothing it still says arrives here.
 */
#include "app/engine_session.h"

#include "config/config_model.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "sip/linphone_config.h"

namespace {
constexpr int RegisterDelayMs = 2000; // from the engine's "Ready" to the register command
constexpr int EngineStartedStep = 30; // how far the start-up progress grows once the engine is ready

// Joins host and port with a colon: "host" and 5060 give "host:5060".
QString HostPort(const QString& host, int port) {
    return host + QLatin1Char(':') + QString::number(port);
}
} // namespace

// The timer is parented to the session, so it lives as long as the session does.
EngineSession::EngineSession(const TConfig& config, QObject* parent)
    : QObject(parent), config(config), registerTimer(new QTimer(this)) {
    registerTimer->setObjectName(QStringLiteral("RegisterLinphoneTimer"));
    registerTimer->setInterval(RegisterDelayMs);
    registerTimer->setSingleShot(true);
    connect(registerTimer, &QTimer::timeout, this, &EngineSession::registerNow);
}

EngineSession::~EngineSession() {
    // Ending the session ends the engine the same way as an explicit stop.
    stop();
}

QString EngineSession::registrarAddress(const TConfig& config) {
    // With no registrar set, the SIP server's host and port stand in for it; the proxy in
    // registerCommand falls back the same way.
    return config.SIPregistrarIP.isEmpty() ? HostPort(config.SIPserverIP, config.SIPserverPort)
                                           : HostPort(config.SIPregistrarIP, config.SIPregistrarPort);
}

QString EngineSession::registerCommand(const TConfig& config) {
    const QString proxy = config.SIPproxyIP.isEmpty() ? HostPort(config.SIPserverIP, config.SIPserverPort)
                                                      : HostPort(config.SIPproxyIP, config.SIPproxyPort);
    // Quoted where needed, so that an account name or a password with blanks or quotes arrives whole.
    const QString password = config.SIPserverPassword;
    // The command is "register", the quoted SIP address of the account at the registrar, the
    // quoted proxy, and the quoted password when one is set.
    return QStringLiteral("register ") +
           QuotedCommandArgument(QStringLiteral("sip:") + config.SIPserverAccount + QLatin1Char('@') +
                                 registrarAddress(config)) +
           QLatin1Char(' ') + QuotedCommandArgument(proxy) + QLatin1Char(' ') +
           (password.isEmpty() ? QString() : QuotedCommandArgument(password));
}

void EngineSession::start() {
    const TLinphoneSetup setup = makeEngineSetup();
    TLinphoneConfigPlaces places = TLinphoneConfigPlaces::Standard();
    places.FilePath = setup.ConfigPath;
    const TLinphoneConfigResult written = PrepareLinphoneConfig(
        config, VersionText, [this](const QString& line) { emit logLine(line); }, places);
    // Without a written or kept file no controller is made, so sendCommand stays false and no
    // engine signals follow.
    if (written.Outcome == TLinphoneConfigOutcome::Failed) {
        emit configWriteFailed(written.Error);
        return;
    }
    engineConfigKept = written.Outcome == TLinphoneConfigOutcome::KeptExisting;
    control = new TLinphoneControl(this, setup);
    connect(control, &TLinphoneControl::OnLog, this, &EngineSession::logLine);
    // Raised before the named signals below: those who follow the engine's events hear of an event before
    // the session acts on it.
    connect(control, &TLinphoneControl::Event, this, &EngineSession::engineEvent);
    connect(control, &TLinphoneControl::VideoFrame, this, [this](quint64 frame) {
        // A frame signal that arrives with no controller or no frame store is dropped.
        if (control && control->VideoFrames())
            emit videoFrame(*control->VideoFrames(), frame);
    });
    connect(control, &TLinphoneControl::OnOpenPortError, this, &EngineSession::portError);
    connect(control, &TLinphoneControl::OnInitializationSuccesful, this, &EngineSession::initialized);
    connect(control, &TLinphoneControl::OnRegisteredEvent, this, &EngineSession::registered);
    connect(control, &TLinphoneControl::OnUnregisteredEvent, this, &EngineSession::serverUnregistered);
    connect(control, &TLinphoneControl::OnRegisterTimeoutEvent, this, [this] {
        // Timeout and a failed authentication both end in registrationFailed, with the lexicon
        // messages 8 and 9 for the window.
        registrationFailed(QStringLiteral("ERROR: Register on SIP server timeout"),
                           QStringLiteral("ERROR: Refresh SIP server register timeout"), 8);
    });
    connect(control, &TLinphoneControl::OnRegisterAuthenticateErrorEvent, this, [this] {
        registrationFailed(QStringLiteral("ERROR: Register on SIP server is not Authenticate"),
                           QStringLiteral("ERROR: Refresh SIP server register is not Authenticate"), 9);
    });
    connect(control, &TLinphoneControl::OnEngineStopped, this, &EngineSession::engineStopped);
    connect(control, &TLinphoneControl::OnNoSoundDevice, this, &EngineSession::noSoundDeviceFound);
    connect(control, &TLinphoneControl::OnCommandRefused, this, &EngineSession::commandRefused);
    connect(control, &TLinphoneControl::OnEngineRestarting, this, &EngineSession::restarting);
    control->Start();
}

void EngineSession::stop() {
    if (!control)
        return;
    TLinphoneControl* ending = control;
    // The member is cleared before the controller is deleted, so a sendCommand made while it ends
    // finds no engine; a second stop returns at once.
    control = nullptr;
    ending->disconnect(this);
    delete ending; // sends "quit"
}

bool EngineSession::sendCommand(const QString& command) {
    if (!control)
        return false;
    // The command goes to the controller whatever the engine's state; true says only that a
    // controller took it.
    control->PSendCommandToLinphone(command);
    return true;
}

void EngineSession::setState(EngineState state, int message) {
    currentState = state;
    currentMessage = message;
    // stateChanged is raised on every call, even when the state has not changed.
    emit stateChanged(state, message);
}

void EngineSession::initialized() {
    emit logLine(QStringLiteral("STATUS: SIP initialization successful"));
    // An empty SIP server address means peer-to-peer mode throughout the session.
    const bool peerToPeer = config.SIPserverIP.isEmpty();
    if (config.NATcase > 0)
        sendCommand(QStringLiteral("webcam use 1"));
    // The start-up progress grows by 30 here.
    emit progressAdvanced(EngineStartedStep,
                          peerToPeer ? Lexicon(17)
                                     : Lexicon(7) + QLatin1Char(' ') + config.SIPserverIP + QStringLiteral("..."));
    setState(peerToPeer ? EngineState::PeerToPeer : EngineState::Registering);
    // After a restart the registration is renewed at once: the window has been without a phone long enough.
    if (engineLost)
        registerNow();
    else
        registerTimer->start();
}

void EngineSession::registerNow() {
    // Stopping the timer means a direct call after a restart cannot be followed by a second
    // register from a timer still running.
    registerTimer->stop();
    if (config.SIPserverIP.isEmpty()) {
        // In peer-to-peer mode there is nothing to register with, so it counts as registered at
        // once.
        registered();
        return;
    }
    // With no controller nothing is pending, and a refused command is then ignored.
    registerPending = sendCommand(registerCommand(config));
}

void EngineSession::registered() {
    registerPending = false;
    // readyChanged is raised once, from false to true; nothing here sets it back.
    if (!ready) {
        ready = true;
        emit readyChanged(true);
    }
    setState(config.SIPserverIP.isEmpty() ? EngineState::PeerToPeer : EngineState::Registered);
    if (engineLost) {
        engineLost = false;
        emit logLine(QStringLiteral("STATUS: SIP engine back and ready"));
        // An engine lost before its first registration gets its completed progress from the
        // first-registration block below instead, so the progress is completed only once.
        if (!firstRegistrationPending)
            emit progressCompleted(Lexicon(16), true);
        emit engineBack();
    }
    if (!firstRegistrationPending)
        return;
    emit logLine(QStringLiteral("STATUS: Qorin_office registered to: ") + registrarAddress(config));
    firstRegistrationPending = false;
    emit firstRegistration();
    emit progressCompleted(Lexicon(16), false);
}

void EngineSession::registrationFailed(const QString& firstLine, const QString& refreshLine, int message) {
    // The state turns Failed and carries the message number, in every case.
    setState(EngineState::Failed, message);
    registerPending = false;
    // A registration renewed after a restart of the engine is shown like the first one.
    if (!firstRegistrationPending && !engineLost) {
        emit logLine(refreshLine);
        return;
    }
    emit logLine(firstLine);
    emit progressFailed(Lexicon(message));
}

void EngineSession::commandRefused() {
    // A register command the engine cannot read would otherwise leave the window connecting for ever.
    if (!registerPending)
        return;
    // A refused register takes the failure path with lexicon message 33, the same log line for the
    // first and later attempts.
    registrationFailed(QStringLiteral("ERROR: SIP engine refused the register command"),
                       QStringLiteral("ERROR: SIP engine refused the register command"), 33);
}

void EngineSession::serverUnregistered() {
    emit logLine(QStringLiteral("STATUS: SIP server unregistered"));
    // The engine is ended before unregistered is raised, so those who react to it find no
    // controller.
    stop();
    emit unregistered();
}

void EngineSession::engineStopped(const QString& reason) {
    // The engine is gone: say so at once, in the picture area too, instead of a window that still promises
    // a working phone. The controller starts a new engine by itself.
    const bool lossBegins = !engineLost;
    // Only the first stop of a loss passes true to engineNotice; further stops before the engine
    // is back pass false, so the window keeps what it noted at the start of the loss.
    engineLost = true;
    registerPending = false;
    // A register still waiting on the timer would reach an engine that is gone or starting again.
    registerTimer->stop();
    emit engineNotice(Lexicon(18), lossBegins);
    setState(EngineState::Stopped);
    emit engineDown(reason);
}

void EngineSession::restarting(int attempt) {
    // The notice carries the attempt number and never marks the start of a loss; engineLost stays
    // set, so the next readiness registers at once.
    emit engineNotice(Lexicon(34).arg(attempt), false);
    setState(EngineState::Restarting);
    emit engineRestarting(attempt);
}

void EngineSession::noSoundDeviceFound() {
    emit logLine(QStringLiteral("WARNING: No sound device: calls run without sound"));
    // The flag is set here and never cleared.
    noSoundDevice = true;
    emit soundDeviceMissingChanged();
}
