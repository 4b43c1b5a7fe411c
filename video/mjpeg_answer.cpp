/*
 * Takes apart the head of a camera's answer from raw bytes into an MjpegAnswer. parseMjpegAnswer
 * splits lines up to the empty line and gives up with Broken on an overlong line or too many
 * lines. It then derives the status, the chunked flag, the challenges through parseHttpChallenges
 * and the Content-Type, and last decides the kind. header serves single values, and headerText
 * gives the text that is logged and searched for status phrases.
 */
#include "video/mjpeg_answer.h"

#include <algorithm>

namespace {

// The name of a header line is the text before its first ":"; a line without ":" has none.
bool HeaderNamed(const QString& line, QLatin1String name) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    return colon >= 0 && QStringView(line).left(colon).compare(name, Qt::CaseInsensitive) == 0;
}

QString HeaderValueOf(const QString& line) {
    return line.mid(line.indexOf(QLatin1Char(':')) + 1);
}

// "HTTP/1.1 401 Unauthorized" gives 401; anything else 0.
int StatusCodeOf(const QString& line) {
    if (!line.startsWith(QLatin1String("HTTP/")))
        return 0;
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    // The code is the three characters after the first blank: "HTTP/1.1 200 OK" gives 200, and
    // "HTTP/1.1 20" gives 0.
    const QStringView code = blank < 0 ? QStringView() : QStringView(line).sliced(blank + 1).left(3);
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](QChar c) { return c.isDigit(); }))
        return 0;
    return code.toInt();
}

} // namespace

QString MjpegAnswer::header(QLatin1String name) const {
    for (const QString& line : lines)
        if (HeaderNamed(line, name))
            return HeaderValueOf(line);
    return {};
}

QString MjpegAnswer::headerText() const {
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

MjpegAnswer parseMjpegAnswer(QByteArrayView bytes) {
    MjpegAnswer answer;
    for (;;) {
        // The search starts at answer.size, so size always ends at the last whole line; without
        // another LF the loop stops and complete stays false.
        const qsizetype lf = bytes.indexOf('\n', answer.size);
        if (lf < 0)
            break;
        qsizetype end = lf;
        // The check keeps a CR belonging to the previous line from being taken; a bare "\r\n"
        // becomes an empty line and ends the head.
        if (end > answer.size && bytes.at(end - 1) == '\r')
            --end;
        const QByteArrayView line = bytes.sliced(answer.size, end - answer.size);
        answer.size = lf + 1;
        if (line.isEmpty()) {
            answer.complete = true;
            break;
        }
        // The limits are checked before appending, so the 257th non-empty line makes the answer
        // Broken.
        if (line.size() > MjpegAnswer::MaxLineLength || answer.lines.size() >= MjpegAnswer::MaxHeaderLines) {
            answer.kind = MjpegAnswer::Kind::Broken;
            return answer;
        }
        answer.lines << QString::fromLatin1(line);
    }
    // With no lines, value(0) gives an empty string, and the status is 0.
    answer.status = StatusCodeOf(answer.lines.value(0));

    for (const QString& line : std::as_const(answer.lines)) {
        if (HeaderNamed(line, QLatin1String("Transfer-Encoding")) &&
            HeaderValueOf(line).contains(QLatin1String("chunked"), Qt::CaseInsensitive)) {
            answer.chunked = true;
            break;
        }
    }
    for (const QString& line : std::as_const(answer.lines))
        if (HeaderNamed(line, QLatin1String("WWW-Authenticate")))
            answer.challenges << parseHttpChallenges(HeaderValueOf(line));
    answer.contentType = answer.header(QLatin1String("Content-Type"));

    const QString type = trimControl(QStringView(answer.contentType)).toString();
    // With no ';', indexOf gives -1 and left(-1) keeps the whole type. The comparison is
    // case-sensitive and ignores the status, so any status with this type counts as a stream.
    if (type.left(type.indexOf(QLatin1Char(';'))) == QLatin1String("multipart/x-mixed-replace")) {
        answer.kind = MjpegAnswer::Kind::Stream;
        return answer;
    }
    const QString media = type.left(type.indexOf(QLatin1Char(';'))).trimmed().toLower();
    if (answer.status == 200 && (media == QLatin1String("image/jpeg") || media == QLatin1String("image/jpg"))) {
        answer.kind = MjpegAnswer::Kind::Picture;
        return answer;
    }
    // The phrases count wherever they stand in the head, not only in the status line.
    const QString text = answer.headerText();
    // 503 is tested before 401, so a head containing both phrases counts as NoCamera.
    answer.kind = text.contains(QLatin1String("503 Service Unavailable")) ? MjpegAnswer::Kind::NoCamera
                  : text.contains(QLatin1String("401 Unauthorized"))      ? MjpegAnswer::Kind::Unauthorized
                                                                          : MjpegAnswer::Kind::NotAStream;
    return answer;
}
