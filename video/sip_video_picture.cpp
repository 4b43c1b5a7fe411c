/*
 * Converts one I420 frame of the shared frame ring into an RGB32 picture with TurboJPEG and, when
 * the interval has passed, also compresses the same planes into a JPEG. Both steps run inside the
 * ring's read callback, straight on the ring's memory. The JPEG goes to a scratch buffer and is
 * copied out only once the read reports the frame intact.
 */
#include "video/sip_video_picture.h"

#include "sip/video_frames.h"
#include "video/video_frame.h"

#include <turbojpeg.h>

// Either handle may come back null; Take then returns false for every frame.
TSipVideoPicture::TSipVideoPicture() : FDecoder(tjInitDecompress()), FEncoder(tjInitCompress()) {}

TSipVideoPicture::~TSipVideoPicture() {
    if (FDecoder)
        tjDestroy(FDecoder);
    if (FEncoder)
        tjDestroy(FEncoder);
}

bool TSipVideoPicture::Take(const TVideoFrames& frames, quint64 frame, QImage& picture, QByteArray& jpeg,
                            bool& jpegMade) {
    jpegMade = false;
    if (!FDecoder || !FEncoder)
        return false;
    // Decided once, before the read: the first frame after construction or Restart makes a JPEG,
    // and later ones only after 200 ms, e.g. a JPEG at t, none at t+150, one at t+210.
    const bool jpegDue = !FSinceJpeg.isValid() || FSinceJpeg.hasExpired(JpegIntervalMs);
    bool converted = false;
    bool encoded = false;
    qsizetype jpegSize = 0;
    const bool intact = frames.Read(frame, [&](const TI420View& view) {
        if (picture.size() != QSize(view.Width, view.Height) || picture.format() != QImage::Format_RGB32)
            picture = QImage(view.Width, view.Height, QImage::Format_RGB32);
        if (picture.isNull())
            return;
        const unsigned char* planes[3] = {view.Planes[0], view.Planes[1], view.Planes[2]};
        int strides[3] = {view.Strides[0], view.Strides[1], view.Strides[2]};
        // QImage::Format_RGB32 is B, G, R, X in memory on the little-endian machines the program runs on.
        converted = tjDecodeYUVPlanes(static_cast<tjhandle>(FDecoder), planes, strides, TJSAMP_420, picture.bits(),
                                      view.Width, int(picture.bytesPerLine()), view.Height, TJPF_BGRX, 0) == 0;
        if (!converted || !jpegDue)
            return;
        // TJFLAG_NOREALLOC needs a buffer of at least tjBufSize bytes; FJpeg only ever grows, so a
        // smaller frame reuses it.
        unsigned long size = tjBufSize(view.Width, view.Height, TJSAMP_420);
        if (FJpeg.size() < qsizetype(size))
            FJpeg.resize(qsizetype(size));
        auto* out = reinterpret_cast<unsigned char*>(FJpeg.data());
        encoded = tjCompressFromYUVPlanes(static_cast<tjhandle>(FEncoder), planes, view.Width, strides, view.Height,
                                          TJSAMP_420, &out, &size, JpegQuality, TJFLAG_NOREALLOC) == 0;
        jpegSize = qsizetype(size);
    });
    // The planes may have been overwritten during the callback, so the JPEG is copied out only
    // after the ring confirms the frame.
    if (!intact || !converted)
        return false;
    if (encoded) {
        KeepFrameBytes(jpeg, QByteArrayView(FJpeg.constData(), jpegSize));
        jpegMade = true;
        // The timer restarts only on a made JPEG, so a failed encode is retried with the next
        // frame.
        FSinceJpeg.start();
    }
    return true;
}
