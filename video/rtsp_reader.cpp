#include "video/rtsp_reader.h"

#include "config/credentials.h"
#include "config/log_masking.h"
#include "video/url_parser.h"
#include "video/video_frame.h"

#include <QMetaObject>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <mutex>

namespace {

// FFmpeg's own log would show the address with its password, and it is no help to support: it stays silent.
void SilenceFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        avformat_network_init();
    });
}

QString ErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

// The picture's bytes in the layout of QImage::Format_RGB32 (0xffRRGGBB in native byte order).
constexpr AVPixelFormat PictureFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;

} // namespace

bool IsRtspUrl(const QString& url) {
    const QString scheme = url.trimmed().section(QLatin1String("://"), 0, 0).toLower();
    return url.contains(QLatin1String("://")) && (scheme == QLatin1String("rtsp") || scheme == QLatin1String("rtsps"));
}

TRtspTarget RtspTarget(const QString& url, const QString& key) {
    TRtspTarget target;
    QString address = url.trimmed();
    const qsizetype query = address.indexOf(QLatin1Char('?'));
    if (query >= 0) {
        const qsizetype fragment = address.indexOf(QLatin1Char('#'), query);
        const QString tail = fragment >= 0 ? address.mid(fragment) : QString();
        QStringList kept;
        for (const QString& item : address.mid(query + 1, fragment >= 0 ? fragment - query - 1 : -1).split('&')) {
            if (item.compare(QLatin1String("transport=udp"), Qt::CaseInsensitive) == 0)
                target.Udp = true;
            else if (item.compare(QLatin1String("transport=tcp"), Qt::CaseInsensitive) != 0 && !item.isEmpty())
                kept << item;
        }
        address = address.left(query) + (kept.isEmpty() ? QString() : '?' + kept.join('&')) + tail;
    }
    // The key's login goes into the address unless the address brings its own.
    const TCredentials login = DecodeCredentials(key);
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    const qsizetype host = scheme >= 0 ? scheme + 3 : 0;
    qsizetype end = address.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = address.indexOf(c, host);
        if (at >= 0)
            end = qMin(end, at);
    }
    const bool own = address.mid(host, end - host).contains(QLatin1Char('@'));
    if (!own && (!login.User.isEmpty() || !login.Password.isEmpty()))
        address.insert(host, QString::fromLatin1(QUrl::toPercentEncoding(login.User) + ':' +
                                                 QUrl::toPercentEncoding(login.Password) + '@'));
    target.Url = address;
    return target;
}

// What one connection holds; freed in the right order whatever way the connection ends.
struct TRtspReaderThread::TSession {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int stream = -1;
    bool jpegFrames = false; // MJPEG: each packet is the camera's JPEG

    ~TSession() {
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

// The hand-over of states and messages to the receiver's thread; after Detach nothing more is posted.
struct TRtspReaderThread::TLink {
    QMutex mutex;
    bool detached = false;
};

int RtspInterrupt(void* reader) {
    return static_cast<TRtspReaderThread*>(reader)->Interrupted() ? 1 : 0;
}

TRtspReaderThread::TRtspReaderThread(QObject* receiver, TStateProc StateProcedure, TMessageProc MessageProcedure,
                                     const TMJPEGTimeouts& timeouts, std::function<QSize()> area, TPicturePost post)
    : FReceiver(receiver), StateProc(std::move(StateProcedure)), MessageProc(std::move(MessageProcedure)),
      FTimeouts(timeouts), FArea(std::move(area)), FPost(std::move(post)), FLink(std::make_shared<TLink>()),
      FRetryStep(timeouts.Retry) {
    SilenceFfmpeg();
}

TRtspReaderThread::~TRtspReaderThread() {
    Q_ASSERT(!isRunning());
}

void TRtspReaderThread::Connect(const QString& URL, const QString& AuthString) {
    const TParsedURL shown = ParseURL(MaskUrlCredentials(URL));
    SendMessage(false, QStringLiteral("INFO: VIDEO: Parse URL: Protocol: ") + shown.Protocol +
                           QStringLiteral(" Host: ") + shown.Host + QStringLiteral(" Port: ") + shown.Port +
                           QStringLiteral(" Path: ") + shown.Path + QStringLiteral(" Parameters: ") + shown.Parameters);
    FHost = ParseURL(URL).Host;
    FTarget = RtspTarget(URL, AuthString);
    FActive = true;
}

void TRtspReaderThread::SetActive(bool active) {
    QMutexLocker lock(&FWaitLock);
    FActive = active;
    FWaitCondition.wakeAll();
}

void TRtspReaderThread::SetWatched(bool watched) {
    QMutexLocker lock(&FWaitLock);
    if (FWatched.exchange(watched) == watched)
        return;
    FWatchChanged = true;
    FWaitCondition.wakeAll();
}

void TRtspReaderThread::Detach() {
    QMutexLocker lock(&FLink->mutex);
    FLink->detached = true;
}

void TRtspReaderThread::SendState(int state) {
    QMutexLocker lock(&FLink->mutex);
    if (FLink->detached)
        return;
    QMetaObject::invokeMethod(
        FReceiver,
        [proc = StateProc, state] {
            if (proc)
                proc(state);
        },
        Qt::QueuedConnection);
}

void TRtspReaderThread::SendMessage(bool error, const QString& msg) {
    QMutexLocker lock(&FLink->mutex);
    if (FLink->detached)
        return;
    QMetaObject::invokeMethod(
        FReceiver,
        [proc = MessageProc, error, msg] {
            if (proc)
                proc(error, msg);
        },
        Qt::QueuedConnection);
}

// FFmpeg asks this during every blocking wait (about every 100 ms): a stop, a passed deadline or a stalled
// stream ends the wait, and a frame timeout is told while FFmpeg waits.
bool TRtspReaderThread::Interrupted() {
    if (!FActive)
        return true;
    CheckFrameTime();
    return FStalled || FDeadline.hasExpired();
}

void TRtspReaderThread::CheckFrameTime() {
    if (!FrameTime.isValid())
        return;
    if (FConnected || FAwaitingFirst) {
        if (FrameTime.elapsed() > FTimeouts.Frame)
            FrameTimedOut();
    } else if (FAccepted && FrameTime.elapsed() > qint64(FTimeouts.Frame) + FTimeouts.Stall) {
        FStalled = true;
    }
}

void TRtspReaderThread::FrameTimedOut() {
    FConnected = false;
    FAwaitingFirst = false;
    // The timeout replaces the answer shown: the camera's next refusal is told again.
    FReported = -1;
    SendState(MJPEGTimeOut);
    SendMessage(true, QStringLiteral("ERROR: VIDEO: MJPEG timeout"));
}

void TRtspReaderThread::run() {
    FrameTime.start();
    FAwaitingFirst = true;
    while (FActive) {
        if (FLastAttempt.isValid()) {
            PauseBeforeRetry();
            FRetryStep = qMin<qint64>(FRetryStep * 2, qMax(FTimeouts.MaxRetry, FTimeouts.Retry));
        }
        if (!FActive)
            break;
        FLastAttempt.start();
        Attempt();
    }
    FActive = false;
}

// Waits `ms`, still telling a frame timeout; returns early when stopped or when watching changes.
void TRtspReaderThread::Wait(qint64 ms) {
    const QDeadlineTimer deadline(qMax<qint64>(ms, 0));
    QMutexLocker lock(&FWaitLock);
    while (FActive && !FWatchChanged && !deadline.hasExpired()) {
        const bool flowing = FConnected || FAwaitingFirst;
        const qint64 frameLeft = flowing ? qMax<qint64>(0, FTimeouts.Frame - FrameTime.elapsed()) + 1 : -1;
        FWaitCondition.wait(
            &FWaitLock, frameLeft >= 0 && frameLeft < deadline.remainingTime() ? QDeadlineTimer(frameLeft) : deadline);
        lock.unlock();
        CheckFrameTime();
        lock.relock();
    }
    FWatchChanged = false;
}

void TRtspReaderThread::PauseBeforeRetry() {
    while (FActive) {
        const qint64 step = FWatched ? qMin<qint64>(FRetryStep, FTimeouts.WatchedRetry) : FRetryStep;
        const qint64 left = step - FLastAttempt.elapsed();
        if (left <= 0)
            return;
        Wait(left);
    }
}

void TRtspReaderThread::Attempt() {
    TSession session;
    FStalled = false;
    if (!Open(session))
        return;
    FAccepted = true;
    FRefusing = false;
    FConnected = true;
    FAwaitingFirst = false;
    FReported = MJPEGConnected;
    FrameTime.start();
    FLastJpeg.invalidate();
    SendMessage(false, QStringLiteral("INFO: VIDEO: Connected to ") + FHost);
    SendState(MJPEGConnected);
    ReadFrames(session);
    if (FStalled)
        SendMessage(false, QStringLiteral("INFO: VIDEO: No frame from %1 for %2 s, connecting again")
                               .arg(FHost)
                               .arg(FrameTime.elapsed() / 1000));
    FAccepted = false;
    if (FActive) {
        SendMessage(false, QStringLiteral("INFO: VIDEO: Disconnected from ") + FHost);
        SendState(MJPEGDisconnected);
    }
}

bool TRtspReaderThread::Open(TSession& session) {
    // FFmpeg's RTSP over TLS takes no certificate check: a login must not go to whoever answers.
    if (FTarget.Url.startsWith(QLatin1String("rtsps:"), Qt::CaseInsensitive)) {
        Refuse(MJPEGInvalidURL, QStringLiteral("ERROR: VIDEO: rtsps:// is not supported: the camera's certificate "
                                               "cannot be checked"));
        return false;
    }
    session.format = avformat_alloc_context();
    if (!session.format)
        return false;
    session.format->interrupt_callback.callback = RtspInterrupt;
    session.format->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", FTarget.Udp ? "udp" : "tcp", 0);
    // Audio and other media are not asked for.
    av_dict_set(&options, "allowed_media_types", "video", 0);
    av_dict_set(&options, "timeout", QByteArray::number(qint64(FTimeouts.Read) * 1000).constData(), 0);
    FDeadline = QDeadlineTimer(FTimeouts.Connect);
    const QByteArray url = FTarget.Url.toUtf8();
    int error = avformat_open_input(&session.format, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (error < 0) {
        // avformat_open_input frees the context when it fails.
        session.format = nullptr;
        if (FActive)
            Refused(error);
        return false;
    }
    // The stream's parameters come from the camera's session description; its frames tell the rest, so no
    // time goes into probing before the first picture.
    session.stream = av_find_best_stream(session.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* parameters =
        session.stream >= 0 ? session.format->streams[session.stream]->codecpar : nullptr;
    const AVCodecID id = parameters ? parameters->codec_id : AV_CODEC_ID_NONE;
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder || (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC && id != AV_CODEC_ID_MJPEG)) {
        Refuse(MJPEGInvalidURL, QStringLiteral("ERROR: VIDEO: RTSP stream without H.264, H.265 or MJPEG video: ") +
                                    QString::fromLatin1(avcodec_get_name(id)));
        return false;
    }
    for (unsigned i = 0; i < session.format->nb_streams; ++i)
        session.format->streams[i]->discard = int(i) == session.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    session.codec = avcodec_alloc_context3(decoder);
    if (!session.codec || avcodec_parameters_to_context(session.codec, parameters) < 0)
        return false;
    session.codec->thread_count = 1;
    // A frame that claims more than a camera sends is refused before its memory is taken.
    session.codec->max_pixels = TVideoFrameDecoder::MaxPixels;
    session.jpegFrames = id == AV_CODEC_ID_MJPEG;
    if ((error = avcodec_open2(session.codec, decoder, nullptr)) < 0) {
        SendMessage(true, QStringLiteral("ERROR: VIDEO: RTSP decoder: ") + ErrorText(error));
        return false;
    }
    return true;
}

// The camera answered with no stream, or did not answer: told once for as long as it stays the same, as the
// MJPEG reader tells it.
void TRtspReaderThread::Refused(int error) {
    int refusal = -1;
    if (error == AVERROR_HTTP_UNAUTHORIZED || error == AVERROR_HTTP_FORBIDDEN)
        refusal = MJPEGUnauthorized;
    else if (error == AVERROR_HTTP_NOT_FOUND || error == AVERROR_HTTP_BAD_REQUEST || error == AVERROR_HTTP_OTHER_4XX ||
             error == AVERROR_HTTP_SERVER_ERROR || error == AVERROR_INVALIDDATA)
        refusal = MJPEGInvalidURL;
    if (refusal < 0) {
        // No answer (refused, unreachable, timed out): a refusal the camera gave before no longer explains the
        // missing pictures, so the frame time counts again, from its last answer.
        if (std::exchange(FRefusing, false))
            FAwaitingFirst = true;
        return;
    }
    Refuse(refusal, refusal == MJPEGUnauthorized
                        ? QStringLiteral("ERROR: VIDEO: Unauthorized access to the video camera")
                        : QStringLiteral("ERROR: VIDEO: RTSP camera answered: ") + ErrorText(error));
}

void TRtspReaderThread::Refuse(int refusal, const QString& message) {
    // The camera answers: its answer is what the picture area tells, not a frame timeout.
    FRefusing = true;
    FAwaitingFirst = false;
    FConnected = false;
    FrameTime.start();
    if (refusal == FReported)
        return;
    FReported = refusal;
    SendMessage(false, message);
    SendState(refusal);
}

void TRtspReaderThread::ReadFrames(TSession& session) {
    while (FActive && !FStalled) {
        FDeadline = QDeadlineTimer(FTimeouts.Read);
        const int error = av_read_frame(session.format, session.packet);
        if (error < 0) {
            if (FActive && !FStalled)
                SendMessage(true,
                            QStringLiteral("ERROR: VIDEO: RTSP read: ") +
                                (FDeadline.hasExpired() ? QStringLiteral("no data for %1 s").arg(FTimeouts.Read / 1000)
                                                        : ErrorText(error)));
            return;
        }
        if (session.packet->stream_index != session.stream) {
            av_packet_unref(session.packet);
            continue;
        }
        if (session.jpegFrames)
            KeepFrameBytes(FJpeg,
                           QByteArrayView(reinterpret_cast<const char*>(session.packet->data), session.packet->size));
        int sent = avcodec_send_packet(session.codec, session.packet);
        av_packet_unref(session.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            // A broken packet costs its frame, not the stream.
            continue;
        }
        while (avcodec_receive_frame(session.codec, session.frame) == 0) {
            ShowFrame(session, session.jpegFrames);
            av_frame_unref(session.frame);
        }
        CheckFrameTime();
    }
}

void TRtspReaderThread::ShowFrame(TSession& session, bool keyJpeg) {
    const AVFrame* frame = session.frame;
    const QSize size(frame->width, frame->height);
    if (size.width() > TVideoFrameDecoder::MaxSide || size.height() > TVideoFrameDecoder::MaxSide ||
        qint64(size.width()) * size.height() > TVideoFrameDecoder::MaxPixels || size.isEmpty()) {
        const QString warning = FrameWarning(TVideoFrameDecoder::Oversized, size);
        if (warning != std::exchange(FWarning, warning))
            SendMessage(false, warning);
        return;
    }
    FWarning.clear();
    // Straight to the size of the picture area: the painter draws it unscaled.
    QSize area = FArea ? FArea() : QSize();
    if (area.isEmpty())
        area = size;
    // Scaling dominates after decoding: a frame at least twice the area's height is read every second (or
    // fourth) row, which halves the scaler's work and does not show in a picture shrunk that much anyway.
    int step = 1;
    while (step < 4 && size.height() >= area.height() * 2 * step)
        step *= 2;
    const int rows = size.height() / step;
    session.scaler =
        sws_getCachedContext(session.scaler, size.width(), rows, AVPixelFormat(frame->format), area.width(),
                             area.height(), PictureFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!session.scaler)
        return;
    int lines[AV_NUM_DATA_POINTERS];
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane)
        lines[plane] = frame->linesize[plane] * step;
    if (FPicture.size() != area || FPicture.format() != QImage::Format_RGB32)
        FPicture = QImage(area, QImage::Format_RGB32);
    if (FPicture.isNull())
        return;
    uint8_t* planes[4] = {FPicture.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(FPicture.bytesPerLine()), 0, 0, 0};
    sws_scale(session.scaler, frame->data, lines, 0, rows, planes, strides);

    if (!keyJpeg) {
        // The history and the ring notification want JPEG bytes now and then, not with every frame.
        if (!FLastJpeg.isValid() || FLastJpeg.elapsed() >= JpegInterval) {
            FLastJpeg.start();
            EncodeJpeg(FPicture, FJpeg);
        } else {
            FJpeg.resize(0);
        }
    }
    FrameTime.start();
    FRetryStep = FTimeouts.Retry;
    if (!FConnected) {
        FConnected = true;
        FReported = MJPEGConnected;
        SendState(MJPEGConnected);
    }
    if (FPost)
        FPost(FPicture, FJpeg);
}
