/*
 * Builds a short sine tone as raw samples in whatever format the default audio output accepts,
 * then plays it without blocking the caller. MakeTone fills the whole buffer up front, with
 * AppendSample writing one value per channel. PlayBeep hands that buffer to an audio sink, which
 * deletes itself once playback stops.
 */
#include "call/beep.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include <cmath>
#include <numbers>

namespace {
// Peak amplitude as a fraction of full scale, so the tone stays well below clipping in every
// format.
constexpr double Loudness = 0.4; // of full scale
constexpr int FadeMs = 5;

void AppendSample(QByteArray& out, QAudioFormat::SampleFormat format, double value) {
    switch (format) {
    case QAudioFormat::UInt8:
        // Unsigned 8-bit is centred on 127.5: a value of 0.4 gives 178 and -0.4 gives 77.
        out.append(char(quint8(std::lround(127.5 + value * 127.0))));
        break;
    case QAudioFormat::Int16: {
        const qint16 sample = qint16(std::lround(value * 32767.0));
        out.append(reinterpret_cast<const char*>(&sample), sizeof sample);
        break;
    }
    case QAudioFormat::Int32: {
        const qint32 sample = qint32(std::lround(value * 2147483647.0));
        out.append(reinterpret_cast<const char*>(&sample), sizeof sample);
        break;
    }
    case QAudioFormat::Float: {
        const float sample = float(value);
        out.append(reinterpret_cast<const char*>(&sample), sizeof sample);
        break;
    }
    default:
        break;
    }
}
} // namespace

QByteArray MakeTone(const QAudioFormat& format, int frequencyHz, int durationMs) {
    const int rate = format.sampleRate();
    const int channels = format.channelCount();
    if (rate <= 0 || channels <= 0 || durationMs <= 0 || format.bytesPerSample() <= 0 ||
        format.sampleFormat() == QAudioFormat::Unknown)
        return {};
    // For example, 8000 Hz and 500 ms give 4000 frames, and the 5 ms fade gives 40 frames; qMax
    // keeps the fade at least 1 frame so the division below cannot be by zero.
    const qint64 frames = qint64(rate) * durationMs / 1000;
    const qint64 fadeFrames = qMax<qint64>(1, qint64(rate) * FadeMs / 1000);
    QByteArray out;
    out.reserve(int(frames * format.bytesPerFrame()));
    for (qint64 frame = 0; frame < frames; ++frame) {
        // The envelope rises linearly over the first fadeFrames frames and falls over the last
        // ones; with 40 fade frames, frame 0 gets 0 and frame 20 gets 0.5.
        const double envelope = qMin(1.0, double(qMin(frame, frames - 1 - frame)) / double(fadeFrames));
        const double value =
            Loudness * envelope * std::sin(2.0 * std::numbers::pi * frequencyHz * double(frame) / double(rate));
        for (int channel = 0; channel < channels; ++channel)
            AppendSample(out, format.sampleFormat(), value);
    }
    return out;
}

void PlayBeep(int frequencyHz, int durationMs) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // If the device rejects the 8 kHz mono 16-bit format, its own preferred format is used, since
    // MakeTone can write any known sample format.
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    const QByteArray tone = MakeTone(format, frequencyHz, durationMs);
    if (tone.isEmpty())
        return;

    auto* sink = new QAudioSink(device, format);
    // The buffer is a child of the sink, so deleting the sink also frees the buffer.
    auto* buffer = new QBuffer(sink);
    buffer->setData(tone);
    buffer->open(QIODevice::ReadOnly);
    // The sink removes itself (and its buffer) once the tone has played or could not play.
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State state) {
        if (state == QAudio::IdleState || state == QAudio::StoppedState)
            sink->deleteLater();
    });
    sink->start(buffer);
    if (sink->error() != QAudio::NoError)
        sink->deleteLater();
}
