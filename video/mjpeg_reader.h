#pragma once
// The reader thread of one MJPEG stream: connects, sends the HTTP request, checks the response and cuts
// the multipart body into frames by their content length. A camera that answers with a single JPEG (a
// snapshot camera) is asked again every Snapshot milliseconds, on the same connection while it stays open. Every frame,
// state and message is handed to the receiver's thread (the GUI thread) and the reader waits until it has been handled
// there, so the handlers run in the reader's order and the reader never runs ahead of the display.
#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

#include "video/http_auth.h"
#include "video/http_chunks.h"
#include "video/mjpeg_answer.h"
#include "video/video_reader.h"

class QAbstractEventDispatcher;
class QTcpSocket;
class QTimer;

// How long the reader waits. The defaults are what cameras are known to need; tests shorten them.
struct TMJPEGTimeouts {
    int Connect = 10000;     // TCP connect, and the TLS handshake of https streams
    int Read = 5000;         // no byte for this long: a line read gives up with an empty line, a frame read fails
    int Frame = 2000;        // no complete frame for longer than this while the stream flows: frame timeout
    int Stall = 5000;        // after a frame timeout, still no complete frame for this long: a new connection
    int Retry = 1000;        // least time between two connection attempts; the source's retry timer
    int MaxRetry = 30000;    // the pause between failed attempts doubles from Retry up to this
    int WatchedRetry = 1000; // the longest pause while the picture is watched (SetWatched)
    int Snapshot = 250;      // a snapshot camera is asked for a picture this often
};

// State codes that the reader reports.
enum TMJPEGState {
    MJPEGDisconnected = 0, // the connection of an accepted stream was closed
    MJPEGConnected = 1,    // stream accepted, or frames flow again after a timeout
    MJPEGTimeOut = 2,      // no frame for more than the frame timeout (counted from the start until the first)
    MJPEGNoVideo = 3,      // "503 Service Unavailable": no camera
    MJPEGUnauthorized = 4, // "401 Unauthorized"
    MJPEGInvalidURL = 5,   // any other response that is not a multipart stream
};

using TStreamProc = std::function<void(const QByteArray& Frame)>;
using TStateProc = std::function<void(int State)>;
using TMessageProc = std::function<void(bool Error, const QString& Msg)>;
// Takes a frame on the reader's own thread (no hand-over, no wait for the receiver) and returns a warning
// line for the log, empty for none.
using TFrameStage = std::function<QString(const QByteArray& Frame)>;

class TMJPEGDecoderThread : public TVideoReader {
    Q_OBJECT
public:
    // The callbacks run on `receiver`'s thread, which must outlive the reader or Detach() it first.
    TMJPEGDecoderThread(QObject* receiver, TStreamProc FrameProcedure, TStateProc StateProcedure,
                        TMessageProc MessageProcedure, const TMJPEGTimeouts& timeouts = {});
    ~TMJPEGDecoderThread() override; // only once the thread has finished

    // Prepares the connection; on the receiver's thread, before start(). Its message is delivered at once.
    void Connect(const QString& URL, const QString& AuthString);
    // Frames go to `stage` on the reader's thread instead of to FrameProcedure; before start().
    void SetFrameStage(TFrameStage stage) { FStage = std::move(stage); }

    // While True the read loop runs. Setting it False also cuts short a wait that is under way (connect,
    // read, pause), so the reader ends promptly; the read that was cut short reports nothing.
    bool Active() const { return FActive; }
    void SetActive(bool active) override;
    void SetWatched(bool watched) override;

    // A multipart stream was accepted and frames are considered flowing.
    bool Connected() const { return FConnected; }

    // The receiver is going away: from now on nothing more is delivered and the reader no longer waits
    // for the receiver. Receiver's thread; followed by SetActive(false) and wait().
    void Detach() override;

    // Longest header line and largest frame that the reader accepts.
    static constexpr qsizetype MaxLineLength = MjpegAnswer::MaxLineLength;
    static constexpr qint64 MaxFrameSize = 32 * 1024 * 1024;

protected:
    void run() override; // the read loop

private:
    struct THandOver;

    // Reader thread: the connection.
    bool Reconnect();
    bool Request();
    void ReadSnapshot();
    void RequestStream();
    void CloseConnection();
    void DropConnection();
    void NoAnswer();
    bool Usable() const;

    // Reader thread: reading. The next line as it lies in the buffer, valid until the next read; empty when no
    // byte came within the read timeout.
    QByteArrayView ReadLineView();
    bool ReadFrame(qint64 size);
    bool WaitForData();
    qsizetype Pull();
    void Pause(qint64 ms);
    void PauseBeforeRetry();
    void CheckFrameTime();
    qint64 FrameTimeLeft() const;
    void FrameTimedOut();
    bool WaitFor(const std::function<bool()>& ready, const QDeadlineTimer& deadline);

    // Reader thread: delivery to the receiver's thread, waiting until it has been handled.
    void HandOver(std::function<void()> call);
    void SendFrame(const QByteArray& frame);
    void SendEmptyFrame();
    void SendState(int state);
    void SendMessage(bool error, const QString& msg);

    std::atomic<bool> FConnected{false};
    QTcpSocket* FClient = nullptr; // lives in the reader thread, for the reader's lifetime
    std::atomic<bool> FActive{false};
    std::atomic<bool> FWatched{false};
    std::atomic<bool> FWatchChanged{false}; // cuts a retry pause short to look at it again
    QString FPath;
    QString FHost;
    QString FPort;
    CameraLogin FLogin;
    QString FURL;
    QElapsedTimer FrameTime;
    TStreamProc FrameProc;
    TStateProc StateProc;
    TMessageProc MessageProc;
    TFrameStage FStage;

    QObject* FReceiver;
    TMJPEGTimeouts FTimeouts;
    quint16 FPortNumber = 80;
    bool FSecure = false;              // https: TLS with certificate checks
    bool FCertificateReported = false; // a refused certificate is reported once per reader
    qint64 FContentLength = 0;
    QElapsedTimer FLastAttempt;
    qint64 FRetryStep = 1000;    // the pause before the next connection attempt
    bool FAccepted = false;      // this connection's response was accepted as a stream
    bool FSnapshot = false;      // this connection's last answer was a single picture
    bool FRequestDue = false;    // the open connection waits for the next snapshot request
    bool FKeepAlive = false;     // the snapshot camera keeps the connection open for the next request
    QElapsedTimer FPollTime;     // since the last snapshot request
    bool FAwaitingFirst = false; // no stream accepted and no timeout reported since the reader started
    int FReported = -1;          // the last stream answer reported (MJPEGConnected or a refusal state)
    bool FRefusing = false;      // the camera's last answer was a refusal: no frame timeout while it lasts
    bool FRetryAtOnce = false;   // the next attempt answers a login challenge: no pause before it
    QTimer* FWakeTimer = nullptr;
    QDeadlineTimer FWakeDeadline; // when FWakeTimer, while active, goes off

    // Body bytes received and not yet taken; de-chunked when the response is chunked.
    QByteArray FBuffer;
    qsizetype FPos = 0;
    bool FChunked = false;
    THttpChunkDecoder FChunks;
    QByteArray FRaw;   // chunked bytes as read, before de-chunking
    QByteArray FFrame; // the frame being read; its memory is reused while nobody else holds it

    // Lets the receiver's thread wake the reader out of a wait.
    QMutex FWakeLock;
    QAbstractEventDispatcher* FDispatcher = nullptr;

    std::shared_ptr<THandOver> FLink;
};
