#pragma once
// The engine's output as the program understands it: the bytes it prints are cut into whole lines, and
// a fixed series of substring tests turns each line into typed events. Everything here is pure (no process, no timer),
// so it is tested and fuzzed directly.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>

// The caller of an incoming call.
struct TIncommingPhoneNumber {
    QString FullString;  // the caller's address without the scheme, such as number@address
    QString PhoneNumber; // between "sip:" and "@"
    QString IPAddress;   // after "@": the host the caller claims in its From header
    // The address the call's signalling really came from, as the engine received it (its line just before
    // the ring line); empty when the engine did not say.
    QString SourceAddress;

    bool operator==(const TIncommingPhoneNumber&) const = default;
};
Q_DECLARE_METATYPE(TIncommingPhoneNumber)

// The lines of one read of the engine's output.
struct TLinphoneResponse {
    QString Text;      // every line of the read, prompts and line ends blanked, as the log shows it
    QStringList Lines; // the same lines one by one, prompts blanked, without their line ends
    // An incoming call's source that the pass before reported last, its ring line not yet seen: the two lines
    // may arrive in two passes. The reader sets it from PendingCallSource() of the pass before.
    QString PendingCallSource;
};

enum class TLinphoneEventKind {
    CallConnected,
    InitializationSuccesful,
    OpenPortError,
    CallTerminated,
    IncomingCall,
    Registered,
    RegisterAuthenticateError,
    RegisterTimeout,
    Unregistered,
    LinphoneTerminating,
    LinphoneCallEnded,
    CallAnsweredElsewhere, // the server gave the ringing call to another desk; raised before CallTerminated
    RemoteBusy,            // the called door phone refused our call as busy
    NoSoundDevice,
    CommandRefused, // the engine could not read or use a command line
    DtmfSent,       // a relay code's last digit went out in a connected call (Number: its digits)
    CallPlaced,     // a call we placed has begun at the engine (CallId: its number)
    VideoStopped,   // a call's SIP video ended: no more frames of it come
    // Raised by the controller itself, never read from the engine's output:
    EngineStopped,    // the engine ended or hung (Text: how, in English); its restart is scheduled
    EngineRestarting, // a new engine is being started after a loss (Number: the attempt)
    EngineRestarted,  // the restarted engine said "Ready"; raised just before InitializationSuccesful
};

struct TLinphoneEvent {
    TLinphoneEventKind Kind;
    QString Text;                 // OpenPortError, CommandRefused: the line that reported it
    TIncommingPhoneNumber Caller; // IncomingCall: the parsed caller
    int Number = 0;               // EngineRestarting: the attempt; DtmfSent: the code's digits
    // The engine's number of the call that the line was about (its " [call N]" ending); 0 when it named none.
    int CallId = 0;

    bool operator==(const TLinphoneEvent&) const = default;
};
Q_DECLARE_METATYPE(TLinphoneEvent)

// Builds the lines of a read from raw engine bytes (UTF-8): every "linphonec>" prompt, in any letter
// case, at the start of a line becomes one blank, and every line end (LF or CR LF) ends a line (a blank
// in Text); a lone CR stays. A zero byte becomes a blank, so that it can neither cut a log line nor hide
// a text from the tests.
TLinphoneResponse MakeLinphoneResponse(const QByteArray& bytes);

// The events of one read, in the order of the lines that raise them: a door phone that rings and hangs
// up within one read leaves the window with the hang-up, not with the ring. An incoming call gets the
// source address of the source line before its ring line (or of PendingCallSource).
QList<TLinphoneEvent> EvaluateLinphoneResponse(const TLinphoneResponse& response);

// The events of one line, in the order of the fixed tests; each at most once. The caller of an incoming
// call is parsed from the line that says "contacting you" itself.
QList<TLinphoneEvent> EvaluateLinphoneLine(const QString& line);

// The number of the " [call N]" that ends a line, or 0: only the very end counts, so a caller's name that
// holds such a text names no call.
int CallIdOf(const QString& line);

// Parses the caller out of one text: the first "sip:", the first "@" after it, and the first ">" (or,
// without any ">", the first " is") as the end. Fields that cannot be found stay empty. Characters that
// change the direction of text (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F, U+061C) are removed first,
// so no part of the caller can reorder what the window, a notification, the history or its export shows.
TIncommingPhoneNumber GetCallNumberRinging(const QString& S);

// The address of an "Incoming call source:" line, without direction controls; empty for any other line.
QString IncomingCallSourceOf(const QString& line);

// The source of an incoming call that a pass reports after its last ring line (or the one it carried in,
// when it holds no ring line): to be carried into the next pass as its PendingCallSource.
QString PendingCallSource(const TLinphoneResponse& response);

// `bytes` without the lines (each with its line end) for which `drop` returns true.
QByteArray WithoutLines(const QByteArray& bytes, const std::function<bool(const QByteArray& line)>& drop);

// Takes the engine's VideoFrame lines ("Video frame: N") out of `bytes` and returns the largest N among them
// (0 for none): only the newest frame matters, the ring holds no older one for long.
quint64 TakeVideoFrameLines(QByteArray& bytes);

// One argument of a command line as the engine reads it back unchanged: as it is when it holds no blank,
// tab, double quote or backslash (and is not empty), else in double quotes with every double quote and
// backslash in it preceded by a backslash.
QString QuotedCommandArgument(const QString& argument);

// The copy of a command that may be logged. A register command carries the password as its last part
// ("register sip:ACCOUNT@REGISTRAR PROXY PASSWORD", arguments quoted as QuotedCommandArgument does): the
// copy stops after the blank that ends the proxy, so no part of the password is logged, even one with
// blanks or quotes in it. Other commands are logged whole.
QString CommandLogCopy(const QString& command);

// Collects the engine's output between passes and hands out whole lines. A line cut by a pass boundary
// waits for its end; a line that grows beyond MaxHeldBytes without one is handed out as it is, so output
// without line ends cannot grow memory. Bytes stay until Release(), so a failed pass sees them again.
class TLinphoneOutputBuffer {
public:
    static constexpr qsizetype MaxHeldBytes = 64 * 1024;

    void Append(const QByteArray& bytes) { FBytes += bytes; }

    // The bytes that the next pass evaluates: every complete line so far, or everything when `all` is
    // set (the engine has ended) or when the unfinished line has outgrown MaxHeldBytes.
    QByteArray Pending(bool all = false) const;

    // Drops the first `count` bytes once they have been evaluated.
    void Release(qsizetype count) { FBytes.remove(0, count); }

    qsizetype Size() const { return FBytes.size(); }

private:
    QByteArray FBytes;
};
