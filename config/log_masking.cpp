#include "config/log_masking.h"

#include <QRegularExpression>

QString MaskUrlCredentials(const QString& url) {
    // scheme://user:password@host...: the password ends at the last "@" before the path.
    static const QRegularExpression credentials(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^/@:]*:)[^/]*@"));
    QString masked = url;
    const auto match = credentials.match(url);
    if (match.hasMatch())
        masked.replace(0, match.capturedLength(0), match.captured(1) + SecretMask + QLatin1Char('@'));
    return masked;
}
