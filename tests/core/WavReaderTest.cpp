// WAV files in every accepted form, and the hostile ones that must be refused with a line.

#include "core/WavReader.h"
#include "support/TestEnvironment.h"
#include "support/WavBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using testenv::pcm16;
using testenv::Wav;

// Feeds raw bytes through an in-memory stream, so each case is decoded without touching the disk.
WavReader::Result decode(const std::string& bytes) {
    std::istringstream in(bytes);
    return WavReader::read(in);
}

// Root mean square of the samples in [from, to), used to check that resampling keeps a tone's
// level. Callers pass a non-empty range.
double rms(const Samples& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(s[i]) * s[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace

TEST(WavReader, ReadsSixteenKilohertzMonoAsItIs) {
    Wav wav;
    // 16-bit values are scaled by 1/32768: 16384 gives 0.5 and -32768 gives -1. 32767 gives
    // 0.99997, which is why that element is compared with a tolerance.
    wav.data = pcm16({0, 16384, -32768, 32767});
    auto pcm = decode(wav.bytes());
    ASSERT_TRUE(pcm.ok()) << pcm.error;
    EXPECT_THAT(pcm.samples, ElementsAre(0.0f, 0.5f, -1.0f, FloatNear(1.0f, 1e-4f)));

    Wav f32;
    f32.encoding = 3;
    f32.bits = 32;
    // Three floats are appended as their native bytes, the last one a NaN.
    for (float v : {0.25f, -0.75f, NAN}) {
        char raw[4];
        std::memcpy(raw, &v, 4);
        f32.data.append(raw, 4);
    }
    auto floats = decode(f32.bytes());
    ASSERT_TRUE(floats.ok()) << floats.error;
    // A non-finite sample is silence, never a NaN handed to the recogniser.
    EXPECT_THAT(floats.samples, ElementsAre(0.25f, -0.75f, 0.0f));
}

TEST(WavReader, OtherLayoutsAreConverted) {
    // Stereo is averaged; the extensible header names its encoding in the sub-format; other
    // chunks before fmt are skipped.
    Wav stereo;
    stereo.channels = 2;
    stereo.extensible = true;
    // A chunk placed before fmt that the reader must step over. Its five payload bytes are padded
    // with one zero byte to an even length, as RIFF chunks are.
    stereo.extraChunk = std::string("LIST") + std::string("\x05\0\0\0", 4) + "abcde" + '\0';
    // Two stereo frames: (16384, 0) averages to 0.25 and (-16384, -16384) to -0.5.
    stereo.data = pcm16({16384, 0, -16384, -16384});
    auto averaged = decode(stereo.bytes());
    ASSERT_TRUE(averaged.ok()) << averaged.error;
    EXPECT_THAT(averaged.samples, ElementsAre(0.25f, -0.5f));

    // 48 kHz 24-bit: a third as many samples, a 440 Hz tone keeps its level.
    Wav high;
    high.rate = 48000;
    high.bits = 24;
    // One second of a 440 Hz sine at half of full scale (8388607 is the largest 24-bit value),
    // written as little-endian 3-byte samples.
    const int n = 48000;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<std::int32_t>(
            0.5 * 8388607 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
        high.data += static_cast<char>(v & 0xFF);
        high.data += static_cast<char>((v >> 8) & 0xFF);
        high.data += static_cast<char>((v >> 16) & 0xFF);
    }
    auto resampled = decode(high.bytes());
    ASSERT_TRUE(resampled.ok()) << resampled.error;
    // 48000 samples at 48 kHz should become about 16000, give or take a couple at the edges.
    EXPECT_NEAR(static_cast<double>(resampled.samples.size()), 16000.0, 2.0);
    // A sine with a peak of 0.5 has an RMS of 0.5/√2 ≈ 0.354. The first and last thousand samples
    // are left out, so edge effects do not count.
    EXPECT_NEAR(rms(resampled.samples, 1000, 15000), 0.5 / std::sqrt(2.0), 0.01);

    // 8 kHz 8-bit: twice as many samples, a steady level stays steady.
    Wav low;
    low.rate = 8000;
    low.bits = 8;
    // 8-bit samples are unsigned with 128 as zero, so 192 is 64/128 = 0.5.
    low.data = std::string(800, static_cast<char>(192));
    auto upsampled = decode(low.bytes());
    ASSERT_TRUE(upsampled.ok()) << upsampled.error;
    EXPECT_NEAR(static_cast<double>(upsampled.samples.size()), 1600.0, 2.0);
    // Sample 800 lies in the middle of the roughly 1600 output samples, well away from the edges.
    EXPECT_NEAR(upsampled.samples[800], 0.5f, 1e-3f);
}

TEST(WavReader, TruncatedAndStreamedDataAreReadAsFarAsTheyGo) {
    Wav truncated;
    truncated.data = pcm16({100, 200, 300});
    // The header claims 1000 bytes but only 6 follow. The three samples that are present are still
    // returned.
    truncated.declaredDataSize = 1000;
    auto partial = decode(truncated.bytes());
    ASSERT_TRUE(partial.ok()) << partial.error;
    EXPECT_EQ(partial.samples.size(), 3u);

    Wav streamed;
    streamed.data = pcm16({1, 2, 3, 4});
    // The all-ones size of a stream whose length was unknown when it was written. The reader reads
    // on to the end of the input.
    streamed.declaredDataSize = 0xFFFFFFFFu;
    auto whole = decode(streamed.bytes());
    ASSERT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(whole.samples.size(), 4u);
}

TEST(WavReader, HostileFilesAreRefusedWithOneLine) {
    // Builds a valid two-sample file, lets the case change one field, and then serialises it.
    auto with = [](auto change) {
        Wav wav;
        wav.data = pcm16({1, 2});
        change(wav);
        return wav.bytes();
    };
    struct Case {
        std::string what;
        std::string bytes;
        std::string error;
    };
    // The unchanged file; several cases cut it short at chosen byte offsets.
    const std::string good = with([](Wav&) {});
    const std::vector<Case> cases = {
        {"empty", "", "файл слишком короткий для WAV"},
        {"not a WAV", "ID3\x03 some mp3 data here", "это не WAV-файл"},
        {"header cut inside fmt", good.substr(0, 26), "заголовок WAV обрезан"},
        {"no chunks after WAVE", good.substr(0, 12), "нет описания формата"},
        {"fmt but no data", good.substr(0, 36), "нет звуковых данных"},
        {"ADPCM", with([](Wav& w) {
             // Format code 2 with 4-bit samples, an encoding the reader refuses.
             w.encoding = 2;
             w.bits = 4;
         }),
         "формат WAV не поддерживается"},
        {"12-bit PCM", with([](Wav& w) { w.bits = 12; }), "формат WAV не поддерживается"},
        {"no channels", with([](Wav& w) { w.channels = 0; }), "недопустимое число каналов"},
        {"rate zero", with([](Wav& w) { w.rate = 0; }), "недопустимая частота"},
        {"frame size lies", with([](Wav& w) { w.blockAlign = 7; }), "заголовок WAV противоречив"},
        {"eighteen hours declared", with([](Wav& w) { w.declaredDataSize = 0x7FFFFFFF; }),
         "слишком длинный"},
        {"unknown chunk larger than the file", with([](Wav& w) {
             // A chunk whose declared size reaches far past the end of the file. It must be
             // refused rather than skipped over.
             w.extraChunk = std::string("junk") + std::string("\xF0\xFF\xFF\x7F", 4);
         }),
         "заголовок WAV обрезан: блок длиннее файла"},
        {"unknown chunk ending exactly at the end",
         with([](Wav& w) {
             // The cut at 24 bytes falls exactly at the end of this chunk: 12 bytes of RIFF
             // header, 8 of chunk header and 4 of payload. The file therefore ends cleanly before
             // any fmt chunk, which gives the missing-format error rather than a truncation error.
             w.extraChunk = std::string("junk") + std::string("\x04\0\0\0", 4) + "abcd";
             w.data.clear();
         }).substr(0, 24),
         "нет описания формата"},
        {"absurd fmt size",
         good.substr(0, 16) + std::string("\xFF\xFF\xFF\x7F", 4) + good.substr(20),
         "блок fmt размером"},
    };
    // Every refusal must be a single line with no samples returned, so a caller can show the error
    // exactly as it comes.
    for (const Case& c : cases) {
        auto result = decode(c.bytes);
        EXPECT_FALSE(result.ok()) << c.what;
        EXPECT_THAT(result.error, HasSubstr(c.error)) << c.what;
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << c.what;
        EXPECT_THAT(result.samples, IsEmpty()) << c.what;
    }
}

TEST(WavReader, MissingFilesAndFoldersAreRefused) {
    // A path that does not exist and a path that names a directory must give different messages.
    EXPECT_THAT(WavReader::read(testenv::freshDir("wav") / "absent.wav").error,
                HasSubstr("не удалось открыть файл"));
    EXPECT_THAT(WavReader::read(testenv::freshDir("wav-folder")).error, HasSubstr("это папка"));
}
