// The engine's start, the registration with the SIP server (or the peer-to-peer start), how both show
// in the status line, and the engine's end.
#include "app/main_window.h"
#include "call/call_control.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "sip/linphone_config.h"
#include "sip/linphone_control.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QMessageBox>
#include <QTimer>

namespace {
// Joins a host and a port with a colon, e.g. host "pbx" and port 5060 give "pbx:5060".
QString HostPort(const QString& host, int port) {
    return host + QLatin1Char(':') + QString::number(port);
}
} // namespace

// The registrar's own port is used only together with its address; with no registrar address both
// come from the SIP server, so a registrar port set alone has no effect.
QString TForm_Main::RegistrarAddress(const TConfig& config) {
    return config.SIPregistrarIP.isEmpty() ? HostPort(config.SIPserverIP, config.SIPserverPort)
                                           : HostPort(config.SIPregistrarIP, config.SIPregistrarPort);
}

// Builds "register <identity> <proxy> <password>", with each part passed through
// QuotedCommandArgument. Example: account "100", no registrar or proxy, server pbx on 5060 give
// the identity sip:100@pbx:5060 and the proxy pbx:5060. With an empty password the command still
// ends in the blank after the proxy.
QString TForm_Main::RegisterCommand(const TConfig& config) {
    const QString proxy = config.SIPproxyIP.isEmpty() ? HostPort(config.SIPserverIP, config.SIPserverPort)
                                                      : HostPort(config.SIPproxyIP, config.SIPproxyPort);
    // Quoted where needed, so that an account name or a password with blanks or quotes arrives whole.
    const QString password = config.SIPserverPassword;
    return QStringLiteral("register ") +
           QuotedCommandArgument(QStringLiteral("sip:") + config.SIPserverAccount + QLatin1Char('@') +
                                 RegistrarAddress(config)) +
           QLatin1Char(' ') + QuotedCommandArgument(proxy) + QLatin1Char(' ') +
           (password.isEmpty() ? QString() : QuotedCommandArgument(password));
}

// The engine's config file is written before any controller exists. If writing fails, an error box
// is shown and no engine is started, so LinphoneControl stays as it was.
void TForm_Main::StartLinphone() {
    const TLinphoneSetup setup = MakeEngineSetup();
    TLinphoneConfigPlaces places = TLinphoneConfigPlaces::Standard();
    places.FilePath = setup.ConfigPath;
    const TLinphoneConfigResult written = PrepareLinphoneConfig(
        Config, VersionText, [this](const QString& line) { LogMessage(line); }, places);
    if (written.Outcome == TLinphoneConfigOutcome::Failed) {
        QMessageBox::critical(this, windowTitle(), written.Error);
        return;
    }
    // Records whether an existing engine config was kept rather than written anew.
    EngineConfigKept = written.Outcome == TLinphoneConfigOutcome::KeptExisting;
    // Every handler is connected before Start, so signals the controller raises while starting
    // already reach the window and the call logic.
    LinphoneControl = new TLinphoneControl(this, setup);
    connect(LinphoneControl, &TLinphoneControl::OnLog, this, &TForm_Main::LogMessage);
    connect(LinphoneControl, &TLinphoneControl::OnOpenPortError, this, &TForm_Main::LinphoneOpenPortError);
    connect(LinphoneControl, &TLinphoneControl::OnInitializationSuccesful, this, &TForm_Main::LinphoneInitialized);
    connect(LinphoneControl, &TLinphoneControl::OnRegisteredEvent, this, &TForm_Main::LinphoneRegistered);
    connect(LinphoneControl, &TLinphoneControl::OnUnregisteredEvent, this, &TForm_Main::LinphoneUnregistered);
    connect(LinphoneControl, &TLinphoneControl::OnRegisterTimeoutEvent, this, &TForm_Main::LinphoneRegisterTimeout);
    connect(LinphoneControl, &TLinphoneControl::OnRegisterAuthenticateErrorEvent, this,
            &TForm_Main::LinphoneRegisterAuthenticateError);
    connect(LinphoneControl, &TLinphoneControl::OnLinphoneTerminatingEvent, this, &TForm_Main::LinphoneTerminating);
    connect(LinphoneControl, &TLinphoneControl::OnEngineStopped, this, &TForm_Main::LinphoneEngineStopped);
    connect(LinphoneControl, &TLinphoneControl::OnNoSoundDevice, this, &TForm_Main::LinphoneNoSoundDevice);
    connect(LinphoneControl, &TLinphoneControl::OnCommandRefused, this, &TForm_Main::LinphoneCommandRefused);
    connect(LinphoneControl, &TLinphoneControl::OnEngineRestarting, this, &TForm_Main::LinphoneEngineRestarting);
    // The call logic follows the engine's events itself.
    connect(LinphoneControl, &TLinphoneControl::Event, Calls, &TCallControl::EngineEvent);
    LinphoneControl->Start();
}

void TForm_Main::StopLinphone() {
    if (!LinphoneControl)
        return;
    // The member is cleared before deletion, so anything that runs while the controller is torn
    // down finds no engine, and SendLinphoneCommand returns false instead of touching a dying
    // object.
    TLinphoneControl* control = LinphoneControl;
    LinphoneControl = nullptr;
    // Cut from the window and the call logic first, so that events raised during destruction run
    // none of their slots.
    control->disconnect(this);
    control->disconnect(Calls);
    delete control; // sends "quit"
}

// Reports only whether a controller took the command, not whether the engine accepted it.
// RegisterPending relies on this result.
bool TForm_Main::SendLinphoneCommand(const QString& command) {
    if (!LinphoneControl)
        return false;
    LinphoneControl->PSendCommandToLinphone(command);
    return true;
}

void TForm_Main::LinphoneInitialized() {
    LogMessage(QStringLiteral("STATUS: SIP initialization successful"));
    // Initialization adds 30 to the progress bar, and the first registration later fills it to its
    // maximum.
    ui->ProgressBar1->setValue(ui->ProgressBar1->value() + 30);
    if (Config.NATcase > 0)
        SendLinphoneCommand(QStringLiteral("webcam use 1"));
    if (Config.SIPserverIP.isEmpty())
        ui->Label1->setText(Lexicon(17));
    else
        ui->Label1->setText(Lexicon(7) + QLatin1Char(' ') + Config.SIPserverIP + QStringLiteral("..."));
    // An empty server address means peer-to-peer. In that case no registration is sent, and the
    // timer path reports the engine as registered at once.
    SetEngineState(Config.SIPserverIP.isEmpty() ? EngineState::PeerToPeer : EngineState::Registering);
    // After a restart the registration is renewed at once: the window has been without a phone long enough.
    if (EngineLost)
        RegisterLinphoneTimerTimer();
    else
        RegisterLinphoneTimer->start();
}

void TForm_Main::RegisterLinphoneTimerTimer() {
    // Stopped first, so each start registers only once even if this slot is also called directly.
    RegisterLinphoneTimer->stop();
    if (Config.SIPserverIP.isEmpty()) {
        LinphoneRegistered();
        return;
    }
    // RegisterPending becomes true only when a controller took the command, so a refused or failed
    // register can be told from other refused commands.
    RegisterPending = SendLinphoneCommand(RegisterCommand(Config));
}

// Reached both from a real registration and directly in peer-to-peer mode, which is why the engine
// state is chosen again here.
void TForm_Main::LinphoneRegistered() {
    RegisterPending = false;
    Calls->SetEngineReady(true);
    SetEngineState(Config.SIPserverIP.isEmpty() ? EngineState::PeerToPeer : EngineState::Registered);
    if (EngineLost) {
        EngineLost = false;
        LogMessage(QStringLiteral("STATUS: SIP engine back and ready"));
        // After a restart the status line is filled again, and it is hidden once more if the user
        // had it hidden before the engine stopped.
        if (!FirstRegistration) {
            ui->ProgressBar1->setValue(ui->ProgressBar1->maximum());
            ui->Label1->setText(Lexicon(16));
            if (StatusWasHidden) {
                ui->ProgressBar1->hide();
                ui->Label1->hide();
            }
        }
        emit EngineBack();
    }
    // Only the first registration logs the registrar, shows the ready pictures and starts
    // ProgramReadyTimer; later renewals return here.
    if (!FirstRegistration)
        return;
    LogMessage(QStringLiteral("STATUS: Qorin_office registered to: ") + RegistrarAddress(Config));
    FirstRegistration = false;
    ShowReadyPictures();
    ui->ProgressBar1->setValue(ui->ProgressBar1->maximum());
    ui->Label1->setText(Lexicon(16));
    ProgramReadyTimer->start();
}

void TForm_Main::ShowRegistrationFailure(const QString& firstLine, const QString& refreshLine, int message) {
    // The state is set to Failed in every case. A renewal failure while the engine runs is only
    // logged and leaves the status line untouched.
    SetEngineState(EngineState::Failed, message);
    RegisterPending = false;
    // A registration renewed after a restart of the engine is shown like the first one.
    if (!FirstRegistration && !EngineLost) {
        LogMessage(refreshLine);
        return;
    }
    LogMessage(firstLine);
    ui->ProgressBar1->setValue(0);
    ui->Label1->setAlignment(Qt::AlignCenter);
    ui->Label1->setText(Lexicon(message));
    repaint();
}

void TForm_Main::LinphoneRegisterTimeout() {
    ShowRegistrationFailure(QStringLiteral("ERROR: Register on SIP server timeout"),
                            QStringLiteral("ERROR: Refresh SIP server register timeout"), 8);
}

void TForm_Main::LinphoneRegisterAuthenticateError() {
    ShowRegistrationFailure(QStringLiteral("ERROR: Register on SIP server is not Authenticate"),
                            QStringLiteral("ERROR: Refresh SIP server register is not Authenticate"), 9);
}

void TForm_Main::LinphoneOpenPortError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("PortErrorBox"));
    box.exec();
}

// Losing the registration stops the engine and closes the main window.
void TForm_Main::LinphoneUnregistered() {
    LogMessage(QStringLiteral("STATUS: SIP server unregistered"));
    StopLinphone();
    close();
}

void TForm_Main::LinphoneTerminating() {}

void TForm_Main::LinphoneCommandRefused(const QString&) {
    // A register command the engine cannot read would otherwise leave the window connecting for ever.
    if (!RegisterPending)
        return;
    ShowRegistrationFailure(QStringLiteral("ERROR: SIP engine refused the register command"),
                            QStringLiteral("ERROR: SIP engine refused the register command"), 33);
}

void TForm_Main::LinphoneEngineStopped(const QString& reason) {
    // The engine is gone: say so at once, in the picture area too, instead of a window that still promises
    // a working phone; a ring or call it had is over. The controller starts a new engine by itself.
    if (!EngineLost)
        StatusWasHidden = ui->ProgressBar1->isHidden() || ui->Label1->isHidden();
    EngineLost = true;
    RegisterPending = false;
    // The timer is stopped so that no register is sent to an engine that is not up yet. The next
    // initialization sees EngineLost and registers at once.
    RegisterLinphoneTimer->stop();
    ShowEngineStatus(Lexicon(18));
    SetEngineState(EngineState::Stopped);
    emit EngineDown(reason);
}

void TForm_Main::LinphoneEngineRestarting(int attempt) {
    // Shows the restart attempt number as the argument of the lexicon text.
    ShowEngineStatus(Lexicon(34).arg(attempt));
    LinphoneRestarting();
    emit EngineRestarting(attempt);
}

// Forces the progress bar and label visible even when they were hidden. LinphoneRegistered uses
// StatusWasHidden to hide them again.
void TForm_Main::ShowEngineStatus(const QString& text) {
    ui->ProgressBar1->setValue(0);
    ui->ProgressBar1->show();
    ui->Label1->setAlignment(Qt::AlignCenter);
    ui->Label1->setText(text);
    ui->Label1->show();
}
