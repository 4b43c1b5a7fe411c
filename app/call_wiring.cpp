// The main window's calls and doors: its bar, tabs and timers handed to the call logic, and what the call
// logic asks for (commands, cameras, the window, the notice of a failed door call) bound to who does it.
#include "app/main_window.h"
#include "app/spoken_notice.h"
#include "app/status_text.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "i18n/lexicon.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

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

    Calls = new TCallControl(view, Config, this);
    connect(Calls, &TCallControl::LogLine, this, &TForm_Main::LogMessage);
    connect(Calls, &TCallControl::EngineCommand, this, &TForm_Main::SendLinphoneCommand);
    connect(Calls, &TCallControl::DoorPhoneCameraWanted, Camera, &TCameraDisplay::ShowDoorPhoneCamera);
    connect(Calls, &TCallControl::RelayCameraWanted, Camera, &TCameraDisplay::ShowRelayCamera);
    connect(Calls, &TCallControl::MinimizeWanted, this, &TForm_Main::MinimizeApplication);
    connect(Calls, &TCallControl::CallStateChanged, this, &TForm_Main::UpdateButtonHints);
    connect(Calls, &TCallControl::DoorCallFailed, this, &TForm_Main::ShowDoorCallFailure);
    connect(Calls, &TCallControl::DoorStateChanged, this, &TForm_Main::UpdateButtonHints);
    WireRingNotification();
    WireSpokenNotices();
}

// What a screen reader says as it happens, from the calls' and the engine's own signals.
void TForm_Main::WireSpokenNotices() {
    auto* notice = new SpokenNotice(this);
    Spoken = notice;
    connect(Calls, &TCallControl::RingStarted, notice, [notice](CallSession* call, const QString& doorName, bool) {
        notice->Say(RingingText(doorName.isEmpty() ? call->caller() : doorName));
    });
    // A call placed only to send a door's code is told by its door, not as a call.
    connect(Calls, &TCallControl::CallAnswered, notice, [notice](CallSession* call) {
        if (call && call->kind() != CallSession::Kind::DoorOpening)
            notice->Say(Lexicon(82));
    });
    connect(Calls, &TCallControl::CallClosed, notice, [notice](CallSession* call, bool) {
        if (call->kind() != CallSession::Kind::DoorOpening)
            notice->Say(Lexicon(83));
    });
    connect(Calls, &TCallControl::DoorOpened, notice,
            [notice](CallSession*, int, const QString&, int relay) { notice->Say(Lexicon(76).arg(relay)); });
    connect(Calls, &TCallControl::DoorCodeSent, notice, [notice](int relay) { notice->Say(Lexicon(77).arg(relay)); });
    connect(Calls, &TCallControl::DoorRelayOpened, notice,
            [notice](int relay) { notice->Say(Lexicon(130).arg(relay)); });
    connect(Calls, &TCallControl::DoorOpeningFailed, notice, [notice](int relay, TDoorCallFailure failure) {
        notice->Say(Lexicon(81).arg(relay).arg(DoorCallFailureText(failure)));
    });
    connect(this, &TForm_Main::EngineDown, notice, [notice] { notice->Say(Lexicon(18)); });
    connect(this, &TForm_Main::EngineBack, notice, [notice] { notice->Say(Lexicon(84)); });
}

// Said over the picture for a while, whatever the camera reports meanwhile.
void TForm_Main::ShowDoorCallFailure(TDoorCallFailure failure) {
    Camera->ShowNotice(DoorCallFailureText(failure), TCallControl::DoorFailureShownMs);
}

void TForm_Main::FillDoorTabs() {
    Calls->FillDoorTabs();
}

void TForm_Main::ShowDoorPhone(int Index) {
    Calls->ShowDoorPhone(Index);
}
