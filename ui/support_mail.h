#pragma once
// The support mail: the event log and a problem description sent to technical support over SMTP.
// Where it goes and how it logs in are settings of the system's support.ini (folders.h); a support.ini in
// the data folder overrides them key by key. Sending blocks, so the window runs it on a worker thread.
#include <QString>
#include <QStringList>
#include <atomic>

struct SupportMailSettings {
    enum class Security {
        None = 0,              // plain SMTP, never encrypted
        StartTlsIfOffered = 1, // STARTTLS when the server offers it
        StartTlsRequired = 2,  // STARTTLS or no mail
        ImplicitTls = 3,       // TLS from the first byte (SMTPS, usually port 465)
    };

    QString Address; // support address: sender, recipient and read-receipt address
    QString Server;  // SMTP server host name or address
    int Port = 25;
    QString User;     // empty: no login
    QString Password; // never logged or shown
    Security TLS = Security::StartTlsIfOffered;
    QString CAFile;          // extra trusted certificates (PEM); empty: the system's trust store only
    int ConnectTimeout = 20; // seconds
    int StallTimeout = 60;   // seconds without progress that end the send

    // Reads `programIni`, then lets every key present in `dataIni` override it. Missing files read as empty.
    static SupportMailSettings Load(const QString& programIni, const QString& dataIni);
    // The system's support.ini (beside the program, else /etc/qorin-office/), overridden by support.ini in
    // the data folder.
    static SupportMailSettings Load();

    // The server is missing or still the shipped placeholder (a name under the domains reserved for
    // examples, such as smtp.qorin.example): no mail can go anywhere until support.ini names a real one.
    bool HasPlaceholderServer() const;

    // Whether the mail must go encrypted: always with a password, unless support.ini plainly says TLS=0,
    // so that a server offering no STARTTLS never receives the password in clear.
    Security EffectiveSecurity() const;
};

// One mail as the diagnostics window composes it.
struct SupportMailRequest {
    QString Description;  // problem description, several lines
    QString ReplyAddress; // written into the body only
    QString CopyAddress;  // at most one copy (Cc) address; empty: no copy
    QString LogFilePath;  // the log file to attach
    QStringList Secrets;  // masked wherever the log shows them (lines written before masking covered a form)
};

// Why a mail was not sent, as the user is told.
enum class SupportMailFailure {
    None,
    Settings,      // support.ini unusable (no support address, server not a host name)
    Placeholder,   // support.ini still names the shipped placeholder server
    CopyAddress,   // the copy address is not one plain address
    Dns,           // the server name cannot be resolved
    Refused,       // the server refused the connection
    Unreachable,   // no route, or no answer in time
    Tls,           // the TLS handshake or the certificate check failed
    TlsNotOffered, // the mail must go encrypted and the server offers no STARTTLS
    Login,         // the server refused the account
    Rejected,      // the server did not accept the sender, a recipient or the message
    Cancelled,     // the attempt was given up (the program is ending)
};

struct SupportMailResult {
    bool Sent = false;
    SupportMailFailure Failure = SupportMailFailure::None;
    QString Error; // the cause in the mail library's words (English); never holds the password
};

namespace SupportMail {
inline const QString Subject = QStringLiteral("Qorin office log file");
inline const QString LogIncluded = QStringLiteral("Included");
inline const QString LogNotFound = QStringLiteral("Log file not found");

// How much of the log support gets: its last bytes, across the rotated files.
inline constexpr qint64 MaxLogBytes = 8 * 1024 * 1024;
// A log larger than this goes compressed (gzip), as "<name>.gz".
inline constexpr qint64 CompressAbove = 64 * 1024;

// The log as support gets it: the bounded tail of the log at `path`, with every one of `secrets` masked;
// false when there is none to read.
bool LogForSupport(const QString& path, const QStringList& secrets, QByteArray& log);

// The body lines: description, reply address and whether the log is attached, under their headings.
QStringList BodyLines(const QString& description, const QString& replyAddress, bool logIncluded);

// The log line of a failed send: the kind of failure and the library's own text.
QString FailureLogLine(const SupportMailResult& result);

// Builds and sends the mail; blocks until the server has taken it or the attempt failed. Any thread.
// The log file is read once, at the start, so lines logged while sending do not disturb the attachment;
// an unreadable file goes out as "Log file not found" in the body. A large log is attached compressed. Setting
// `*cancel` ends the attempt.
SupportMailResult Send(const SupportMailSettings& settings, const SupportMailRequest& request,
                       const std::atomic_bool* cancel = nullptr);
} // namespace SupportMail
