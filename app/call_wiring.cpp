// The main window's calls and doors: its bar, tabs and timers handed to the call logic, and what the call
// logic asks for (commands, cameras, the window, the notice of a failed door call) bound to who does it.
#include "app/main_window.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "i18n/lexicon.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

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

    Calls = new TCallControl(view, this);
    connect(Calls, &TCallControl::LogLine, this, &TForm_Main::LogMessage);
    connect(Calls, &TCallControl::EngineCommand, this, &TForm_Main::SendLinphoneCommand);
    connect(Calls, &TCallControl::DoorPhoneCameraWanted, Camera, &TCameraDisplay::ShowDoorPhoneCamera);
    connect(Calls, &TCallControl::RelayCameraWanted, Camera, &TCameraDisplay::ShowRelayCamera);
    connect(Calls, &TCallControl::MinimizeWanted, this, &TForm_Main::MinimizeApplication);
    connect(Calls, &TCallControl::CallStateChanged, this, &TForm_Main::UpdateButtonHints);
    connect(Calls, &TCallControl::DoorCallFailed, this, &TForm_Main::ShowDoorCallFailure);
    WireRingNotification();
}

// Said over the picture for a while (the status there is hidden while the camera shows); then it shows again
// what it showed, or nothing.
void TForm_Main::ShowDoorCallFailure(TDoorCallFailure failure) {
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
}

void TForm_Main::FillDoorTabs() {
    Calls->FillDoorTabs();
}

void TForm_Main::ShowDoorPhone(int Index) {
    Calls->ShowDoorPhone(Index);
}
