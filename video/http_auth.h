#pragma once
// HTTP authentication of the camera requests (RFC 9110 11, RFC 7617 Basic, RFC 7616 Digest). A camera that
// asks for Digest gets Digest, so the password never crosses the network; Basic, which carries the password
// in clear, goes only to a camera that asks for it, or up front over TLS. No sockets here: the reader feeds
// in the challenges of each 401 answer and asks for the header of each request.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <functional>

// One challenge of a WWW-Authenticate header: the scheme and its parameters.
struct HttpChallenge {
    QString scheme;                // as sent; compared without regard to case
    QMap<QString, QString> params; // names in lower case, values unquoted

    bool is(QLatin1String name) const { return scheme.compare(name, Qt::CaseInsensitive) == 0; }
    QString param(const QString& name) const { return params.value(name); }

    bool operator==(const HttpChallenge&) const = default;
};

// The challenges of one WWW-Authenticate value (several may share it, separated by commas). Whatever the
// text, the result is a list; parts that make no sense are left out.
QList<HttpChallenge> parseHttpChallenges(QStringView value);

// `text` as a header value: UTF-8, control characters left out, so that no value can end the header line
// or the request.
QByteArray httpHeaderValue(QStringView text);

// The Digest hash algorithms this side computes; the "-sess" variants use the same hash.
enum class DigestHash { None, Md5, Sha256 };
DigestHash digestHashOf(const QString& algorithm);

// The login of one camera stream: which scheme the camera asked for and, for Digest, the challenge being
// answered and the count of requests sent with its nonce.
class CameraLogin {
public:
    // `key` is the credential key (Base64 of user ":" password), empty for none. Over TLS Basic is sent
    // with the first request, as before; otherwise nothing is sent until the camera asks.
    explicit CameraLogin(const QString& key = {}, bool secure = false);

    bool hasCredentials() const { return !FKey.isEmpty(); }

    // The value of the Authorization header for the next request, empty for none. Each Digest answer counts
    // one use of the nonce.
    QByteArray authorization(QByteArrayView method, QByteArrayView uri);

    // A 401 answer with these challenges. True when the next request answers a challenge that the last one
    // did not (the camera asked for a scheme, or sent a fresh nonce marked stale): worth asking again at
    // once. False when the credentials were refused, or there are none, or no challenge can be answered.
    // An answer to a request that was itself such a retry is never retried at once again.
    bool challenged(const QList<HttpChallenge>& challenges);

    // The camera answered with anything but a 401.
    void answered() { FRetrying = false; }

    // The client nonce of each Digest answer; random by default, fixed by tests.
    std::function<QByteArray()> clientNonce;

private:
    enum class Scheme { None, Basic, Digest };

    QString FKey;
    QString FUser;
    QString FPassword;
    Scheme FScheme = Scheme::None;
    Scheme FSent = Scheme::None; // what the last request carried
    bool FRetrying = false;      // the last request was sent at once after a challenge
    HttpChallenge FDigest;       // the Digest challenge being answered
    DigestHash FHash = DigestHash::None;
    quint32 FNonceCount = 0;
};
