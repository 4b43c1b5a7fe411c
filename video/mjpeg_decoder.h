#pragma once
// The video source: shows one MJPEG stream at a time through its events. Used on the GUI thread; each
// stream is read by its own reader thread (TMJPEGDecoderThread), at most one per source.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include "video/mjpeg_reader.h"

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
    // Stops the reader, if any, and drops a pending start.
    void Disconnect();

    // Timeouts for the readers started from now on.
    void SetTimeouts(const TMJPEGTimeouts& timeouts);

    // A reader exists (running or ending) or a start is pending.
    bool Busy() const { return Thread != nullptr || Connecting; }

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

private:
    void StartThread();
    void ConnectTimerTimer();
    void ThreadTerminated(TMJPEGDecoderThread* reader);
    void DoFrame(const QByteArray& Frame);
    void DoState(int State);
    void DoMessage(bool Error, const QString& Msg);

    QString FURL;
    QString FAuthString;
    TMJPEGDecoderThread* Thread = nullptr; // the current reader until its end has been handled
    QTimer ConnectTimer;
    bool Connecting = false; // a start waits for the old reader to end
    TMJPEGTimeouts FTimeouts;
};
