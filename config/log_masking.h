#pragma once
// The event log is mailed to support, so what it shows of secrets is masked here, in one place.
#include "config/config_model.h"

#include <QString>
#include <QStringList>

inline const QString SecretMask = QStringLiteral("######");

// Masks the password in every form a URL field accepts: "scheme://user:password@host/...",
// "user:password@host/..." without a scheme, "//user:password@host", a password holding ":" or "@",
// and password parameters of the query ("...?user=admin&pwd=secret"). The password shows as "######";
// anything else is unchanged.
QString MaskUrlCredentials(const QString& url);

// The query part of a URL (what follows "?") with the values of its password parameters masked.
QString MaskQueryCredentials(const QString& query);

// The passwords that `url` carries, as MaskUrlCredentials finds them (none: empty list).
QStringList UrlPasswords(const QString& url);

// Every secret the settings hold, in each form it could take in a text: the SIP password and account key,
// the credential keys of door phones and cameras with the passwords inside them, and the passwords
// carried by the address, camera URL and relay code fields. For checking that no log line shows one.
QStringList SecretsOf(const TConfig& config);

// The first of `secrets` that `line` shows, or an empty string when it shows none: the property that every
// log line must keep. Secrets shorter than MinCheckedSecretLength, and those inside the mask itself, are
// left out: they occur in ordinary text by chance.
inline constexpr int MinCheckedSecretLength = 4;
QString SecretShownIn(const QString& line, const QStringList& secrets);
