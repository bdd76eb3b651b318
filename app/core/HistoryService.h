#pragma once

// The history store as the controller sees it: failures are logged ("History: ...") and
// turned into the plain answers of IHistoryStore, since a dictation goes on without them.
//
// add(), updateFinal() and stats() run on the calling thread and wait for the database, whose
// one lock the pages' background reads share (and SQLite may wait seconds for a file another
// process holds). addInBackground() hands the record to a thread of this service's, which
// stores records one at a time in the order given; destroying the service stores what is
// still queued, then ends the thread. The HistoryStore must outlive the service.

#include "core/DictationServices.h"
#include "history/HistoryStore.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class HistoryService : public IHistoryStore {
public:
    explicit HistoryService(HistoryStore& store);
    ~HistoryService() override;
    HistoryService(const HistoryService&) = delete;
    HistoryService& operator=(const HistoryService&) = delete;

    std::optional<std::int64_t> add(const TranscriptionRecord& record) override;
    void addInBackground(TranscriptionRecord record, StoredCallback stored) override;
    bool updateFinal(std::int64_t id, const std::string& finalText) override;
    HistoryStats stats() override;
    bool available() const override { return store_.available(); }

private:
    void work();

    HistoryStore& store_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    // Started on the first record, so that a service that never stores one has no thread.
    std::thread worker_;
};
