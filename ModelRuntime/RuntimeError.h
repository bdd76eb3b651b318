#pragma once

// The error of the model runtime: what failed, and the runtime's own words for it.

#include "Common/Result.h"

#include <string>

namespace modelruntime {

struct RuntimeError {
    enum class Code {
        invalidArgument,   // a shape, stride, type or name the call cannot use
        allocationFailed,  // aligned memory could not be had
        modelNotFound,     // nothing loadable at the given location
        loadFailed,        // the runtime refused the model file
        predictionFailed,  // inputs or outputs did not fit the model, or the run itself failed
    };

    Code code = Code::invalidArgument;
    std::string message;

    // The text the engines pass on to their callers unchanged.
    const std::string& description() const { return message; }
};

template <class T>
using RuntimeResult = common::Result<T, RuntimeError>;

}  // namespace modelruntime
