/*
 * Turns dictionary operations into SQL on the "corrections" table. Every public write runs its
 * statements inside writeOrOff and then passes the result through changed(), which bumps the
 * version counter. Confirmations, manual additions and merging imports all first look up the same
 * row with findSame. They then either update that row's counts or insert a new one. Reads go
 * through readOrOff, and a failed read becomes an empty list.
 */
#include "dictionary/CorrectionStore.h"

#include "text/Unicode.h"

#include <algorithm>
#include <limits>

namespace {

using Clock = CorrectionEntry::Clock;

// The row id and both counters of an existing row: the parts a write to that row changes.
struct Counts {
    std::int64_t id = 0;
    std::int64_t confirmed = 0;
    std::int64_t rejected = 0;
};

// `IS ?` makes a NULL context match only NULL, which `=` would never do. If several rows match,
// `ORDER BY "id" LIMIT 1` picks the oldest.
DbResult<std::optional<Counts>> findSame(Connection& c, const std::string& wrong,
                                         const std::string& right,
                                         const std::optional<std::string>& context) {
    DbResult<Statement> q = c.prepare(
        R"(SELECT "id", "confirmedCount", "rejectedCount" FROM "corrections"
           WHERE "wrong" = ? AND "right" = ? AND "contextBefore" IS ? ORDER BY "id" LIMIT 1)");
    if (!q) {
        return q.error();
    }
    q->bind(1, std::string_view(wrong)).bind(2, std::string_view(right)).bind(3, context);
    DbResult<bool> row = q->step();
    if (!row) {
        return row.error();
    }
    // No such row is a success with an empty optional, kept apart from a query error.
    if (!*row) {
        return std::optional<Counts>();
    }
    return std::optional<Counts>(Counts{q->int64(0), q->int64(1), q->int64(2)});
}

// The entry's id is not written; the database assigns the new row its own.
DbResult<void> insert(Connection& c, const CorrectionEntry& e) {
    return c.run(
        R"(INSERT INTO "corrections" ("wrong", "right", "contextBefore", "confirmedCount",
           "rejectedCount", "createdAt", "lastUsedAt") VALUES (?, ?, ?, ?, ?, ?, ?))",
        std::string_view(e.wrong), std::string_view(e.right), e.contextBefore, e.confirmedCount,
        e.rejectedCount, e.createdAt, e.lastUsedAt);
}

// Sets the counts of a row, and its lastUsedAt when one is given.
DbResult<void> update(Connection& c, const Counts& counts,
                      std::optional<Clock::time_point> lastUsedAt) {
    // Two statements, so that a call without a time leaves lastUsedAt untouched. The id's
    // parameter index follows from this: 4 with a time, 3 without.
    DbResult<Statement> q = lastUsedAt ? c.prepare(R"(UPDATE "corrections" SET "confirmedCount" = ?,
                                  "rejectedCount" = ?, "lastUsedAt" = ? WHERE "id" = ?)")
                                       : c.prepare(R"(UPDATE "corrections" SET "confirmedCount" = ?,
                                  "rejectedCount" = ? WHERE "id" = ?)");
    if (!q) {
        return q.error();
    }
    q->bind(1, counts.confirmed).bind(2, counts.rejected);
    if (lastUsedAt) {
        q->bind(3, *lastUsedAt).bind(4, counts.id);
    } else {
        q->bind(3, counts.id);
    }
    return q->run();
}

// A new row takes the same time for both dates and starts with no rejections.
CorrectionEntry newEntry(const std::string& wrong, const std::string& right,
                         const std::optional<std::string>& context, std::int64_t confirmed,
                         Clock::time_point now) {
    CorrectionEntry e;
    e.wrong = wrong;
    e.right = right;
    e.contextBefore = context;
    e.confirmedCount = confirmed;
    e.rejectedCount = 0;
    e.createdAt = now;
    e.lastUsedAt = now;
    return e;
}

// One more confirmation of the pair, never leaving fewer than `floor`; a pair not seen before
// starts with `initial`.
DbResult<void> confirm(Connection& c, const std::string& wrong, const std::string& right,
                       const std::optional<std::string>& context, Clock::time_point now,
                       std::int64_t floor, std::int64_t initial) {
    DbResult<std::optional<Counts>> same = findSame(c, wrong, right, context);
    if (!same) {
        return same.error();
    }
    if (*same) {
        Counts counts = **same;
        // `floor` only raises the count. With a floor of 3, a count of 1 becomes max(2, 3) = 3,
        // and a count of 5 becomes 6. saturatingAdd keeps the largest count from wrapping around.
        counts.confirmed = std::max(saturatingAdd(counts.confirmed, 1), floor);
        return update(c, counts, now);
    }
    return insert(c, newEntry(wrong, right, context, initial, now));
}

}  // namespace

CorrectionStore::CorrectionStore(std::shared_ptr<Database> db,
                                 std::function<Clock::time_point()> now)
    : db_(std::move(db)), now_(std::move(now)) {}

// Sorting by id after lastUsedAt makes the order the same on every read, even when times are
// equal.
std::vector<CorrectionEntry> CorrectionStore::allOrdered() {
    DbResult<std::vector<CorrectionEntry>> rows =
        readOrOff(db_.get(), [](Connection& c) -> DbResult<std::vector<CorrectionEntry>> {
            // Equal times: the newer row first, so the order is the same on every read.
            DbResult<Statement> q = c.prepare(
                R"(SELECT "id", "wrong", "right", "contextBefore", "confirmedCount",
                   "rejectedCount", "createdAt", "lastUsedAt" FROM "corrections"
                   ORDER BY "lastUsedAt" DESC, "id" DESC)");
            if (!q) {
                return q.error();
            }
            return collectRows(*q, [](const Statement& row) {
                CorrectionEntry e;
                e.id = row.int64(0);
                e.wrong = row.text(1);
                e.right = row.text(2);
                e.contextBefore = row.optionalText(3);
                e.confirmedCount = row.int64(4);
                e.rejectedCount = row.int64(5);
                e.createdAt = row.date(6);
                e.lastUsedAt = row.date(7);
                return e;
            });
        });
    // A read error or an off store gives an empty list, not an error.
    return rows ? std::move(rows).value() : std::vector<CorrectionEntry>{};
}

// Counts activity with the same isActive rule the applier uses. The sums saturate instead of
// overflowing.
CorrectionStore::Stats CorrectionStore::stats(std::int64_t minConfirmedToApply) {
    Stats s;
    for (const CorrectionEntry& e : allOrdered()) {
        s.totalEntries += 1;
        if (isActive(e, minConfirmedToApply)) {
            s.activeEntries += 1;
        }
        s.totalConfirmations = saturatingAdd(s.totalConfirmations, e.confirmedCount);
        s.totalRejections = saturatingAdd(s.totalRejections, e.rejectedCount);
    }
    return s;
}

DbResult<void> CorrectionStore::recordConfirmation(const std::string& wrong,
                                                   const std::string& right,
                                                   const std::optional<std::string>& context) {
    // The time is taken once, before the transaction, so every statement in that transaction uses
    // the same stamp.
    const Clock::time_point now = now_();
    return changed(writeOrOff(db_.get(), [&](Connection& c) -> DbResult<void> {
        // The smallest 64-bit value as the floor means plain confirmations are never raised; they
        // simply add one.
        return confirm(c, wrong, right, context, now, std::numeric_limits<std::int64_t>::min(), 1);
    }));
}

DbResult<void> CorrectionStore::recordRejection(const std::string& wrong, const std::string& right,
                                                const std::optional<std::string>& context) {
    const Clock::time_point now = now_();
    return changed(writeOrOff(db_.get(), [&](Connection& c) -> DbResult<void> {
        DbResult<std::optional<Counts>> same = findSame(c, wrong, right, context);
        if (!same) {
            return same.error();
        }
        // A rejection never creates an entry. With no matching row, this is a success that writes
        // nothing, although the version still changes.
        if (!*same) {
            return {};
        }
        Counts counts = **same;
        counts.rejected = saturatingAdd(counts.rejected, 1);
        return update(c, counts, now);
    }));
}

DbResult<void> CorrectionStore::addManual(const std::string& wrong, const std::string& right,
                                          const std::optional<std::string>& contextBefore) {
    const std::string lowered = Unicode::toLower(wrong);
    // An empty context string becomes none, so it matches rows whose context is NULL.
    const std::optional<std::string> context =
        contextBefore && contextBefore->empty() ? std::nullopt : contextBefore;
    const Clock::time_point now = now_();
    // An entry added by hand is active at once, whatever the rows before it said.
    return changed(writeOrOff(db_.get(), [&](Connection& c) -> DbResult<void> {
        // Floor and initial count are both 3. A new or existing entry therefore ends with at least
        // 3 confirmations.
        return confirm(c, lowered, right, context, now, 3, 3);
    }));
}

DbResult<void> CorrectionStore::remove(const CorrectionEntry& entry) {
    // Returns before changed(), so a skipped removal leaves the version as it was.
    if (!entry.id) {
        return {};
    }
    return changed(writeOrOff(db_.get(), [&](Connection& c) -> DbResult<void> {
        return c.run(R"(DELETE FROM "corrections" WHERE "id" = ?)", *entry.id);
    }));
}

DbResult<void> CorrectionStore::importEntries(const std::vector<CorrectionEntry>& entries,
                                              bool merge) {
    return changed(writeOrOff(db_.get(), [&](Connection& c) -> DbResult<void> {
        for (const CorrectionEntry& e : entries) {
            // The lookup runs inside the same transaction as earlier inserts. With `merge`, a
            // later entry in the list that is the same as an earlier one therefore adds to the row
            // just inserted.
            if (merge) {
                DbResult<std::optional<Counts>> same =
                    findSame(c, e.wrong, e.right, e.contextBefore);
                if (!same) {
                    return same.error();
                }
                if (*same) {
                    Counts counts = **same;
                    counts.confirmed = saturatingAdd(counts.confirmed, e.confirmedCount);
                    counts.rejected = saturatingAdd(counts.rejected, e.rejectedCount);
                    // The merged row keeps its own dates, because the update is given no time.
                    if (DbResult<void> done = update(c, counts, std::nullopt); !done) {
                        return done;
                    }
                    continue;
                }
            }
            // The first failing statement ends the loop, and that error is returned for the whole
            // import.
            if (DbResult<void> done = insert(c, e); !done) {
                return done;
            }
        }
        return {};
    }));
}

// The release store pairs with the acquire load in version(), so a reader that sees the new number
// also sees the write that came before it.
DbResult<void> CorrectionStore::changed(DbResult<void> written) {
    // Also after a failed write: a rolled-back change costs only one needless rebuild.
    version_.fetch_add(1, std::memory_order_release);
    return written;
}
