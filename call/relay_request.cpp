#include "call/relay_request.h"

#include "config/credentials.h"
#include "core/app_state.h"
#include "video/url_parser.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUrl>

bool IsRelayUrl(const QString& code) {
    const QString text = code.trimmed();
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

TRelayRequest::TRelayRequest(QNetworkAccessManager* network, QObject* parent)
    : QObject(parent), FNetwork(network), FLimit(new QTimer(this)) {
    FLimit->setSingleShot(true);
    connect(FLimit, &QTimer::timeout, this, [this] {
        FTimedOut = true;
        if (FReply)
            FReply->abort();
    });
}

TRelayRequest::~TRelayRequest() {
    // Nothing reaches the door's lock any more once it is gone.
    if (FReply) {
        FReply->disconnect(this);
        FReply->abort();
    }
}

void TRelayRequest::Start(const QString& url, const QString& key, int limitMs) {
    // The user information is taken apart as the cameras' addresses are (a password may hold "@" or ":"),
    // and goes as the login, never in the address.
    const TParsedURL parsed = ParseURL(url.trimmed());
    const bool secure = parsed.Protocol.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QString host = parsed.Host.contains(u':') ? u'[' + parsed.Host + u']' : parsed.Host;
    FUrl = parsed.Protocol.toLower() + QStringLiteral("://") + host + u':' + parsed.Port + parsed.FullPath;
    const QUrl address(FUrl);
    // The request target as Qt writes it on the request line: the Digest answer must name the same one.
    FPath = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment |
                              QUrl::NormalizePathSegments | QUrl::FullyEncoded);
    if (FPath.isEmpty())
        FPath = "/";
    const QString login = parsed.User.isEmpty() ? key : EncodeCredentials(parsed.User, parsed.Password);
    FLogin = CameraLogin(login, secure);
    FLimit->start(limitMs);
    Send();
}

void TRelayRequest::Send() {
    QNetworkRequest request{QUrl(FUrl)};
    request.setHeader(QNetworkRequest::UserAgentHeader, VersionText);
    // A redirect is an answer of its own: the login never follows it to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The login is ours alone (the door phone's, as the cameras send it), never one Qt remembered.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (const QByteArray authorization = FLogin.authorization("GET", FPath); !authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    FReply = FNetwork->get(request);
    connect(FReply, &QNetworkReply::finished, this, &TRelayRequest::Answered);
    // Faults are noted, never ignored: a certificate the system does not trust ends the request.
    connect(FReply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            FCertificateFaults << error.errorString();
    });
}

void TRelayRequest::Answered() {
    QNetworkReply* reply = FReply;
    FReply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const QVariant statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (FTimedOut)
        return Finish(false, TDoorCallFailure::RelayTimedOut, QStringLiteral("no answer in time"));
    if (statusCode.isValid()) {
        const int status = statusCode.toInt();
        const QString detail = QStringLiteral("HTTP %1").arg(status);
        if (status >= 200 && status < 300) {
            FLogin.answered();
            return Finish(true, {}, detail);
        }
        if (status == 401) {
            QList<HttpChallenge> challenges;
            for (const auto& [name, value] : reply->rawHeaderPairs())
                if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0)
                    challenges << parseHttpChallenges(QString::fromLatin1(value));
            if (FLogin.challenged(challenges))
                return Send();
        }
        FLogin.answered();
        if (status == 401 || status == 403)
            return Finish(false, TDoorCallFailure::RelayLoginRefused, detail);
        if (status == 404)
            return Finish(false, TDoorCallFailure::RelayNotFound, detail);
        return Finish(false, TDoorCallFailure::RelayError, detail);
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::SslHandshakeFailedError || !FCertificateFaults.isEmpty())
        return Finish(false, TDoorCallFailure::RelayCertificate,
                      QStringLiteral("TLS certificate not accepted: ") + FCertificateFaults.join(QStringLiteral("; ")));
    // The error's name, not its text: Qt's texts may quote the address with its query.
    return Finish(false, TDoorCallFailure::RelayUnreachable,
                  QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error)));
}

void TRelayRequest::Finish(bool opened, TDoorCallFailure failure, const QString& detail) {
    if (std::exchange(FDone, true))
        return;
    FLimit->stop();
    emit Finished(opened, failure, detail);
}
