/*
 * Tests the decoder of camera frames. DecodeSize picks a reduced size for decoding from the
 * frame's size and the area to fill. Decode classifies each frame by size, start marker and
 * decodability, and keeps the previous picture whenever a frame fails or claims an oversized
 * picture. The test pictures are JPEGs with a red left half and a blue right half, so both colour
 * and orientation can be checked despite JPEG loss.
 */
#include <QBuffer>
#include <QImage>
#include <QTest>

#include "tests/video/stream_fixtures.h"
#include "video/video_frame.h"

namespace {

// A picture whose left half is red and right half blue, as a JPEG.
QByteArray Jpeg(const QSize& size) {
    // Filled blue, then the left half painted red; the sides tell whether the decoded picture is
    // mirrored or has its colour channels swapped.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG is lossy even at quality 90, which is why Near allows each channel to be off by up to
    // 23.
    image.save(&buffer, "JPEG", 90);
    return jpeg;
}

// Fully opaque, and each channel within 24 of the expected value.
bool Near(QRgb pixel, QRgb expected) {
    return qAlpha(pixel) == 255 && qAbs(qRed(pixel) - qRed(expected)) < 24 &&
           qAbs(qGreen(pixel) - qGreen(expected)) < 24 && qAbs(qBlue(pixel) - qBlue(expected)) < 24;
}

} // namespace

class TestVideoFrame : public QObject {
    Q_OBJECT
private slots:
    void decodeSize_data();
    void decodeSize();
    void decode_data();
    void decode();
    void failureKeepsPicture();
    void oversizedFrames_data();
    void oversizedFrames();
};

// Each row: the frame's size, the area to fill and the size the decoder should decode at, which is
// the smallest of full, 1/2, 1/4 and 1/8 of the frame that still covers the area on both sides.
void TestVideoFrame::decodeSize_data() {
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("decoded");
    QTest::newRow("exactly half") << QSize(1280, 960) << QSize(640, 480) << QSize(640, 480);
    // Half of 1280 is 640, one pixel short of 641, so the frame falls back to full size.
    QTest::newRow("a pixel more than half") << QSize(1280, 960) << QSize(641, 480) << QSize(1280, 960);
    QTest::newRow("quarter") << QSize(1280, 960) << QSize(320, 200) << QSize(320, 240);
    // Even a tiny area gets no less than an eighth: 1280 / 8 = 160 and 960 / 8 = 120.
    QTest::newRow("eighth at most") << QSize(1280, 960) << QSize(16, 16) << QSize(160, 120);
    // A quarter would be 480 x 270, and 270 is lower than 480, so the height keeps the frame at
    // half, 960 x 540.
    QTest::newRow("other aspect: the tighter side decides") << QSize(1920, 1080) << QSize(640, 480) << QSize(960, 540);
    // Half of 1921 is 960.5, rounded up to 961, so the result still covers the 960 wide area.
    QTest::newRow("odd frame: rounded up") << QSize(1921, 1081) << QSize(960, 540) << QSize(961, 541);
    QTest::newRow("area larger than the frame") << QSize(640, 480) << QSize(1280, 960) << QSize(640, 480);
    QTest::newRow("same size") << QSize(640, 480) << QSize(640, 480) << QSize(640, 480);
}

void TestVideoFrame::decodeSize() {
    QFETCH(QSize, frame);
    QFETCH(QSize, area);
    QFETCH(QSize, decoded);
    QCOMPARE(TVideoFrameDecoder::DecodeSize(frame, area), decoded);
}

void TestVideoFrame::decode_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<int>("result");
    QTest::addColumn<QSize>("picture");

    const QByteArray jpeg = Jpeg(QSize(640, 480));
    // 100 bytes that start with the start marker FF D8 and continue with filler, so the marker is
    // found but no JPEG can be decoded.
    QByteArray startMarkerOnly(100, 'x');
    startMarkerOnly[0] = char(0xFF);
    startMarkerOnly[1] = char(0xD8);
    QByteArray endMarker = startMarkerOnly;
    // The same 100 bytes with FF D9 in place of FF D8: long enough to be judged, yet without a
    // start marker.
    endMarker[1] = char(0xD9);

    QTest::newRow("empty frame of a stopped stream")
        << QByteArray() << QSize(640, 480) << int(TVideoFrameDecoder::Ignored) << QSize(0, 0);
    // Under 100 bytes a frame is Ignored, not counted as Corrupted, and no picture appears.
    QTest::newRow("99 bytes") << jpeg.left(99) << QSize(640, 480) << int(TVideoFrameDecoder::Ignored) << QSize(0, 0);
    QTest::newRow("100 bytes without start marker")
        << endMarker << QSize(640, 480) << int(TVideoFrameDecoder::Corrupted) << QSize(0, 0);
    QTest::newRow("start marker, no JPEG")
        << startMarkerOnly << QSize(640, 480) << int(TVideoFrameDecoder::Defective) << QSize(0, 0);
    QTest::newRow("full size") << jpeg << QSize(640, 480) << int(TVideoFrameDecoder::Decoded) << QSize(640, 480);
    QTest::newRow("half size") << jpeg << QSize(320, 240) << int(TVideoFrameDecoder::Decoded) << QSize(320, 240);
    // Area 50 x 50 takes an eighth of 640 x 480, which is 80 x 60.
    QTest::newRow("eighth size") << jpeg << QSize(50, 50) << int(TVideoFrameDecoder::Decoded) << QSize(80, 60);
    // Two thirds of the bytes still count as Decoded at full size: the part that is there is
    // shown.
    QTest::newRow("truncated: shown as far as it goes")
        << jpeg.left(jpeg.size() * 2 / 3) << QSize(640, 480) << int(TVideoFrameDecoder::Decoded) << QSize(640, 480);
}

void TestVideoFrame::decode() {
    QFETCH(QByteArray, frame);
    QFETCH(QSize, area);
    QFETCH(int, result);
    QFETCH(QSize, picture);

    TVideoFrameDecoder decoder;
    // Cast to int because the "result" column holds the enum as an int.
    QCOMPARE(int(decoder.Decode(frame, area)), result);
    QCOMPARE(decoder.Picture().size(), picture);
    // Colours are sampled at a quarter of the width from each side, away from the red and blue
    // seam where JPEG blurs the colours.
    if (result == TVideoFrameDecoder::Decoded) {
        const QImage& image = decoder.Picture();
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QVERIFY(Near(image.pixel(image.width() / 4, image.height() / 4), qRgb(255, 0, 0)));
        QVERIFY(Near(image.pixel(image.width() * 3 / 4, image.height() / 4), qRgb(0, 0, 255)));
    }
}

// A frame that fails leaves the picture shown before it untouched.
void TestVideoFrame::failureKeepsPicture() {
    TVideoFrameDecoder decoder;
    QCOMPARE(decoder.Decode(Jpeg(QSize(640, 480)), QSize(640, 480)), TVideoFrameDecoder::Decoded);
    // copy() makes a deep copy, so the comparison at the end checks against the picture as it was
    // and not against data shared with the decoder.
    const QImage before = decoder.Picture().copy();
    QByteArray broken = Jpeg(QSize(640, 480));
    // Overwrites 300 bytes from offset 20 with 0xFF: the start marker stays, but the rest of the
    // header is destroyed, so the frame is Defective rather than Corrupted.
    broken.replace(20, 300, QByteArray(300, char(0xFF)));
    QCOMPARE(decoder.Decode(broken, QSize(640, 480)), TVideoFrameDecoder::Defective);
    QCOMPARE(decoder.Picture(), before);
    // A later good frame replaces the kept picture, even one smaller than the area to fill.
    QCOMPARE(decoder.Decode(Jpeg(QSize(320, 240)), QSize(640, 480)), TVideoFrameDecoder::Decoded);
    QCOMPARE(decoder.Picture().size(), QSize(320, 240));
}

void TestVideoFrame::oversizedFrames_data() {
    QTest::addColumn<QSize>("claimed");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("refused");
    // Each row gives the size the frame's header claims, whether the JPEG is progressive, and
    // whether the frame must be Oversized.
    QTest::newRow("progressive bomb, 16000 x 16000") << QSize(16000, 16000) << true << true;
    QTest::newRow("a side past 8192") << QSize(8193, 64) << false << true;
    // 7000 x 6000 (42 million pixels) is refused although neither side passes 8192, while 8192 x
    // 4000 (about 32.8 million) is accepted.
    QTest::newRow("42 megapixels") << QSize(7000, 6000) << false << true;
    QTest::newRow("8192 x 4000: within both limits") << QSize(8192, 4000) << false << false;
}

// Refused from the header alone, before any memory is taken for the picture; the picture shown stays.
void TestVideoFrame::oversizedFrames() {
    QFETCH(QSize, claimed);
    QFETCH(bool, progressive);
    QFETCH(bool, refused);
    const QByteArray frame = fixtures::ClaimingJpeg(claimed, progressive);
    QVERIFY(!frame.isEmpty());

    TVideoFrameDecoder decoder;
    QCOMPARE(decoder.Decode(Jpeg(QSize(640, 480)), QSize(640, 480)), TVideoFrameDecoder::Decoded);
    const QImage before = decoder.Picture().copy();
    const auto result = decoder.Decode(frame, QSize(640, 480));
    // FrameSize reports the claimed size even for a refused frame; the warning text below is built
    // from it.
    QCOMPARE(decoder.FrameSize(), claimed);
    QCOMPARE(result == TVideoFrameDecoder::Oversized, refused);
    if (refused) {
        // A refused frame leaves the earlier picture unchanged.
        QCOMPARE(decoder.Picture(), before);
        QCOMPARE(FrameWarning(result, decoder.FrameSize()),
                 QStringLiteral("WARNING: VIDEO: Image from camera too large, not shown: %1 x %2")
                     .arg(claimed.width())
                     .arg(claimed.height()));
    }
}

// Runs with an application object but no GUI, which decoding into QImage is enough for.
QTEST_GUILESS_MAIN(TestVideoFrame)
#include "test_video_frame.moc"
