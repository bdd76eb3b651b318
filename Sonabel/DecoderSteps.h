#pragma once

// One step of the Whisper text decoder in each model layout, and the array helpers its inputs
// need. The decoding loop (TextDecoder) is written once over StepRunner; a runner per layout
// feeds the model the token at a position and keeps the step's cache when asked:
// - the fixed-size cache with its masks (key and value caches of maxSequence positions);
// - the exported merged decoder, whose cache goes in and comes back out as arrays.
//
// Internal to the Sonabel library. A runner serves one window of one transcription, on one
// thread.

#include "ModelRuntime/MultiArray.h"
#include "Sonabel/TextDecoder.h"
#include "Sonabel/WhisperError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonabel::decoderstep {

// The padding mask's value for a position the decoder must not see.
inline constexpr float kPaddingOff = -10000.0f;

WhisperError failure(WhisperError::Kind kind, std::string message);
// A new array of `shape` with every element `fill`.
WhisperResult<modelruntime::MultiArray> makeArray(modelruntime::MultiArray::Shape shape,
                                                  modelruntime::ElementType type, double fill);
// Sets element `i` of a [1, n] (or [n]) array through its last stride.
void setAt(const modelruntime::MultiArray& array, long i, double value);
std::int32_t firstInt(const modelruntime::MultiArray& array);
// Reads the logits [1, 1, V] (any element type) into `out`.
void readLogits(const modelruntime::MultiArray& logits, std::vector<float>& out);

// One decoder step of a model layout: the token at a position in, the vocabulary's logits
// out; keep() makes the step part of the cache.
class StepRunner {
public:
    virtual ~StepRunner() = default;
    // The logits [1, 1, V] of the step; valid until the next run().
    virtual WhisperResult<const modelruntime::MultiArray*> run(int token, int position) = 0;
    virtual void keep(int position) = 0;
};

// The merged decoder's cache sizes (see TextDecoder::useMergedLayout).
struct MergedShape {
    int layers;
    int heads;
    int headWidth;
};

// The runner for the layout `inputs` were prepared for, over `encoderOutput` (which must
// outlive it).
std::unique_ptr<StepRunner> makeRunner(const TextDecoder& decoder, DecodingInputs& inputs,
                                       const modelruntime::MultiArray& encoderOutput,
                                       MergedShape merged);

}  // namespace sonabel::decoderstep
