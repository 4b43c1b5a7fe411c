#pragma once
// HTTP/1.1 chunked transfer coding (RFC 9112, 7.1): turns the bytes of a chunked body back into the body.
// Cameras and ffmpeg's server send their endless multipart responses this way; the parts can only be
// cut from the de-chunked bytes.
#include <QByteArray>

class THttpChunkDecoder {
public:
    // Appends the body bytes that `data` completes to `body`. False when the chunk framing is broken
    // (a size that is not hexadecimal, a chunk not followed by CR LF, an overlong size line); the decoder
    // then stays failed.
    bool Feed(const char* data, qsizetype size, QByteArray& body);

    // The last chunk and its trailer have arrived: the body is complete.
    bool Finished() const { return FState == Done; }
    bool Failed() const { return FState == Broken; }

    void Reset() { *this = THttpChunkDecoder(); }

private:
    enum State { SizeLine, Data, DataEnd, Trailer, Done, Broken };
    bool LineComplete(const char*& data, const char* end);
    bool TakeSizeLine();

    State FState = SizeLine;
    QByteArray FLine;      // the size, chunk-end or trailer line being collected; emptied by resize(0),
                           // which keeps its memory for the next line
    qint64 FRemaining = 0; // bytes still to come in the current chunk
};
