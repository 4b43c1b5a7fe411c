#pragma once
// A door phone's SIP video, frame by frame, for the picture area: the engine's I420 frames (read straight
// from the shared frame ring) turned into the picture area's picture, and now and then into a JPEG for the
// visitor history and the door phone's latest picture. Only the shown frames cost anything.
#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>

class TVideoFrames;

class TSipVideoPicture {
public:
    TSipVideoPicture();
    ~TSipVideoPicture();
    TSipVideoPicture(const TSipVideoPicture&) = delete;
    TSipVideoPicture& operator=(const TSipVideoPicture&) = delete;

    // Converts frame `frame` of `frames` into `picture` (reusing its memory when the size stays), and, when
    // JpegInterval has passed since the last one (or after Restart), also into `jpeg`. False when the ring
    // no longer holds that frame intact: then `picture` may hold a torn picture but `jpeg` is unchanged and
    // nothing is to be shown.
    bool Take(const TVideoFrames& frames, quint64 frame, QImage& picture, QByteArray& jpeg, bool& jpegMade);

    // The next frame taken makes a JPEG at once (a new call, another door phone).
    void Restart() { FSinceJpeg.invalidate(); }

    // The history and the ring notification want a picture of the visitor, not a film: a JPEG of every
    // frame would cost more than showing it.
    static constexpr int JpegIntervalMs = 200;
    static constexpr int JpegQuality = 85;

private:
    void* FDecoder; // TurboJPEG, for YUV to RGB
    void* FEncoder; // TurboJPEG, for YUV to JPEG
    QByteArray FJpeg;
    QElapsedTimer FSinceJpeg;
};
