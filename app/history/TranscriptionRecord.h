#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// One finished dictation as stored in the history.
struct TranscriptionRecord {
    using Clock = std::chrono::system_clock;

    std::optional<std::int64_t> id;  // row id; none until stored
    std::string rawText;             // recogniser output before any post-processing
    std::string appliedText;         // after the whole chain at dictation time (what was pasted)
    std::string finalText;           // appliedText, or the user's corrected text after an edit
    double durationSeconds = 0;      // recorded audio
    std::int64_t processingMs = 0;   // recognition time
    Clock::time_point createdAt{};

    bool operator==(const TranscriptionRecord&) const = default;
};

// What lists show of a record: finalText (appliedText when finalText is empty), cut to its
// first 77 characters plus "..." when longer than 80 characters.
std::string preview(const TranscriptionRecord& record);

// Totals over the stored history.
struct HistoryStats {
    std::int64_t totalRecords = 0;
    std::int64_t totalCharacters = 0;  // sum of the character counts of appliedText
    double totalSeconds = 0;
    std::int64_t totalProcessingMs = 0;
    std::optional<TranscriptionRecord::Clock::time_point> firstAt;  // oldest createdAt
    std::optional<TranscriptionRecord::Clock::time_point> lastAt;   // newest createdAt

    bool operator==(const HistoryStats&) const = default;
};
