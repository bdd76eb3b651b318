#pragma once

// Lets a few progress reports a second through to the main thread: a download reports every
// chunk it receives, thousands a second on a fast link, and each would be a queued event and
// a repaint. Called from the loading thread; safe from any.

#include <atomic>
#include <chrono>

class ProgressThrottle {
public:
    explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(200))
        : interval_(interval) {}

    // True for the first call and then at most once per interval.
    bool due() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        auto last = last_.load();
        if (last != kNever && now - last < interval_) {
            return false;
        }
        return last_.compare_exchange_strong(last, now);
    }

private:
    static constexpr std::chrono::steady_clock::duration kNever =
        std::chrono::steady_clock::duration::min();
    std::chrono::milliseconds interval_;
    std::atomic<std::chrono::steady_clock::duration> last_{kNever};
};
