#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// One dictionary mapping: the recognised `wrong` text and the `right` text the user wants.
struct CorrectionEntry {
    using Clock = std::chrono::system_clock;

    std::optional<std::int64_t> id;  // row id; none until stored
    std::string wrong;               // lower-cased by every path that creates an entry
    std::string right;               // used exactly as stored
    std::optional<std::string> contextBefore;
    std::int64_t confirmedCount = 1;
    std::int64_t rejectedCount = 0;
    Clock::time_point createdAt{};
    Clock::time_point lastUsedAt{};  // last confirmation, rejection or manual addition

    bool operator==(const CorrectionEntry&) const = default;
};

// Applied to text when confirmed often enough and rejected fewer than half as often as
// confirmed. Exact for any counts (no overflow).
inline bool isActive(std::int64_t confirmedCount, std::int64_t rejectedCount,
                     std::int64_t minConfirmedToApply) {
    return confirmedCount >= minConfirmedToApply &&
           static_cast<__int128>(rejectedCount) * 2 < static_cast<__int128>(confirmedCount);
}

inline bool isActive(const CorrectionEntry& entry, std::int64_t minConfirmedToApply) {
    return isActive(entry.confirmedCount, entry.rejectedCount, minConfirmedToApply);
}
