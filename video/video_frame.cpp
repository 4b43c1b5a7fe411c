#include "video/video_frame.h"

#include <QPainter>
#include <QtEndian>

#include <cstring>

#include <turbojpeg.h>

namespace {

// Decoded straight into the layout of QImage::Format_RGB32 (0xffRRGGBB in native byte order); the
// decoder sets the padding byte to 0xFF.
constexpr int PixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB;

} // namespace

TVideoFrameDecoder::TVideoFrameDecoder() : FHandle(tjInitDecompress()) {}

TVideoFrameDecoder::~TVideoFrameDecoder() {
    if (FHandle)
        tjDestroy(FHandle);
}

// A decompressor that failed half-way may refuse the next frame: start afresh.
TVideoFrameDecoder::TResult TVideoFrameDecoder::Failed() {
    if (FHandle)
        tjDestroy(FHandle);
    FHandle = tjInitDecompress();
    return Defective;
}

QSize TVideoFrameDecoder::DecodeSize(const QSize& frame, const QSize& area) {
    for (const int fraction : {8, 4, 2}) {
        if (qint64(area.width()) * fraction <= frame.width() && qint64(area.height()) * fraction <= frame.height())
            return QSize((frame.width() + fraction - 1) / fraction, (frame.height() + fraction - 1) / fraction);
    }
    return frame;
}

TVideoFrameDecoder::TResult TVideoFrameDecoder::Decode(const QByteArray& frame, const QSize& area) {
    if (frame.size() < MinFrameSize)
        return Ignored;
    if (static_cast<unsigned char>(frame.at(0)) != 0xFF || static_cast<unsigned char>(frame.at(1)) != 0xD8)
        return Corrupted;
    if (!FHandle)
        return Defective;

    const auto* jpeg = reinterpret_cast<const unsigned char*>(frame.constData());
    const auto size = static_cast<unsigned long>(frame.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(FHandle, jpeg, size, &width, &height, &subsampling, &colorspace) != 0 || width <= 0 ||
        height <= 0)
        return Failed();
    FFrameSize = QSize(width, height);
    if (width > MaxSide || height > MaxSide || qint64(width) * height > MaxPixels)
        return Oversized;

    // The fraction is one of libjpeg's scaling factors, so the library delivers exactly this size and
    // nothing needs a second, smooth rescale.
    const QSize decoded = DecodeSize(QSize(width, height), area);
    if (FBack.size() != decoded || FBack.format() != QImage::Format_RGB32)
        FBack = QImage(decoded, QImage::Format_RGB32);
    if (FBack.isNull())
        return Defective;

    // Fast chroma upsampling and the fast inverse DCT save about a quarter of a full decode; at the
    // qualities cameras stream (90 and below) the difference does not show in moving pictures. A warning
    // (such as a truncated scan) still leaves a picture, as every JPEG viewer shows it. A progressive frame
    // of hundreds of tiny scans costs seconds without showing more: such frames are refused.
    if (tjDecompress2(FHandle, jpeg, size, FBack.bits(), decoded.width(), int(FBack.bytesPerLine()), decoded.height(),
                      PixelFormat, TJFLAG_FASTUPSAMPLE | TJFLAG_FASTDCT | TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(FHandle) != TJERR_WARNING)
        return Failed();

    FFront.swap(FBack);
    return Decoded;
}

QString FrameWarning(TVideoFrameDecoder::TResult result, const QSize& frame) {
    switch (result) {
    case TVideoFrameDecoder::Corrupted:
        return QStringLiteral("WARNING: VIDEO: Corrupted image from camera (initial characters)");
    case TVideoFrameDecoder::Defective:
        return QStringLiteral("WARNING: VIDEO: Defective image from camera.");
    case TVideoFrameDecoder::Oversized:
        return QStringLiteral("WARNING: VIDEO: Image from camera too large, not shown: %1 x %2")
            .arg(frame.width())
            .arg(frame.height());
    case TVideoFrameDecoder::Ignored:
    case TVideoFrameDecoder::Decoded:
        break;
    }
    return QString();
}

bool EncodeJpeg(const QImage& picture, QByteArray& jpeg) {
    jpeg.resize(0);
    if (picture.isNull() || picture.format() != QImage::Format_RGB32)
        return false;
    tjhandle handle = tjInitCompress();
    if (!handle)
        return false;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    const bool done = tjCompress2(handle, picture.constBits(), picture.width(), int(picture.bytesPerLine()),
                                  picture.height(), PixelFormat, &bytes, &size, TJSAMP_420, 85, TJFLAG_FASTDCT) == 0;
    if (done)
        KeepFrameBytes(jpeg, QByteArrayView(reinterpret_cast<const char*>(bytes), qsizetype(size)));
    tjFree(bytes);
    tjDestroy(handle);
    return done;
}

void KeepFrameBytes(QByteArray& kept, QByteArrayView frame) {
    if (!kept.isDetached())
        kept = QByteArray();
    kept.resize(frame.size());
    if (!frame.isEmpty())
        memcpy(kept.data(), frame.data(), size_t(frame.size()));
}

void DrawVideoPicture(QPainter& painter, const QRect& area, const QImage& picture) {
    if (picture.isNull() || area.isEmpty())
        return;
    const bool scaled = picture.deviceIndependentSize() != QSizeF(area.size());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scaled);
    if (scaled)
        painter.drawImage(area, picture);
    else
        painter.drawImage(area.topLeft(), picture);
}
