#pragma once
// Checking, decoding and drawing the camera's JPEG frames, as cheaply as the picture area allows.
// Decoding dominates the cost of showing video: when the area is at most a half, a quarter or an eighth
// of the frame, the frame is decoded straight at that fraction (libjpeg's DCT scaling, far cheaper than
// a full decode) and the painter scales the rest.
#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

class TVideoFrameDecoder {
public:
    enum TResult {
        Ignored,   // fewer than MinFrameSize bytes, such as the empty frame of a stream that stops
        Corrupted, // does not begin with the JPEG start-of-image marker 0xFF 0xD8
        Defective, // a JPEG that cannot be decoded
        Oversized, // its header claims more pixels than a camera sends (MaxSide, MaxPixels): not decoded
        Decoded,   // Picture() holds the new picture
    };

    TVideoFrameDecoder();
    ~TVideoFrameDecoder();
    TVideoFrameDecoder(const TVideoFrameDecoder&) = delete;
    TVideoFrameDecoder& operator=(const TVideoFrameDecoder&) = delete;

    // Decodes `frame` for a picture area of `area` pixels. Unless the result is Decoded, Picture() keeps
    // the previous picture.
    TResult Decode(const QByteArray& frame, const QSize& area);

    // The last decoded picture (null before the first). Draw it from here rather than keeping a copy:
    // the decoder reuses its two picture buffers, and a copy held elsewhere forces a new one per frame.
    const QImage& Picture() const { return FFront; }
    // Exchanges the last decoded picture with `other`, which the decoder then reuses as a buffer: pictures
    // travel between the decoder and the screen without a copy or an allocation.
    void SwapPicture(QImage& other) { FFront.swap(other); }
    // The frame size that the last frame's header claimed (also for an oversized frame).
    QSize FrameSize() const { return FFrameSize; }

    // The size that a frame of `frame` pixels is decoded at for `area`: the frame divided by the largest
    // of 8, 4 and 2 that still leaves the area no larger than the fraction (rounded up), else the frame.
    static QSize DecodeSize(const QSize& frame, const QSize& area);

    static constexpr int MinFrameSize = 100;
    // Frames beyond these are refused from their header alone: no camera sends them, and a small hostile
    // frame that claims a huge picture would otherwise cost hundreds of megabytes and seconds to decode.
    static constexpr int MaxSide = 8192;
    static constexpr qint64 MaxPixels = 40'000'000;

private:
    TResult Failed();

    void* FHandle; // TurboJPEG decompressor
    QSize FFrameSize;
    QImage FFront;
    QImage FBack;
};

// The log line for a frame that is not shown (empty for Decoded and Ignored); `frame` is the size its
// header claimed.
QString FrameWarning(TVideoFrameDecoder::TResult result, const QSize& frame);

// Encodes `picture` (Format_RGB32) as a JPEG into `jpeg`, reusing its memory; false (and `jpeg` empty) when
// it cannot. For sources whose frames are no JPEG: the visitor history and the ring notification keep JPEG.
bool EncodeJpeg(const QImage& picture, QByteArray& jpeg);

// Copies `frame` into `kept`, in the memory that `kept` already has when nobody else shares it: frames
// travel every 33 ms, and a new buffer for each would be an allocation per frame.
void KeepFrameBytes(QByteArray& kept, QByteArrayView frame);

// Draws `picture` stretched over `area`; smooth scaling only where the sizes differ.
void DrawVideoPicture(QPainter& painter, const QRect& area, const QImage& picture);
