#include "video/http_chunks.h"

#include <cctype>
#include <cstring>

namespace {

// Chunk size lines carry a hexadecimal size and optional extensions; trailer lines are header lines.
// Neither has any reason to be long, and an endless line must not grow memory.
constexpr qsizetype MaxLine = 4096;

// Larger chunk sizes than this cannot be honest and would overflow the arithmetic.
constexpr qint64 MaxChunk = qint64(1) << 40;

} // namespace

// Collects bytes of the current line into FLine until its LF. True when the line is complete (FLine
// holds it without CR LF); `data` has then moved past the LF.
bool THttpChunkDecoder::LineComplete(const char*& data, const char* end) {
    const char* lf = static_cast<const char*>(memchr(data, '\n', end - data));
    const char* stop = lf ? lf : end;
    FLine.append(data, stop - data);
    data = lf ? lf + 1 : end;
    if (FLine.size() > MaxLine)
        FState = Broken;
    if (!lf || FState == Broken)
        return false;
    if (FLine.endsWith('\r'))
        FLine.chop(1);
    return true;
}

bool THttpChunkDecoder::TakeSizeLine() {
    // A view of the line: a chunk per frame must not cost an allocation.
    QByteArrayView size(FLine);
    const qsizetype extension = size.indexOf(';');
    if (extension >= 0)
        size.truncate(extension);
    size = size.trimmed();
    bool ok = !size.isEmpty();
    for (char c : size)
        ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    const qint64 value = ok ? size.toLongLong(&ok, 16) : 0;
    if (!ok || value > MaxChunk)
        return false;
    FRemaining = value;
    FState = value == 0 ? Trailer : Data;
    return true;
}

bool THttpChunkDecoder::Feed(const char* data, qsizetype size, QByteArray& body) {
    const char* end = data + size;
    while (data < end && FState != Broken && FState != Done) {
        switch (FState) {
        case SizeLine:
            if (LineComplete(data, end)) {
                if (!TakeSizeLine())
                    FState = Broken;
                FLine.resize(0);
            }
            break;
        case Data: {
            const qint64 take = qMin<qint64>(FRemaining, end - data);
            body.append(data, take);
            data += take;
            FRemaining -= take;
            if (FRemaining == 0)
                FState = DataEnd;
            break;
        }
        case DataEnd:
            if (LineComplete(data, end)) {
                FState = FLine.isEmpty() ? SizeLine : Broken;
                FLine.resize(0);
            }
            break;
        case Trailer:
            if (LineComplete(data, end)) {
                if (FLine.isEmpty())
                    FState = Done;
                FLine.resize(0);
            }
            break;
        case Done:
        case Broken:
            break;
        }
    }
    return FState != Broken;
}
