// The head of a camera's answer, taken apart without a socket, and the login that answers its challenges.
// Properties: the head is bounded (lines, line length) and lies within the input; the bytes after it do not
// change it; the head as the reader rebuilds it from its lines (each ending in CR LF) reads the same; and
// whatever the challenges say, the Authorization header this side sends is one line of header characters,
// Basic (the password in clear) only where the camera asked for Basic.
#include "fuzz/fuzz_support.h"
#include "video/http_auth.h"
#include "video/mjpeg_answer.h"

#include <cstdint>

namespace {

bool SameAnswer(const MjpegAnswer& a, const MjpegAnswer& b) {
    return a.kind == b.kind && a.lines == b.lines && a.status == b.status && a.chunked == b.chunked &&
           a.contentType == b.contentType && a.challenges == b.challenges;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const MjpegAnswer answer = parseMjpegAnswer(bytes);

    Require(answer.size >= 0 && answer.size <= bytes.size(), "the head lies within the bytes");
    Require(answer.lines.size() <= MjpegAnswer::MaxHeaderLines, "no more lines than the bound");
    for (const QString& line : answer.lines)
        Require(line.size() <= MjpegAnswer::MaxLineLength && !line.contains(u'\n') && !line.isEmpty(),
                "each line is bounded, whole and not empty");
    if (answer.kind == MjpegAnswer::Kind::Broken)
        return 0;

    Require(SameAnswer(parseMjpegAnswer(bytes.first(answer.size)), answer), "the head alone reads the same");
    if (answer.complete)
        Require(
            SameAnswer(parseMjpegAnswer(bytes.first(answer.size) + "X-More: 503 Service Unavailable\r\n\r\n"), answer),
            "bytes after a complete head change nothing");
    QByteArray rebuilt;
    for (const QString& line : answer.lines)
        rebuilt += line.toLatin1() + "\r\n";
    Require(SameAnswer(parseMjpegAnswer(rebuilt + "\r\n"), answer), "the head rebuilt from its lines reads the same");

    bool basicAsked = false;
    for (const HttpChallenge& challenge : answer.challenges)
        basicAsked = basicAsked || challenge.is(QLatin1String("Basic"));
    CameraLogin login(QStringLiteral("YWRtaW46c2VjcmV0")); // admin:secret
    login.challenged(answer.challenges);
    const QByteArray header = login.authorization("GET", "/video.mjpg");
    for (const char c : header)
        Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control character in the header");
    Require(!header.startsWith("Basic ") || basicAsked, "Basic only to a camera that asks for it");
    return 0;
}
