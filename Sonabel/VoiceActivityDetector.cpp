/*
 * Flags each fixed-length frame of samples as voiced when its RMS energy exceeds a threshold; the
 * energy is taken over the frame plus an overlap into the next one. The flags are then merged into
 * sample ranges of activity, or searched for the longest run of silent frames.
 */
#include "Sonabel/VoiceActivityDetector.h"

#include <algorithm>

namespace sonabel {

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> samples) const {
    const long count = static_cast<long>(samples.size());
    const long frame = frameLengthSamples();
    if (frame <= 0 || count == 0) {
        return {};
    }
    // Rounds up so that a partial last frame is included: 1000 samples in frames of 400 give 3
    // frames, the last covering samples 800 to 1000.
    const long frames = (count + frame - 1) / frame;
    std::vector<bool> flags(frames);
    // The RMS is rounded to single precision before the comparison, so a frame exactly at
    // the threshold counts as silence, as the threshold is given in single precision.
    const double threshold = energyThreshold_;
    for (long i = 0; i < frames; ++i) {
        const long start = i * frame;
        // The overlap is capped at the sample count, so frames near the end average over fewer
        // samples.
        const long end = std::min(start + frame + frameOverlapSamples(), count);
        double sum = 0;
        for (long k = start; k < end; ++k) {
            sum += static_cast<double>(samples[k]) * samples[k];
        }
        const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(end - start)));
        flags[i] = static_cast<double>(rms) > threshold;
    }
    return flags;
}

std::vector<std::pair<long, long>> VoiceActivityDetector::calculateActiveChunks(
    std::span<const float> samples) const {
    const std::vector<bool> activity = voiceActivity(samples);
    const long count = static_cast<long>(samples.size());
    std::vector<std::pair<long, long>> chunks;
    bool previous = false;
    for (long i = 0; i < static_cast<long>(activity.size()); ++i) {
        if (activity[i]) {
            const long end = std::min(count, (i + 1) * static_cast<long>(frameLengthSamples()));
            // Consecutive active frames extend the last chunk. Chunks are half-open sample ranges
            // whose end is capped at the sample count.
            if (previous && !chunks.empty()) {
                chunks.back().second = end;
            } else {
                chunks.emplace_back(i * static_cast<long>(frameLengthSamples()), end);
            }
        }
        previous = activity[i];
    }
    return chunks;
}

std::optional<std::pair<long, long>> VoiceActivityDetector::findLongestSilence(
    const std::vector<bool>& activity) {
    std::optional<std::pair<long, long>> best;
    long runStart = -1;
    const long n = static_cast<long>(activity.size());
    // Running to n, one past the last flag, closes a silent run that reaches the end. For flags
    // true, false, false, true, false the runs are (1, 3) and (4, 5), so (1, 3) is returned. A tie
    // keeps the earlier run, and with no silence the result is empty.
    for (long i = 0; i <= n; ++i) {
        const bool silent = i < n && !activity[i];
        if (silent && runStart < 0) {
            runStart = i;
        } else if (!silent && runStart >= 0) {
            if (!best || i - runStart > best->second - best->first) {
                best = std::make_pair(runStart, i);
            }
            runStart = -1;
        }
    }
    return best;
}

}  // namespace sonabel
