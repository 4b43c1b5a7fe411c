#pragma once
// The support mail: the event log and a problem description sent to technical support over SMTP.
// Where it goes and how it logs in are settings of a support.ini beside the program; a support.ini in the
// data folder overrides them key by key. Sending blocks, so the window runs it on a worker thread.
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
    // support.ini beside the program, overridden by support.ini in the data folder.
    static SupportMailSettings Load();
};

// One mail as the diagnostics window composes it.
struct SupportMailRequest {
    QString Description;  // problem description, several lines
    QString ReplyAddress; // written into the body only
    QString CopyAddress;  // at most one copy (Cc) address; empty: no copy
    QString LogFilePath;  // the log file to attach
};

struct SupportMailResult {
    bool Sent = false;
    QString Error; // why it failed; never holds the password
};

namespace SupportMail {
inline const QString Subject = QStringLiteral("Qorin office log file");
inline const QString LogIncluded = QStringLiteral("Included");
inline const QString LogNotFound = QStringLiteral("Log file not found");

// The body lines: description, reply address and whether the log is attached, under their headings.
QStringList BodyLines(const QString& description, const QString& replyAddress, bool logIncluded);

// Builds and sends the mail; blocks until the server has taken it or the attempt failed. Any thread.
// The log file is read once, at the start, so lines logged while sending do not disturb the attachment;
// an unreadable file goes out as "Log file not found" in the body. Setting `*cancel` ends the attempt.
SupportMailResult Send(const SupportMailSettings& settings, const SupportMailRequest& request,
                       const std::atomic_bool* cancel = nullptr);
} // namespace SupportMail
