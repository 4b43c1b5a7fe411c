// The main window's calls and doors: its bar, tabs and timers handed to the call logic, and the engine's call
// events bound to it.
#include "app/main_window.h"
#include "app/ring_wiring.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "i18n/lexicon.h"
#include "ui_main_window.h"

#include <QTimer>

namespace {
constexpr int DoorCallFailureShownMs = 6000;
} // namespace

void TForm_Main::CreateCallControl() {
    TCallView view;
    view.TabDoors = ui->TabDoors;
    view.Panel1 = ui->Panel1;
    view.Panel5 = ui->Panel5;
    view.BtnCall = ui->BtnCall;
    view.BtnDoor = {ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4};
    view.BtnCam = {ui->BtnCam1, ui->BtnCam2, ui->BtnCam3, ui->BtnCam4};
    view.BtnMinimize = ui->BtnMinimize;
    view.RingTimer = RingTimer;
    view.TDoor = {TDoor1, TDoor2, TDoor3, TDoor4};

    TCallServices services;
    services.LogMessage = [this](const QString& text) { LogMessage(text); };
    services.SendLinphoneCommand = [this](const QString& command) { return SendLinphoneCommand(command); };
    services.StartVideo = [this](int code) { StartVideo(code); };
    services.StopVideo = [this] { StopVideo(); };
    services.BtnCamClick = [this](int N) { BtnCamClick(N); };
    // An incoming call brings the window out of the tray and to the front, without the keyboard focus.
    services.RestoreApplication = [this] { ShowForRing(); };
    services.MinimizeApplication = [this] { MinimizeApplication(); };
    // Said over the picture for a while (the status there is hidden while the camera shows); then it shows
    // again what it showed, or nothing.
    services.DoorCallFailed = [this](TDoorCallFailure failure) {
        const QString notice = Lexicon(failure == TDoorCallFailure::Busy ? 21 : 59);
        const QString before = ui->Label1->text();
        if (before == Lexicon(21) || before == Lexicon(59))
            return;
        const bool wasShown = !ui->ProgressBar1->isHidden() && !ui->Label1->isHidden();
        ui->ProgressBar1->show();
        ui->Label1->show();
        ui->Label1->setText(notice);
        QTimer::singleShot(DoorCallFailureShownMs, this, [this, notice, before, wasShown] {
            // Something newer took the place meanwhile: it stays.
            if (ui->Label1->text() != notice)
                return;
            ui->Label1->setText(before);
            if (!wasShown) {
                ui->ProgressBar1->hide();
                ui->Label1->hide();
            }
        });
    };
    WireRingNotification(*this, services);
    Calls = new TCallControl(view, std::move(services), this);
}

void TForm_Main::FillDoorTabs() {
    Calls->FillDoorTabs();
}

void TForm_Main::ShowDoorPhone(int Index) {
    Calls->ShowDoorPhone(Index);
}

void TForm_Main::BindCallEvents() {
    // Bound with the window as receiver, so that StopLinphone's disconnect clears them with the others.
    connect(LinphoneControl, &TLinphoneControl::OnIncomingCall, this,
            [this](const TIncommingPhoneNumber& CallNumber) { Calls->LinphoneIncomingCall(CallNumber); });
    connect(LinphoneControl, &TLinphoneControl::OnCallConnected, this, [this] { Calls->LinphoneCallConnected(); });
    connect(LinphoneControl, &TLinphoneControl::OnCallTerminated, this, [this] { Calls->LinphoneCallTerminated(); });
    connect(LinphoneControl, &TLinphoneControl::OnLinphoneCallEndedEvent, this, [this] { Calls->LinphoneCallEnded(); });
    connect(LinphoneControl, &TLinphoneControl::OnCallAnsweredElsewhere, this,
            [this] { Calls->LinphoneCallAnsweredElsewhere(); });
    connect(LinphoneControl, &TLinphoneControl::OnRemoteBusy, this, [this] { Calls->LinphoneRemoteBusy(); });
}
