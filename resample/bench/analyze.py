#!/usr/bin/python3
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Test signals and their analysis for the resampling benchmark.

  analyze.py make <dir>                    write the short test signals
  analyze.py rate <dir> <prefix> <label>   quality of <prefix>-{up,down}.f32
  analyze.py down <dir> <prefix> <label>   quality of <prefix>-{down96,sine96}.f32
                                           (96 -> 44.1 kHz)
  analyze.py shift <dir> <prefix> <label> <cents>
                                           quality of <prefix>-shift.f32
  analyze.py spurs <file.f32> <label> <input Hz> <cents> <rate>
                                           largest spurious line of a
                                           shifted tone high in the band

Signals are exchanged as raw 32-bit float stereo (sox converts to and from
WAVE), so no file format limits the figures.
"""
import math
import sys

import numpy as np

AMP = 10 ** (-1 / 20)                   # -1 dBFS
SEG = 1.0                               # seconds per tone segment
PASS_TONES = [1000, 5000, 10000, 15000, 18000, 19000, 20000]
STOP_TONES = [22500, 23000, 23900]      # above 22050 Hz: must vanish at 44.1 kHz
# From 96 kHz: tones above 22050 Hz, among them those a decimation by two
# first would fold onto the band (above 24 kHz) or next to it.
STOP_TONES_96 = [22500, 23900, 25000, 26500, 27000, 30000, 40000, 47000]


def tones(freqs, fs):
    n = int(SEG * fs)
    t = np.arange(n) / fs
    parts = [AMP * np.sin(2 * np.pi * f * t) for f in freqs]
    mono = np.concatenate(parts)
    return np.stack([mono, mono], axis=1).astype(np.float32)


def sine(freq, fs, seconds):
    t = np.arange(int(seconds * fs)) / fs
    mono = AMP * np.sin(2 * np.pi * freq * t)
    return np.stack([mono, mono], axis=1).astype(np.float32)


def load(path):
    return np.fromfile(path, dtype=np.float32).reshape(-1, 2)[:, 0].astype(np.float64)


def linfit(x, freq, t):
    m = np.stack([np.cos(2 * np.pi * freq * t), np.sin(2 * np.pi * freq * t), np.ones(len(t))], axis=1)
    sol, *_ = np.linalg.lstsq(m, x, rcond=None)
    return sol, m @ sol


def fit(x, freq, fs, refine=False):
    """Least-squares sine + DC fit, the frequency refined by Gauss-Newton
    steps when asked; returns (freq, amplitude, residual rms)."""
    t = (np.arange(len(x)) - len(x) / 2) / fs
    sol, model = linfit(x, freq, t)
    for _ in range(8 if refine else 0):
        a, b = sol[0], sol[1]
        c, s = np.cos(2 * np.pi * freq * t), np.sin(2 * np.pi * freq * t)
        m = np.stack([c, s, np.ones(len(t)), 2 * np.pi * t * (-a * s + b * c)], axis=1)
        step, *_ = np.linalg.lstsq(m, x, rcond=None)
        freq += step[3]
        sol, model = linfit(x, freq, t)
    return freq, math.hypot(sol[0], sol[1]), float(np.sqrt(np.mean((x - model) ** 2)))


def db(v):
    return 20 * math.log10(max(v, 1e-30))


def segment(x, i, fs):
    n = int(SEG * fs)
    return x[i * n + int(0.15 * n): i * n + int(0.85 * n)]


HIGH_RATE = 48000
HIGH_TONES = [0.4375, 0.479]            # times the rate: 21 kHz, 22.992 kHz


def make(d):
    for rel in HIGH_TONES:
        sine(rel * HIGH_RATE, HIGH_RATE, 4).tofile(f"{d}/high-{rel}.f32")
    tones(PASS_TONES, 44100).tofile(f"{d}/pass-44100.f32")
    tones(PASS_TONES + STOP_TONES, 48000).tofile(f"{d}/pass-48000.f32")
    sine(1000, 44100, 3).tofile(f"{d}/sine-44100.f32")
    sine(1000, 48000, 3).tofile(f"{d}/sine-48000.f32")
    tones(PASS_TONES + STOP_TONES_96, 96000).tofile(f"{d}/pass-96000.f32")
    sine(1000, 96000, 3).tofile(f"{d}/sine-96000.f32")


def rate(d, prefix, label):
    up = load(f"{d}/{prefix}-up.f32")          # pass-44100 -> 48000
    down = load(f"{d}/{prefix}-down.f32")      # pass-48000 -> 44100
    gains, images = {}, []
    for i, f in enumerate(PASS_TONES):
        _, amp, res = fit(segment(up, i, 48000), f, 48000)
        gains[f] = db(amp / AMP)
        if f >= 10000:
            images.append(db(res * math.sqrt(2) / AMP))
    ripple = max(abs(gains[f]) for f in PASS_TONES if f <= 18000)
    aliases = []
    for i, f in enumerate(STOP_TONES):
        seg = segment(down, len(PASS_TONES) + i, 44100)
        aliases.append(db(np.sqrt(np.mean(seg ** 2)) * math.sqrt(2) / AMP))
    thd = []
    for name, fs_out in (("sine-up", 48000), ("sine-down", 44100)):
        x = load(f"{d}/{prefix}-{name}.f32")
        x = x[int(0.2 * fs_out): -int(0.2 * fs_out)]
        _, amp, res = fit(x, 1000, fs_out)
        thd.append(db(res / (amp / math.sqrt(2))))
    print(f"  {label:<14} passband ripple to 18 kHz {ripple:7.4f} dB, at 20 kHz {gains[20000]:+7.4f} dB")
    print(f"  {'':<14} images+noise of 10-20 kHz tones (44.1->48k) {max(images):7.1f} dB")
    print(f"  {'':<14} aliases of 22.5-23.9 kHz tones (48->44.1k)   {max(aliases):7.1f} dB")
    print(f"  {'':<14} THD+N 1 kHz -1 dBFS: 44.1->48k {thd[0]:7.1f} dB, 48->44.1k {thd[1]:7.1f} dB")


def down(d, prefix, label):
    x = load(f"{d}/{prefix}-down96.f32")       # pass-96000 -> 44100
    gains = {}
    for i, f in enumerate(PASS_TONES):
        _, amp, _ = fit(segment(x, i, 44100), f, 44100)
        gains[f] = db(amp / AMP)
    ripple = max(abs(gains[f]) for f in PASS_TONES if f <= 18000)
    aliases = []
    for i, f in enumerate(STOP_TONES_96):
        seg = segment(x, len(PASS_TONES) + i, 44100)
        aliases.append(db(np.sqrt(np.mean(seg ** 2)) * math.sqrt(2) / AMP))
    s = load(f"{d}/{prefix}-sine96.f32")
    s = s[int(0.2 * 44100): -int(0.2 * 44100)]
    _, amp, res = fit(s, 1000, 44100)
    thd = db(res / (amp / math.sqrt(2)))
    print(f"  {label:<14} 96->44.1k: ripple to 18 kHz {ripple:7.4f} dB, at 20 kHz {gains[20000]:+7.4f} dB,"
          f" aliases of 22.5-47 kHz tones {max(aliases):7.1f} dB, THD+N 1 kHz {thd:7.1f} dB")


def shift(d, prefix, label, cents):
    x = load(f"{d}/{prefix}-shift.f32")
    fs = 44100
    x = x[int(0.2 * fs): -int(0.2 * fs)]
    want = 1000 * 2 ** (cents / 1200)
    f, amp, res = fit(x, want * 1.0002, fs, refine=True)
    print(f"  {label:<14} {cents:+g} cents: {f:9.3f} Hz (want {want:.3f}, error {1e6 * (f - want) / want:+.2f} ppm), "
          f"THD+N {db(res / (amp / math.sqrt(2))):7.1f} dB")


def spurs(path, label, hz, cents, fs):
    """The tone removed by a fit, the largest line left in a long windowed
    spectrum, relative to the input tone. A tone shifted past Nyquist must
    vanish: then everything is spurious."""
    x = load(path)
    x = x[int(0.3 * fs): -int(0.3 * fs)]
    want = hz * 2 ** (cents / 1200)
    if want < fs / 2:
        f, _, _ = fit(x, want, fs, refine=True)
        t = (np.arange(len(x)) - len(x) / 2) / fs
        _, model = linfit(x, f, t)
        x = x - model
    n = 1 << int(math.log2(len(x)))
    w = np.blackman(n)
    spec = np.abs(np.fft.rfft(x[:n] * w)) * 2 / w.sum()
    spec[:8] = 0                        # what is left of DC
    k = int(np.argmax(spec))
    print(f"  {label:<14} {hz / 1000:6.3f} kHz {cents:+5.0f} cents: largest spurious line "
          f"{db(spec[k] / AMP):7.1f} dB at {k * fs / n / 1000:6.3f} kHz")


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2])
    elif cmd == "rate":
        rate(*sys.argv[2:5])
    elif cmd == "down":
        down(*sys.argv[2:5])
    elif cmd == "shift":
        shift(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]))
    elif cmd == "spurs":
        spurs(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]))
    else:
        sys.exit(__doc__)
