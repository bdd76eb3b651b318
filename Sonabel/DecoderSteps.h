#pragma once

// One step of the Whisper text decoder, and the array helpers its inputs need. The decoding
// loop (TextDecoder) is written over StepRunner; the runner of the exported merged decoder
// feeds it the token at a position, its cache going in and coming back out as arrays, and
// keeps the step's cache when asked.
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

WhisperError failure(WhisperError::Kind kind, std::string message);
// A new array of `shape` with every element `fill`.
WhisperResult<modelruntime::MultiArray> makeArray(modelruntime::MultiArray::Shape shape,
                                                  modelruntime::ElementType type, double fill);
std::int32_t firstInt(const modelruntime::MultiArray& array);
// Reads the logits [1, 1, V] (any element type) into `out`.
void readLogits(const modelruntime::MultiArray& logits, std::vector<float>& out);

// One decoder step: the token at a position in, the vocabulary's logits out; keep() makes
// the step part of the cache.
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

// The runner over the cache of `inputs` and `encoderOutput` (which must outlive it).
std::unique_ptr<StepRunner> makeRunner(const TextDecoder& decoder, DecodingInputs& inputs,
                                       const modelruntime::MultiArray& encoderOutput,
                                       MergedShape merged);

}  // namespace sonabel::decoderstep
