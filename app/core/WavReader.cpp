/*
 * Decodes a RIFF/WAVE file into mono float samples at 16 kHz. read() walks the chunks in file
 * order until it reaches data, validates the last fmt seen with checkFormat and refuses files
 * declared longer than kMaxSeconds. It then reads the data in blocks of up to kBlockFrames frames
 * and averages each frame's channels through sampleAt. Each block is either appended as is (16 kHz
 * source) or fed to a Resampler, which keeps only the source its kernel still needs. Every refusal
 * is a Result made by failure(): no samples, plus a translated message from why().
 */
#include "core/WavReader.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>

namespace WavReader {

namespace {

// WAVE format tags: 1 is integer PCM and 3 is IEEE float; the extensible tag carries the real one
// inside its extension, read from offset 24 of the fmt body.
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Output rate; a source already at this rate bypasses the resampler.
constexpr int kTargetRate = 16000;
// Frames read per block; the raw buffer is this many frames times blockAlign, e.g. 65536 × 4 bytes
// = 256 KiB for 16-bit stereo.
constexpr std::size_t kBlockFrames = 65536;
// Zero crossings of the resampling kernel on each side: enough to keep speech clean.
constexpr double kZeroCrossings = 8;

// Why a file was refused, in the interface language (translation is safe on any thread). The
// Russian source texts are what a Russian desktop reads.
std::string why(const char* text) {
    return QCoreApplication::translate("WavReader", text).toStdString();
}
template <typename... Args>
std::string why(const char* text, const Args&... args) {
    // Each argument fills the next %n in order; going through std::string lets both std::string
    // and const char* arguments pass.
    return QCoreApplication::translate("WavReader", text)
        .arg(QString::fromStdString(std::string(args))...)
        .toStdString();
}

Result failure(std::string message) {
    return {{}, std::move(message)};
}

// RIFF stores every header integer little-endian.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// False on a short read, which every caller reports as a truncated or too-short file.
bool readExactly(std::istream& in, unsigned char* buffer, std::size_t count) {
    in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in.gcount()) == count;
}

// The fmt fields used: encoding tag, channel count, frames per second, bytes per whole frame, and
// bits per sample.
struct Format {
    std::uint16_t encoding = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};

// One sample of a frame as a float in [-1, 1].
float sampleAt(const unsigned char* p, const Format& f) {
    // Only 32- or 64-bit float gets past checkFormat; NaN and infinities become silence so that
    // one bad value cannot spoil the channel average or the resampler's sums.
    if (f.encoding == kFormatFloat) {
        if (f.bits == 32) {
            float v;
            std::memcpy(&v, p, 4);
            return std::isfinite(v) ? v : 0.0f;
        }
        double v;
        std::memcpy(&v, p, 8);
        return std::isfinite(v) ? static_cast<float>(v) : 0.0f;
    }
    switch (f.bits) {
        case 8:
            // 8-bit PCM is unsigned with 128 as silence: 0 maps to -1.0, 255 to about 0.992.
            return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
        case 16:
            return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
        case 24: {
            // Assembled unsigned, then sign-extended by hand: bytes 00 00 80 give 0x800000, minus
            // 0x1000000 is -8388608, i.e. -1.0.
            std::int32_t v = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16);
            if (v & 0x800000) {
                v -= 0x1000000;
            }
            return static_cast<float>(v) / 8388608.0f;
        }
        default:
            // Only 32-bit PCM reaches the default after checkFormat.
            return static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0f;
    }
}

// Windowed-sinc resampling, fed block by block so that only a kernel's width of source is
// kept between blocks.
class Resampler {
public:
    // step_ is source samples per output sample. cutoff_ lowers the sinc's band edge when
    // downsampling and stays 1 when upsampling. halfWidth_ widens the kernel as the cutoff falls.
    // At 48000 Hz: step 3, cutoff 1/3, halfWidth ceil(8 × 3) = 24 source samples each side. At
    // 8000 Hz: step 0.5, cutoff 1, halfWidth 8.
    explicit Resampler(std::uint32_t sourceRate)
        : step_(static_cast<double>(sourceRate) / kTargetRate),
          cutoff_(std::min(1.0, kTargetRate / static_cast<double>(sourceRate))),
          halfWidth_(static_cast<std::int64_t>(std::ceil(kZeroCrossings / cutoff_))) {}

    // Appends the block and emits every output whose kernel is fully covered by source seen so
    // far; on the last block it instead emits every output positioned before the end, its missing
    // right-hand taps treated as silence.
    void push(const std::vector<float>& mono, Samples& out, bool last) {
        pending_.insert(pending_.end(), mono.begin(), mono.end());
        const std::int64_t available = offset_ + static_cast<std::int64_t>(pending_.size());
        const std::int64_t total = last ? available : -1;
        while (true) {
            const double position = static_cast<double>(produced_) * step_;
            // Before the last block, sampleAt may read up to floor(position) + halfWidth_ + 1, so
            // that index must exist. At 48 kHz with 65536 available: output 21836 sits at 65508,
            // and 65508 + 25 = 65533 is emitted; output 21837 at 65511 reaches 65536 and waits.
            if (last ? position >= static_cast<double>(total)
                     : position + halfWidth_ + 1 >= available) {
                break;
            }
            out.push_back(sampleAt(position));
            ++produced_;
        }
        // Keep what the next output samples still need.
        const auto keepFrom =
            static_cast<std::int64_t>(static_cast<double>(produced_) * step_) - halfWidth_ - 1;
        // keepFrom is the lowest source index the next output's kernel can touch; everything
        // before it is erased and offset_ advanced, keeping pending_ about a kernel plus a block
        // long. The drop is capped at the buffer's size.
        if (keepFrom > offset_) {
            const auto drop = std::min<std::int64_t>(keepFrom - offset_,
                                                     static_cast<std::int64_t>(pending_.size()));
            pending_.erase(pending_.begin(), pending_.begin() + drop);
            offset_ += drop;
        }
    }

private:
    // Each tap weight is a raised-cosine window times sinc(cutoff·x). The sum is divided by the
    // total weight, so a constant input comes out unchanged. Indices outside pending_ add their
    // weight but no sample, acting as silence at the stream's edges.
    float sampleAt(double position) const {
        const auto centre = static_cast<std::int64_t>(std::floor(position));
        double sum = 0;
        double weights = 0;
        for (std::int64_t i = centre - halfWidth_; i <= centre + halfWidth_ + 1; ++i) {
            const double x = position - static_cast<double>(i);
            // The loop runs one index past halfWidth_ on the right because position lies anywhere
            // above its floor; taps farther than halfWidth_ are outside the window.
            if (std::fabs(x) > static_cast<double>(halfWidth_)) {
                continue;
            }
            const double window =
                0.5 + 0.5 * std::cos(std::numbers::pi * x / static_cast<double>(halfWidth_));
            const double arg = std::numbers::pi * cutoff_ * x;
            // At the centre tap x is 0, where sin(arg)/arg tends to 1.
            const double w = window * (x == 0 ? 1.0 : std::sin(arg) / arg);
            weights += w;
            const std::int64_t k = i - offset_;
            if (k >= 0 && k < static_cast<std::int64_t>(pending_.size())) {
                sum += w * pending_[static_cast<std::size_t>(k)];
            }
        }
        return weights != 0 ? static_cast<float>(sum / weights) : 0.0f;
    }

    double step_;
    double cutoff_;
    std::int64_t halfWidth_;
    std::vector<float> pending_;
    std::int64_t offset_ = 0;  // source index of pending_[0]
    // Output samples emitted so far; output n sits at source position n · step_.
    std::int64_t produced_ = 0;
};

// The refusal text, or nothing when sampleAt can decode the format.
std::optional<std::string> checkFormat(const Format& f) {
    const bool pcm =
        f.encoding == kFormatPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
    const bool flt = f.encoding == kFormatFloat && (f.bits == 32 || f.bits == 64);
    if (!pcm && !flt) {
        return why(QT_TRANSLATE_NOOP("WavReader",
                                     "формат WAV не поддерживается (кодирование %1, %2 бит); нужен "
                                     "PCM или float"),
                   std::to_string(f.encoding), std::to_string(f.bits));
    }
    if (f.channels == 0 || f.channels > 32) {
        return why(QT_TRANSLATE_NOOP("WavReader", "недопустимое число каналов WAV: %1"),
                   std::to_string(f.channels));
    }
    // Besides refusing odd rates, this bounds the resampler: at 384 kHz step_ is 24 and halfWidth_
    // 192.
    if (f.rate < 1000 || f.rate > 384000) {
        return why(QT_TRANSLATE_NOOP("WavReader", "недопустимая частота WAV: %1 Гц"),
                   std::to_string(f.rate));
    }
    // read() slices frames and divides byte counts by blockAlign, so it must equal channels ×
    // bytes per sample (2 × 2 = 4 for 16-bit stereo). The channel and bit checks above keep it
    // from being zero.
    if (f.blockAlign != f.channels * (f.bits / 8)) {
        return why(
            QT_TRANSLATE_NOOP("WavReader", "заголовок WAV противоречив: размер кадра %1 байт"),
            std::to_string(f.blockAlign));
    }
    return std::nullopt;
}

}  // namespace

Result read(std::istream& in) {
    std::array<unsigned char, 12> riff{};
    if (!readExactly(in, riff.data(), riff.size())) {
        return failure(why(QT_TRANSLATE_NOOP("WavReader", "файл слишком короткий для WAV")));
    }
    if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        return failure(
            why(QT_TRANSLATE_NOOP("WavReader", "это не WAV-файл (нет заголовка RIFF/WAVE)")));
    }

    std::optional<Format> format;
    std::uint32_t dataBytes = 0;
    bool haveData = false;
    // A later fmt replaces an earlier one; data before any fmt is refused.
    while (!haveData) {
        std::array<unsigned char, 8> header{};
        if (!readExactly(in, header.data(), header.size())) {
            // The message names fmt as missing when none was seen, otherwise data.
            return failure(format
                               ? why(QT_TRANSLATE_NOOP(
                                     "WavReader", "в WAV-файле нет звуковых данных (блока data)"))
                               : why(QT_TRANSLATE_NOOP(
                                     "WavReader", "в WAV-файле нет описания формата (блока fmt)")));
        }
        const std::uint32_t size = le32(header.data() + 4);
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            // Bounded before the body is allocated.
            if (size < 16 || size > 1024) {
                return failure(why(QT_TRANSLATE_NOOP("WavReader",
                                                     "заголовок WAV повреждён: блок fmt размером "
                                                     "%1 байт"),
                                   std::to_string(size)));
            }
            std::vector<unsigned char> body(size);
            if (!readExactly(in, body.data(), size)) {
                return failure(why(QT_TRANSLATE_NOOP("WavReader", "заголовок WAV обрезан")));
            }
            Format f;
            f.encoding = le16(body.data());
            f.channels = le16(body.data() + 2);
            f.rate = le32(body.data() + 4);
            f.blockAlign = le16(body.data() + 12);
            f.bits = le16(body.data() + 14);
            // Extensible: the real tag is the first two bytes of the SubFormat GUID at body offset
            // 24, present only in a chunk of at least 40 bytes.
            if (f.encoding == kFormatExtensible && size >= 40) {
                f.encoding = le16(body.data() + 24);
            }
            format = f;
            // RIFF pads odd-sized chunks to even length; the pad byte is skipped.
            if (size % 2 == 1) {
                in.ignore(1);
            }
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            if (!format) {
                return failure(why(QT_TRANSLATE_NOOP(
                    "WavReader", "в WAV-файле нет описания формата (блока fmt) перед данными")));
            }
            // The data body is not skipped: the loop ends with the stream at its first sample.
            dataBytes = size;
            haveData = true;
        } else {
            // Other chunks (LIST, fact, cue…) are skipped without reading them into memory.
            in.ignore(static_cast<std::streamsize>(size) + (size % 2));
            // Running into the end of the file while skipping means the size lies or the file
            // was cut: saying that a block is missing would send the user looking elsewhere.
            if (!in || in.eof()) {
                return failure(why(
                    QT_TRANSLATE_NOOP("WavReader", "заголовок WAV обрезан: блок длиннее файла")));
            }
        }
    }
    if (auto problem = checkFormat(*format)) {
        return failure(*problem);
    }
    const Format f = *format;

    // Writers that stream set the size to its maximum: such a block simply runs to the end.
    const std::uint64_t declaredFrames = dataBytes / f.blockAlign;
    // E.g. 16-bit stereo at 48 kHz with 19200000 data bytes: 4800000 frames, 100 s.
    const double declaredSeconds = static_cast<double>(declaredFrames) / f.rate;
    // 0xFFFFFFFF marks a length left unknown, so such a file is exempt here and bounded by
    // framesRead instead.
    if (dataBytes != 0xFFFFFFFFu && declaredSeconds > kMaxSeconds) {
        return failure(
            why(QT_TRANSLATE_NOOP("WavReader", "WAV-файл слишком длинный: %1 мин (не больше %2)"),
                std::to_string(static_cast<long long>(declaredSeconds / 60)),
                std::to_string(static_cast<int>(kMaxSeconds / 60))));
    }
    // kMaxSeconds expressed in source frames.
    const auto maxFrames = static_cast<std::uint64_t>(kMaxSeconds * f.rate);

    Result result;
    Resampler resampler(f.rate);
    std::vector<unsigned char> raw(kBlockFrames * f.blockAlign);
    std::vector<float> mono;
    std::uint64_t framesRead = 0;
    // For an unknown length one frame beyond the limit is asked for, so a file that runs over is
    // refused by the framesRead check rather than cut silently.
    const std::uint64_t wanted = dataBytes == 0xFFFFFFFFu ? maxFrames + 1 : declaredFrames;
    while (framesRead < wanted) {
        const std::size_t frames =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlockFrames, wanted - framesRead));
        in.read(reinterpret_cast<char*>(raw.data()),
                static_cast<std::streamsize>(frames * f.blockAlign));
        // A partial frame at the end is dropped by the integer division.
        const std::size_t got = static_cast<std::size_t>(in.gcount()) / f.blockAlign;
        mono.assign(got, 0.0f);
        for (std::size_t i = 0; i < got; ++i) {
            const unsigned char* frame = raw.data() + i * f.blockAlign;
            float sum = 0;
            for (std::uint16_t c = 0; c < f.channels; ++c) {
                // Channels are interleaved within a frame, each bits/8 bytes wide; the mix is a
                // plain average.
                sum += sampleAt(frame + c * (f.bits / 8), f);
            }
            mono[i] = sum / static_cast<float>(f.channels);
        }
        framesRead += got;
        if (framesRead > maxFrames) {
            return failure(
                why(QT_TRANSLATE_NOOP("WavReader", "WAV-файл слишком длинный (больше %1 мин)"),
                    std::to_string(static_cast<int>(kMaxSeconds / 60))));
        }
        // last when the stream gave fewer frames than asked (file shorter than declared) or all
        // wanted frames are in; the resampler then flushes its tail.
        const bool last = got < frames || framesRead >= wanted;
        if (f.rate == kTargetRate) {
            result.samples.insert(result.samples.end(), mono.begin(), mono.end());
        } else {
            resampler.push(mono, result.samples, last);
        }
        if (last) {
            break;
        }
    }
    return result;
}

Result read(const std::filesystem::path& file) {
    std::error_code error;
    // A directory gets its own message; if is_directory itself fails (a missing file, say), the
    // error is left to the open below.
    if (std::filesystem::is_directory(file, error)) {
        return failure(why(QT_TRANSLATE_NOOP("WavReader", "это папка, а не файл")));
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return failure(why(QT_TRANSLATE_NOOP("WavReader", "не удалось открыть файл: %1"),
                           std::strerror(errno)));
    }
    return read(in);
}

}  // namespace WavReader
