#pragma once
// The event log is mailed to support, so what it shows of secrets is masked here, in one place.
#include <QString>

inline const QString SecretMask = QStringLiteral("######");

// A URL with "user:password@" in its authority shows "user:######@"; anything else is unchanged.
QString MaskUrlCredentials(const QString& url);
