#pragma once

// The history store as the controller sees it: failures are logged ("History: ...") and
// turned into the plain answers of IHistoryStore, since a dictation goes on without them.

#include "core/DictationServices.h"
#include "history/HistoryStore.h"

class HistoryService : public IHistoryStore {
public:
    explicit HistoryService(HistoryStore& store) : store_(store) {}

    std::optional<std::int64_t> add(const TranscriptionRecord& record) override;
    bool updateFinal(std::int64_t id, const std::string& finalText) override;
    HistoryStats stats() override;

private:
    HistoryStore& store_;
};
