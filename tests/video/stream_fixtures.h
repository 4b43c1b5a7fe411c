#pragma once
// What the reader tests send and what they watch: multipart parts, chunked bodies, and a recorder of
// everything a video source reports, in order.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QObject>
#include <QStringList>
#include <QtEndian>

#include "video/mjpeg_decoder.h"

namespace fixtures {

inline const QByteArray MultipartHead = "HTTP/1.1 200 OK\r\n"
                                        "Content-Type: multipart/x-mixed-replace;boundary=myboundary\r\n"
                                        "\r\n";

// Frame bytes that look like a JPEG to the eye of a test: start and end markers around a pattern
// that contains CR and LF bytes, so that a reader that cuts by lines would break it.
inline QByteArray Frame(int index, int size = 3000) {
    QByteArray frame(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        frame[i] = char((i * 7 + index * 31) % 256);
    frame[0] = char(0xFF);
    frame[1] = char(0xD8);
    frame[size - 2] = char(0xFF);
    frame[size - 1] = char(0xD9);
    return frame;
}

// A real JPEG of `size` in one colour, baseline or progressive.
inline QByteArray ColourJpeg(const QSize& size, QColor colour, bool progressive = false) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(80);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// A small JPEG whose frame header claims `claimed` pixels: the shape of a decompression bomb (a
// progressive one of a few hundred bytes that claims 16000 x 16000 takes gigabytes and seconds to decode).
inline QByteArray ClaimingJpeg(const QSize& claimed, bool progressive = true) {
    QByteArray jpeg = ColourJpeg(QSize(16, 16), Qt::darkGreen, progressive);
    const QByteArray marker = progressive ? QByteArray("\xFF\xC2", 2) : QByteArray("\xFF\xC0", 2);
    const qsizetype sof = jpeg.indexOf(marker);
    if (sof < 0)
        return {};
    // Marker, length (2), precision (1), then height and width, big-endian.
    qToBigEndian<quint16>(quint16(claimed.height()), jpeg.data() + sof + 5);
    qToBigEndian<quint16>(quint16(claimed.width()), jpeg.data() + sof + 7);
    return jpeg;
}

// One part of a multipart body, its content length announced under `lengthName`.
inline QByteArray Part(const QByteArray& frame, const QByteArray& lengthName = "Content-Length") {
    return "--myboundary\r\nContent-Type: image/jpeg\r\n" + lengthName + ": " + QByteArray::number(frame.size()) +
           "\r\n\r\n" + frame + "\r\n";
}

// `body` in chunked transfer coding, `size` bytes per chunk, ending with the last chunk when `last`.
inline QByteArray Chunked(const QByteArray& body, int size, bool last = false, const QByteArray& extension = {}) {
    QByteArray chunked;
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray piece = body.mid(at, size);
        chunked += QByteArray::number(piece.size(), 16) + extension + "\r\n" + piece + "\r\n";
    }
    if (last)
        chunked += "0\r\n\r\n";
    return chunked;
}

// Everything the source reports, as one list of texts in the order it arrived, plus the frames.
class TRecorder : public QObject {
public:
    explicit TRecorder(TMJPEGDecoder& source) {
        connect(&source, &TMJPEGDecoder::OnFrame, this, [this](const QByteArray& frame) {
            Events << (frame.isEmpty() ? QStringLiteral("empty frame") : QStringLiteral("frame"));
            if (!frame.isEmpty())
                Frames << frame;
        });
        const auto state = [this](const char* name) { return [this, name] { Events << QString::fromLatin1(name); }; };
        connect(&source, &TMJPEGDecoder::OnConnected, this, state("connected"));
        connect(&source, &TMJPEGDecoder::OnDisconnected, this, state("disconnected"));
        connect(&source, &TMJPEGDecoder::OnTimeOut, this, state("timeout"));
        connect(&source, &TMJPEGDecoder::OnNoVideo, this, state("no video"));
        connect(&source, &TMJPEGDecoder::OnUnAuthorizedAccess, this, state("unauthorized"));
        connect(&source, &TMJPEGDecoder::OnInvalidURL, this, state("invalid url"));
        connect(&source, &TMJPEGDecoder::OnError, this, [this](const QString& msg) { Events << "error " + msg; });
        connect(&source, &TMJPEGDecoder::OnMessage, this, [this](const QString& msg) { Events << "message " + msg; });
    }

    // The events without the messages: frames and states only.
    QStringList States() const {
        QStringList states;
        for (const QString& event : Events)
            if (!event.startsWith(QLatin1String("message ")) && !event.startsWith(QLatin1String("error ")) &&
                event != QLatin1String("frame") && event != QLatin1String("empty frame"))
                states << event;
        return states;
    }

    // True when `expected` occurs in the events in this order (other events may lie between).
    bool InOrder(const QStringList& expected) const {
        qsizetype at = 0;
        for (const QString& want : expected) {
            at = Events.indexOf(want, at);
            if (at < 0)
                return false;
            ++at;
        }
        return true;
    }

    QStringList Events;
    QList<QByteArray> Frames;
};

} // namespace fixtures
