#pragma once
// The engine's output as the program understands it: the bytes it prints are cut into whole lines,
// each pass of lines becomes one text, and a fixed series of substring tests turns that text into
// typed events. Everything here is pure (no process, no timer), so it is tested and fuzzed directly.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The caller of an incoming call.
struct TIncommingPhoneNumber {
    QString FullString;  // the caller's address without the scheme, such as number@address
    QString PhoneNumber; // between "sip:" and "@"
    QString IPAddress;   // after "@"

    bool operator==(const TIncommingPhoneNumber&) const = default;
};
Q_DECLARE_METATYPE(TIncommingPhoneNumber)

// The text of one evaluation pass.
struct TLinphoneResponse {
    QString Text;      // every line of the pass, prompts and line ends blanked, as the tests see it
    QStringList Lines; // the same lines one by one, prompts blanked, without their line ends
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
};

struct TLinphoneEvent {
    TLinphoneEventKind Kind;
    QString Text;                 // OpenPortError: the whole text of the pass
    TIncommingPhoneNumber Caller; // IncomingCall: the parsed caller

    bool operator==(const TLinphoneEvent&) const = default;
};

// Builds the text of a pass from raw engine bytes (UTF-8): every "linphonec>" prompt, in any letter
// case, becomes one blank, and so does every line end (LF or CR LF); a lone CR stays. A zero byte
// becomes a blank, so that it can neither cut a log line nor hide a text from the tests.
TLinphoneResponse MakeLinphoneResponse(const QByteArray& bytes);

// The events that the text of one pass raises, in the order in which they are to be handed on. Each
// event at most once per pass. The caller of an incoming call is parsed from the first line that says
// "contacting you", so that an earlier "sip:" in the same pass (a registration report) cannot stand in.
QList<TLinphoneEvent> EvaluateLinphoneResponse(const TLinphoneResponse& response);

// Parses the caller out of one text: the first "sip:", the first "@" after it, and the first ">" (or,
// without any ">", the first " is") as the end. Fields that cannot be found stay empty.
TIncommingPhoneNumber GetCallNumberRinging(const QString& S);

// The copy of a command that may be logged. A register command carries the password as its last part
// ("register sip:ACCOUNT@REGISTRAR PROXY PASSWORD"): the copy stops after the blank that ends the proxy,
// so no part of the password is logged, even one with blanks in it. Other commands are logged whole.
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
