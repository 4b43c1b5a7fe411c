#include "video/mjpeg_decoder.h"

TMJPEGDecoder::TMJPEGDecoder(QObject* parent) : QObject(parent) {
    ConnectTimer.setInterval(FTimeouts.Retry);
    connect(&ConnectTimer, &QTimer::timeout, this, &TMJPEGDecoder::ConnectTimerTimer);
}

TMJPEGDecoder::~TMJPEGDecoder() {
    ConnectTimer.stop();
    Connecting = false;
    if (Thread) {
        // The reader must neither wait for this object nor deliver to it any more.
        Thread->Detach();
        Thread->SetActive(false);
        Thread->wait();
        delete Thread;
        Thread = nullptr;
    }
}

void TMJPEGDecoder::Connect(const QString& URL, const QString& Passw) {
    FURL = URL;
    FAuthString = Passw;
    StartThread();
}

void TMJPEGDecoder::Disconnect() {
    if (Thread)
        Thread->SetActive(false);
    Connecting = false;
}

void TMJPEGDecoder::SetTimeouts(const TMJPEGTimeouts& timeouts) {
    FTimeouts = timeouts;
    ConnectTimer.setInterval(FTimeouts.Retry);
}

void TMJPEGDecoder::StartThread() {
    // A reader counts as running until its end has been handled here, so there is never more than one.
    if (Thread) {
        Thread->SetActive(false);
        Connecting = true;
        ConnectTimer.start();
        return;
    }
    Thread = new TMJPEGDecoderThread(
        this, [this](const QByteArray& frame) { DoFrame(frame); }, [this](int state) { DoState(state); },
        [this](bool error, const QString& msg) { DoMessage(error, msg); }, FTimeouts);
    Thread->Connect(FURL, FAuthString);
    TMJPEGDecoderThread* reader = Thread;
    connect(
        reader, &QThread::finished, this, [this, reader] { ThreadTerminated(reader); }, Qt::QueuedConnection);
    reader->start();
    Connecting = false;
}

void TMJPEGDecoder::ConnectTimerTimer() {
    if (Connecting)
        StartThread();
    else
        ConnectTimer.stop();
}

void TMJPEGDecoder::ThreadTerminated(TMJPEGDecoderThread* reader) {
    if (reader == Thread)
        Thread = nullptr;
    reader->wait();
    delete reader;
}

void TMJPEGDecoder::DoFrame(const QByteArray& Frame) {
    emit OnFrame(Frame);
}

void TMJPEGDecoder::DoState(int State) {
    switch (State) {
    case MJPEGDisconnected:
        emit OnDisconnected();
        break;
    case MJPEGConnected:
        emit OnConnected();
        break;
    case MJPEGTimeOut:
        emit OnTimeOut();
        break;
    case MJPEGNoVideo:
        emit OnNoVideo();
        break;
    case MJPEGUnauthorized:
        emit OnUnAuthorizedAccess();
        break;
    case MJPEGInvalidURL:
        emit OnInvalidURL();
        break;
    default:
        break;
    }
}

void TMJPEGDecoder::DoMessage(bool Error, const QString& Msg) {
    if (Error)
        emit OnError(Msg);
    else
        emit OnMessage(Msg);
}
