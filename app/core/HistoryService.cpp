#include "core/HistoryService.h"

#include "Common/DebugLog.h"

std::optional<std::int64_t> HistoryService::add(const TranscriptionRecord& record) {
    DbResult<std::int64_t> id = store_.add(record);
    if (!id) {
        DebugLog::log("History: record not stored: " + id.error().message);
        return std::nullopt;
    }
    return *id;
}

bool HistoryService::updateFinal(std::int64_t id, const std::string& finalText) {
    DbResult<void> done = store_.updateFinal(id, finalText);
    if (!done) {
        DebugLog::log("History: final text of record " + std::to_string(id) +
                      " not stored: " + done.error().message);
    }
    return done.ok();
}

HistoryStats HistoryService::stats() {
    return store_.stats();
}
