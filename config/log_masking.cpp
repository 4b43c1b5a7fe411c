#include "config/log_masking.h"

#include "config/credentials.h"

#include <QRegularExpression>

namespace {

// Where the text after the scheme begins: as the URL parser reads it, after the first "://"; or after a
// leading "//"; else at the start ("admin:pw@host/path").
qsizetype AuthorityStart(const QString& url) {
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        return scheme + 3;
    return url.startsWith(QLatin1String("//")) ? 2 : 0;
}

// The password of the user information: from the first ":" up to the last "@" before the query. A
// password holding "@" or "/" is thus covered whole, however the URL parser splits it.
struct Span {
    qsizetype start = -1;
    qsizetype length = 0;
};
Span UserInfoPassword(const QString& url) {
    const qsizetype start = AuthorityStart(url);
    qsizetype end = url.size();
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    qsizetype at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    // The video reader takes the user information up to the first "@" before any "/", so a "?" or "#"
    // before that "@" is part of the password there and must be masked too.
    const qsizetype first = url.indexOf(QLatin1Char('@'), start);
    const qsizetype slash = url.indexOf(QLatin1Char('/'), start);
    if (first > at && (slash < 0 || slash > first))
        at = first;
    if (at < start)
        return {};
    const qsizetype colon = url.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return {};
    return {colon + 1, at - colon - 1};
}

// Query parameters that carry a password, by the names cameras use for it.
const QRegularExpression& PasswordParameter() {
    static const QRegularExpression parameter(QStringLiteral("(^|[&;])([^&;=#]*(?:pass|pwd|psw)[^&;=#]*|pw)=([^&;#]*)"),
                                              QRegularExpression::CaseInsensitiveOption);
    return parameter;
}

} // namespace

QString MaskQueryCredentials(const QString& query) {
    QString masked;
    qsizetype copied = 0;
    auto it = PasswordParameter().globalMatch(query);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.capturedLength(3) == 0)
            continue;
        masked += QStringView(query).mid(copied, match.capturedStart(3) - copied);
        masked += SecretMask;
        copied = match.capturedEnd(3);
    }
    masked += QStringView(query).mid(copied);
    return masked;
}

QString MaskUrlCredentials(const QString& url) {
    QString masked = url;
    const Span password = UserInfoPassword(url);
    if (password.start >= 0 && password.length > 0)
        masked.replace(password.start, password.length, SecretMask);
    const qsizetype query = masked.indexOf(QLatin1Char('?'), AuthorityStart(masked));
    if (query >= 0)
        masked = masked.left(query + 1) + MaskQueryCredentials(masked.mid(query + 1));
    return masked;
}

QStringList UrlPasswords(const QString& url) {
    QStringList passwords;
    const Span password = UserInfoPassword(url);
    if (password.start >= 0 && password.length > 0)
        passwords << url.mid(password.start, password.length);
    const qsizetype query = url.indexOf(QLatin1Char('?'), AuthorityStart(url));
    if (query >= 0) {
        auto it = PasswordParameter().globalMatch(url.mid(query + 1));
        while (it.hasNext()) {
            const QString value = it.next().captured(3);
            if (!value.isEmpty())
                passwords << value;
        }
    }
    return passwords;
}

QStringList SecretsOf(const TConfig& config) {
    QStringList secrets;
    auto addKey = [&](const QString& key) {
        if (key.isEmpty())
            return;
        secrets << key << DecodeCredentials(key).Password;
    };
    secrets << config.SIPserverPassword;
    addKey(EncodeCredentials(config.SIPserverAccount, config.SIPserverPassword));
    secrets << config.HistoryPassword;
    addKey(EncodeCredentials(config.HistoryUser, config.HistoryPassword));
    const int doors = DoorCount(config);
    for (int index = 0; index < doors; ++index) {
        const TDoor& door = config.Door[index];
        addKey(door.DoorPhonePassword);
        secrets << UrlPasswords(door.DoorPhoneIP);
        for (int relay = 0; relay < RelaysPerDoor; ++relay) {
            addKey(door.CameraPassword[relay]);
            secrets << UrlPasswords(door.CameraRele[relay]) << UrlPasswords(door.ReleTone[relay]);
        }
    }
    secrets.removeAll(QString());
    secrets.removeDuplicates();
    return secrets;
}

QString SecretShownIn(const QString& line, const QStringList& secrets) {
    for (const QString& secret : secrets) {
        if (secret.size() < MinCheckedSecretLength || SecretMask.contains(secret))
            continue;
        if (line.contains(secret))
            return secret;
    }
    return {};
}
