#pragma once

// Whole-vocabulary passes over one position's logits: every decoder step runs them over
// some 50 000 values, so they work four or eight lanes at a time and allocate nothing.

#include <cstddef>
#include <span>

namespace modelruntime::logitmath {

// The largest value; -infinity for an empty list. NaN values are passed over.
float maximum(std::span<const float> values);

// The largest value and the first index holding it; (-infinity, values.size()) when no
// value is above -infinity. NaN values are passed over.
struct Peak {
    float value;
    std::size_t index;
};
Peak peak(std::span<const float> values);

// Sum of e^(v * scale - offset) over the values, for an offset at or above every
// v * scale (so each term lies in [0, 1]). Terms below e^-87 (the single-precision range),
// -infinity and NaN count as 0. Relative error a few parts in 10^7. `width` chooses the
// widest lanes the processor has, or four lanes on any processor.
enum class Width { widest, four };
double sumOfExponentials(std::span<const float> values, float scale, float offset,
                         Width width = Width::widest);

}  // namespace modelruntime::logitmath
