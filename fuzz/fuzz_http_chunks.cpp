// Chunked transfer coding from a camera. Properties: how the bytes are cut into reads never changes the
// body or the verdict; a body that is chunk-encoded (with extensions and a trailer) decodes back to
// itself and the decoder reports the end.
#include "fuzz/fuzz_support.h"
#include "video/http_chunks.h"

#include <cstdint>

namespace {

struct TDecoded {
    QByteArray Body;
    bool Fed = true;
    bool Finished = false;
    bool Failed = false;

    bool operator==(const TDecoded&) const = default;
};

TDecoded Decode(const QByteArray& bytes, qsizetype piece) {
    THttpChunkDecoder decoder;
    TDecoded result;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        result.Fed = decoder.Feed(bytes.constData() + at, qMin(piece, bytes.size() - at), result.Body) && result.Fed;
    result.Finished = decoder.Finished();
    result.Failed = decoder.Failed();
    return result;
}

// The body in chunks whose sizes come from its own bytes, as a server may cut it.
QByteArray Encode(const QByteArray& body) {
    QByteArray encoded;
    qsizetype at = 0;
    while (at < body.size()) {
        const qsizetype size = qMin<qsizetype>(1 + static_cast<unsigned char>(body[at]), body.size() - at);
        encoded += QByteArray::number(size, 16);
        if (size % 3 == 0)
            encoded += ";name=value";
        encoded += "\r\n" + body.mid(at, size) + "\r\n";
        at += size;
    }
    return encoded + "0\r\nTrailer: x\r\n\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 32;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    const TDecoded whole = Decode(bytes, qMax<qsizetype>(1, bytes.size()));
    Require(Decode(bytes, piece) == whole, "the reads' sizes do not change the result");
    Require(whole.Fed == !whole.Failed, "Feed fails exactly when the framing is broken");
    Require(whole.Body.size() <= bytes.size(), "the body is never larger than what arrived");

    const TDecoded again = Decode(Encode(bytes), piece);
    Require(again.Body == bytes && again.Finished && !again.Failed, "a chunked body decodes back to itself");
    return 0;
}
