#pragma once
// Runs the console SIP engine as a hidden child process, writes command lines to its standard input and
// evaluates what it prints as soon as it arrives, in whole lines. The name is the engine thread's, but no
// thread of its own is needed: QProcess reads the engine's output asynchronously on the owner's event
// loop, so the passes, the evaluation callback and the log callback all run on the owner's (the GUI)
// thread.
#include "sip/linphone_response.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <functional>

class TLinphoneThread : public QObject {
    Q_OBJECT
public:
    // Output the engine has not read yet beyond this is refused: an engine that stopped reading must not
    // make the program's memory grow.
    static constexpr qint64 MaxUnwrittenBytes = 64 * 1024;

    enum class TWriteResult {
        Written,
        NoEngine,   // not started yet, could not start, or ended
        EngineBusy, // the engine has not read the earlier commands
        NotOneLine, // a line break would have made the engine read more than one command
    };

    // `retryIntervalMs`: how soon a pass whose evaluation failed is tried again.
    TLinphoneThread(const QString& program, const QStringList& arguments, int retryIntervalMs,
                    QObject* parent = nullptr);
    // Ends the engine if it still runs: closes its input and gives it `quitWaitMs` to end on the "quit"
    // sent before, then terminates it, and kills it if even that is ignored. No callback runs from here.
    ~TLinphoneThread() override;

    // Starts the engine; its first input line is empty. Starting is asynchronous: a failure is logged
    // and reported through Finished.
    void Execute();

    // Writes the command text and CR LF to the engine's input without waiting, and logs it ("INFO:
    // Qorin_office_to_SIP: " + the text, a register command without its password).
    TWriteResult WriteToInputPipe(const QString& text);

    // Asks the engine for a sign of life ("ping", answered by a line "pong"); neither is logged nor
    // evaluated, so that months of probes leave no trace.
    TWriteResult WriteProbe();

    // Gives the engine up: no callback and no signal comes from it any more, and its process is killed.
    void Abandon();

    bool IsRunning() const;
    qint64 ProcessId() const;

    void SetQuitWait(int milliseconds) { FQuitWaitMs = milliseconds; }
    // A descriptor of this process that the engine inherits (the shared frame ring); call before Execute.
    void InheritDescriptor(int fd) { FInherited = fd; }

    // Receives every log line of the engine process.
    std::function<void(const QString&)> LogEvent;
    // Receives the complete lines of each read. An exception leaves the bytes of the pass in place, so they
    // are evaluated again, together with newer output, in the next pass (at the latest after the retry
    // interval).
    std::function<void(const TLinphoneResponse&)> FFOnResponseEvent;
    // Receives the newest frame number of each read's VideoFrame lines, which are neither logged nor
    // evaluated: they come many times a second for as long as a door phone's video runs.
    std::function<void(quint64)> FrameEvent;

signals:
    // The engine has printed something (a whole line or not): it is alive.
    void OutputArrived();
    // The engine has ended (Started true, after its last output was evaluated) or could not be started.
    // CrashExit is true when it was killed by a signal.
    void Finished(bool Started, int ExitCode, bool CrashExit);

private:
    void ConsoleAppWork(bool final);
    void ProcessFinished(int exitCode, QProcess::ExitStatus status);
    void ProcessError(QProcess::ProcessError error);
    void WriteLog(const QString& line);
    TWriteResult Write(const QString& text, bool logged);

    QString FProgram;
    QStringList FArguments;
    QProcess* FProcess = nullptr;
    QTimer FRetryTimer;
    TLinphoneOutputBuffer fOutStream;
    QString FPendingCallSource; // an incoming call's source line whose ring line is still to come
    int FQuitWaitMs = 3000;
    int FInherited = -1;
};
