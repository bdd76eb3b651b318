/*
 * Runs the history store's SQL on the shared Database: every write goes through writeOrOff inside
 * one transaction, and every read goes through readOrOff, so a store without a database fails its
 * writes with databaseOff() and reads as empty. add() inserts and then trims inside the same
 * block, so a failed trim rolls back the insert as well. Reads swallow errors and return empty
 * lists or zeroed totals, which a caller cannot tell apart from an empty history. preview() uses
 * no database and only shortens text for lists.
 */
#include "history/HistoryStore.h"

#include "text/Unicode.h"

#include <algorithm>

namespace {

// The order here is the column order recordAt() reads by index, from 0 for id to 6 for createdAt,
// so change both together.
constexpr const char* kColumns =
    R"("id", "rawText", "appliedText", "finalText", "durationSeconds", "processingMs", "createdAt")";

TranscriptionRecord recordAt(const Statement& row) {
    TranscriptionRecord r;
    r.id = row.int64(0);
    r.rawText = row.text(1);
    r.appliedText = row.text(2);
    r.finalText = row.text(3);
    r.durationSeconds = row.real(4);
    r.processingMs = row.int64(5);
    r.createdAt = row.date(6);
    return r;
}

}  // namespace

// The limit counts characters through Unicode, not bytes: a 100-character text becomes its first
// 77 characters plus "..." (80 in all), while one of exactly 80 comes back whole.
std::string preview(const TranscriptionRecord& record) {
    const std::string& text = record.finalText.empty() ? record.appliedText : record.finalText;
    if (Unicode::characterCount(text) <= 80) {
        return text;
    }
    return Unicode::characterPrefix(text, 77) + "...";
}

HistoryStore::HistoryStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

DbResult<std::int64_t> HistoryStore::add(const TranscriptionRecord& record) {
    return writeOrOff(db_.get(), [&](Connection& c) -> DbResult<std::int64_t> {
        DbResult<Statement> insert = c.prepare(
            R"(INSERT INTO "transcriptions" ("rawText", "appliedText", "finalText",
               "durationSeconds", "processingMs", "createdAt") VALUES (?, ?, ?, ?, ?, ?))");
        if (!insert) {
            return insert.error();
        }
        insert->bind(1, std::string_view(record.rawText))
            .bind(2, std::string_view(record.appliedText))
            .bind(3, std::string_view(record.finalText))
            .bind(4, record.durationSeconds)
            .bind(5, record.processingMs)
            .bind(6, record.createdAt);
        if (DbResult<void> done = insert->run(); !done) {
            return done.error();
        }
        // Read straight after the insert and before the trim statement, so the id returned is the
        // new row's.
        const std::int64_t id = c.lastInsertRowId();

        // Equal times keep the newer row, so the record just added is never the one trimmed.
        DbResult<Statement> trim = c.prepare(
            R"(DELETE FROM "transcriptions" WHERE "id" IN (SELECT "id" FROM "transcriptions"
               ORDER BY "createdAt" DESC, "id" DESC LIMIT ? OFFSET ?))");
        if (!trim) {
            return trim.error();
        }
        // Parameter 1 is LIMIT and 2 is OFFSET: the newest maxEntries rows are skipped and at most
        // maxTrimPerAdd older ones are deleted; with 205 rows, the 5 oldest go.
        trim->bind(1, std::int64_t{maxTrimPerAdd}).bind(2, std::int64_t{maxEntries});
        if (DbResult<void> done = trim->run(); !done) {
            return done.error();
        }
        return id;
    });
}

DbResult<void> HistoryStore::updateFinal(std::int64_t id, const std::string& finalText) {
    return writeOrOff(db_.get(), [&](Connection& c) -> DbResult<void> {
        // An id with no row updates nothing and still succeeds, because changes() is not checked.
        return c.run(R"(UPDATE "transcriptions" SET "finalText" = ? WHERE "id" = ?)",
                     std::string_view(finalText), id);
    });
}

std::vector<TranscriptionRecord> HistoryStore::recent(int limit) {
    DbResult<std::vector<TranscriptionRecord>> rows =
        readOrOff(db_.get(), [&](Connection& c) -> DbResult<std::vector<TranscriptionRecord>> {
            DbResult<Statement> query =
                c.prepare(std::string("SELECT ") + kColumns +
                          R"( FROM "transcriptions" ORDER BY "createdAt" DESC, "id" DESC LIMIT ?)");
            if (!query) {
                return query.error();
            }
            // Clamped because SQLite treats a negative LIMIT as no limit: -1 here gives no rows
            // instead of all of them.
            query->bind(1, std::int64_t{std::max(limit, 0)});
            return collectRows(*query, recordAt);
        });
    return rows ? std::move(rows).value() : std::vector<TranscriptionRecord>{};
}

DbResult<void> HistoryStore::remove(const TranscriptionRecord& record) {
    // Returns success without touching the database, even while the store is off.
    if (!record.id) {
        return {};
    }
    return writeOrOff(db_.get(), [&](Connection& c) -> DbResult<void> {
        return c.run(R"(DELETE FROM "transcriptions" WHERE "id" = ?)", *record.id);
    });
}

HistoryStats HistoryStore::stats() {
    DbResult<HistoryStats> totals =
        readOrOff(db_.get(), [](Connection& c) -> DbResult<HistoryStats> {
            DbResult<Statement> query = c.prepare(
                R"(SELECT "appliedText", "durationSeconds", "processingMs", "createdAt"
               FROM "transcriptions")");
            if (!query) {
                return query.error();
            }
            // Totals are summed row by row here rather than in SQL, because characters are counted
            // with Unicode::characterCount and not by byte length; an empty table returns zeros
            // with firstAt and lastAt unset.
            HistoryStats s;
            for (;;) {
                DbResult<bool> row = query->step();
                if (!row) {
                    return row.error();
                }
                if (!*row) {
                    return s;
                }
                s.totalRecords += 1;
                s.totalCharacters = saturatingAdd(
                    s.totalCharacters,
                    static_cast<std::int64_t>(Unicode::characterCount(query->text(0))));
                s.totalSeconds += query->real(1);
                s.totalProcessingMs = saturatingAdd(s.totalProcessingMs, query->int64(2));
                const auto at = query->date(3);
                if (!s.firstAt || at < *s.firstAt) {
                    s.firstAt = at;
                }
                if (!s.lastAt || at > *s.lastAt) {
                    s.lastAt = at;
                }
            }
        });
    // Any read error yields the same zeroed totals as an empty history.
    return totals ? totals.value() : HistoryStats{};
}
