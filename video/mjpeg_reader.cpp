#include "video/mjpeg_reader.h"

#include "video/mjpeg_answer.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <climits>
#include <cstring>

#include "config/log_masking.h"
#include "core/app_state.h"
#include "video/url_parser.h"
#include "video/video_frame.h"

#include <utility>

namespace {

// The reader was told to stop while it waited.
struct TStopped {};
// A line or frame read failed (connection closed, line too long, broken chunking, timeout in a frame).
struct TReadError {};
// A handler on the receiver's thread raised an error.
struct THandlerError {};
// No complete frame for the frame and the stall timeouts together: the connection is given up.
struct TStalled {};
// The server answered, but with no stream: the connection is closed and tried again later (at once when it
// asked for credentials that the next request brings).
struct TRefused {};

// Taken bytes at the front of the buffer are dropped once they exceed this.
constexpr qsizetype CompactThreshold = 64 * 1024;

// How much the socket holds for the reader and how much one pull takes from it. A camera served faster than
// frames are decoded is held back by TCP instead of filling memory: unbounded, the buffers grew by tens of
// megabytes.
constexpr qint64 SocketBufferSize = 512 * 1024;

constexpr QByteArrayView ContentLengthLabel("content-length:");

// The request line carries the path as the URL has it, with bytes that HTTP does not allow there
// (blanks, control characters, non-ASCII) percent-encoded.
QByteArray RequestTarget(const QString& path) {
    QByteArray target;
    for (const char c : path.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F)
            target += c;
        else
            target += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    }
    return target;
}

} // namespace

struct TMJPEGDecoderThread::THandOver {
    QMutex mutex;
    QWaitCondition wake;
    quint64 posted = 0;
    quint64 done = 0;
    bool failed = false;
    bool detached = false;
};

TMJPEGDecoderThread::TMJPEGDecoderThread(QObject* receiver, TStreamProc FrameProcedure, TStateProc StateProcedure,
                                         TMessageProc MessageProcedure, const TMJPEGTimeouts& timeouts)
    : FrameProc(std::move(FrameProcedure)), StateProc(std::move(StateProcedure)),
      MessageProc(std::move(MessageProcedure)), FReceiver(receiver), FTimeouts(timeouts), FRetryStep(timeouts.Retry),
      FLink(std::make_shared<THandOver>()) {}

TMJPEGDecoderThread::~TMJPEGDecoderThread() {
    Q_ASSERT(!isRunning());
}

void TMJPEGDecoderThread::Connect(const QString& URL, const QString& AuthString) {
    if (FConnected)
        return;
    const TParsedURL url = ParseURL(URL);
    // Shown as the masked URL parses: a password holding "/", "?" or "#" cuts the URL early, and its pieces
    // would otherwise show as port or path.
    const TParsedURL shown = ParseURL(MaskUrlCredentials(URL));
    SendMessage(false, QStringLiteral("INFO: VIDEO: Parse URL: Protocol: ") + shown.Protocol +
                           QStringLiteral(" Host: ") + shown.Host + QStringLiteral(" Port: ") + shown.Port +
                           QStringLiteral(" Path: ") + shown.Path + QStringLiteral(" Parameters: ") + shown.Parameters);
    FHost = url.Host;
    FPort = url.Port;
    bool numeric = false;
    const int port = url.Port.toInt(&numeric);
    FPortNumber = numeric && port > 0 && port <= 65535 ? quint16(port) : 80;
    FPath = url.Parameters.isEmpty() ? url.Path : url.Path + QLatin1Char('?') + url.Parameters;
    FURL = URL;
    // Credentials must not go in plain text to a TLS port: https streams are read over TLS.
    FSecure = url.Protocol.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    FLogin = CameraLogin(AuthString, FSecure);
    // Active from here, not from the start of the thread, so that a stop that comes before the
    // thread runs is not lost.
    FActive = true;
}

void TMJPEGDecoderThread::SetActive(bool active) {
    FActive = active;
    if (!active) {
        QMutexLocker lock(&FWakeLock);
        if (FDispatcher)
            FDispatcher->wakeUp();
    }
}

void TMJPEGDecoderThread::SetWatched(bool watched) {
    if (FWatched.exchange(watched) == watched)
        return;
    FWatchChanged = true;
    QMutexLocker lock(&FWakeLock);
    if (FDispatcher)
        FDispatcher->wakeUp();
}

void TMJPEGDecoderThread::Detach() {
    QMutexLocker lock(&FLink->mutex);
    FLink->detached = true;
    FLink->wake.wakeAll();
}

void TMJPEGDecoderThread::run() {
    std::unique_ptr<QTcpSocket> client(FSecure ? new QSslSocket : new QTcpSocket);
    client->setReadBufferSize(SocketBufferSize);
    FClient = client.get();
    QTimer wakeTimer;
    wakeTimer.setSingleShot(true);
    wakeTimer.setTimerType(Qt::PreciseTimer);
    FWakeTimer = &wakeTimer;
    {
        QMutexLocker lock(&FWakeLock);
        FDispatcher = QAbstractEventDispatcher::instance();
    }

    FContentLength = 0;
    // Until the first frame, the time counts from the start: a camera that cannot be reached at all
    // times out as one that stops sending.
    FrameTime.start();
    FAwaitingFirst = true;
    while (FActive) {
        try {
            if (!Reconnect())
                continue;
            if (FSnapshot) {
                ReadSnapshot();
                continue;
            }
            // The part headers are looked at where they lie in the buffer: no copy, no allocation per frame.
            bool blank = false;
            try {
                const QByteArrayView line = trimControl(ReadLineView());
                blank = line.isEmpty();
                if (line.size() >= ContentLengthLabel.size() &&
                    line.first(ContentLengthLabel.size()).compare(ContentLengthLabel, Qt::CaseInsensitive) == 0) {
                    bool number = false;
                    FContentLength = trimControl(line.sliced(ContentLengthLabel.size())).toLongLong(&number);
                    if (!number)
                        FContentLength = 0;
                }
            } catch (const TReadError&) {
                DropConnection();
                SendMessage(true, QStringLiteral("ERROR: VIDEO: MJPEG-Decoder header exception"));
            }
            if (blank && FContentLength > 0) {
                const qint64 size = FContentLength;
                FContentLength = 0;
                if (ReadFrame(size)) {
                    FrameTime.start();
                    FRetryStep = FTimeouts.Retry;
                    FReported = MJPEGConnected;
                    if (!FConnected)
                        SendState(MJPEGConnected);
                    FConnected = true;
                }
            } else {
                CheckFrameTime();
            }
        } catch (const TStalled&) {
            // Half-dead connections (a camera that lost power mid-stream) never close by themselves.
            DropConnection();
            SendMessage(false, QStringLiteral("INFO: VIDEO: No frame from %1 for %2 s, connecting again")
                                   .arg(FHost)
                                   .arg(FrameTime.elapsed() / 1000));
        } catch (const TStopped&) {
            break;
        } catch (...) {
            try {
                SendMessage(true, QStringLiteral("ERROR: VIDEO: MJPEG-Decoder thread exception"));
            } catch (...) {
            }
            break;
        }
    }

    try {
        SendEmptyFrame();
        CloseConnection();
    } catch (...) {
    }
    FActive = false;
    FConnected = false;
    {
        QMutexLocker lock(&FWakeLock);
        FDispatcher = nullptr;
    }
    FWakeTimer = nullptr;
    FClient = nullptr;
}

// --- the connection -------------------------------------------------------------------------------

bool TMJPEGDecoderThread::Usable() const {
    return FClient->state() == QAbstractSocket::ConnectedState || FPos < FBuffer.size() ||
           FClient->bytesAvailable() > 0;
}

bool TMJPEGDecoderThread::Reconnect() {
    if (std::exchange(FRequestDue, false) && FClient->state() == QAbstractSocket::ConnectedState)
        return Request();
    if (Usable())
        return true;

    DropConnection();
    FContentLength = 0;

    // A server that refuses or drops every connection must not keep a core busy: the pause between two
    // attempts doubles up to MaxRetry, and a good frame makes it short again.
    if (FLastAttempt.isValid() && !std::exchange(FRetryAtOnce, false)) {
        PauseBeforeRetry();
        FRetryStep = qMin<qint64>(FRetryStep * 2, qMax(FTimeouts.MaxRetry, FTimeouts.Retry));
    }
    FLastAttempt.start();
    auto* tls = qobject_cast<QSslSocket*>(FClient);
    if (tls) {
        if (!QSslSocket::supportsSsl()) {
            if (!FCertificateReported)
                SendMessage(true, QStringLiteral("ERROR: VIDEO: TLS is not available, no connection to ") + FHost);
            FCertificateReported = true;
            return false;
        }
        tls->connectToHostEncrypted(FHost, FPortNumber);
    } else {
        FClient->connectToHost(FHost, FPortNumber);
    }
    const auto up = [this, tls] {
        return tls ? tls->isEncrypted() : FClient->state() == QAbstractSocket::ConnectedState;
    };
    WaitFor([this, &up] { return up() || FClient->state() == QAbstractSocket::UnconnectedState; },
            QDeadlineTimer(FTimeouts.Connect));
    if (!up()) {
        if (tls && !tls->sslHandshakeErrors().isEmpty() && !FCertificateReported) {
            FCertificateReported = true;
            QStringList reasons;
            for (const QSslError& error : tls->sslHandshakeErrors())
                reasons << error.errorString();
            SendMessage(true, QStringLiteral("ERROR: VIDEO: TLS certificate of ") + FHost +
                                  QStringLiteral(" not accepted: ") + reasons.join(QStringLiteral("; ")));
        }
        DropConnection();
        NoAnswer();
        return false;
    }
    return Request();
}

// Sends the request on the open connection and takes its answer: true when frames follow.
bool TMJPEGDecoderThread::Request() {
    try {
        RequestStream();
        return true;
    } catch (const TReadError&) {
        NoAnswer();
    } catch (const THandlerError&) {
        NoAnswer();
    } catch (const TRefused&) {
    }
    DropConnection();
    return false;
}

// One snapshot camera's picture: its body is the frame. The next request goes out Snapshot milliseconds after
// this one, on the same connection while the camera keeps it open.
void TMJPEGDecoderThread::ReadSnapshot() {
    FSnapshot = false;
    bool read = false;
    if (FContentLength >= 0 && !FChunked) {
        const qint64 size = std::exchange(FContentLength, 0);
        read = size > 0 && ReadFrame(size);
    } else {
        // No length: the body ends with its last chunk, or with the connection.
        try {
            for (;;) {
                if (FBuffer.size() - FPos > MaxFrameSize)
                    throw TReadError{};
                try {
                    if (!WaitForData())
                        throw TReadError{};
                } catch (const TReadError&) {
                    if (FChunked ? !FChunks.Finished() : FClient->state() == QAbstractSocket::ConnectedState)
                        throw;
                    break;
                }
            }
            KeepFrameBytes(FFrame, QByteArrayView(FBuffer).sliced(FPos));
            FPos = FBuffer.size();
            SendFrame(FFrame);
            read = true;
        } catch (const TReadError&) {
            DropConnection();
            SendMessage(true, QStringLiteral("ERROR: VIDEO: MJPEG-Decoder bad frame exception"));
        }
    }
    if (read) {
        FrameTime.start();
        FRetryStep = FTimeouts.Retry;
        FReported = MJPEGConnected;
        if (!FConnected)
            SendState(MJPEGConnected);
        FConnected = true;
    }
    const bool open = read && FKeepAlive && FClient->state() == QAbstractSocket::ConnectedState &&
                      (!FChunked || FChunks.Finished()) && FPos >= FBuffer.size();
    if (!open && FClient->state() == QAbstractSocket::ConnectedState)
        DropConnection();
    if (!read)
        return;
    Pause(FTimeouts.Snapshot - FPollTime.elapsed());
    if (open) {
        // The next answer's body is read afresh.
        FChunked = false;
        FChunks.Reset();
        FRequestDue = true;
    } else {
        // The pause was the snapshot interval, not a failure.
        FRetryAtOnce = true;
    }
}

void TMJPEGDecoderThread::RequestStream() {
    const QByteArray target = RequestTarget(FPath);
    const QByteArray host =
        FHost.contains(QLatin1Char(':')) ? '[' + httpHeaderValue(FHost) + ']' : httpHeaderValue(FHost);
    QByteArray request = "GET " + target + " HTTP/1.1\r\n";
    request += "Host: " + host + ':' + httpHeaderValue(FPort) + "\r\n";
    request += "Connection: Keep-Alive\r\n";
    request += "User-Agent: " + httpHeaderValue(VersionText) + "\r\n";
    const QByteArray authorization = FLogin.authorization("GET", target);
    if (!authorization.isEmpty())
        request += "Authorization: " + authorization + "\r\n";
    request += "\r\n";
    FPollTime.start();
    FClient->write(request);
    if (!WaitFor([this] { return FClient->bytesToWrite() == 0 || FClient->state() != QAbstractSocket::ConnectedState; },
                 QDeadlineTimer(FTimeouts.Read)) ||
        FClient->bytesToWrite() > 0)
        throw TReadError{};

    // Only this answer's head counts: an earlier connection's must not decide about this one. A read timeout
    // also ends the head, since it gives an empty line; reading stops at a head too long to be honest.
    QByteArray head;
    for (qsizetype lines = 0; lines <= MjpegAnswer::MaxHeaderLines; ++lines) {
        const QByteArrayView line = ReadLineView();
        if (line.isEmpty())
            break;
        head.append(line).append("\r\n");
    }
    const MjpegAnswer answer = parseMjpegAnswer(head);
    if (answer.kind == MjpegAnswer::Kind::Broken)
        throw TReadError{};

    if (answer.chunked) {
        // The body bytes already received are chunked too.
        const QByteArray raw = FBuffer.mid(FPos);
        FBuffer.clear();
        FPos = 0;
        FChunked = true;
        FChunks.Reset();
        if (!FChunks.Feed(raw.constData(), raw.size(), FBuffer))
            throw TReadError{};
    }

    if (answer.kind == MjpegAnswer::Kind::Picture) {
        FLogin.answered();
        FRefusing = false;
        FAccepted = true;
        FAwaitingFirst = false;
        FSnapshot = true;
        bool number = false;
        FContentLength = trimControl(QStringView(answer.header(QLatin1String("Content-Length")))).toLongLong(&number);
        if (!number || FContentLength < 0)
            FContentLength = -1;
        FKeepAlive = answer.lines.value(0).startsWith(QLatin1String("HTTP/1.1")) &&
                     !answer.header(QLatin1String("Connection")).contains(QLatin1String("close"), Qt::CaseInsensitive);
        // Told once for as long as the pictures come, not for every picture.
        if (!FConnected) {
            FrameTime.start();
            SendMessage(false, QStringLiteral("INFO: VIDEO: Connected to ") + FHost);
            SendState(MJPEGConnected);
        }
        FConnected = true;
        return;
    }
    if (answer.kind == MjpegAnswer::Kind::Stream) {
        FLogin.answered();
        FRefusing = false;
        FConnected = true;
        FAccepted = true;
        FAwaitingFirst = false;
        FrameTime.start();
        SendMessage(false, QStringLiteral("INFO: VIDEO: Connected to ") + FHost);
        SendState(MJPEGConnected);
        return;
    }
    if (answer.kind != MjpegAnswer::Kind::Unauthorized) {
        FLogin.answered();
    } else if (FLogin.challenged(answer.challenges)) {
        // Asked again at once, with what the camera asked for: no refusal yet.
        FRetryAtOnce = true;
        throw TRefused{};
    }

    const int refusal = answer.kind == MjpegAnswer::Kind::NoCamera       ? MJPEGNoVideo
                        : answer.kind == MjpegAnswer::Kind::Unauthorized ? MJPEGUnauthorized
                                                                         : MJPEGInvalidURL;
    if (answer.status > 0) {
        // The camera answers: for as long as it answers so, its answer is what the picture area tells, not a
        // frame timeout.
        FRefusing = true;
        FConnected = false;
        FAwaitingFirst = false;
        FrameTime.start();
    } else {
        NoAnswer();
    }
    // Asked again after a pause, since a booting door phone answers like this for a while; told once for
    // as long as the answer stays the same.
    if (refusal != FReported) {
        FReported = refusal;
        if (refusal == MJPEGNoVideo) {
            SendMessage(false, QStringLiteral("INFO: VIDEO: No Cammera present"));
        } else if (refusal == MJPEGUnauthorized) {
            SendMessage(false, QStringLiteral("ERROR: VIDEO: Unauthorized access to the video camera"));
        } else {
            SendMessage(false,
                        QStringLiteral("ERROR: VIDEO: MJPEG-Decoder Invalid content type received from server: ") +
                            answer.contentType);
            SendMessage(false, answer.headerText());
        }
        SendState(refusal);
    }
    throw TRefused{};
}

// No answer from the camera (no connection, or no head): a refusal it gave before no longer explains the
// missing frames, so the frame time counts again, from its last answer.
void TMJPEGDecoderThread::NoAnswer() {
    if (std::exchange(FRefusing, false))
        FAwaitingFirst = true;
}

// "Disconnected from" answers "Connected to": a connection whose answer was not yet a stream (a retry
// still waiting for its response) closes without a word.
void TMJPEGDecoderThread::CloseConnection() {
    if (FClient->state() != QAbstractSocket::ConnectedState)
        return;
    FClient->abort();
    if (!FAccepted)
        return;
    SendMessage(false, QStringLiteral("INFO: VIDEO: Disconnected from ") + FHost);
    SendState(MJPEGDisconnected);
}

// Forgets the connection and whatever it had delivered: the next pass connects afresh.
void TMJPEGDecoderThread::DropConnection() {
    FClient->abort();
    FAccepted = false;
    FSnapshot = false;
    FRequestDue = false;
    FBuffer.clear();
    FPos = 0;
    FChunked = false;
    FChunks.Reset();
}

// --- reading --------------------------------------------------------------------------------------

QByteArrayView TMJPEGDecoderThread::ReadLineView() {
    qsizetype scanned = 0; // bytes after FPos known to hold no LF; compaction keeps this valid
    for (;;) {
        const qsizetype lf = FBuffer.indexOf('\n', FPos + scanned);
        if (lf >= 0) {
            qsizetype end = lf;
            if (end > FPos && FBuffer.at(end - 1) == '\r')
                --end;
            if (end - FPos > MaxLineLength)
                throw TReadError{};
            const QByteArrayView line(FBuffer.constData() + FPos, end - FPos);
            FPos = lf + 1;
            return line;
        }
        scanned = FBuffer.size() - FPos;
        if (scanned > MaxLineLength + 1)
            throw TReadError{};
        if (!WaitForData())
            return {};
    }
}

bool TMJPEGDecoderThread::ReadFrame(qint64 size) {
    try {
        // An absurd length is a broken or hostile stream, not an allocation to attempt.
        if (size > MaxFrameSize)
            throw TReadError{};
        // A receiver that kept the last frame shares its bytes: then this frame needs memory of its own.
        if (FFrame.isDetached())
            FFrame.resize(size);
        else
            FFrame = QByteArray(size, Qt::Uninitialized);
        QByteArray& frame = FFrame;
        qint64 got = 0;
        while (got < size) {
            const qint64 buffered = qMin<qint64>(size - got, FBuffer.size() - FPos);
            memcpy(frame.data() + got, FBuffer.constData() + FPos, size_t(buffered));
            FPos += buffered;
            got += buffered;
            if (got == size)
                break;
            if (!FChunked && FClient->bytesAvailable() > 0) {
                // Straight from the socket into the frame: no second copy.
                const qint64 read = FClient->read(frame.data() + got, size - got);
                if (read > 0) {
                    got += read;
                    continue;
                }
            }
            if (!WaitForData())
                throw TReadError{};
        }
        SendFrame(frame);
        return true;
    } catch (const TStopped&) {
        throw;
    } catch (const TStalled&) {
        throw;
    } catch (const TReadError&) {
        DropConnection();
    } catch (...) {
    }
    SendMessage(true, QStringLiteral("ERROR: VIDEO: MJPEG-Decoder bad frame exception"));
    return false;
}

// Waits until new body bytes are in the buffer: true. False when none came within the read timeout.
// A connection that has closed, or a chunked body that has ended, is a read error.
bool TMJPEGDecoderThread::WaitForData() {
    const QDeadlineTimer deadline(FTimeouts.Read);
    for (;;) {
        if (Pull() > 0)
            return true;
        if ((FChunked && FChunks.Finished()) ||
            (FClient->state() != QAbstractSocket::ConnectedState && FClient->bytesAvailable() == 0))
            throw TReadError{};
        CheckFrameTime();
        const qint64 frameLeft = FrameTimeLeft();
        const qint64 readLeft = deadline.remainingTime();
        const bool frameFirst = frameLeft >= 0 && frameLeft < readLeft;
        if (!WaitFor(
                [this] { return FClient->bytesAvailable() > 0 || FClient->state() != QAbstractSocket::ConnectedState; },
                frameFirst ? QDeadlineTimer(frameLeft + 1) : deadline) &&
            !frameFirst)
            return false;
    }
}

// Pauses for `ms`, still watching the frame time. Returns early when the picture becomes watched or unwatched.
void TMJPEGDecoderThread::Pause(qint64 ms) {
    const QDeadlineTimer deadline(qMax<qint64>(ms, 0));
    while (!deadline.hasExpired()) {
        const qint64 frameLeft = FrameTimeLeft();
        const bool frameFirst = frameLeft >= 0 && frameLeft < deadline.remainingTime();
        const bool changed = WaitFor([this] { return FWatchChanged.exchange(false); },
                                     frameFirst ? QDeadlineTimer(frameLeft + 1) : deadline);
        CheckFrameTime();
        if (changed)
            return;
    }
}

// The pause since the last attempt: while someone looks at the picture, a camera that comes back shows within
// WatchedRetry; unwatched, the pause grows as far as MaxRetry.
void TMJPEGDecoderThread::PauseBeforeRetry() {
    for (;;) {
        const qint64 step = FWatched ? qMin<qint64>(FRetryStep, FTimeouts.WatchedRetry) : FRetryStep;
        const qint64 left = step - FLastAttempt.elapsed();
        if (left <= 0)
            return;
        Pause(left);
    }
}

// Frames are timed from the last complete frame, not from the last byte: a camera that trickles a byte
// now and then is as stalled as one that sends nothing.
void TMJPEGDecoderThread::CheckFrameTime() {
    if (!FrameTime.isValid())
        return;
    if (FConnected || FAwaitingFirst) {
        if (FrameTime.elapsed() > FTimeouts.Frame)
            FrameTimedOut();
    } else if (FAccepted && FrameTime.elapsed() > qint64(FTimeouts.Frame) + FTimeouts.Stall) {
        throw TStalled{};
    }
}

// Milliseconds until CheckFrameTime has something to do; -1 when it has nothing to wait for.
qint64 TMJPEGDecoderThread::FrameTimeLeft() const {
    const bool flowing = FConnected || FAwaitingFirst;
    if (!FrameTime.isValid() || (!flowing && !FAccepted))
        return -1;
    const qint64 limit = flowing ? FTimeouts.Frame : qint64(FTimeouts.Frame) + FTimeouts.Stall;
    return qMax<qint64>(0, limit - FrameTime.elapsed());
}

void TMJPEGDecoderThread::FrameTimedOut() {
    FConnected = false;
    FAwaitingFirst = false;
    // The timeout replaces the answer shown: the camera's next refusal is told again.
    FReported = -1;
    SendEmptyFrame();
    SendState(MJPEGTimeOut);
    SendMessage(true, QStringLiteral("ERROR: VIDEO: MJPEG timeout"));
}

// Moves what the socket has received into the buffer, de-chunked when the body is chunked. Returns the
// number of body bytes added.
qsizetype TMJPEGDecoderThread::Pull() {
    const qint64 available = qMin(FClient->bytesAvailable(), SocketBufferSize);
    if (available <= 0)
        return 0;
    if (FPos >= FBuffer.size()) {
        FBuffer.resize(0);
        FPos = 0;
    } else if (FPos > CompactThreshold) {
        FBuffer.remove(0, FPos);
        FPos = 0;
    }
    const qsizetype before = FBuffer.size();
    if (!FChunked) {
        FBuffer.resize(before + available);
        const qint64 read = FClient->read(FBuffer.data() + before, available);
        FBuffer.resize(before + qMax<qint64>(read, 0));
    } else {
        FRaw.resize(available);
        const qint64 read = FClient->read(FRaw.data(), available);
        if (!FChunks.Feed(FRaw.constData(), qMax<qint64>(read, 0), FBuffer))
            throw TReadError{};
    }
    return FBuffer.size() - before;
}

// Runs the reader thread's events (socket, host lookup, timer) until `ready` holds: true. False when
// the deadline passes first. A stop request ends the wait at once with TStopped.
bool TMJPEGDecoderThread::WaitFor(const std::function<bool()>& ready, const QDeadlineTimer& deadline) {
    for (;;) {
        if (!FActive)
            throw TStopped{};
        if (ready())
            return true;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        // A timer that goes off no later than this deadline is left running: waking early only costs one
        // more pass, while starting a timer costs an allocation, and a wait per frame would start one each.
        if (left > 0 && (!FWakeTimer->isActive() || FWakeDeadline.deadlineNSecs() > deadline.deadlineNSecs())) {
            FWakeTimer->start(int(qMin<qint64>(left, INT_MAX)));
            FWakeDeadline = deadline;
        }
        FDispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// --- delivery -------------------------------------------------------------------------------------

void TMJPEGDecoderThread::HandOver(std::function<void()> call) {
    if (QThread::currentThread() == FReceiver->thread()) {
        call();
        return;
    }
    const std::shared_ptr<THandOver> link = FLink;
    quint64 ticket = 0;
    {
        QMutexLocker lock(&link->mutex);
        if (link->detached)
            return;
        ticket = ++link->posted;
    }
    // The call owns what it uses: it never touches the reader object.
    QMetaObject::invokeMethod(
        FReceiver,
        [link, ticket, call = std::move(call)] {
            bool failed = false;
            try {
                call();
            } catch (...) {
                failed = true;
            }
            QMutexLocker lock(&link->mutex);
            link->done = ticket;
            link->failed = failed;
            link->wake.wakeAll();
        },
        Qt::QueuedConnection);

    QMutexLocker lock(&link->mutex);
    while (link->done < ticket && !link->detached)
        link->wake.wait(&link->mutex);
    if (link->done == ticket && link->failed) {
        link->failed = false;
        throw THandlerError{};
    }
}

void TMJPEGDecoderThread::SendFrame(const QByteArray& frame) {
    if (FStage) {
        if (frame.isEmpty())
            return;
        const QString warning = FStage(frame);
        if (!warning.isEmpty())
            SendMessage(false, warning);
        return;
    }
    HandOver([proc = FrameProc, frame] {
        if (proc)
            proc(frame);
    });
}

void TMJPEGDecoderThread::SendEmptyFrame() {
    SendFrame(QByteArray());
}

void TMJPEGDecoderThread::SendState(int state) {
    HandOver([proc = StateProc, state] {
        if (proc)
            proc(state);
    });
}

void TMJPEGDecoderThread::SendMessage(bool error, const QString& msg) {
    HandOver([proc = MessageProc, error, msg] {
        if (proc)
            proc(error, msg);
    });
}
