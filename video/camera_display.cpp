#include "video/camera_display.h"

#include "config/log_masking.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"
#include "video/camera_picture.h"
#include "video/video_frame.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {
// The log goes to support by mail: a credential key never appears in it, only whether there is one.
QString MaskedKey(const QString& key) {
    return key.isEmpty() ? QString() : SecretMask;
}
} // namespace

TCameraDisplay::TCameraDisplay(const TCameraView& view, const TConfig& config, TCameraServices services,
                               QObject* parent)
    : QObject(parent), FConfig(config), V(view), S(std::move(services)), FDecoder(new TMJPEGDecoder(this)),
      FNoticeTimer(new QTimer(this)) {
    TMJPEGTimeouts timeouts;
    timeouts.Snapshot = 1000 / qBound(1, FConfig.SnapshotsPerSecond, 30);
    FDecoder->SetTimeouts(timeouts);
    FNoticeTimer->setSingleShot(true);
    // A notice stays at least as long as promised: a coarse timer may end it up to 5 % early.
    FNoticeTimer->setTimerType(Qt::PreciseTimer);
    connect(FNoticeTimer, &QTimer::timeout, this, [this] {
        // The engine's state may have taken the place meanwhile: it stays.
        if (!V.Label1 || V.Label1->text() != FNotice)
            return;
        if (FStatusBehindShown) {
            ShowStatus(FStatusBehind);
            return;
        }
        V.Label1->setText(FStatusBehind);
        HideStatus();
    });
    if (V.CameraImage) {
        V.CameraImage->SetDesignedSize(QSize(ScaledLength(640, ScreenScale), ScaledLength(480, ScreenScale)));
        FDecoder->SetPictureArea(V.CameraImage->DecodeArea());
        connect(V.CameraImage, &TCameraPicture::DecodeAreaChanged, FDecoder, &TMJPEGDecoder::SetPictureArea);
        // The picture area is shown and hidden with the window.
        V.CameraImage->installEventFilter(this);
        UpdateWatched();
    }
    connect(FDecoder, &TMJPEGDecoder::OnPicture, this, &TCameraDisplay::ShowPicture);
    connect(this, &TCameraDisplay::FrameShown, this, &TCameraDisplay::KeepLatestFrame);
    connect(FDecoder, &TMJPEGDecoder::OnConnected, this, [this] { FStreaming = true; });
    connect(FDecoder, &TMJPEGDecoder::OnTimeOut, this, &TCameraDisplay::VideoTimeout);
    connect(FDecoder, &TMJPEGDecoder::OnError, this, &TCameraDisplay::VideoError);
    connect(FDecoder, &TMJPEGDecoder::OnMessage, this, &TCameraDisplay::Log);
    connect(FDecoder, &TMJPEGDecoder::OnNoVideo, this, &TCameraDisplay::VideoNoCamera);
    connect(FDecoder, &TMJPEGDecoder::OnUnAuthorizedAccess, this, &TCameraDisplay::VideoUnauthorized);
    connect(FDecoder, &TMJPEGDecoder::OnInvalidURL, this, &TCameraDisplay::VideoInvalidURL);

    for (int n = 0; n < 4; ++n) {
        if (V.BtnCam[n])
            connect(V.BtnCam[n], &QAbstractButton::clicked, this, [this, n] { BtnCamClick(n + 1); });
    }
    if (V.TCam)
        connect(V.TCam, &QTimer::timeout, this, &TCameraDisplay::TCamTimer);
}

TCameraDisplay::~TCameraDisplay() {
    // The source's destructor joins its reader; until then no event may reach a handler of ours.
    FDecoder->disconnect(this);
    delete FDecoder;
}

bool TCameraDisplay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == V.CameraImage && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        UpdateWatched();
    return QObject::eventFilter(watched, event);
}

void TCameraDisplay::SetRinging(bool ringing) {
    FRinging = ringing;
    UpdateWatched();
}

void TCameraDisplay::UpdateWatched() {
    const QWidget* window = V.CameraImage ? V.CameraImage->window() : nullptr;
    FDecoder->SetWatched(FRinging || (V.CameraImage && V.CameraImage->isVisible() && !window->isMinimized()));
}

void TCameraDisplay::Log(const QString& text) {
    if (S.LogMessage)
        S.LogMessage(text);
}

const TDoor* TCameraDisplay::DoorAt(int index) const {
    return (index >= 0 && index < DoorCount(FConfig)) ? &FConfig.Door[index] : nullptr;
}

QString TCameraDisplay::DoorPhoneVideoURL(const TDoor& door) {
    switch (door.PictureSource) {
    case TPictureSource::RtspStream:
    case TPictureSource::Snapshot:
        return door.PictureURL.trimmed();
    case TPictureSource::SipVideo:
        return QString();
    case TPictureSource::HttpCamera:
        break;
    }
    return QStringLiteral("http://") + door.DoorPhoneIP + ':' + QString::number(door.DoorPhonePort) +
           QStringLiteral("/video.mjpg");
}

void TCameraDisplay::StartVideo(int Code) {
    if (Code >= 0) {
        ShowDoorPhoneCamera(Code);
    } else if (Code == VideoSelectedDoor) {
        StartDoorPhoneVideo(S.SelectedTab ? S.SelectedTab() : -1);
    } else if (Code <= VideoAuxiliaryBase - 1 && Code >= VideoAuxiliaryBase - 4) {
        StartAuxiliaryVideo(VideoAuxiliaryBase - Code);
    } else if (Code == VideoUnknownCaller) {
        ShowDoorPhoneCamera(-1);
    }
}

void TCameraDisplay::ShowDoorPhoneCamera(int door, const QString& caller) {
    if (door < 0) {
        StopVideo();
        ShowStatus(Lexicon(0) + ' ' + caller);
        return;
    }
    // The camera asked for is on its way or shown: it stays, with what it says.
    if (FConnecting && FSource == Source{door, 0})
        return;
    HideStatus();
    // No door phone there (an index past the list): nothing to show a stream of.
    if (!DoorAt(door))
        return;
    StopVideo();
    StartDoorPhoneVideo(door);
}

void TCameraDisplay::ShowRelayCamera(int N) {
    const TDoor* door = DoorAt(S.SelectedTab ? S.SelectedTab() : -1);
    if (N < 1 || N > 4 || !door || door->CameraRele[N - 1].isEmpty() || FSource.camera == N)
        return;
    BtnCamClick(N);
}

void TCameraDisplay::SetSource(Source source) {
    if (FSource == source)
        return;
    const Source before = FSource;
    FSource = source;
    // The picture of a camera button says whether its camera shows.
    if (before.camera > 0)
        SetCameraGlyph(before.camera, false);
    if (source.camera > 0)
        SetCameraGlyph(source.camera, true);
    emit SourceChanged(source);
}

void TCameraDisplay::StartDoorPhoneVideo(int index) {
    // No door phone there (no tab selected, an index past the list): nothing to show a stream of.
    const TDoor* door = DoorAt(index);
    if (!door)
        return;
    SetSource({index, 0});
    if (ShowsSipVideo(*door)) {
        // The engine's frames of the call come through ShowSipVideoFrame.
        ShowBackground();
        FSipVideo = true;
        FSipPicture.Restart();
        Log(QStringLiteral("INFO: VIDEO: Remote Camera, video over SIP"));
        return;
    }
    const QString url = DoorPhoneVideoURL(*door);
    // Without an address the reader would knock at this very machine.
    if (url.isEmpty()) {
        ShowBackground();
        return;
    }
    Log(QStringLiteral("INFO: VIDEO: Starting Video stream: ") + MaskUrlCredentials(url) + ' ' +
        MaskedKey(door->DoorPhonePassword));
    FConnecting = true;
    FDecoder->Connect(url, door->DoorPhonePassword);
}

void TCameraDisplay::StartAuxiliaryVideo(int N) {
    const int index = S.SelectedTab ? S.SelectedTab() : -1;
    const TDoor* door = DoorAt(index);
    if (!door)
        return;
    SetSource({index, N});
    const QString& url = door->CameraRele[N - 1];
    const QString& key = door->CameraPassword[N - 1];
    Log(QStringLiteral("INFO: VIDEO: Starting Video stream from the auxiliary camera %1: ").arg(N) +
        MaskUrlCredentials(url) + ' ' + MaskedKey(key));
    // Without an address the reader would knock at port 80 of this very machine.
    if (url.isEmpty()) {
        ShowBackground();
        return;
    }
    FConnecting = true;
    FDecoder->Connect(url, key);
}

void TCameraDisplay::StopVideo() {
    FDecoder->Disconnect();
    // The stopped camera's last picture must not stay under the next camera's name, nor come back with a
    // frame that its reader still had on the way.
    FStreaming = false;
    FConnecting = false;
    FSipVideo = false;
    SetSource({});
    ShowBackground();
}

void TCameraDisplay::BtnCamClick(int N) {
    if (N < 1 || N > 4 || !V.BtnCam[N - 1])
        return;
    if (!S.EngineReady || !S.EngineReady() || (V.TCam && V.TCam->isActive()))
        return;
    HideStatus();
    const bool shown = FSource.camera == N;
    StopVideo();
    if (shown)
        StartVideo(VideoSelectedDoor);
    else
        StartVideo(VideoAuxiliaryBase - N);
    if (V.TCam)
        V.TCam->start();
}

void TCameraDisplay::TCamTimer() {
    if (V.TCam)
        V.TCam->stop();
}

void TCameraDisplay::SetCameraGlyph(int N, bool on) {
    const QString stem = QStringLiteral("kamera") + QString::number(N) + (on ? QStringLiteral("_on") : QString());
    SetButtonGlyph(V.BtnCam[N - 1], PictureName(stem, PictureFamily::Camera, ScreenScale));
}

void TCameraDisplay::ShowPicture() {
    if (!V.CameraImage || !FStreaming)
        return;
    if (!FDecoder->TakePicture(V.CameraImage->VideoBuffer(), FShownJpeg))
        return;
    PictureShown();
    // A camera whose frames are no JPEG (RTSP video) brings the JPEG of a picture now and then only.
    if (!FShownJpeg.isEmpty())
        emit FrameShown(FShownJpeg);
}

void TCameraDisplay::ShowSipVideoFrame(const TVideoFrames& frames, quint64 frame) {
    if (!V.CameraImage || !FSipVideo)
        return;
    bool jpegMade = false;
    if (!FSipPicture.Take(frames, frame, V.CameraImage->VideoBuffer(), FShownJpeg, jpegMade))
        return;
    PictureShown();
    if (jpegMade)
        emit FrameShown(FShownJpeg);
}

void TCameraDisplay::SipVideoStopped() {
    if (FSipVideo)
        ShowBackground();
}

void TCameraDisplay::KeepLatestFrame(const QByteArray& jpeg) {
    // An auxiliary camera's pictures are not the door phone's.
    if (FSource.door < 0 || FSource.camera != 0 || jpeg.isEmpty())
        return;
    KeepFrameBytes(FLatestFrames[FSource.door], jpeg);
    emit LatestFrameChanged(FSource.door);
}

void TCameraDisplay::PictureShown() {
    V.CameraImage->ShowVideo();
    // The camera is back: its failure text goes.
    if (FFailureShown)
        HideStatus();
}

QImage TCameraDisplay::LatestPicture() const {
    return V.CameraImage && V.CameraImage->ShowsVideo() ? V.CameraImage->VideoPicture() : QImage();
}

// The source keeps its stream up by itself (it reconnects, with growing pauses); what the user sees of a
// failure comes with the states below, and the first good picture clears it.
void TCameraDisplay::VideoError(const QString& Msg) {
    Log(QStringLiteral("ERROR:  Video Error: ") + Msg);
}

void TCameraDisplay::VideoTimeout() {
    Log(QStringLiteral("INFO: VIDEO: Frame Timeout"));
    ShowFailure(CameraNotResponding);
}

void TCameraDisplay::VideoNoCamera() {
    ShowFailure(13);
    // The door phone has no camera of its own: show the first auxiliary camera there is.
    for (int n = 1; n <= 4; ++n) {
        if (V.BtnCam[n - 1] && V.BtnCam[n - 1]->isEnabled()) {
            BtnCamClick(n);
            break;
        }
    }
}

void TCameraDisplay::VideoUnauthorized() {
    ShowFailure(14);
}

void TCameraDisplay::VideoInvalidURL() {
    ShowFailure(15);
}

void TCameraDisplay::ShowFailure(int lexiconIndex) {
    ShowBackground();
    ShowStatus(Lexicon(lexiconIndex));
    FFailureShown = true;
}

void TCameraDisplay::ShowBackground() {
    if (V.CameraImage)
        V.CameraImage->ShowStill(LoadPicture(PictureName("Qorin_pozadi", PictureFamily::Background, ScreenScale),
                                             V.CameraImage->devicePixelRatioF()));
}

void TCameraDisplay::ShowNotice(const QString& text, int ms) {
    if (!FNoticeTimer->isActive()) {
        FStatusBehind = V.Label1 ? V.Label1->text() : QString();
        FStatusBehindShown = V.Label1 && !V.Label1->isHidden() && (!V.ProgressBar1 || !V.ProgressBar1->isHidden());
    }
    FNotice = text;
    if (V.ProgressBar1)
        V.ProgressBar1->show();
    if (V.Label1) {
        V.Label1->show();
        V.Label1->setText(text);
    }
    FNoticeTimer->start(ms);
}

void TCameraDisplay::ShowStatus(const QString& text) {
    if (FNoticeTimer->isActive()) {
        FStatusBehind = text;
        FStatusBehindShown = true;
        return;
    }
    if (V.ProgressBar1)
        V.ProgressBar1->show();
    if (V.Label1) {
        V.Label1->show();
        V.Label1->setText(text);
    }
}

void TCameraDisplay::HideStatus() {
    FFailureShown = false;
    if (FNoticeTimer->isActive()) {
        FStatusBehindShown = false;
        return;
    }
    if (V.ProgressBar1)
        V.ProgressBar1->hide();
    if (V.Label1)
        V.Label1->hide();
}
