#!/usr/bin/env python3
"""Generates the program's ring tones: gentle chimes synthesised from a few sine partials.

    make-ring-tones.py <output folder>

Writes sound1.wav, sound2.wav and sound3.wav (16-bit mono PCM, 22050 Hz), and ring.wav, the ring-back
tone the engine plays while a call we placed rings at the other end. The output depends only on
this script, so every build ships the same tones.
"""
import math
import os
import struct
import sys
import wave

RATE = 22050

# Partials of a struck note as (frequency ratio, relative level, decay time in seconds).
CHIME = [(1.0, 1.0, 1.4), (2.0, 0.35, 0.7), (3.0, 0.12, 0.4), (4.2, 0.05, 0.25)]
MARIMBA = [(1.0, 1.0, 0.55), (4.0, 0.25, 0.12), (10.0, 0.04, 0.04)]
BELL = [(1.0, 1.0, 1.8), (2.76, 0.4, 0.9), (5.4, 0.15, 0.45), (8.93, 0.05, 0.2)]


def note(name):
    """Frequency of a note such as "E5" or "C#6" (A4 = 440 Hz)."""
    steps = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semitone = steps[name[0]] + (1 if name[1] == "#" else 0)
    octave = int(name[-1])
    return 440.0 * 2 ** ((semitone + 12 * (octave - 4)) / 12)


def render(length, events):
    """Mixes struck notes into one buffer: events are (start in seconds, note name, partials, level)."""
    samples = [0.0] * int(length * RATE)
    attack = int(0.008 * RATE)  # a few milliseconds of attack keeps the onset free of clicks
    for start, name, partials, level in events:
        base = note(name)
        first = int(start * RATE)
        for ratio, amplitude, decay in partials:
            frequency = base * ratio
            if frequency >= RATE / 2:
                continue
            step = 2 * math.pi * frequency / RATE
            span = min(len(samples) - first, int(decay * 10 * RATE))
            for i in range(span):
                envelope = math.exp(-i / (decay * RATE)) * min(1.0, i / attack)
                samples[first + i] += level * amplitude * envelope * math.sin(step * i)
    # Fade the very end so that a repeated tone joins without a click.
    fade = int(0.05 * RATE)
    for i in range(fade):
        samples[-1 - i] *= i / fade
    return samples


def ring_back(cadences):
    """The European ring-back tone: 425 Hz, 1 s on and 4 s off (ETSI TR 101 041)."""
    on, off = int(1.0 * RATE), int(4.0 * RATE)
    ramp = int(0.01 * RATE)  # soft edges, no clicks
    step = 2 * math.pi * 425 / RATE
    burst = [math.sin(step * i) * min(1.0, i / ramp, (on - i) / ramp) for i in range(on)]
    return (burst + [0.0] * off) * cadences


def write(path, samples):
    peak = max(abs(s) for s in samples) or 1.0
    scale = 0.7 * 32767 / peak  # about -3 dBFS
    frames = b"".join(struct.pack("<h", int(round(s * scale))) for s in samples)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    # A door chime: ding-dong, twice.
    chime = [(0.0, "E5", CHIME, 1.0), (0.55, "C5", CHIME, 1.0), (1.7, "E5", CHIME, 1.0), (2.25, "C5", CHIME, 1.0)]
    write(os.path.join(folder, "sound1.wav"), render(3.8, chime))

    # A rising marimba figure, answered an octave lower.
    marimba = []
    for i, name in enumerate(["C5", "E5", "G5", "C6"]):
        marimba.append((0.16 * i, name, MARIMBA, 0.9))
    for i, name in enumerate(["C4", "E4", "G4", "C5"]):
        marimba.append((1.0 + 0.16 * i, name, MARIMBA, 0.9))
    write(os.path.join(folder, "sound2.wav"), render(2.6, marimba))

    # Soft bells falling through a pentatonic phrase.
    bells = [(0.0, "A5", BELL, 0.8), (0.35, "G5", BELL, 0.8), (0.7, "E5", BELL, 0.8), (1.05, "D5", BELL, 0.8),
             (1.4, "C5", BELL, 1.0)]
    write(os.path.join(folder, "sound3.wav"), render(3.6, bells))

    write(os.path.join(folder, "ring.wav"), ring_back(2))


if __name__ == "__main__":
    main()
