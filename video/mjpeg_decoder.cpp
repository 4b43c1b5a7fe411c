#include "video/mjpeg_decoder.h"

#include "video/video_frame.h"

#include <QMutex>
#include <QSocketNotifier>

#include <atomic>
#include <sys/eventfd.h>
#include <unistd.h>

// The hand-over of pictures from the reader's thread to this object's: the newest picture only.
struct TMJPEGDecoder::TPictureSlot {
    QMutex lock;
    QImage ready;
    QByteArray readyJpeg;   // the frame that `ready` was decoded from
    bool fresh = false;     // `ready` holds a picture not yet taken
    bool notified = false;  // OnPicture is on its way
    quint64 generation = 0; // readers of an older generation are no longer shown
    quint64 dropped = 0;
    std::atomic<int> width{0}; // the decode area
    std::atomic<int> height{0};
    // Rings this object's thread when a picture is ready. An event counter rather than a posted call: a
    // posted call allocates twice, and this happens for every frame.
    int wake = -1;
};

TMJPEGDecoder::TMJPEGDecoder(QObject* parent) : QObject(parent), FPictures(std::make_shared<TPictureSlot>()) {
    ConnectTimer.setInterval(FTimeouts.Retry);
    connect(&ConnectTimer, &QTimer::timeout, this, &TMJPEGDecoder::ConnectTimerTimer);
    FPictures->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FPictures->wake >= 0) {
        FWakeNotifier = new QSocketNotifier(FPictures->wake, QSocketNotifier::Read, this);
        connect(FWakeNotifier, &QSocketNotifier::activated, this, &TMJPEGDecoder::PictureArrived);
    }
}

TMJPEGDecoder::~TMJPEGDecoder() {
    // A reader still decoding must not post a picture to this object any more.
    ForgetPictures();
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
    delete FWakeNotifier;
    if (FPictures->wake >= 0)
        close(FPictures->wake);
}

void TMJPEGDecoder::Connect(const QString& URL, const QString& Passw) {
    FWanted = true;
    FURL = URL;
    FAuthString = Passw;
    StartThread();
}

void TMJPEGDecoder::Disconnect() {
    FWanted = false;
    ForgetPictures();
    if (Thread)
        Thread->SetActive(false);
    Connecting = false;
}

void TMJPEGDecoder::SetTimeouts(const TMJPEGTimeouts& timeouts) {
    FTimeouts = timeouts;
    ConnectTimer.setInterval(FTimeouts.Retry);
}

void TMJPEGDecoder::StartThread() {
    // No picture of the stream being replaced may show under the new one.
    ForgetPictures();
    // A reader counts as running until its end has been handled here, so there is never more than one.
    if (Thread) {
        Thread->SetActive(false);
        Connecting = true;
        ConnectTimer.start();
        return;
    }
    const auto state = [this](int state) { DoState(state); };
    const auto message = [this](bool error, const QString& msg) { DoMessage(error, msg); };
    if (IsRtspUrl(FURL)) {
        const std::shared_ptr<TPictureSlot> slot = FPictures;
        auto* rtsp = new TRtspReaderThread(
            this, state, message, FTimeouts, [slot] { return QSize(slot->width, slot->height); }, PicturePost());
        rtsp->Connect(FURL, FAuthString);
        Thread = rtsp;
    } else {
        auto* mjpeg = new TMJPEGDecoderThread(
            this, [this](const QByteArray& frame) { DoFrame(frame); }, state, message, FTimeouts);
        mjpeg->Connect(FURL, FAuthString);
        if (FPictureMode)
            mjpeg->SetFrameStage(PictureStage());
        Thread = mjpeg;
    }
    Thread->SetWatched(FWatched);
    TVideoReader* reader = Thread;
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

void TMJPEGDecoder::SetWatched(bool watched) {
    FWatched = watched;
    if (Thread)
        Thread->SetWatched(watched);
}

void TMJPEGDecoder::ThreadTerminated(TVideoReader* reader) {
    const bool current = reader == Thread;
    if (current)
        Thread = nullptr;
    reader->wait();
    delete reader;
    // A reader that ended by itself (after an error it could not recover from) is started again at the
    // next retry tick: the picture comes back without the user.
    if (current && FWanted && !Connecting) {
        Connecting = true;
        ConnectTimer.start();
    }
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

void TMJPEGDecoder::SetPictureArea(const QSize& area) {
    FPictureMode = true;
    FPictures->width = area.width();
    FPictures->height = area.height();
}

bool TMJPEGDecoder::TakePicture(QImage& picture, QByteArray& jpeg) {
    QMutexLocker lock(&FPictures->lock);
    if (!FPictures->fresh)
        return false;
    picture.swap(FPictures->ready);
    jpeg.swap(FPictures->readyJpeg);
    FPictures->fresh = false;
    return true;
}

quint64 TMJPEGDecoder::DroppedPictures() const {
    QMutexLocker lock(&FPictures->lock);
    return FPictures->dropped;
}

void TMJPEGDecoder::ForgetPictures() {
    QMutexLocker lock(&FPictures->lock);
    ++FPictures->generation;
    FPictures->fresh = false;
}

void TMJPEGDecoder::PictureArrived() {
    if (FPictures->wake >= 0) {
        quint64 count = 0;
        [[maybe_unused]] const auto read = ::read(FPictures->wake, &count, sizeof count);
    }
    {
        QMutexLocker lock(&FPictures->lock);
        FPictures->notified = false;
        if (!FPictures->fresh)
            return;
    }
    emit OnPicture();
}

// Takes a picture on the reader's thread into the slot, replacing one not yet taken; the slot's buffers go
// back to the reader for its next picture.
TPicturePost TMJPEGDecoder::PicturePost() {
    const std::shared_ptr<TPictureSlot> slot = FPictures;
    quint64 generation = 0;
    {
        QMutexLocker lock(&slot->lock);
        generation = slot->generation;
    }
    return [this, slot, generation](QImage& picture, QByteArray& jpeg) {
        QMutexLocker lock(&slot->lock);
        // Checked and posted under the lock that ForgetPictures takes: once a stream is forgotten (also by
        // the destructor) nothing more is posted to this object.
        if (slot->generation != generation)
            return;
        if (slot->fresh)
            ++slot->dropped;
        picture.swap(slot->ready);
        jpeg.swap(slot->readyJpeg);
        slot->fresh = true;
        if (!slot->notified) {
            slot->notified = true;
            const quint64 one = 1;
            if (slot->wake < 0 || ::write(slot->wake, &one, sizeof one) != sizeof one)
                QMetaObject::invokeMethod(this, &TMJPEGDecoder::PictureArrived, Qt::QueuedConnection);
        }
    };
}

// Decodes on the reader's thread; the picture waits in the slot, replacing one not yet taken.
TFrameStage TMJPEGDecoder::PictureStage() {
    const std::shared_ptr<TPictureSlot> slot = FPictures;
    const TPicturePost post = PicturePost();
    auto decoder = std::make_shared<TVideoFrameDecoder>();
    auto jpeg = std::make_shared<QByteArray>();
    auto picture = std::make_shared<QImage>();
    return [slot, post, decoder, jpeg, picture](const QByteArray& frame) {
        const auto result = decoder->Decode(frame, QSize(slot->width, slot->height));
        if (result != TVideoFrameDecoder::Decoded)
            return FrameWarning(result, decoder->FrameSize());
        // The bytes travel with the picture (the visitor history keeps them), in memory that is reused
        // unless someone kept the bytes of an earlier frame.
        KeepFrameBytes(*jpeg, frame);
        decoder->SwapPicture(*picture);
        post(*picture, *jpeg);
        // What came back from the slot is the decoder's buffer for a later frame.
        decoder->SwapPicture(*picture);
        return QString();
    };
}
