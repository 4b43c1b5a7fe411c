#pragma once
// Stream addresses of door phones and cameras, taken apart the way the video reader needs them.
#include <QString>

struct TParsedURL {
    QString Protocol; // text before "://"; "http" when there is none
    QString User;     // credentials written before the host; parsed, never sent
    QString Password;
    QString Host;       // without brackets for IPv6; "localhost" when empty
    QString Port;       // as written, or the protocol's default: "80", "443" (https), "21" (ftp)
    QString Path;       // "/" + path, without the query
    QString Parameters; // text after the first "?" of the path, without it
    QString FullPath;   // "/" + path with its query

    bool operator==(const TParsedURL&) const = default;
};

// Pure text splitting, no validation: every URL text gives a result. "Before X" and "after X" always
// mean the parts around the first X.
TParsedURL ParseURL(const QString& url);
