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
// It alone knows which camera is shown (ShownSource, SourceChanged) and keeps each door phone's latest
// picture of its own camera (LatestFrame). Reads the process-wide ScreenScale (app_state.h) and the
// settings it is given (the process-wide Config in the program).
#include "config/config_model.h"
#include "video/mjpeg_decoder.h"
#include "video/sip_video_picture.h"
#include "video/video_frame.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QAbstractButton;
class QLabel;
class QTimer;
class TCameraPicture;
class TVideoFrames;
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
    std::array<QAbstractButton*, 4> BtnCam{}; // auxiliary cameras 1 to 4; the picture says which one shows
    QTimer* TCam = nullptr;                   // 2000 ms camera button lock
};

struct TCameraServices {
    std::function<void(const QString&)> LogMessage;
    std::function<int()> SelectedTab;  // the selected door-phone tab, -1 for none
    std::function<bool()> EngineReady; // the engine is registered (or started peer-to-peer)
};

class TCameraDisplay : public QObject {
    Q_OBJECT
public:
    TCameraDisplay(const TCameraView& view, const TConfig& config, TCameraServices services, QObject* parent = nullptr);
    // Stops the video and joins the reader: nothing reaches the widgets afterwards.
    ~TCameraDisplay() override;

    TMJPEGDecoder* MJPEGDecoder() const { return FDecoder; }

    // What the picture area shows: door phone `door`'s own camera (camera 0) or auxiliary camera 1 to 4 of
    // its relays; door -1 while no camera is shown.
    struct Source {
        int door = -1;
        int camera = 0;
        bool operator==(const Source&) const = default;
    };
    Source ShownSource() const { return FSource; }

    // Shows door phone `door`'s own camera; a stream of that camera already under way is kept, so a ring
    // that asks for the camera shown (or being connected) costs no new connection. Door -1: the caller
    // matched no door phone, and the picture area names `caller`.
    void ShowDoorPhoneCamera(int door, const QString& caller = QString());
    // A door of relay N is being opened: its auxiliary camera, if it has one and another camera shows.
    void ShowRelayCamera(int N);

    // The latest picture (JPEG) of door phone `door`'s own camera; empty when there is none.
    QByteArray LatestFrame(int door) const { return FLatestFrames.value(door); }

    // Starts the video that `Code` names (a door phone index, or one of the codes above); the door phone's
    // camera already shown is kept (see ShowDoorPhoneCamera).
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

    // Frame `frame` of a call's SIP video is in `frames`: shown, scaled and recorded like a camera frame, while
    // the picture area shows a door phone whose picture is its SIP video (ShowsSipVideo); else ignored.
    void ShowSipVideoFrame(const TVideoFrames& frames, quint64 frame);
    // The call's SIP video ended: its last picture goes, the background shows.
    void SipVideoStopped();
    // The picture area waits for the SIP video of the door phone shown.
    bool ShowsSipVideoSource() const { return FSipVideo; }

    // The address of a door phone's own camera: its HTTP MJPEG stream, or the RTSP or snapshot URL its picture
    // source names; empty for SIP video, whose pictures come with the call.
    static QString DoorPhoneVideoURL(const TDoor& door);

    // A door phone rings (or no longer): while it rings, or while the picture area is on screen, a camera that
    // went away is asked again at short intervals, so that it shows as soon as it is back.
    void SetRinging(bool ringing);

    // A notice of the window's own over the picture (a door that was not opened, and why) for `ms`: the
    // camera's status texts wait behind it meanwhile and show when it is over.
    void ShowNotice(const QString& text, int ms);

signals:
    // A frame was decoded and shown: the camera's own JPEG bytes (the visitor history keeps them).
    void FrameShown(const QByteArray& jpeg);
    // Another camera is shown (or none, door -1).
    void SourceChanged(TCameraDisplay::Source source);
    // A new picture of door phone `door`'s own camera came (see LatestFrame).
    void LatestFrameChanged(int door);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const TConfig& FConfig;
    void UpdateWatched();
    const TDoor* DoorAt(int index) const;
    void StartDoorPhoneVideo(int index);
    void StartAuxiliaryVideo(int N);
    void SetSource(Source source);
    void KeepLatestFrame(const QByteArray& jpeg);
    void ShowStatus(const QString& text);
    void HideStatus();
    void ShowFailure(int lexiconIndex);
    void PictureShown();
    void SetCameraGlyph(int N, bool on);
    void Log(const QString& text);

    TCameraView V;
    TCameraServices S;
    TMJPEGDecoder* FDecoder;
    QByteArray FShownJpeg;    // the JPEG bytes of the picture shown; reused for every frame
    bool FStreaming = false;  // frames are shown: accepted and not stopped since
    bool FConnecting = false; // a stream was asked for and not stopped since
    Source FSource;
    QMap<int, QByteArray> FLatestFrames;
    bool FFailureShown = false; // the status text is a failure of the camera shown
    QTimer* FNoticeTimer;       // runs while a notice (ShowNotice) holds the status text
    QString FNotice;
    bool FSipVideo = false; // the door phone shown has its SIP video as its picture
    TSipVideoPicture FSipPicture;
    QString FStatusBehind; // what the camera's status would show meanwhile
    bool FStatusBehindShown = false;
    bool FRinging = false;
};
Q_DECLARE_METATYPE(TCameraDisplay::Source)
