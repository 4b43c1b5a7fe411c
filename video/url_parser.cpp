/*
 * Splits a URL text into protocol, credentials, host, port, path and query by plain string
 * searches, filling defaults for missing parts. Each step cuts what it consumed from `rest`: the
 * scheme, then the user information, then host and port, leaving the path with its query.
 */
#include "video/url_parser.h"

namespace {

// Before the first mark, or the whole text when it is absent.
QString Before(const QString& text, const QString& mark) {
    const qsizetype at = text.indexOf(mark);
    return at < 0 ? text : text.left(at);
}

// After the first mark, or the whole text when it is absent, so callers test for the mark first
// wherever that would matter.
QString After(const QString& text, const QString& mark) {
    const qsizetype at = text.indexOf(mark);
    return at < 0 ? text : text.mid(at + mark.size());
}

} // namespace

TParsedURL ParseURL(const QString& url) {
    TParsedURL result;
    result.Protocol = QStringLiteral("http");
    result.Port = QStringLiteral("80");

    QString rest = url;
    // Without "://" the protocol stays "http" and the whole text is read as host and path.
    if (url.contains(QLatin1String("://"))) {
        result.Protocol = Before(url, QStringLiteral("://"));
        rest = After(url, QStringLiteral("://"));
    }

    // Case-insensitive; any other protocol, such as rtsp, keeps port "80".
    const QString protocol = result.Protocol.toUpper();
    if (protocol == QLatin1String("HTTPS"))
        result.Port = QStringLiteral("443");
    else if (protocol == QLatin1String("FTP"))
        result.Port = QStringLiteral("21");

    // The user information runs to the last "@" before the path, query or fragment (passwords often hold
    // an "@"); an "@" after those belongs to them.
    qsizetype authorityEnd = rest.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    // Searches backwards from the end of the authority. For "user:p@ss@cam/x" the end is the "/"
    // at 13 and the last "@" is at 9, giving user "user" and password "p@ss"; a rest starting with
    // "/" has no user information.
    const qsizetype at = authorityEnd > 0 ? rest.lastIndexOf(QLatin1Char('@'), authorityEnd - 1) : -1;
    if (at >= 0) {
        const QString credentials = rest.left(at);
        rest = rest.mid(at + 1);
        // Split at the first colon, so a password may hold colons.
        if (credentials.contains(QLatin1Char(':'))) {
            result.User = Before(credentials, QStringLiteral(":"));
            result.Password = After(credentials, QStringLiteral(":"));
        } else {
            result.User = credentials;
        }
    }

    QString hostPort = rest;
    QString pathRest;
    if (rest.contains(QLatin1Char('/'))) {
        hostPort = Before(rest, QStringLiteral("/"));
        pathRest = After(rest, QStringLiteral("/"));
    }

    // For "[::1]:554" the host is "::1" and the port "554".
    if (hostPort.startsWith(QLatin1Char('['))) {
        result.Host = Before(hostPort, QStringLiteral("]")).mid(1);
        // Without a "]" the tail is the whole text, which begins with "[": the port stays the default.
        const QString tail = After(hostPort, QStringLiteral("]"));
        if (tail.startsWith(QLatin1Char(':')))
            result.Port = After(tail, QStringLiteral(":"));
    } else if (hostPort.contains(QLatin1Char(':'))) {
        result.Host = Before(hostPort, QStringLiteral(":"));
        result.Port = After(hostPort, QStringLiteral(":"));
    } else {
        result.Host = hostPort;
    }

    result.FullPath = QLatin1Char('/') + pathRest;
    if (pathRest.contains(QLatin1Char('?'))) {
        result.Path = QLatin1Char('/') + Before(pathRest, QStringLiteral("?"));
        result.Parameters = After(pathRest, QStringLiteral("?"));
    } else {
        result.Path = QLatin1Char('/') + pathRest;
    }

    if (result.Host.isEmpty())
        result.Host = QStringLiteral("localhost");
    return result;
}
