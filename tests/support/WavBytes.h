/*
 * Builds RIFF/WAVE byte strings for tests: a fmt chunk assembled from settable fields, a data
 * chunk holding given bytes, and an optional raw chunk placed before fmt. Every number is written
 * little-endian by put16 and put32.
 */
#pragma once

// WAV files as bytes, for the tests of the WAV reader and of the command line that reads
// them: a header with every field settable (including ones that lie) and 16-bit samples.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testenv {

// Low byte first, as WAV requires: 0x1234 becomes 34 12.
inline void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
inline void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

struct Wav {
    std::uint16_t encoding = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    std::string data;
    std::optional<std::uint32_t> declaredDataSize;
    std::optional<std::uint16_t> blockAlign;
    bool extensible = false;
    std::string extraChunk;

    std::string bytes() const {
        std::string fmt;
        // With extensible set, the format tag is the extensible one and the real encoding moves
        // into the extension's sub-format.
        put16(fmt, extensible ? 0xFFFE : encoding);
        put16(fmt, channels);
        put32(fmt, rate);
        // Derived when not given: mono 16-bit gives 1 * 16 / 8 = 2 bytes per frame, so the byte
        // rate below is 16000 * 2 = 32000.
        const std::uint16_t align =
            blockAlign.value_or(static_cast<std::uint16_t>(channels * bits / 8));
        put32(fmt, rate * align);
        put16(fmt, align);
        put16(fmt, bits);
        if (extensible) {
            // The extension holds its size, the valid bits, a zero channel mask, then a 16-byte
            // sub-format whose first two bytes are the encoding and whose rest is zeros; the fmt
            // chunk grows from 16 to 40 bytes.
            put16(fmt, 22);
            put16(fmt, bits);
            put32(fmt, 0);
            put16(fmt, encoding);
            fmt += std::string(14, '\0');
        }
        std::string out = "RIFF";
        // The RIFF size is always written as 0.
        put32(out, 0);
        out += "WAVE";
        out += extraChunk;
        out += "fmt ";
        put32(out, static_cast<std::uint32_t>(fmt.size()));
        out += fmt;
        out += "data";
        // declaredDataSize can state a size other than that of the bytes that follow.
        put32(out, declaredDataSize.value_or(static_cast<std::uint32_t>(data.size())));
        out += data;
        return out;
    }
};

inline std::string pcm16(const std::vector<std::int16_t>& values) {
    std::string s;
    for (std::int16_t v : values) {
        // Two's complement bytes: -2 becomes FE FF.
        put16(s, static_cast<std::uint16_t>(v));
    }
    return s;
}

}  // namespace testenv
