/*
 * Composes a support mail and sends it over SMTP with libcurl. Settings come from two support.ini
 * files, merged key by key. The request's log tail is read once and its secrets are masked; it is
 * gzip-compressed when that makes it smaller. Send checks the settings and addresses before any
 * network work, then sets up one curl handle: URL, security mode, login, timeouts, cancel
 * callback, recipients, headers and a two-part MIME body. Any curl failure is mapped to a
 * SupportMailFailure, with the password masked in the error text, and FailureLogLine turns that
 * result into one log line.
 */
#include "ui/support_mail.h"

#include "config/folders.h"
#include "config/ini_file.h"
#include "config/log_masking.h"
#include "core/app_state.h"
#include "core/event_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace {

// Section names that Load reads its keys from.
const QString SupportSection = QStringLiteral("Support");
const QString SmtpSection = QStringLiteral("SMTP");

// One mailbox, as it goes into a header and an SMTP command: printable, no blanks, nothing that would
// end the command or the header, or add a second address.
bool IsPlainAddress(const QString& address) {
    if (address.isEmpty() || !address.contains(QLatin1Char('@')))
        return false;
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            return false;
        if (QStringLiteral("<>,;\"").contains(c))
            return false;
    }
    return true;
}

// A host name for the greeting; the machine's own when it is a plain name, else curl's default.
QByteArray GreetingName() {
    // Send puts this name in the SMTP URL's path, which curl uses as the name in its greeting. An
    // empty result leaves the path off.
    const QString name = QSysInfo::machineHostName();
    // Only ASCII letters, digits, hyphens and dots may appear. A single underscore or non-ASCII
    // letter discards the whole name. Percent-encoding then leaves a name that passed unchanged.
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return {};
    return QUrl::toPercentEncoding(name);
}

QString Domain(const QString& address) {
    return address.section(QLatin1Char('@'), -1);
}

// One deleter for the three curl object types, chosen by overload. Each CurlPtr in Send frees its
// object with the matching curl call on every return path.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <typename T> using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// For a non-empty list, curl_slist_append returns the same head node. It is released before the
// reset because reset with an owned pointer would free the list just returned. When the append
// fails, null comes back and the list keeps its earlier lines.
curl_slist* Append(CurlPtr<curl_slist>& list, const QString& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.toUtf8().constData());
    if (grown) {
        list.release();
        list.reset(grown);
    }
    return grown;
}

// `data` as a gzip file; empty when compression fails.
QByteArray Gzip(const QByteArray& data) {
    z_stream stream{};
    // 15 window bits + 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound already covers the gzip wrapper, and 32 bytes are spare. A single Z_FINISH call
    // should then finish; if it does not, the status is not Z_STREAM_END and the result is empty.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // Trimmed to the bytes actually written before the stream is freed.
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

// Progress callback. Returning nonzero makes curl abort with CURLE_ABORTED_BY_CALLBACK, which
// FailureOf maps to Cancelled. curl calls it repeatedly during the transfer, so a set flag takes
// effect at the next call. A null pointer never aborts.
int CancelCheck(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return cancel && static_cast<const std::atomic_bool*>(cancel)->load() ? 1 : 0;
}

} // namespace

SupportMailSettings SupportMailSettings::Load(const QString& programIni, const QString& dataIni) {
    IniFile shipped(programIni);
    shipped.load();
    IniFile own(dataIni);
    own.load();
    // The data file is read with the program file's value as the default, so a key present in
    // dataIni wins. Otherwise the program file's value applies, and failing that the struct's
    // default.
    auto text = [&](const QString& section, const QString& key) {
        return own.readString(section, key, shipped.readString(section, key, QString()));
    };
    auto number = [&](const QString& section, const QString& key, int def) {
        return own.readInteger(section, key, shipped.readInteger(section, key, def));
    };

    SupportMailSettings s;
    s.Address = text(SupportSection, QStringLiteral("Address"));
    s.Server = text(SmtpSection, QStringLiteral("Server"));
    // The member's own initial value is the last fallback, so Port stays 25 when neither file has
    // the key.
    s.Port = number(SmtpSection, QStringLiteral("Port"), s.Port);
    s.User = text(SmtpSection, QStringLiteral("User"));
    s.Password = text(SmtpSection, QStringLiteral("Password"));
    const int tls = number(SmtpSection, QStringLiteral("TLS"), int(s.TLS));
    // A TLS value outside 0 to 3, such as 7, is ignored and the default StartTlsIfOffered is kept.
    if (tls >= int(Security::None) && tls <= int(Security::ImplicitTls))
        s.TLS = Security(tls);
    s.ConnectTimeout = number(SmtpSection, QStringLiteral("ConnectTimeout"), s.ConnectTimeout);
    s.StallTimeout = number(SmtpSection, QStringLiteral("StallTimeout"), s.StallTimeout);

    // A relative certificate file lies beside the support.ini that names it.
    const QString ownCa = own.readString(SmtpSection, QStringLiteral("CAFile"), QString());
    const QString shippedCa = shipped.readString(SmtpSection, QStringLiteral("CAFile"), QString());
    // Picks the ini that supplied the value. Example: the shipped file /opt/app/support.ini has
    // CAFile=certs/ca.pem and the data file has no CAFile, so caIni is the program ini and the
    // path becomes /opt/app/certs/ca.pem.
    const QString& caIni = ownCa.isEmpty() ? programIni : dataIni;
    s.CAFile = ownCa.isEmpty() ? shippedCa : ownCa;
    if (!s.CAFile.isEmpty() && QFileInfo(s.CAFile).isRelative())
        s.CAFile = QFileInfo(caIni).absoluteDir().filePath(s.CAFile);
    return s;
}

bool SupportMailSettings::HasPlaceholderServer() const {
    // Trimmed and lowercased, so " Mail.Example.COM " still matches. An empty server counts as a
    // placeholder, so Send stops before any connection.
    const QString host = Server.trimmed().toLower();
    if (host.isEmpty())
        return true;
    // The names reserved for examples and documentation (RFC 2606, RFC 6761).
    for (const char* domain : {"example", "invalid", "example.com", "example.net", "example.org"}) {
        const QString name = QString::fromLatin1(domain);
        // The leading dot makes "mail.example.com" match while "myexample.com" does not.
        if (host == name || host.endsWith(QLatin1Char('.') + name))
            return true;
    }
    return false;
}

SupportMailSettings::Security SupportMailSettings::EffectiveSecurity() const {
    // The upgrade needs both a user and a password. None, StartTlsRequired and ImplicitTls are
    // returned as configured.
    const bool password = !User.isEmpty() && !Password.isEmpty();
    if (password && TLS == Security::StartTlsIfOffered)
        return Security::StartTlsRequired;
    return TLS;
}

SupportMailSettings SupportMailSettings::Load() {
    const QString data = DataFolder.isEmpty() ? DataFolderPath() : DataFolder;
    // The data path is appended directly, so DataFolder and DataFolderPath must already end with a
    // separator.
    return Load(SystemSettingsFilePath(QStringLiteral("support.ini")), data + QStringLiteral("support.ini"));
}

bool SupportMail::LogForSupport(const QString& path, const QStringList& secrets, QByteArray& log) {
    QFile file(path);
    // The file is opened only to test that it can be read; EventLog::Tail does the reading.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    log = EventLog::Tail(path, MaxLogBytes);
    // Replacement works on the UTF-8 bytes, is case-sensitive, and follows list order. Secrets
    // shorter than MinCheckedSecretLength are skipped, as are those that contain the mask text.
    for (const QString& secret : secrets)
        if (secret.size() >= MinCheckedSecretLength && !SecretMask.contains(secret))
            log.replace(secret.toUtf8(), SecretMask.toUtf8());
    return true;
}

QStringList SupportMail::BodyLines(const QString& description, const QString& replyAddress, bool logIncluded) {
    QStringList lines{QStringLiteral("----------- Comment:------------")};
    // An empty description adds no lines. The reply address line is written even when it is empty.
    if (!description.isEmpty()) {
        QString text = description;
        // With CRs removed, CRLF input splits into the same lines as LF input. Only one final LF
        // is dropped: "a\nb\n" gives "a","b", while "a\n\n" gives "a","".
        text.remove(QLatin1Char('\r'));
        // As a memo's lines: a final line break does not start another line.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        lines += text.split(QLatin1Char('\n'));
    }
    lines << QStringLiteral("----------- E-mail to answer:------------") << replyAddress
          << QStringLiteral("----------- Log file:---------------------") << (logIncluded ? LogIncluded : LogNotFound);
    return lines;
}

namespace {

// Only CURLE_COULDNT_CONNECT looks at errno: ECONNREFUSED gives Refused and any other value gives
// Unreachable. Every code not listed, including a refused sender or recipient, becomes Rejected.
SupportMailFailure FailureOf(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return SupportMailFailure::Dns;
    case CURLE_COULDNT_CONNECT:
        return osErrno == ECONNREFUSED ? SupportMailFailure::Refused : SupportMailFailure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return SupportMailFailure::Unreachable;
    case CURLE_USE_SSL_FAILED:
        return SupportMailFailure::TlsNotOffered;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return SupportMailFailure::Tls;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return SupportMailFailure::Login;
    case CURLE_ABORTED_BY_CALLBACK:
        return SupportMailFailure::Cancelled;
    default:
        return SupportMailFailure::Rejected;
    }
}

// Sent stays false in every failure result.
SupportMailResult Failed(SupportMailFailure failure, const QString& error) {
    SupportMailResult result;
    result.Failure = failure;
    result.Error = error;
    return result;
}

} // namespace

// None gives an empty string. Any other kind gives, for example, "ERROR: Support mail not sent:
// cancelled: " followed by the error text.
QString SupportMail::FailureLogLine(const SupportMailResult& result) {
    QString kind;
    switch (result.Failure) {
    case SupportMailFailure::None:
        return {};
    case SupportMailFailure::Settings:
        kind = QStringLiteral("support.ini cannot be used");
        break;
    case SupportMailFailure::Placeholder:
        kind = QStringLiteral("support.ini names no real mail server");
        break;
    case SupportMailFailure::CopyAddress:
        kind = QStringLiteral("the copy address is not valid");
        break;
    case SupportMailFailure::Dns:
        kind = QStringLiteral("the server name cannot be resolved (DNS)");
        break;
    case SupportMailFailure::Refused:
        kind = QStringLiteral("the server refused the connection");
        break;
    case SupportMailFailure::Unreachable:
        kind = QStringLiteral("the server cannot be reached");
        break;
    case SupportMailFailure::Tls:
        kind = QStringLiteral("the encrypted connection failed (TLS)");
        break;
    case SupportMailFailure::TlsNotOffered:
        kind = QStringLiteral("the server offers no STARTTLS and the mail goes only encrypted");
        break;
    case SupportMailFailure::Login:
        kind = QStringLiteral("the server refused the login");
        break;
    case SupportMailFailure::Rejected:
        kind = QStringLiteral("the server did not accept the mail");
        break;
    case SupportMailFailure::Cancelled:
        kind = QStringLiteral("cancelled");
        break;
    }
    return QStringLiteral("ERROR: Support mail not sent: ") + kind + QStringLiteral(": ") + result.Error;
}

SupportMailResult SupportMail::Send(const SupportMailSettings& settings, const SupportMailRequest& request,
                                    const std::atomic_bool* cancel) {
    static std::once_flag curlReady;
    // curl's global init must run before any handle is made. call_once ensures that sends starting
    // on several threads run it only once.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    // These checks come before reading the log or touching the network, and the first one that
    // fails is the one reported.
    if (!IsPlainAddress(settings.Address))
        return Failed(SupportMailFailure::Settings, QStringLiteral("no usable support address in support.ini"));
    if (settings.HasPlaceholderServer())
        return Failed(SupportMailFailure::Placeholder,
                      QStringLiteral("the SMTP server in support.ini is a placeholder: ") + settings.Server);
    if (!request.CopyAddress.isEmpty() && !IsPlainAddress(request.CopyAddress))
        return Failed(SupportMailFailure::CopyAddress,
                      QStringLiteral("the copy address is not one plain e-mail address"));

    // The file as it is now; lines logged during the send belong to the next mail.
    QByteArray log;
    // logIncluded is false when the path is empty or the file cannot be read. The body then says
    // the log was not found and no attachment is added.
    const bool logIncluded = !request.LogFilePath.isEmpty() && LogForSupport(request.LogFilePath, request.Secrets, log);
    QByteArray logName = QFileInfo(request.LogFilePath).fileName().toUtf8();
    const char* logType = "text/plain; charset=utf-8";
    // Compression is tried only above CompressAbove and kept only when it shrinks the log. A 100
    // KiB log that packs to 9 KiB goes out as "name.gz"; data that will not shrink goes out as
    // plain text.
    if (logIncluded && log.size() > CompressAbove) {
        const QByteArray packed = Gzip(log);
        if (!packed.isEmpty() && packed.size() < log.size()) {
            log = packed;
            logName += ".gz";
            logType = "application/gzip";
        }
    }
    // Lines are joined with CRLF, the SMTP line ending, and the last line ends with one as well.
    const QByteArray body =
        BodyLines(request.Description, request.ReplyAddress, logIncluded).join(QStringLiteral("\r\n")).toUtf8() +
        "\r\n";

    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl)
        return Failed(SupportMailFailure::Rejected, QStringLiteral("the mail library could not start"));
    CURL* c = curl.get();

    QUrl url;
    // Only ImplicitTls uses the smtps scheme. The other modes connect in plain text and, if asked
    // to, upgrade with STARTTLS as set below.
    url.setScheme(settings.TLS == SupportMailSettings::Security::ImplicitTls ? QStringLiteral("smtps")
                                                                             : QStringLiteral("smtp"));
    url.setHost(settings.Server);
    url.setPort(settings.Port);
    QByteArray urlText = url.toEncoded();
    // A Server value that QUrl refuses as a host leaves the URL invalid or its host empty. That is
    // reported as a Settings failure.
    if (!url.isValid() || url.host().isEmpty())
        return Failed(SupportMailFailure::Settings,
                      QStringLiteral("the SMTP server in support.ini is not a host name"));
    const QByteArray greeting = GreetingName();
    if (!greeting.isEmpty())
        urlText += '/' + greeting;
    curl_easy_setopt(c, CURLOPT_URL, urlText.constData());

    // CURLUSESSL_TRY goes on unencrypted when the server offers no STARTTLS. CURLUSESSL_ALL fails
    // instead with CURLE_USE_SSL_FAILED, which is reported as TlsNotOffered.
    switch (settings.EffectiveSecurity()) {
    case SupportMailSettings::Security::None:
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        break;
    case SupportMailSettings::Security::StartTlsIfOffered:
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
        break;
    case SupportMailSettings::Security::StartTlsRequired:
    case SupportMailSettings::Security::ImplicitTls:
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        break;
    }
    const QByteArray caFile = QFile::encodeName(settings.CAFile);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());

    const QByteArray user = settings.User.toUtf8();
    const QByteArray password = settings.Password.toUtf8();
    // A login is sent only when User is set; a password without a user is never used.
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }

    // Stops curl using signals such as the alarm used for DNS timeouts, which is needed because
    // Send runs on worker threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // qMax keeps zero or negative settings at one second. A zero would mean curl's own connect
    // timeout, and it would switch off the stall check below.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(qMax(1, settings.ConnectTimeout)));
    // Less than 1 byte per second for StallTimeout seconds ends the transfer with
    // CURLE_OPERATION_TIMEDOUT, which is reported as Unreachable.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(qMax(1, settings.StallTimeout)));
    // Progress must be switched on, or curl never calls CancelCheck.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CancelCheck);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic_bool*>(cancel));
    // curl fills this buffer with a detailed message on failure. It is preferred over the generic
    // text from curl_easy_strerror.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    // The support address is both sender and first recipient. The optional copy address is the
    // second envelope recipient.
    const QByteArray from = ('<' + settings.Address + '>').toUtf8();
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    CurlPtr<curl_slist> recipients;
    Append(recipients, QLatin1Char('<') + settings.Address + QLatin1Char('>'));
    if (!request.CopyAddress.isEmpty())
        Append(recipients, QLatin1Char('<') + request.CopyAddress + QLatin1Char('>'));
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());

    CurlPtr<curl_slist> headers;
    // For MIME mail, curl sends these lines as the message's top-level headers. The date is local
    // time in RFC 2822 form.
    Append(headers, QStringLiteral("Date: ") + QDateTime::currentDateTime().toString(Qt::RFC2822Date));
    Append(headers, QStringLiteral("From: ") + settings.Address);
    Append(headers, QStringLiteral("To: ") + settings.Address);
    if (!request.CopyAddress.isEmpty())
        Append(headers, QStringLiteral("Cc: ") + request.CopyAddress);
    Append(headers, QStringLiteral("Subject: ") + Subject);
    // A fresh UUID at the support address's domain gives each mail its own Message-ID.
    Append(headers, QStringLiteral("Message-ID: <") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                        QLatin1Char('@') + Domain(settings.Address) + QLatin1Char('>'));
    // The read-receipt request.
    Append(headers, QStringLiteral("Disposition-Notification-To: ") + settings.Address);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // The text part is quoted-printable UTF-8. The optional attachment is base64, with logName and
    // logType chosen above.
    CurlPtr<curl_mime> mime(curl_mime_init(c));
    curl_mimepart* text = curl_mime_addpart(mime.get());
    curl_mime_data(text, body.constData(), size_t(body.size()));
    curl_mime_type(text, "text/plain; charset=utf-8");
    curl_mime_encoder(text, "quoted-printable");
    if (logIncluded) {
        curl_mimepart* attachment = curl_mime_addpart(mime.get());
        curl_mime_data(attachment, log.constData(), size_t(log.size()));
        curl_mime_filename(attachment, logName.constData());
        curl_mime_type(attachment, logType);
        curl_mime_encoder(attachment, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    // Blocks until the server has accepted the mail, the attempt fails, or CancelCheck aborts it.
    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        SupportMailResult result;
        result.Sent = true;
        return result;
    }
    long osErrno = 0;
    // Only connect failures make use of the OS error, through FailureOf.
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
    QString error = QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(code));
    // The server's words come back in the text; should it echo the password, the log must not.
    if (!settings.Password.isEmpty())
        error.replace(settings.Password, SecretMask);
    return Failed(FailureOf(code, osErrno), error);
}
