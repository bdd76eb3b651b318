#pragma once

// Cuts or pads 16 kHz samples to the length of one model window.

#include "ModelRuntime/MultiArray.h"

#include <optional>
#include <span>

namespace sonabel {

namespace AudioProcessor {

// A float32 array [length] holding the samples from `startIndex` on, cut at `length` or
// followed by zeros. None (with an error log line) when `startIndex` lies outside the
// samples.
std::optional<modelruntime::MultiArray> padOrTrim(std::span<const float> samples,
                                                  long startIndex = 0, long length = 480000);

}  // namespace AudioProcessor

}  // namespace sonabel
