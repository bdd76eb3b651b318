#pragma once

// Reads WAV files as the audio every part of Quillo works with: mono 32-bit float samples at
// 16000 per second. Integer PCM of 8, 16, 24 or 32 bits and float of 32 or 64 bits, in any
// channel count up to 32 (averaged) and any rate from 1000 to 384000 Hz (resampled), are
// converted; everything else is refused. A truncated or inconsistent header, an encoding
// that is not PCM or float, or more than kMaxSeconds of audio give one line saying why,
// never a crash; memory stays proportional to the audio actually read. Any thread.

#include "core/DictationServices.h"

#include <filesystem>
#include <istream>
#include <string>

namespace WavReader {

inline constexpr double kMaxSeconds = 30 * 60;

struct Result {
    Samples samples;
    // Empty on success; otherwise why the file was refused, one line in the interface language.
    std::string error;
    bool ok() const { return error.empty(); }
};

Result read(const std::filesystem::path& file);
Result read(std::istream& in);

}  // namespace WavReader
