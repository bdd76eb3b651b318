// The C++ log-mel features against the numpy reference (tools/whisper_log_mel.py) on the
// same WAV, value by value.

#include "Sonabel/LogMelSpectrogram.h"
#include "support/TestEnvironment.h"
#include "support/WavBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Voiced-speech-like sound: a gliding fundamental with falling harmonics under a syllable
// envelope, a little noise from a fixed generator, and pauses of true silence.
std::vector<std::int16_t> speechLike(double seconds) {
    const int count = static_cast<int>(seconds * 16000);
    std::vector<std::int16_t> out(count);
    std::uint32_t noise = 12345;
    double phase = 0;
    for (int i = 0; i < count; ++i) {
        const double t = i / 16000.0;
        const double syllable = std::fmod(t, 0.6);
        const double envelope = syllable < 0.45 ? std::sin(std::numbers::pi * syllable / 0.45) : 0;
        const double f0 = 120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * f0 / 16000.0;
        double v = 0;
        for (int h = 1; h <= 12; ++h) {
            v += std::sin(h * phase) / h;
        }
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * 0.02;
        out[i] = static_cast<std::int16_t>(std::lround((0.25 * envelope * v + hiss) * 32767 * 0.5));
    }
    return out;
}

std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> values;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) {
        values.push_back(v);
    }
    return values;
}

TEST(LogMelSpectrogram, MatchesTheNumpyReferenceOnEveryValue) {
    struct Case {
        double seconds;
        int melCount;
    };
    // Short audio (most of the window is padding), a full window at both band counts,
    // and audio longer than the window (cut at 30 s).
    const Case cases[] = {{3.7, 80}, {30.0, 80}, {30.0, 128}, {31.5, 80}};
    const auto dir = testenv::freshDir("logmel");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, " << c.melCount << " bands");
        const auto pcm = speechLike(c.seconds);
        testenv::Wav wav;
        wav.data = testenv::pcm16(pcm);
        std::string bytes = wav.bytes();
        // The RIFF size, which the numpy side's reader insists on.
        const auto riffSize = static_cast<std::uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);
        }
        const auto wavPath = dir / "speech.wav";
        std::ofstream(wavPath, std::ios::binary) << bytes;
        const auto refPath = dir / "reference.f32";
        const std::string command =
            "/usr/bin/python3 '" +
            (testenv::sourceDir() / "tools" / "whisper_log_mel.py").string() + "' '" +
            wavPath.string() + "' " + std::to_string(c.melCount) + " '" + refPath.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto reference = readFloats(refPath);
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(c.melCount) * 3000);

        std::vector<float> samples(pcm.size());
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
        }
        const sonabel::LogMelSpectrogram features(c.melCount);
        const auto ours = features.compute(samples);
        ASSERT_EQ(ours.size(), reference.size());
        double worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const double error = std::abs(static_cast<double>(ours[i]) - reference[i]);
            if (!(error <= worst)) {
                worst = error;
                worstAt = i;
            }
        }
        EXPECT_LE(worst, 1e-4) << "band " << worstAt / 3000 << ", frame " << worstAt % 3000 << ": "
                               << ours[worstAt] << " against " << reference[worstAt];
    }
}

TEST(LogMelSpectrogram, SilenceIsFlatAndFiltersHaveUnitArea) {
    const sonabel::LogMelSpectrogram features(80);
    // All power below the floor: log10(1e-10) everywhere, mapped to (-10 + 4) / 4.
    const auto silent = features.compute(std::vector<float>(1000, 0.0f));
    for (float v : silent) {
        ASSERT_FLOAT_EQ(v, -1.5f);
    }
    // Slaney normalisation: each triangle's area over frequency is 1 (bins 40 Hz apart).
    for (int m = 0; m < 80; ++m) {
        double area = 0;
        for (int k = 0; k < sonabel::LogMelSpectrogram::kBins; ++k) {
            area += features.filters()[m * sonabel::LogMelSpectrogram::kBins + k] * 40.0;
        }
        EXPECT_NEAR(area, 1.0, 0.2) << "band " << m;
    }
}

}  // namespace
