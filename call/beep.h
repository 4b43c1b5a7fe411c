#pragma once
// The call button's beep: a generated sine tone on the default audio output.
#include <QAudioFormat>
#include <QByteArray>

// Sounds a tone of `frequencyHz` for `durationMs`; does nothing where there is no audio output. Returns at
// once: the tone plays on its own.
void PlayBeep(int frequencyHz, int durationMs);

// The samples of such a tone in `format` (every channel the same), faded in and out over a few milliseconds
// so that it does not click. Empty for a format it cannot write.
QByteArray MakeTone(const QAudioFormat& format, int frequencyHz, int durationMs);
