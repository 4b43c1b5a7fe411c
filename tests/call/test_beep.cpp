// The call button's tone: the right pitch and length in whatever format the audio output takes.
#include "call/beep.h"

#include <QtTest>

#include <cmath>

class TestBeep : public QObject {
    Q_OBJECT
private slots:
    void toneHasItsPitchAndLength_data();
    void toneHasItsPitchAndLength();
    void noAudioOutputIsNoError();
};

void TestBeep::toneHasItsPitchAndLength_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("sampleFormat");
    QTest::newRow("8 kHz mono 16 bit") << 8000 << 1 << int(QAudioFormat::Int16);
    QTest::newRow("48 kHz stereo float") << 48000 << 2 << int(QAudioFormat::Float);
    QTest::newRow("44.1 kHz stereo 32 bit") << 44100 << 2 << int(QAudioFormat::Int32);
    QTest::newRow("22.05 kHz mono 8 bit") << 22050 << 1 << int(QAudioFormat::UInt8);
}

void TestBeep::toneHasItsPitchAndLength() {
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, sampleFormat);
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::SampleFormat(sampleFormat));

    const QByteArray tone = MakeTone(format, 400, 500);
    QCOMPARE(tone.size(), rate / 2 * format.bytesPerFrame());

    // Sign changes of the first channel: two per period.
    const int frames = tone.size() / format.bytesPerFrame();
    int changes = 0;
    int sign = 0;
    for (int i = 0; i < frames; ++i) {
        const double value = format.normalizedSampleValue(tone.constData() + i * format.bytesPerFrame());
        QVERIFY(std::abs(value) <= 0.45);
        const int s = value > 0.05 ? 1 : value < -0.05 ? -1 : 0;
        if (s != 0 && sign != 0 && s != sign)
            ++changes;
        if (s != 0)
            sign = s;
    }
    QVERIFY2(std::abs(changes - 400) <= 4, qPrintable(QString::number(changes)));
}

// Without a sound device (as on the test machines) the beep is skipped and nothing fails.
void TestBeep::noAudioOutputIsNoError() {
    PlayBeep(400, 50);
    QTest::qWait(100);
}

QTEST_MAIN(TestBeep)
#include "test_beep.moc"
