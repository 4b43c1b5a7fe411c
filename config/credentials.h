#pragma once
// Credential keys: a user name and a password stored together as the Base64 text of user + ":" + password,
// the user-pass form of HTTP Basic authentication. The settings file keeps the SIP account this way; a door
// phone or camera that asks for Basic receives its key unchanged after "Authorization: Basic " (one that
// asks for Digest gets Digest, video/http_auth.h). The encoding hides nothing: whoever reads a key can
// recover the password, so keys are never logged.
#include <QString>

struct TCredentials {
    QString User;
    QString Password;

    bool operator==(const TCredentials&) const = default;
};

// The key of `user` and `password`: standard Base64 of their UTF-8 bytes, one line. Empty when either is
// empty.
QString EncodeCredentials(const QString& user, const QString& password);

// Takes a key apart at the first ":" of the decoded text (a ":" in the password survives, one in the user
// name does not); without any ":" the user is empty and the whole text is the password. The bytes are read
// as UTF-8; a key of an older version that is not valid UTF-8 is read as ISO 8859-1, as it was written.
// An empty key, or one that is not valid Base64 text, gives an empty user and an empty password.
TCredentials DecodeCredentials(const QString& key);
