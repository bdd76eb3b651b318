#pragma once

// Exceptions stop at the edges: the top of a worker thread and every callback that a C
// library calls. An exception that reached a thread's top would end the process, and one that
// unwound through a C library's frames would leave it in a state nobody can reason about; at
// the edge it becomes a value that the caller's error path already handles.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace common {

// What the exception being handled says. Only inside a catch block.
inline std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Runs `body()`; when it throws, returns `onThrow(description)` instead. `onThrow` must not
// throw itself: an exception thrown there ends the process, as it would have without the
// guard.
template <class Body, class OnThrow>
auto guarded(Body&& body, OnThrow&& onThrow) noexcept -> std::invoke_result_t<Body&> {
    try {
        return body();
    } catch (...) {
        return onThrow(describeCurrentException());
    }
}

}  // namespace common
