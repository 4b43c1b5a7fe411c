#include "config/credentials.h"

#include <QByteArray>
#include <QStringDecoder>

QString EncodeCredentials(const QString& user, const QString& password) {
    if (user.isEmpty() || password.isEmpty())
        return {};
    return QString::fromLatin1((user + u':' + password).toUtf8().toBase64());
}

TCredentials DecodeCredentials(const QString& key) {
    if (key.isEmpty())
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(decoded.decoded);
    if (utf8.hasError())
        text = QString::fromLatin1(decoded.decoded);
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return {QString(), text};
    return {text.left(colon), text.mid(colon + 1)};
}
