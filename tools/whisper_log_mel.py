#!/usr/bin/python3
"""Whisper's log-mel features in numpy (double precision), the reference the C++ feature
extractor is checked against.

    /usr/bin/python3 tools/whisper_log_mel.py IN.wav MEL_COUNT OUT.f32

IN.wav is 16 kHz mono 16-bit PCM. OUT.f32 receives MEL_COUNT x 3000 little-endian float32
values, band by band.
"""

import sys
import wave

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
FRAMES = 3000
WINDOW_SAMPLES = FRAMES * HOP


def hertz_to_mel(hertz):
    hertz = np.asarray(hertz, np.float64)
    mel = hertz / (200.0 / 3.0)
    log_region = hertz >= 1000.0
    mel[log_region] = 15.0 + np.log(hertz[log_region] / 1000.0) / (np.log(6.4) / 27.0)
    return mel


def mel_to_hertz(mel):
    mel = np.asarray(mel, np.float64)
    hertz = mel * (200.0 / 3.0)
    log_region = mel >= 15.0
    hertz[log_region] = 1000.0 * np.exp(np.log(6.4) / 27.0 * (mel[log_region] - 15.0))
    return hertz


def mel_filters(mel_count):
    bins = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    corners = mel_to_hertz(np.linspace(hertz_to_mel(np.array([0.0]))[0],
                                       hertz_to_mel(np.array([SAMPLE_RATE / 2]))[0],
                                       mel_count + 2))
    slopes = corners[None, :] - bins[:, None]
    widths = np.diff(corners)
    down = -slopes[:, :-2] / widths[:-1]
    up = slopes[:, 2:] / widths[1:]
    bank = np.maximum(0.0, np.minimum(down, up))
    bank *= 2.0 / (corners[2:] - corners[:-2])
    return bank.T  # [mel_count, bins]


def log_mel(samples, mel_count):
    audio = np.zeros(WINDOW_SAMPLES, np.float64)
    audio[:min(len(samples), WINDOW_SAMPLES)] = samples[:WINDOW_SAMPLES]
    padded = np.pad(audio, N_FFT // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    starts = np.arange(FRAMES) * HOP
    frames = padded[starts[:, None] + np.arange(N_FFT)[None, :]] * window
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2  # [frames, bins]
    mel = mel_filters(mel_count) @ power.T
    logs = np.log10(np.maximum(mel, 1e-10))
    logs = np.maximum(logs, logs.max() - 8.0)
    return (logs + 4.0) / 4.0


def main():
    path, mel_count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with wave.open(path, "rb") as f:
        if f.getframerate() != SAMPLE_RATE or f.getnchannels() != 1 or f.getsampwidth() != 2:
            sys.exit("expected 16 kHz mono 16-bit PCM")
        data = np.frombuffer(f.readframes(f.getnframes()), "<i2")
    features = log_mel(data.astype(np.float64) / 32768.0, mel_count)
    features.astype("<f4").tofile(out)


if __name__ == "__main__":
    main()
