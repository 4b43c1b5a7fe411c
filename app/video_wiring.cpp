// The main window's picture area: its image, status text, camera buttons and camera timer handed to the
// camera display, which owns the video source.
#include "app/main_window.h"
#include "call/door_tab_bar.h"
#include "ui_main_window.h"
#include "video/camera_display.h"
#include "video/video_frame.h"

#include <QAbstractButton>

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
    Camera = new TCameraDisplay(view, std::move(services), this);
    // Each door phone's latest picture is kept for the ring notification.
    connect(Camera, &TCameraDisplay::FrameShown, this, [this](const QByteArray& frame) {
        // While an auxiliary camera is shown (its button's Tag is 1) the frames are not the door phone's.
        if (StreamDoor < 0 || frame.isEmpty())
            return;
        for (QAbstractButton* camera : {ui->BtnCam1, ui->BtnCam2, ui->BtnCam3, ui->BtnCam4}) {
            if (camera->property("Tag").toInt() == 1)
                return;
        }
        KeepFrameBytes(LatestFrames[StreamDoor], frame);
        emit LatestFrameChanged(StreamDoor);
    });
}

void TForm_Main::DestroyCameraDisplay() {
    delete Camera;
    Camera = nullptr;
}

void TForm_Main::StartVideo(int Code) {
    StreamDoor = Code >= 0 ? Code : Code == VideoSelectedDoor ? ui->TabDoors->TabIndex() : -1;
    if (Camera)
        Camera->StartVideo(Code);
}

void TForm_Main::StopVideo() {
    StreamDoor = -1;
    if (Camera)
        Camera->StopVideo();
}

void TForm_Main::BtnCamClick(int N) {
    if (Camera)
        Camera->BtnCamClick(N);
}
