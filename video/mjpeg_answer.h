#pragma once
// The head of a camera's answer to the stream request, taken apart without any socket: status line, header
// lines, chunked coding, the login challenges, and what the answer means for the reader (a stream, no
// camera, login refused, something else). The reader collects the head line by line from its connection
// and hands it here.
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "video/http_auth.h"

struct MjpegAnswer {
    enum class Kind {
        Stream,       // a multipart stream: frames follow
        Picture,      // "200 OK" with one JPEG: a snapshot camera, asked again for each picture
        NoCamera,     // "503 Service Unavailable": the door phone has no camera
        Unauthorized, // "401 Unauthorized"
        NotAStream,   // any other answer
        Broken,       // more lines, or a longer line, than an honest camera sends
    };

    // More header lines than this, or a longer line, cannot be an honest answer.
    static constexpr qsizetype MaxHeaderLines = 256;
    static constexpr qsizetype MaxLineLength = 16384;

    Kind kind = Kind::NotAStream;
    QStringList lines;     // the head's lines as received (ISO 8859-1), the status line first
    qsizetype size = 0;    // bytes of the head, its empty line included
    bool complete = false; // the head ends with its empty line (else where the last whole line of the bytes does)
    int status = 0;        // the status code; 0 when the first line is no HTTP status line
    bool chunked = false;  // Transfer-Encoding: chunked; the body must be de-chunked
    QString contentType;   // the value of the first Content-Type header as sent, after its ":"
    QList<HttpChallenge> challenges; // of every WWW-Authenticate header, in order

    // The value after the ":" of the first header line of that name (any letter case); null when none.
    QString header(QLatin1String name) const;
    // The lines, each followed by CR LF: how the log shows an answer that is no stream.
    QString headerText() const;
};

namespace mjpeg_detail {
inline unsigned CodeOf(QChar c) {
    return c.unicode();
}
inline unsigned CodeOf(char c) {
    return static_cast<unsigned char>(c);
}
} // namespace mjpeg_detail

// `text` without leading and trailing blanks and control characters (QStringView or QByteArrayView).
template <typename View> View trimControl(View text) {
    while (!text.isEmpty() && mjpeg_detail::CodeOf(text.front()) <= ' ')
        text = text.sliced(1);
    while (!text.isEmpty() && mjpeg_detail::CodeOf(text.back()) <= ' ')
        text.chop(1);
    return text;
}

// Takes apart the head at the start of `bytes`: lines ending in LF (a CR before it dropped) up to the first
// empty one. Bytes after the last LF belong to no line. Whatever the bytes, the result is an answer.
MjpegAnswer parseMjpegAnswer(QByteArrayView bytes);
