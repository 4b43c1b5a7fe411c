#pragma once
// A relay opened by its web address instead of DTMF: one HTTP GET to the relay's http:// or https:// URL,
// which the door phone answers itself, so a 2xx answer means the relay switched. The login is the cameras'
// (video/http_auth.h): Digest whenever the door phone asks for it, Basic only when asked or over TLS; https
// certificates are checked against the system's trusted ones, as the cameras' are. The request runs on the
// event loop: nothing waits for it.
#include "call/call_control.h"
#include "video/http_auth.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// A relay code that is a web address rather than DTMF digits.
bool IsRelayUrl(const QString& code);

class TRelayRequest : public QObject {
    Q_OBJECT
public:
    // `network` carries the request and outlives it.
    TRelayRequest(QNetworkAccessManager* network, QObject* parent = nullptr);
    ~TRelayRequest() override;

    // Sends the request to `url` with the login of credential key `key` (config/credentials.h; empty: none),
    // or with the user name and password the URL itself carries. Finished comes once, within `limitMs`.
    void Start(const QString& url, const QString& key, int limitMs);

signals:
    // `opened`: the relay answered 2xx. Otherwise `failure` says why; `detail` is for the log (an HTTP status,
    // a network error's name, the certificate's faults) and carries no secret.
    void Finished(bool opened, TDoorCallFailure failure, const QString& detail);

private:
    void Send();
    void Answered();
    void Finish(bool opened, TDoorCallFailure failure, const QString& detail);

    QNetworkAccessManager* FNetwork;
    QPointer<QNetworkReply> FReply;
    QTimer* FLimit;
    CameraLogin FLogin;
    QString FUrl;     // without user information
    QByteArray FPath; // the request target, as the request line carries it
    QStringList FCertificateFaults;
    bool FTimedOut = false;
    bool FDone = false;
};
