// The main window's picture area: its image, status text, camera buttons and camera timer handed to the
// camera display, which owns the video source and knows which camera shows.
#include "app/main_window.h"
#include "call/call_control.h"
#include "call/door_tab_bar.h"
#include "ui_main_window.h"
#include "video/camera_display.h"

void TForm_Main::CreateCameraDisplay() {
    TCameraView view;
    view.CameraImage = ui->CameraImage;
    view.Label1 = ui->Label1;
    view.ProgressBar1 = ui->ProgressBar1;
    view.BtnCam = {ui->BtnCam1, ui->BtnCam2, ui->BtnCam3, ui->BtnCam4};
    view.TCam = TCam;

    TCameraServices services;
    services.LogMessage = [this](const QString& text) { LogMessage(text); };
    services.SelectedTab = [this] { return ui->TabDoors->TabIndex(); };
    // The call logic, made after the picture area, knows whether the engine is ready.
    services.EngineReady = [this] { return Calls && Calls->EngineReady(); };
    Camera = new TCameraDisplay(view, Config, std::move(services), this);
}

void TForm_Main::DestroyCameraDisplay() {
    delete Camera;
    Camera = nullptr;
}

void TForm_Main::StartVideo(int Code) {
    if (Camera)
        Camera->StartVideo(Code);
}

void TForm_Main::StopVideo() {
    if (Camera)
        Camera->StopVideo();
}
