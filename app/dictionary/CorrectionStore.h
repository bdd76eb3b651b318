#pragma once

// The correction dictionary in the table "corrections": the few operations through which
// entries are created, strengthened, weakened, listed, deleted and imported.
//
// "The same entry" is a row with equal `wrong`, equal `right` and equal `contextBefore`
// (none matches only NULL), compared exactly. Each write is one transaction: a failure, such
// as a second row with the same `wrong` and context but another `right`, changes nothing and
// is returned to the caller, who may ignore it. Reads that fail give empty results.
//
// Made without a database (none could be opened) the store is off: writes fail with
// databaseOff(), reads are empty.
//
// Callable from any thread; each call blocks until its transaction is done.

#include "dictionary/CorrectionEntry.h"
#include "history/Database.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CorrectionStore {
public:
    struct Stats {
        std::int64_t totalEntries = 0;
        std::int64_t activeEntries = 0;
        std::int64_t totalConfirmations = 0;  // saturates at the largest 64-bit value
        std::int64_t totalRejections = 0;

        bool operator==(const Stats&) const = default;
    };

    using Clock = CorrectionEntry::Clock;

    // `now` gives the time stamped on writes (tests pin it).
    explicit CorrectionStore(std::shared_ptr<Database> db,
                             std::function<Clock::time_point()> now = Clock::now);

    // Most recently used first.
    std::vector<CorrectionEntry> allOrdered();
    Stats stats(std::int64_t minConfirmedToApply);

    // One more confirmation of the same entry, or a new entry confirmed once.
    DbResult<void> recordConfirmation(const std::string& wrong, const std::string& right,
                                      const std::optional<std::string>& contextBefore);
    // One more rejection of the same entry; nothing when there is none.
    DbResult<void> recordRejection(const std::string& wrong, const std::string& right,
                                   const std::optional<std::string>& contextBefore);
    // The dictionary screen's addition: `wrong` lower-cased, an empty context is none; a new
    // entry starts with 3 confirmations, an existing one gets max(count + 1, 3).
    DbResult<void> addManual(const std::string& wrong, const std::string& right,
                             const std::optional<std::string>& contextBefore);
    // Deletes the row with the entry's id; an entry without id is skipped.
    DbResult<void> remove(const CorrectionEntry& entry);
    // The whole list in one transaction: ids are ignored; with `merge`, the counts of an
    // imported entry are added to the same existing entry (its dates stay), otherwise every
    // entry becomes a new row. Any failure leaves the dictionary as it was.
    DbResult<void> importEntries(const std::vector<CorrectionEntry>& entries, bool merge);

    // Null while the store is off.
    const std::shared_ptr<Database>& db() const { return db_; }
    bool available() const { return db_ != nullptr; }

    // A number that changes after every write through this store, so that what is derived
    // from the entries can be kept until they change. Changes made through another store or
    // another process are not counted. Any thread.
    std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

private:
    DbResult<void> changed(DbResult<void> written);

    std::shared_ptr<Database> db_;
    std::function<Clock::time_point()> now_;
    std::atomic<std::uint64_t> version_{0};
};
