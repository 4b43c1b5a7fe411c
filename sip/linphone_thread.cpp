/*
 * Runs the engine as a child process and pumps its output. Each read, or a retry after a failed
 * pass, appends to the output buffer. Probe answers and video-frame lines are then stripped, and
 * the rest goes as a TLinphoneResponse to FFOnResponseEvent; the bytes are released only after
 * that has returned. Commands go in through Write, which refuses multi-line text, a missing engine
 * and too much unwritten data. Finished is emitted both when the process ends and when it fails to
 * start. After each callback or emit that may destroy this object, a QPointer check stops further
 * work.
 */
#include "sip/linphone_thread.h"

#include <QPointer>

#include <fcntl.h>

namespace {

// The engine's answers to WriteProbe, which are nobody's business but the watch's.
QByteArray WithoutProbeAnswers(const QByteArray& bytes) {
    // Only whole lines that are exactly the answer, with LF or CR LF, are dropped; a line that
    // merely contains it stays.
    if (!bytes.contains("pong"))
        return bytes;
    return WithoutLines(bytes, [](const QByteArray& line) { return line == "pong\n" || line == "pong\r\n"; });
}

} // namespace

TLinphoneThread::TLinphoneThread(const QString& program, const QStringList& arguments, int retryIntervalMs,
                                 QObject* parent)
    : QObject(parent), FProgram(program), FArguments(arguments) {
    FRetryTimer.setSingleShot(true);
    FRetryTimer.setInterval(retryIntervalMs);
    connect(&FRetryTimer, &QTimer::timeout, this, [this] { ConsoleAppWork(false); });
}

TLinphoneThread::~TLinphoneThread() {
    FRetryTimer.stop();
    if (!FProcess)
        return;
    // Disconnected first, so that an end during the waits below reaches no handler. The waits can
    // add up to about twice FQuitWaitMs plus two seconds.
    FProcess->disconnect(this);
    if (FProcess->state() == QProcess::NotRunning)
        return;
    // The input's end of file is the engine's second reason to end, after "quit".
    FProcess->waitForBytesWritten(FQuitWaitMs);
    FProcess->closeWriteChannel();
    if (FProcess->waitForFinished(FQuitWaitMs))
        return;
    FProcess->terminate();
    if (FProcess->waitForFinished(1000))
        return;
    FProcess->kill();
    FProcess->waitForFinished(1000);
}

void TLinphoneThread::Execute() {
    // Owned by this object, so the QProcess is deleted with it.
    FProcess = new QProcess(this);
    FProcess->setProgram(FProgram);
    FProcess->setArguments(FArguments);
    // Nobody reads the engine's error output; a pipe would fill and stall the engine.
    FProcess->setStandardErrorFile(QProcess::nullDevice());
    connect(FProcess, &QProcess::finished, this, &TLinphoneThread::ProcessFinished);
    connect(FProcess, &QProcess::errorOccurred, this, &TLinphoneThread::ProcessError);
    if (FInherited >= 0) {
        // Close-on-exec everywhere else: only the engine, in its own child, keeps the descriptor.
        const int fd = FInherited;
        // The modifier runs in the child between fork and exec; clearing the descriptor's flags
        // there lets exec keep it.
        FProcess->setChildProcessModifier([fd] { ::fcntl(fd, F_SETFD, 0); });
    }
    // A ring reaches the window when the engine reports it, not at the next poll.
    connect(FProcess, &QProcess::readyReadStandardOutput, this, [this] { ConsoleAppWork(false); });

    try {
        WriteLog(QStringLiteral("starting: ") + (QStringList{FProgram} + FArguments).join(QLatin1Char(' ')));
        FProcess->start(QIODevice::ReadWrite);
        // An empty line, written while the state is already Starting, so it passes IsRunning.
        WriteToInputPipe(QString());
    } catch (...) {
        WriteLog(QStringLiteral("ERROR: exception LinphoneInitialization."));
    }
}

TLinphoneThread::TWriteResult TLinphoneThread::WriteToInputPipe(const QString& text) {
    return Write(text, true);
}

TLinphoneThread::TWriteResult TLinphoneThread::WriteProbe() {
    return Write(QStringLiteral("ping"), false);
}

void TLinphoneThread::Abandon() {
    FRetryTimer.stop();
    // The response callback and every outgoing connection are cut before the kill, so the dying
    // engine raises nothing. Unlike the destructor, it does not wait for a quit.
    FFOnResponseEvent = nullptr;
    disconnect(this, nullptr, nullptr, nullptr);
    if (!FProcess)
        return;
    FProcess->disconnect(this);
    if (FProcess->state() == QProcess::NotRunning)
        return;
    FProcess->kill();
    FProcess->waitForFinished(1000);
}

TLinphoneThread::TWriteResult TLinphoneThread::Write(const QString& text, bool logged) {
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return TWriteResult::NotOneLine;
    if (!IsRunning())
        return TWriteResult::NoEngine;
    const QByteArray line = text.toUtf8() + "\r\n";
    // Counts bytes still queued from earlier writes; an engine that has stopped reading yields
    // EngineBusy instead of unbounded growth.
    if (FProcess->bytesToWrite() + line.size() > MaxUnwrittenBytes)
        return TWriteResult::EngineBusy;
    // A partial write is reported as NoEngine.
    if (FProcess->write(line) != line.size())
        return TWriteResult::NoEngine;
    if (logged)
        WriteLog(QStringLiteral("INFO: Qorin_office_to_SIP: ") + CommandLogCopy(text));
    return TWriteResult::Written;
}

bool TLinphoneThread::IsRunning() const {
    return FProcess && FProcess->state() != QProcess::NotRunning;
}

qint64 TLinphoneThread::ProcessId() const {
    return FProcess ? FProcess->processId() : 0;
}

void TLinphoneThread::ConsoleAppWork(bool final) {
    // Any read supersedes a scheduled retry, which would only have evaluated the same bytes again.
    FRetryTimer.stop();
    const QByteArray arrived = FProcess->readAllStandardOutput();
    if (!arrived.isEmpty()) {
        QPointer<TLinphoneThread> self(this);
        emit OutputArrived();
        if (!self)
            return;
        fOutStream.Append(arrived);
    }
    // With `final` set (the process has ended), an unfinished last line is handed out too.
    const QByteArray bytes = fOutStream.Pending(final);
    if (bytes.isEmpty())
        return;
    try {
        QByteArray evaluated = WithoutProbeAnswers(bytes);
        if (const quint64 frame = TakeVideoFrameLines(evaluated); frame && FrameEvent) {
            QPointer<TLinphoneThread> self(this);
            FrameEvent(frame);
            if (!self)
                return;
        }
        // A read of nothing but probe answers and frame lines is released without a response.
        if (evaluated.isEmpty()) {
            fOutStream.Release(bytes.size());
            return;
        }
        TLinphoneResponse response = MakeLinphoneResponse(evaluated);
        response.PendingCallSource = FPendingCallSource;
        // A short Text, such as one from blank lines only, is not logged.
        if (response.Text.size() > 5)
            WriteLog(QStringLiteral("INFO: SIP_to_Qorin_office: ") + response.Text);
        if (FFOnResponseEvent)
            FFOnResponseEvent(response);
        // Computed from the same response after the handler has returned, for the next pass.
        FPendingCallSource = PendingCallSource(response);
        // Releases the pre-filter size, since the stripped lines were part of those bytes. Bytes
        // appended meanwhile lie behind them and stay.
        fOutStream.Release(bytes.size());
    } catch (...) {
        WriteLog(QStringLiteral("ERROR: exception TForm1.ResponseTimerTimer."));
        // Kept for the next pass, but not without end: a pass that fails every time would hold all output.
        if (final || fOutStream.Size() > TLinphoneOutputBuffer::MaxHeldBytes)
            fOutStream.Release(bytes.size());
        else
            FRetryTimer.start();
    }
}

void TLinphoneThread::ProcessFinished(int exitCode, QProcess::ExitStatus status) {
    QPointer<TLinphoneThread> self(this);
    // Drains the rest of the output first, so the last lines' events come before Finished.
    ConsoleAppWork(true);
    if (self)
        emit Finished(true, exitCode, status == QProcess::CrashExit);
}

void TLinphoneThread::ProcessError(QProcess::ProcessError error) {
    // Other process errors are not acted on here.
    if (error != QProcess::FailedToStart)
        return;
    FRetryTimer.stop();
    WriteLog(QStringLiteral("ERROR: exception could not start linphonec.exe"));
    emit Finished(false, -1, false);
}

void TLinphoneThread::WriteLog(const QString& line) {
    if (!LogEvent)
        return;
    try {
        LogEvent(line);
    } catch (...) {
        // A log handler must not stop the engine's traffic.
    }
}
