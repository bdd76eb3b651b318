/*
 * Answers IHistoryStore over a HistoryStore. add(), updateFinal() and stats() call the store
 * directly on the caller's thread and log failures. addInBackground() queues a job for a single
 * worker thread, which the first queued record starts. Jobs run in FIFO order with the mutex
 * released; the destructor sets stopping_ and joins, and the worker empties the queue before
 * returning.
 */
#include "core/HistoryService.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"

HistoryService::HistoryService(HistoryStore& store) : store_(store) {}

HistoryService::~HistoryService() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void HistoryService::addInBackground(TranscriptionRecord record, StoredCallback stored) {
    {
        const std::lock_guard lock(mutex_);
        // The record and callback are moved into the job. It calls add(record) behind a guard, so
        // an exception becomes a logged nullopt, then hands the id or nullopt to `stored` on the
        // worker thread.
        jobs_.push_back([this, record = std::move(record), stored = std::move(stored)] {
            const std::optional<std::int64_t> id =
                common::guarded([&] { return add(record); },
                                [](const std::string& what) -> std::optional<std::int64_t> {
                                    DebugLog::log("History: record not stored: " + what);
                                    return std::nullopt;
                                });
            if (stored) {
                stored(id);
            }
        });
        if (!worker_.joinable()) {
            worker_ = std::thread([this] { work(); });
        }
    }
    wake_.notify_one();
}

void HistoryService::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The worker returns only once the queue is empty, so records queued before destruction
        // are still stored.
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;  // stopping, and every record asked for is stored
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The mutex is unlocked while a job runs, so addInBackground() can queue more records
        // without waiting for the database.
        lock.unlock();
        // This outer guard catches whatever the callback itself throws, so one failing job does
        // not end the worker thread.
        common::guarded(job, [](const std::string& what) {
            DebugLog::log("History: a background job failed — " + what);
        });
        lock.lock();
    }
}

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
    // The failure is logged here, so the caller only gets a bool.
    return done.ok();
}

HistoryStats HistoryService::stats() {
    return store_.stats();
}
