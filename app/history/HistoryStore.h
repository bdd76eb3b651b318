#pragma once

// The history of dictations in the table "transcriptions": adds records (keeping the newest
// 200), replaces the final text after a manual edit, lists, deletes and totals them.
//
// Every call runs on the shared Database and may come from any thread; it blocks until done.
// Writes are all-or-nothing; a failed write changes nothing and is reported to the caller,
// who may ignore it. Failed reads give empty results. A store made without a database (none
// could be opened) is off: every write fails with databaseOff(), every read is empty.

#include "history/Database.h"
#include "history/TranscriptionRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HistoryStore {
public:
    static constexpr int maxEntries = 200;
    // Rows removed by one add() at most, so one call stays short even on an overgrown table.
    static constexpr int maxTrimPerAdd = 10000;

    // `db` may be null: the store is then off.
    explicit HistoryStore(std::shared_ptr<Database> db);

    // Inserts the record (its id is ignored) and trims the history to the newest maxEntries by
    // createdAt, in one transaction. The new id, or the error.
    DbResult<std::int64_t> add(const TranscriptionRecord& record);
    // Sets the final text of the record with this id; no such record changes nothing.
    DbResult<void> updateFinal(std::int64_t id, const std::string& finalText);
    // Newest first by createdAt (newer id first among equal times); at most `limit`.
    std::vector<TranscriptionRecord> recent(int limit = maxEntries);
    // Deletes the row with the record's id; a record without id is left alone.
    DbResult<void> remove(const TranscriptionRecord& record);
    // Totals over every stored record.
    HistoryStats stats();

    // Null while the store is off.
    const std::shared_ptr<Database>& db() const { return db_; }
    bool available() const { return db_ != nullptr; }

private:
    std::shared_ptr<Database> db_;
};
