#pragma once

// Quillo posts keys of its own (the paste chords, and the modifiers that a paste tool such as
// `xdotool key --clearmodifiers` releases and presses again). Whoever posts them holds a
// Scope meanwhile, so that the hold-to-talk monitor does not take them for the user's keys:
// a synthetic event that arrives while a Scope is held, or shortly after, is ignored.
// Any thread.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace OwnKeyPosting {

// How long after the last Scope ended its posted events may still be arriving.
inline constexpr std::chrono::milliseconds kGrace{500};

namespace detail {
inline std::atomic<int> active{0};
inline std::atomic<std::int64_t> lastEndMs{-1'000'000};

inline std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace detail

class Scope {
public:
    Scope() { ++detail::active; }
    ~Scope() {
        detail::lastEndMs = detail::nowMs();
        --detail::active;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Whether synthetic key events seen now may be Quillo's own.
inline bool inProgress() {
    return detail::active.load() > 0 || detail::nowMs() - detail::lastEndMs.load() < kGrace.count();
}

// The key with no binding that Quillo taps while the hold-to-talk key is down. Its events are
// Quillo's own whenever they come, so it is marked by its key code (a LinuxKey) rather than by
// a time window, which could swallow the user's own release of the hold key.
namespace detail {
inline std::atomic<std::uint32_t> ownKey{0};
}  // namespace detail

inline void markOwnKey(std::uint32_t keyCode) {
    detail::ownKey = keyCode;
}

inline bool isOwnKey(std::uint32_t keyCode) {
    return keyCode != 0 && detail::ownKey.load() == keyCode;
}

}  // namespace OwnKeyPosting
