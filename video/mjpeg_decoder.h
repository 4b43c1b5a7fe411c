#pragma once
// The video source: shows one camera at a time through its events. Used on the GUI thread; each stream is
// read by its own reader thread, at most one per source: TMJPEGDecoderThread for http(s) addresses (MJPEG),
// TRtspReaderThread for rtsp(s) addresses, which delivers pictures only (SetPictureArea).
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include "video/mjpeg_reader.h"
#include "video/rtsp_reader.h"

#include <memory>

class QSocketNotifier;

class TMJPEGDecoder : public QObject {
    Q_OBJECT
public:
    explicit TMJPEGDecoder(QObject* parent = nullptr);
    // Stops and joins the reader; nothing is delivered afterwards. Returns promptly: a reader's waits
    // are cut short when it is stopped.
    ~TMJPEGDecoder() override;

    // Shows the stream at `URL`; `Passw` is the credential key (Base64 of user ":" password) for HTTP
    // Basic authorization, empty for none. While a reader runs, the old one is told to stop and the new
    // one starts at the first retry tick after it has ended.
    void Connect(const QString& URL, const QString& Passw);
    // Stops the reader, if any, and drops a pending start. Until then the stream is kept up: the reader
    // tries again after failures, and a reader that ends by itself is started again.
    void Disconnect();

    // Timeouts for the readers started from now on.
    void SetTimeouts(const TMJPEGTimeouts& timeouts);
    // Someone looks at the picture: a camera that went away is asked again within the timeouts'
    // WatchedRetry instead of the growing pauses up to MaxRetry (see TVideoReader::SetWatched).
    void SetWatched(bool watched);
    bool Watched() const { return FWatched; }

    // A reader exists (running or ending) or a start is pending.
    bool Busy() const { return Thread != nullptr || Connecting; }

    // Pictures instead of frames, for the readers started from now on: each reader decodes its frames on
    // its own thread for an area of `area` device pixels (see TVideoFrameDecoder) and never waits for this
    // object's thread. Only the newest picture waits to be taken (OnPicture); one not taken before the
    // next is ready is dropped and counted. OnFrame is not raised for those readers. Call again whenever
    // the area changes; the running reader decodes its next frame for the new area.
    void SetPictureArea(const QSize& area);
    // Swaps the newest picture of the current stream into `picture` and the frame's JPEG bytes into
    // `jpeg`: true. False when there is none (then both are untouched). What is given back is reused.
    bool TakePicture(QImage& picture, QByteArray& jpeg);
    // Pictures dropped because a newer one was ready before they were taken.
    quint64 DroppedPictures() const;

signals:
    // A frame of JPEG bytes as the camera sent it, or an empty one when a stream stops or times out.
    // The reader waits until every handler has returned.
    void OnFrame(const QByteArray& Frame);
    void OnConnected();
    void OnDisconnected();
    void OnTimeOut();
    void OnError(const QString& Msg);   // an error line for the event log
    void OnMessage(const QString& Msg); // an information line for the event log
    void OnNoVideo();                   // "503 Service Unavailable": the door phone has no camera
    void OnUnAuthorizedAccess();        // "401 Unauthorized"
    void OnInvalidURL();                // the address does not deliver an MJPEG stream
    void OnPicture();                   // a new picture waits for TakePicture

private:
    struct TPictureSlot;
    void StartThread();
    void ForgetPictures();
    void PictureArrived();
    TFrameStage PictureStage();
    TPicturePost PicturePost();
    void ConnectTimerTimer();
    void ThreadTerminated(TVideoReader* reader);
    void DoFrame(const QByteArray& Frame);
    void DoState(int State);
    void DoMessage(bool Error, const QString& Msg);

    QString FURL;
    QString FAuthString;
    TVideoReader* Thread = nullptr; // the current reader until its end has been handled
    QTimer ConnectTimer;
    bool Connecting = false; // a start waits for the old reader to end
    bool FWanted = false;    // a stream is asked for (Connect, and no Disconnect since)
    TMJPEGTimeouts FTimeouts;
    bool FPictureMode = false;
    bool FWatched = false;
    std::shared_ptr<TPictureSlot> FPictures;
    QSocketNotifier* FWakeNotifier = nullptr; // watches the slot's wake counter
};
