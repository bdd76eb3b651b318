#pragma once

// The dictionary as a JSON file, for export and import: one array of entry objects with the
// members "confirmedCount", "contextBefore" (absent when none), "createdAt", "id" (absent
// when none; ignored on import), "lastUsedAt", "rejectedCount", "right", "wrong"; keys
// sorted, pretty-printed, dates as "2025-03-01T14:05:09Z" (UTC, whole seconds).
//
// Reading is all or nothing: anything that is not such a file is refused with one error that
// says what is wrong and where, and then nothing is imported. Pure functions except the two
// that touch a file and a store; nothing throws.

#include "Common/Result.h"
#include "dictionary/CorrectionEntry.h"
#include "dictionary/CorrectionStore.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct DictionaryFileError {
    std::string message;

    bool operator==(const DictionaryFileError&) const = default;
};

template <class T>
using DictionaryFileResult = common::Result<T, DictionaryFileError>;

namespace DictionaryFile {

inline constexpr const char* defaultFileName = "quillo-dictionary.json";
// A dictionary is typed in by one person; a file many times this size is not one.
inline constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;
// Nesting deeper than this is refused before parsing (the format itself needs 2 levels).
inline constexpr int maxNesting = 64;

std::string encode(const std::vector<CorrectionEntry>& entries);
DictionaryFileResult<std::vector<CorrectionEntry>> decode(std::string_view json);

// "2025-03-01T14:05:09Z"; sub-second parts are dropped.
std::string formatDate(CorrectionEntry::Clock::time_point when);
// Only that exact form.
std::optional<CorrectionEntry::Clock::time_point> parseDate(std::string_view text);

// Writes every entry of the store (most recently used first).
DictionaryFileResult<void> exportTo(CorrectionStore& store, const std::filesystem::path& file);
// Reads, decodes and imports the file in one transaction; the number of entries imported.
DictionaryFileResult<std::size_t> importFrom(CorrectionStore& store,
                                             const std::filesystem::path& file, bool merge);

}  // namespace DictionaryFile
