/*
 * Parses the WWW-Authenticate challenges of 401 answers and builds the Authorization header for
 * each camera request. parseHttpChallenges turns a header value into HttpChallenge records.
 * CameraLogin::challenged picks the strongest scheme it can answer from those records and stores
 * it, together with the Digest challenge, its hash and a reset nonce count. authorization then
 * builds each request's header from that state and counts one nonce use per Digest answer. FSent
 * and FRetrying tie the two calls together: challenged compares what the last request carried with
 * the new challenge, and it allows only one immediate retry in a row.
 */
#include "video/http_auth.h"

#include "config/credentials.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <optional>
#include <utility>

namespace {

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// RFC 9110 5.6.2: visible ASCII except the delimiters.
bool IsTokenChar(QChar c) {
    const char16_t u = c.unicode();
    return u > 0x20 && u < 0x7F && !QStringView(u"\"(),/:;<=>?@[\\]{}").contains(c);
}

QCryptographicHash::Algorithm HashAlgorithm(DigestHash hash) {
    return hash == DigestHash::Sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
}

QByteArray Hex(DigestHash hash, const QByteArray& data) {
    return QCryptographicHash::hash(data, HashAlgorithm(hash)).toHex();
}

// A quoted-string of the Authorization header: control characters left out, '"' and '\' escaped.
QByteArray Quoted(QStringView text) {
    QByteArray quoted = "\"";
    for (const char c : httpHeaderValue(text)) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The quality of protection to answer with: "auth" when offered, else "auth-int" (the request has no body,
// so that costs nothing more); empty when the challenge names none (the original Digest of RFC 2069).
// None when it names only kinds this side does not know.
std::optional<QString> ChosenQop(const HttpChallenge& challenge) {
    // With no qop parameter the result is an empty string, not nullopt, so challenged still
    // accepts the challenge and authorization sends the RFC 2069 response, without nc or cnonce.
    if (!challenge.params.contains(QStringLiteral("qop")))
        return QString();
    QStringList offered;
    // qop is a comma-separated list, so "auth-int, auth" gives {"auth-int", "auth"} and "auth" is
    // picked.
    for (const QString& kind : challenge.param(QStringLiteral("qop")).split(u','))
        offered << kind.trimmed().toLower();
    if (offered.contains(QStringLiteral("auth")))
        return QStringLiteral("auth");
    if (offered.contains(QStringLiteral("auth-int")))
        return QStringLiteral("auth-int");
    return std::nullopt;
}

QByteArray RandomClientNonce() {
    // Two 64-bit random words make 16 bytes, which become 32 hex characters.
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

} // namespace

QByteArray httpHeaderValue(QStringView text) {
    QByteArray value;
    // Filtering works on the UTF-8 bytes: bytes below 0x20 and 0x7F are dropped, while the bytes
    // of multibyte characters (0x80 and up) stay.
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            value += c;
    }
    return value;
}

QList<HttpChallenge> parseHttpChallenges(QStringView value) {
    QList<HttpChallenge> challenges;
    const qsizetype n = value.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && IsBlank(value[i]))
            ++i;
    };
    const auto token = [&] {
        const qsizetype start = i;
        while (i < n && IsTokenChar(value[i]))
            ++i;
        return value.sliced(start, i - start);
    };
    // Each round reads one challenge. For `Digest realm="cam", nonce="ab", Basic realm="x"`, the
    // first round collects realm and nonce and stops at "Basic", because no "=" follows it; the
    // next round reads Basic as its scheme.
    while (i < n) {
        while (i < n && (IsBlank(value[i]) || value[i] == u','))
            ++i;
        const QStringView scheme = token();
        if (scheme.isEmpty()) {
            // Skipping a character that can start neither a scheme nor a separator, such as a
            // stray '"' or '=', keeps the loop moving forward instead of spinning on it.
            if (i < n)
                ++i; // a character that starts nothing
            continue;
        }
        HttpChallenge challenge;
        challenge.scheme = scheme.toString();
        // Parameters up to the next name that is not followed by "=": that name is the next scheme.
        for (;;) {
            while (i < n && (IsBlank(value[i]) || value[i] == u','))
                ++i;
            const qsizetype start = i;
            const QStringView name = token();
            skipBlanks();
            if (name.isEmpty() || i >= n || value[i] != u'=') {
                // Rewinding to the start of the name hands it to the outer loop as the next
                // scheme.
                i = start;
                break;
            }
            ++i;
            skipBlanks();
            QString text;
            if (i < n && value[i] == u'"') {
                // Inside a quoted-string a backslash takes the next character literally; an
                // unterminated quote runs to the end of the value.
                for (++i; i < n && value[i] != u'"'; ++i) {
                    if (value[i] == u'\\' && i + 1 < n)
                        ++i;
                    text += value[i];
                }
                if (i < n)
                    ++i;
            } else {
                text = token().toString();
            }
            const QString key = name.toString().toLower();
            // When a parameter repeats, the first value wins.
            if (!challenge.params.contains(key))
                challenge.params.insert(key, text);
        }
        challenges << challenge;
    }
    return challenges;
}

DigestHash digestHashOf(const QString& algorithm) {
    const QString name = algorithm.toUpper();
    // An absent algorithm means MD5. Each "-sess" variant maps to its plain hash. Anything unknown
    // gives None, which challenged never picks, because None is never greater than the starting
    // hash.
    if (name.isEmpty() || name == QLatin1String("MD5") || name == QLatin1String("MD5-SESS"))
        return DigestHash::Md5;
    if (name == QLatin1String("SHA-256") || name == QLatin1String("SHA-256-SESS"))
        return DigestHash::Sha256;
    return DigestHash::None;
}

// With TLS and credentials the login starts in Basic, so the very first request already carries
// them.
CameraLogin::CameraLogin(const QString& key, bool secure) : clientNonce(RandomClientNonce), FKey(key) {
    const TCredentials credentials = DecodeCredentials(key);
    FUser = credentials.User;
    FPassword = credentials.Password;
    if (secure && hasCredentials())
        FScheme = Scheme::Basic;
}

QByteArray CameraLogin::authorization(QByteArrayView method, QByteArrayView uri) {
    // Recording what this request carries lets challenged tell a refused answer from a new demand.
    FSent = FScheme;
    switch (FScheme) {
    case Scheme::None:
        return {};
    case Scheme::Basic:
        return "Basic " + httpHeaderValue(FKey);
    case Scheme::Digest:
        break;
    }
    const QString realm = FDigest.param(QStringLiteral("realm"));
    const QString nonce = FDigest.param(QStringLiteral("nonce"));
    const QString algorithm = FDigest.param(QStringLiteral("algorithm"));
    const QString qop = ChosenQop(FDigest).value_or(QString());
    // nc is eight lower-case hex digits: "00000001" for the first answer after a challenge (which
    // resets the count), "000000ff" for the 255th.
    const QByteArray nc = QByteArray::number(++FNonceCount, 16).rightJustified(8, '0');
    // Passing the client nonce through httpHeaderValue keeps a nonce supplied through clientNonce
    // from bringing control characters into the header.
    const QByteArray cnonce = httpHeaderValue(QString::fromLatin1(clientNonce()));

    // HA1 is H(user:realm:password). For "-sess" it becomes H(HA1:nonce:cnonce), where the inner
    // HA1 is used as hex text.
    QByteArray ha1 = Hex(FHash, FUser.toUtf8() + ':' + realm.toUtf8() + ':' + FPassword.toUtf8());
    if (algorithm.endsWith(QLatin1String("-sess"), Qt::CaseInsensitive))
        ha1 = Hex(FHash, ha1 + ':' + nonce.toUtf8() + ':' + cnonce);
    QByteArray a2 = method.toByteArray() + ':' + uri.toByteArray();
    // auth-int hashes the body; these requests have none, so the hash of empty data is appended.
    if (qop == QLatin1String("auth-int"))
        a2 += ':' + Hex(FHash, QByteArray());
    const QByteArray ha2 = Hex(FHash, a2);
    // Without qop the response is H(HA1:nonce:HA2); with qop it also covers nc, cnonce and qop, in
    // that order.
    const QByteArray response =
        qop.isEmpty()
            ? Hex(FHash, ha1 + ':' + nonce.toUtf8() + ':' + ha2)
            : Hex(FHash, ha1 + ':' + nonce.toUtf8() + ':' + nc + ':' + cnonce + ':' + qop.toLatin1() + ':' + ha2);

    QByteArray header = "Digest username=" + Quoted(FUser) + ", realm=" + Quoted(realm) + ", nonce=" + Quoted(nonce) +
                        ", uri=" + Quoted(QString::fromLatin1(uri)) + ", response=\"" + response + '"';
    if (!algorithm.isEmpty())
        header += ", algorithm=" + httpHeaderValue(algorithm);
    if (FDigest.params.contains(QStringLiteral("opaque")))
        header += ", opaque=" + Quoted(FDigest.param(QStringLiteral("opaque")));
    if (!qop.isEmpty())
        header += ", qop=" + qop.toLatin1() + ", nc=" + nc + ", cnonce=\"" + cnonce + '"';
    return header;
}

bool CameraLogin::challenged(const QList<HttpChallenge>& challenges) {
    // FRetrying is read and cleared in one step, so every return leaves it false unless it is set
    // again at the end.
    const bool retrying = std::exchange(FRetrying, false);
    if (!hasCredentials())
        return false;
    // Digest whenever the camera offers it (SHA-256 before MD5): it never shows the password.
    const HttpChallenge* digest = nullptr;
    DigestHash hash = DigestHash::None;
    bool basic = false;
    // Among several Digest challenges the strongest hash with an answerable qop wins (SHA-256 over
    // MD5, in any order); on equal hashes the first one stays.
    for (const HttpChallenge& challenge : challenges) {
        if (challenge.is(QLatin1String("Digest"))) {
            const DigestHash offered = digestHashOf(challenge.param(QStringLiteral("algorithm")));
            if (offered > hash && ChosenQop(challenge)) {
                hash = offered;
                digest = &challenge;
            }
        } else if (challenge.is(QLatin1String("Basic"))) {
            basic = true;
        }
    }
    bool fresh = false;
    if (digest) {
        const QString nonce = digest->param(QStringLiteral("nonce"));
        // A new nonce (stale, or the camera forgot the old one after a restart) is worth one more try.
        fresh = FSent != Scheme::Digest || nonce != FDigest.param(QStringLiteral("nonce")) ||
                digest->param(QStringLiteral("stale")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        // The chosen challenge is copied because `digest` points into the caller's list; the nonce
        // count restarts for the new nonce.
        FScheme = Scheme::Digest;
        FDigest = *digest;
        FHash = hash;
        FNonceCount = 0;
    } else if (basic) {
        // Basic is worth a retry only if the last request did not carry it; if it did, the
        // credentials were refused.
        fresh = FSent != Scheme::Basic;
        FScheme = Scheme::Basic;
    } else {
        return false;
    }
    // A first 401 gives true; if the retry gets another 401, the answer is false even with a fresh
    // nonce. FRetrying is then false, so a later 401 may be retried again.
    FRetrying = fresh && !retrying;
    return FRetrying;
}
