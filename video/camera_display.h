#pragma once
// The main window's picture area: which camera is shown (the selected door phone's own, or one of the four
// auxiliary cameras of its relays), the MJPEG source that delivers it, each frame checked and drawn, and the
// source's failures turned into the background picture and a status text, which stays until the source,
// retrying by itself, delivers a picture again.
//
// The class works on the main window's own widgets and timer (TCameraView) and reaches the rest of the
// program through TCameraServices. It owns the video source and binds its events; it connects the clicks of
// BtnCam1..4 and the tick of TCam to its handlers itself.
//
// Reads the process-wide SIPReady, ScreenScale and UnknownCaller (app_state.h) and Config.
#include "config/config_model.h"
#include "video/mjpeg_decoder.h"
#include "video/video_frame.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QAbstractButton;
class QLabel;
class QTimer;
class TCameraPicture;
class QWidget;

// Video codes of StartVideo besides a door phone's index (0 or more).
constexpr int VideoUnknownCaller = -1;   // no stream: the caller matched no door phone
constexpr int VideoSelectedDoor = -200;  // the camera of the door phone of the selected tab
constexpr int VideoAuxiliaryBase = -100; // -101 .. -104: auxiliary camera 1 .. 4 of the selected door phone

// The lexicon text shown while the camera sends no pictures.
constexpr int CameraNotResponding = 60;

// The widgets and the timer of the main window that this class works on.
struct TCameraView {
    TCameraPicture* CameraImage = nullptr;    // the picture area; the frames are decoded for its size
    QLabel* Label1 = nullptr;                 // status text
    QWidget* ProgressBar1 = nullptr;          // shown and hidden together with the status text
    std::array<QAbstractButton*, 4> BtnCam{}; // the dynamic property "Tag" is 1 while the camera is shown
    QTimer* TCam = nullptr;                   // 2000 ms camera button lock
};

struct TCameraServices {
    std::function<void(const QString&)> LogMessage;
    std::function<int()> SelectedTab; // the selected door-phone tab, -1 for none
};

class TCameraDisplay : public QObject {
    Q_OBJECT
public:
    TCameraDisplay(const TCameraView& view, TCameraServices services, QObject* parent = nullptr);
    // Stops the video and joins the reader: nothing reaches the widgets afterwards.
    ~TCameraDisplay() override;

    TMJPEGDecoder* MJPEGDecoder() const { return FDecoder; }

    // Starts the video that `Code` names (a door phone index, or one of the codes above). Does not stop the
    // running one first; a new stream replaces it in the source anyway.
    void StartVideo(int Code);
    // Stops the stream and shows the background picture.
    void StopVideo();
    // Shows the background picture in the picture area (the stream, if any, goes on).
    void ShowBackground();
    // The camera picture on screen; null while the background is shown. For the ring notification.
    QImage LatestPicture() const;

    // Camera button N (1 to 4): turns auxiliary camera N on or back off. Ignored before the program is
    // ready and for 2 s after any camera button click.
    void BtnCamClick(int N);
    void BtnCam1Click() { BtnCamClick(1); }
    void BtnCam2Click() { BtnCamClick(2); }
    void BtnCam3Click() { BtnCamClick(3); }
    void BtnCam4Click() { BtnCamClick(4); }
    void TCamTimer();

    // The source's events. Frames are shown from the stream's acceptance (OnConnected) until StopVideo; the
    // source decodes them on its reader's thread (ShowPicture).
    void ShowPicture();
    void VideoError(const QString& Msg);
    void VideoTimeout();
    void VideoNoCamera();
    void VideoUnauthorized();
    void VideoInvalidURL();

    // The stream address of a door phone's own camera.
    static QString DoorPhoneVideoURL(const TDoor& door);

signals:
    // A frame was decoded and shown: the camera's own JPEG bytes (the visitor history keeps them).
    void FrameShown(const QByteArray& jpeg);

private:
    const TDoor* DoorAt(int index) const;
    void StartDoorPhoneVideo(int index);
    void StartAuxiliaryVideo(int N);
    void ShowStatus(const QString& text);
    void HideStatus();
    void ShowFailure(int lexiconIndex);
    void PictureShown();
    void SetCameraGlyph(int N, bool on);
    void Log(const QString& text);

    TCameraView V;
    TCameraServices S;
    TMJPEGDecoder* FDecoder;
    QByteArray FShownJpeg;      // the JPEG bytes of the picture shown; reused for every frame
    bool FStreaming = false;    // frames are shown: accepted and not stopped since
    bool FFailureShown = false; // the status text is a failure of the camera shown
};
