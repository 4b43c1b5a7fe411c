// The shared frame ring from both ends: the engine's video display (VideoSink) writing decoded pictures, the
// program (TVideoFrames) reading them. Pictures arrive whole and unchanged, a slot that the engine overwrote is
// never passed off as the frame asked for, and memory of another layout is refused.
#include <QtTest>

#include <unistd.h>

#include <vector>

#include "engine/video_sink.h"
#include "sip/video_frame_ring.h"
#include "sip/video_frames.h"

namespace {

// An I420 picture with padded rows (stride > width), as decoders hand them out; every byte tells where it is.
struct Picture {
    int width, height;
    std::vector<std::uint8_t> planes[3];
    int strides[3];

    Picture(int w, int h, std::uint8_t seed) : width(w), height(h) {
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
            strides[p] = pw + 16;
            planes[p].assign(std::size_t(strides[p]) * ph, 0xEE); // padding that must not arrive
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    planes[p][std::size_t(y) * strides[p] + x] = std::uint8_t(seed + p * 50 + y * 7 + x);
        }
    }
    void writeTo(engine::VideoSink& sink) const {
        const std::uint8_t* const p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        sink.write(p, strides, width, height);
    }
    bool sameAs(const TI420View& view) const {
        if (view.Width != width || view.Height != height)
            return false;
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? width : (width + 1) / 2, ph = p == 0 ? height : (height + 1) / 2;
            for (int y = 0; y < ph; ++y)
                if (std::memcmp(view.Planes[p] + std::size_t(y) * view.Strides[p],
                                planes[p].data() + std::size_t(y) * strides[p], std::size_t(pw)) != 0)
                    return false;
        }
        return true;
    }
};

} // namespace

class TestVideoFrameRing : public QObject {
    Q_OBJECT
private slots:
    void picturesArriveWhole_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("qvga") << 320 << 240;
        QTest::newRow("odd size") << 5 << 3;
        QTest::newRow("largest") << int(video_frame_ring::MaxWidth) << int(video_frame_ring::MaxHeight);
    }
    void picturesArriveWhole() {
        QFETCH(int, width);
        QFETCH(int, height);
        TVideoFrames frames;
        QVERIFY(frames.Valid());
        engine::VideoSink sink;
        QVERIFY(sink.open(::dup(frames.Descriptor())));
        QCOMPARE(frames.Latest(), 0u);
        const Picture picture(width, height, 3);
        picture.writeTo(sink);
        QCOMPARE(frames.Latest(), 1u);
        QCOMPARE(sink.latestFrame(), 1u);
        bool same = false;
        QVERIFY(frames.Read(1, [&](const TI420View& view) { same = picture.sameAs(view); }));
        QVERIFY(same);
    }

    // Frame n shares its slot with frame n + SlotCount: once that is written, frame n is gone.
    void overwrittenFrameIsGone() {
        TVideoFrames frames;
        engine::VideoSink sink;
        QVERIFY(sink.open(::dup(frames.Descriptor())));
        for (int n = 1; n <= int(video_frame_ring::SlotCount) + 1; ++n)
            Picture(64, 48, std::uint8_t(n)).writeTo(sink);
        const auto readable = [&frames](quint64 frame) { return frames.Read(frame, [](const TI420View&) {}); };
        QVERIFY(!readable(1));
        QVERIFY(readable(2));
        QVERIFY(readable(video_frame_ring::SlotCount + 1));
        QVERIFY(!readable(video_frame_ring::SlotCount + 2)); // not written yet
        QVERIFY(!readable(0));
    }

    // The engine writes on while the program still reads a frame: the read says so.
    void frameOverwrittenWhileReadIsTorn() {
        TVideoFrames frames;
        engine::VideoSink sink;
        QVERIFY(sink.open(::dup(frames.Descriptor())));
        Picture(64, 48, 1).writeTo(sink);
        QVERIFY(!frames.Read(1, [&sink](const TI420View&) {
            for (int n = 0; n < int(video_frame_ring::SlotCount); ++n)
                Picture(64, 48, 9).writeTo(sink);
        }));
    }

    // A frame beyond the ring's slots is not written at all (it would run into the next slot).
    void oversizedFrameIsNotWritten() {
        TVideoFrames frames;
        engine::VideoSink sink;
        QVERIFY(sink.open(::dup(frames.Descriptor())));
        Picture(int(video_frame_ring::MaxWidth) + 2, 16, 1).writeTo(sink);
        Picture(16, int(video_frame_ring::MaxHeight) + 2, 1).writeTo(sink);
        QCOMPARE(frames.Latest(), 0u);
    }

    // Memory that the program did not lay out for this ring is not written into.
    void foreignMemoryIsRefused() {
        TVideoFrames frames;
        auto* magic = static_cast<char*>(frames.Memory());
        magic[7] = '9';
        engine::VideoSink sink;
        QVERIFY(!sink.open(::dup(frames.Descriptor())));
        QVERIFY(!sink.open(-1));
        Picture(16, 16, 1).writeTo(sink); // nothing mapped: ignored
        QCOMPARE(sink.latestFrame(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestVideoFrameRing)
#include "test_video_frame_ring.moc"
