#pragma once

// Lets a few progress reports a second through to the main thread, plus each that reaches a
// new whole percent (at most a hundred in all): a download reports every chunk it receives,
// thousands a second on a fast link, and each would be a queued event and a repaint. Called
// from the loading thread; safe from any.

#include <atomic>
#include <chrono>

class ProgressThrottle {
public:
    explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(200))
        : interval_(interval) {}

    // True for the first call, for a new whole percent of `fraction`, and else at most once
    // per interval.
    bool due(double fraction) {
        const int percent = static_cast<int>(fraction * 100);
        const int lastPercent = percent_.exchange(percent);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        auto last = last_.load();
        if (percent == lastPercent && last != kNever && now - last < interval_) {
            return false;
        }
        last_.store(now);
        return true;
    }

private:
    static constexpr std::chrono::steady_clock::duration kNever =
        std::chrono::steady_clock::duration::min();
    std::chrono::milliseconds interval_;
    std::atomic<std::chrono::steady_clock::duration> last_{kNever};
    std::atomic<int> percent_{-1};
};
