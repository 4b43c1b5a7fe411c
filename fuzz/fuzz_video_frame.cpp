// Camera frames of arbitrary bytes, decoded for a picture area whose size the input's first four bytes
// choose, twice with one decoder (its picture buffers are reused). Properties: a frame whose header
// claims more than the limits is refused before decoding; a frame that is not decoded leaves the last
// picture as it was; the decode size lies between the area and the frame. The fuzzer's limits bound
// memory and time per frame, so a small frame that claims a huge picture fails it.
#include "fuzz/fuzz_support.h"
#include "video/video_frame.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const QSize area(1 + (data[0] | (data[1] & 0x07) << 8), 1 + (data[2] | (data[3] & 0x07) << 8));
    const QByteArray frame(reinterpret_cast<const char*>(data + 4), static_cast<qsizetype>(size - 4));

    const QSize claimed(area.width() * 3 + data[1] % 7, area.height() * 2 + data[3] % 5);
    const QSize scaled = TVideoFrameDecoder::DecodeSize(claimed, area);
    Require(scaled.width() <= claimed.width() && scaled.height() <= claimed.height() &&
                scaled.width() >= area.width() && scaled.height() >= area.height(),
            "the decode size lies between the area and the frame");

    TVideoFrameDecoder decoder;
    for (const QSize& target : {area, area / 3 + QSize(1, 1)}) {
        const qint64 before = decoder.Picture().cacheKey();
        const TVideoFrameDecoder::TResult result = decoder.Decode(frame, target);
        const QSize claimed = decoder.FrameSize();
        const bool oversized = claimed.width() > TVideoFrameDecoder::MaxSide ||
                               claimed.height() > TVideoFrameDecoder::MaxSide ||
                               qint64(claimed.width()) * claimed.height() > TVideoFrameDecoder::MaxPixels;
        if (result == TVideoFrameDecoder::Decoded || result == TVideoFrameDecoder::Defective)
            Require(!oversized, "a frame that claims a huge picture is refused before it is decoded");
        if (result == TVideoFrameDecoder::Oversized)
            Require(oversized, "only a frame beyond the limits counts as oversized");
        if (result == TVideoFrameDecoder::Decoded)
            Require(!decoder.Picture().isNull(), "a decoded frame gives a picture");
        else
            Require(decoder.Picture().cacheKey() == before, "a frame that is not decoded keeps the last picture");
    }
    return 0;
}
