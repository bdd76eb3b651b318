#include "dictionary/CorrectionStore.h"

#include "text/Unicode.h"

#include <algorithm>
#include <limits>

namespace {

using Clock = CorrectionEntry::Clock;

// Counts only grow by adding; an imported file may bring them near the limit of the type.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

struct Counts {
    std::int64_t id = 0;
    std::int64_t confirmed = 0;
    std::int64_t rejected = 0;
};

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
    if (!*row) {
        return std::optional<Counts>();
    }
    return std::optional<Counts>(Counts{q->int64(0), q->int64(1), q->int64(2)});
}

DbResult<void> insert(Connection& c, const CorrectionEntry& e) {
    DbResult<Statement> q = c.prepare(
        R"(INSERT INTO "corrections" ("wrong", "right", "contextBefore", "confirmedCount",
           "rejectedCount", "createdAt", "lastUsedAt") VALUES (?, ?, ?, ?, ?, ?, ?))");
    if (!q) {
        return q.error();
    }
    q->bind(1, std::string_view(e.wrong))
        .bind(2, std::string_view(e.right))
        .bind(3, e.contextBefore)
        .bind(4, e.confirmedCount)
        .bind(5, e.rejectedCount)
        .bind(6, e.createdAt)
        .bind(7, e.lastUsedAt);
    return q->run();
}

// Sets the counts of a row, and its lastUsedAt when one is given.
DbResult<void> update(Connection& c, const Counts& counts,
                      std::optional<Clock::time_point> lastUsedAt) {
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

}  // namespace

CorrectionStore::CorrectionStore(std::shared_ptr<Database> db,
                                 std::function<Clock::time_point()> now)
    : db_(std::move(db)), now_(std::move(now)) {}

std::vector<CorrectionEntry> CorrectionStore::allOrdered() {
    DbResult<std::vector<CorrectionEntry>> rows =
        db_->read([](Connection& c) -> DbResult<std::vector<CorrectionEntry>> {
            // Equal times: the newer row first, so the order is the same on every read.
            DbResult<Statement> q = c.prepare(
                R"(SELECT "id", "wrong", "right", "contextBefore", "confirmedCount",
                   "rejectedCount", "createdAt", "lastUsedAt" FROM "corrections"
                   ORDER BY "lastUsedAt" DESC, "id" DESC)");
            if (!q) {
                return q.error();
            }
            std::vector<CorrectionEntry> out;
            for (;;) {
                DbResult<bool> row = q->step();
                if (!row) {
                    return row.error();
                }
                if (!*row) {
                    return out;
                }
                CorrectionEntry e;
                e.id = q->int64(0);
                e.wrong = q->text(1);
                e.right = q->text(2);
                e.contextBefore = q->optionalText(3);
                e.confirmedCount = q->int64(4);
                e.rejectedCount = q->int64(5);
                e.createdAt = q->date(6);
                e.lastUsedAt = q->date(7);
                out.push_back(std::move(e));
            }
        });
    return rows ? std::move(rows).value() : std::vector<CorrectionEntry>{};
}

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
    const Clock::time_point now = now_();
    return db_->write([&](Connection& c) -> DbResult<void> {
        DbResult<std::optional<Counts>> same = findSame(c, wrong, right, context);
        if (!same) {
            return same.error();
        }
        if (*same) {
            Counts counts = **same;
            counts.confirmed = saturatingAdd(counts.confirmed, 1);
            return update(c, counts, now);
        }
        return insert(c, newEntry(wrong, right, context, 1, now));
    });
}

DbResult<void> CorrectionStore::recordRejection(const std::string& wrong, const std::string& right,
                                                const std::optional<std::string>& context) {
    const Clock::time_point now = now_();
    return db_->write([&](Connection& c) -> DbResult<void> {
        DbResult<std::optional<Counts>> same = findSame(c, wrong, right, context);
        if (!same) {
            return same.error();
        }
        if (!*same) {
            return {};
        }
        Counts counts = **same;
        counts.rejected = saturatingAdd(counts.rejected, 1);
        return update(c, counts, now);
    });
}

DbResult<void> CorrectionStore::addManual(const std::string& wrong, const std::string& right,
                                          const std::optional<std::string>& contextBefore) {
    const std::string lowered = Unicode::toLower(wrong);
    const std::optional<std::string> context =
        contextBefore && contextBefore->empty() ? std::nullopt : contextBefore;
    const Clock::time_point now = now_();
    return db_->write([&](Connection& c) -> DbResult<void> {
        DbResult<std::optional<Counts>> same = findSame(c, lowered, right, context);
        if (!same) {
            return same.error();
        }
        if (*same) {
            Counts counts = **same;
            counts.confirmed = std::max<std::int64_t>(saturatingAdd(counts.confirmed, 1), 3);
            return update(c, counts, now);
        }
        return insert(c, newEntry(lowered, right, context, 3, now));
    });
}

DbResult<void> CorrectionStore::remove(const CorrectionEntry& entry) {
    if (!entry.id) {
        return {};
    }
    return db_->write([&](Connection& c) -> DbResult<void> {
        DbResult<Statement> q = c.prepare(R"(DELETE FROM "corrections" WHERE "id" = ?)");
        if (!q) {
            return q.error();
        }
        q->bind(1, *entry.id);
        return q->run();
    });
}

DbResult<void> CorrectionStore::importEntries(const std::vector<CorrectionEntry>& entries,
                                              bool merge) {
    return db_->write([&](Connection& c) -> DbResult<void> {
        for (const CorrectionEntry& e : entries) {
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
                    if (DbResult<void> done = update(c, counts, std::nullopt); !done) {
                        return done;
                    }
                    continue;
                }
            }
            if (DbResult<void> done = insert(c, e); !done) {
                return done;
            }
        }
        return {};
    });
}
