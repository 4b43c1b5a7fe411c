#pragma once
// The reader thread of one RTSP camera (H.264, H.265 or MJPEG over RTP) through FFmpeg's libraries. It
// connects (RTP inside the RTSP connection by default, UDP when the address ends in "transport=udp"), logs in
// as the camera asks (Digest, or Basic), decodes every frame on its own thread and scales it straight to the
// picture area's size. States, messages and timeouts are those of the MJPEG reader, so the picture area tells
// the same; unlike it, this reader never waits for the receiver.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

#include "video/mjpeg_reader.h"
#include "video/video_reader.h"

// What FFmpeg is given for a camera address and credential key; the address with the password never reaches
// the log.
struct TRtspTarget {
    QString Url;      // for FFmpeg: the camera's own credentials, or the key's, in the address
    bool Udp = false; // RTP over UDP instead of inside the RTSP connection
    bool operator==(const TRtspTarget&) const = default;
};
// The address as written, with "transport=udp" or "transport=tcp" taken out of its query; the key's user
// and password (percent-encoded) go in when the address carries none.
TRtspTarget RtspTarget(const QString& url, const QString& key);

// An rtsp:// or rtsps:// address (the latter is refused: its certificate could not be checked).
bool IsRtspUrl(const QString& url);

// Takes a picture decoded for the area (and the JPEG of it, or empty when this frame has none) on the
// reader's thread; what it leaves in both is reused for the next frame.
using TPicturePost = std::function<void(QImage& picture, QByteArray& jpeg)>;

class TRtspReaderThread : public TVideoReader {
    Q_OBJECT
public:
    // `area` gives the picture area's size in device pixels (called on the reader's thread); `post` takes
    // each picture. State and message callbacks run on `receiver`'s thread, in order, as for the MJPEG reader.
    TRtspReaderThread(QObject* receiver, TStateProc StateProcedure, TMessageProc MessageProcedure,
                      const TMJPEGTimeouts& timeouts, std::function<QSize()> area, TPicturePost post);
    ~TRtspReaderThread() override;

    // Before start(); its message is delivered at once.
    void Connect(const QString& URL, const QString& AuthString);
    void SetActive(bool active) override;
    void Detach() override;
    void SetWatched(bool watched) override;

    // A frame for the visitor history and the ring notification is made at most this often (a JPEG of the
    // scaled picture); MJPEG over RTSP hands on the camera's own JPEG with every frame.
    static constexpr int JpegInterval = 500;

protected:
    void run() override;

private:
    struct TSession;
    struct TLink;
    friend int RtspInterrupt(void* reader);

    bool Interrupted();
    void Attempt();
    bool Open(TSession& session);
    void ReadFrames(TSession& session);
    void ShowFrame(TSession& session, bool keyJpeg);
    void Refused(int error);
    void Refuse(int refusal, const QString& message);
    void PauseBeforeRetry();
    void Wait(qint64 ms);
    void CheckFrameTime();
    void FrameTimedOut();
    void SendState(int state);
    void SendMessage(bool error, const QString& msg);

    QObject* FReceiver;
    TStateProc StateProc;
    TMessageProc MessageProc;
    TMJPEGTimeouts FTimeouts;
    std::function<QSize()> FArea;
    TPicturePost FPost;
    std::shared_ptr<TLink> FLink;

    TRtspTarget FTarget;
    QString FHost;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FWatched{false};
    QMutex FWaitLock;
    QWaitCondition FWaitCondition;
    bool FWatchChanged = false; // under FWaitLock

    QDeadlineTimer FDeadline; // FFmpeg's blocking calls give up when it passes
    QElapsedTimer FrameTime;  // since the last picture (or the start, or the stream's acceptance)
    QElapsedTimer FLastAttempt;
    QElapsedTimer FLastJpeg;
    qint64 FRetryStep = 1000;
    bool FConnected = false;    // pictures flow
    bool FAccepted = false;     // this connection's stream was accepted
    bool FAwaitingFirst = true; // no stream accepted and no timeout told since the start
    bool FRefusing = false;     // the camera's last answer was a refusal: no frame timeout while it lasts
    bool FStalled = false;      // the read was cut short: no picture for the frame and stall timeouts
    int FReported = -1;         // the last answer told (MJPEGConnected or a refusal state)
    QString FWarning;           // the last picture warning logged, told once while it lasts
    QImage FPicture;
    QByteArray FJpeg;
};
