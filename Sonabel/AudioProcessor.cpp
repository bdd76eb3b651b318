/*
 * Copies a run of samples into a new zero-filled float32 array of the requested length. Samples
 * past the end of the buffer are left as zeros.
 */
#include "Sonabel/AudioProcessor.h"

#include "CorvaneCore/Logging.h"

#include <algorithm>
#include <cstring>

namespace sonabel {

std::optional<modelruntime::MultiArray> AudioProcessor::padOrTrim(std::span<const float> samples,
                                                                  long startIndex, long length) {
    const long count = static_cast<long>(samples.size());
    if (startIndex < 0 || startIndex >= count) {
        corvane::Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    if (length < 0) {
        return std::nullopt;
    }
    auto array = modelruntime::MultiArray::create({length}, modelruntime::ElementType::float32);
    if (!array.ok()) {
        return std::nullopt;
    }
    // Example: 100 samples, startIndex 40, length 100: end is 100, so 60 samples are copied and
    // the last 40 elements stay zero.
    const long end = std::min(startIndex + length, count);
    // create() hands out zeroed memory, so only the samples need copying.
    std::memcpy(array->data(), samples.data() + startIndex, sizeof(float) * (end - startIndex));
    return std::move(array).value();
}

}  // namespace sonabel
