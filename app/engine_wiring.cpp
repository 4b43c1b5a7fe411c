// The engine session in the window: its start after the window shows, the start-up progress and the notices
// of a lost engine over the picture, the boxes it asks for, and the call logic following the engine.
#include "app/engine_session.h"
#include "app/main_window.h"
#include "call/call_control.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

#include <QMessageBox>
#include <QTimer>

void TForm_Main::WireEngineSession() {
    connect(Session, &EngineSession::logLine, this, &TForm_Main::LogMessage);
    // The call logic follows the engine's events itself, and may place calls once the engine is ready.
    connect(Session, &EngineSession::engineEvent, Calls, &TCallControl::EngineEvent);
    connect(Session, &EngineSession::readyChanged, Calls, &TCallControl::SetEngineReady);
    // A door phone's SIP video goes to the picture area like its camera's frames.
    connect(Session, &EngineSession::videoFrame, Camera, &TCameraDisplay::ShowSipVideoFrame);
    connect(Session, &EngineSession::engineEvent, Camera, [this](const TLinphoneEvent& event) {
        if (event.Kind == TLinphoneEventKind::VideoStopped)
            Camera->SipVideoStopped();
    });
    connect(Session, &EngineSession::stateChanged, this, &TForm_Main::UpdateStateShown);
    connect(Session, &EngineSession::soundDeviceMissingChanged, this, &TForm_Main::UpdateStateShown);

    connect(Session, &EngineSession::progressAdvanced, this, &TForm_Main::AdvanceProgress);
    connect(Session, &EngineSession::progressCompleted, this, &TForm_Main::CompleteProgress);
    connect(Session, &EngineSession::progressFailed, this, &TForm_Main::ShowRegistrationFailure);
    connect(Session, &EngineSession::engineNotice, this, &TForm_Main::ShowEngineNotice);
    connect(Session, &EngineSession::firstRegistration, this, [this] {
        ShowReadyPictures();
        ProgramReadyTimer->start();
    });

    connect(Session, &EngineSession::engineDown, this, &TForm_Main::EngineDown);
    connect(Session, &EngineSession::engineRestarting, this, &TForm_Main::EngineRestarting);
    connect(Session, &EngineSession::engineBack, this, &TForm_Main::EngineBack);

    connect(Session, &EngineSession::portError, this, &TForm_Main::ShowPortError);
    connect(Session, &EngineSession::unregistered, this, &TForm_Main::close);
    connect(Session, &EngineSession::configWriteFailed, this,
            [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); });
}

bool TForm_Main::SendLinphoneCommand(const QString& command) {
    return Session->sendCommand(command);
}

void TForm_Main::AdvanceProgress(int step, const QString& text) {
    ui->ProgressBar1->setValue(ui->ProgressBar1->value() + step);
    ui->Label1->setText(text);
}

void TForm_Main::CompleteProgress(const QString& text, bool afterLoss) {
    ui->ProgressBar1->setValue(ui->ProgressBar1->maximum());
    ui->Label1->setText(text);
    // The camera picture had hidden the status before the engine was lost: it goes again.
    if (afterLoss && StatusWasHidden) {
        ui->ProgressBar1->hide();
        ui->Label1->hide();
    }
}

void TForm_Main::ShowRegistrationFailure(const QString& text) {
    ui->ProgressBar1->setValue(0);
    ui->Label1->setAlignment(Qt::AlignCenter);
    ui->Label1->setText(text);
    repaint();
}

void TForm_Main::ShowEngineNotice(const QString& text, bool lossBegins) {
    if (lossBegins)
        StatusWasHidden = ui->ProgressBar1->isHidden() || ui->Label1->isHidden();
    ui->ProgressBar1->setValue(0);
    ui->ProgressBar1->show();
    ui->Label1->setAlignment(Qt::AlignCenter);
    ui->Label1->setText(text);
    ui->Label1->show();
}

void TForm_Main::ShowPortError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("PortErrorBox"));
    box.exec();
}
