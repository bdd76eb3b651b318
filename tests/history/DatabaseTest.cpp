// The database file: where it lives, the schema the first launch creates, migrations that run
// once, transactions that roll back, and files that cannot be opened.

#include "history/Database.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Opens the file with the given migrations and records a non-fatal failure that carries the error
// message. It returns null on failure, so each caller stops its own test with ASSERT_TRUE on the
// pointer.
std::shared_ptr<Database> openOrFail(
    const std::filesystem::path& file,
    const std::vector<Migration>& migrations = Database::standardMigrations()) {
    DbResult<std::shared_ptr<Database>> db = Database::open(file, migrations);
    // error() is read only on the failing branch, so a successful open streams an empty message.
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().message);
    return db.ok() ? db.value() : nullptr;
}

// One column of PRAGMA table_info as text: name type notnull default pk.
std::vector<std::string> tableInfo(Database& db, const std::string& table) {
    // Each row of table_info becomes "name type notnull default pk", with a NULL default shown as
    // "-". A NOT NULL column with no default therefore reads like "wrong TEXT 1 - 0". The trailing
    // value() expects the read block to succeed.
    return db
        .read([&](Connection& c) -> DbResult<std::vector<std::string>> {
            DbResult<Statement> q = c.prepare(
                "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
            q->bind(1, std::string_view(table));
            std::vector<std::string> out;
            // step() yields true while a row is available; value() expects that no step fails.
            while (q->step().value()) {
                out.push_back(q->text(0) + " " + q->text(1) + " " + q->text(2) + " " +
                              q->optionalText(3).value_or("-") + " " + q->text(4));
            }
            return out;
        })
        .value();
}

// Runs any single-column query and returns each row as text, with SQL NULL shown as "NULL". A
// prepare error is handed out of the block, and the trailing value() then expects success.
std::vector<std::string> strings(Database& db, const std::string& sql) {
    return db
        .read([&](Connection& c) -> DbResult<std::vector<std::string>> {
            DbResult<Statement> q = c.prepare(sql);
            if (!q) {
                return q.error();
            }
            std::vector<std::string> out;
            while (q->step().value()) {
                out.push_back(q->optionalText(0).value_or("NULL"));
            }
            return out;
        })
        .value();
}

// Inserts one correction with a fixed right text and fixed timestamps inside a write block. It
// returns the new rowid, or the error of the failing statement, such as a UNIQUE violation on the
// (wrong, contextBefore) pair.
DbResult<std::int64_t> insertCorrection(Database& db, const std::string& wrong,
                                        const std::optional<std::string>& context) {
    return db.write([&](Connection& c) -> DbResult<std::int64_t> {
        DbResult<Statement> q = c.prepare(
            R"(INSERT INTO "corrections" ("wrong", "right", "contextBefore", "createdAt", "lastUsedAt")
               VALUES (?, 'r', ?, '2025-03-01 14:05:09.000', '2025-03-01 14:05:09.000'))");
        q->bind(1, std::string_view(wrong)).bind(2, context);
        if (DbResult<void> done = q->run(); !done) {
            return done.error();
        }
        // The rowid is read inside the same write block as the insert, so it belongs to this row.
        return c.lastInsertRowId();
    });
}

}  // namespace

// Points XDG_DATA_HOME at a fresh folder so databaseFile() resolves under it. The folder must
// already exist right after that call, but the file appears only once the database is opened.
TEST(Database, FirstLaunchCreatesTheFolderTheFileAndTheSchema) {
    const auto dataHome = testenv::freshDir("xdg-data");
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    const std::filesystem::path file = AppPaths::databaseFile();
    EXPECT_EQ(file, dataHome / "Quillo" / "data.db");
    EXPECT_TRUE(std::filesystem::is_directory(dataHome / "Quillo"));
    ASSERT_FALSE(std::filesystem::exists(file));

    auto db = openOrFail(file);
    ASSERT_TRUE(db);
    EXPECT_TRUE(std::filesystem::exists(file));
    // Dictations are private: no access for group or others.
    using std::filesystem::perms;
    // Only the group and others bits are masked, so the owner bits may be anything while these
    // must all be clear.
    EXPECT_EQ(std::filesystem::status(file).permissions() & (perms::group_all | perms::others_all),
              perms::none);
    // A new file records exactly the standard migrations as applied, which here is the single
    // "v1".
    EXPECT_THAT(db->appliedMigrations().value(), ElementsAre("v1"));

    // Each entry is name, declared type, notnull flag, default and pk flag. For example,
    // confirmedCount is NOT NULL with default 1, while rejectedCount defaults to 0.
    EXPECT_THAT(tableInfo(*db, "corrections"),
                ElementsAre("id INTEGER 0 - 1", "wrong TEXT 1 - 0", "right TEXT 1 - 0",
                            "contextBefore TEXT 0 - 0", "confirmedCount INTEGER 1 1 0",
                            "rejectedCount INTEGER 1 0 0", "createdAt DATETIME 1 - 0",
                            "lastUsedAt DATETIME 1 - 0"));
    EXPECT_THAT(tableInfo(*db, "transcriptions"),
                ElementsAre("id INTEGER 0 - 1", "rawText TEXT 1 - 0", "appliedText TEXT 1 - 0",
                            "finalText TEXT 1 - 0", "durationSeconds DOUBLE 1 0 0",
                            "processingMs INTEGER 1 0 0", "createdAt DATETIME 1 - 0"));
    // Plain indices on the two "indexed" columns, and the one UNIQUE pair.
    EXPECT_THAT(strings(*db, R"(SELECT il.name || ':' || il."unique" || ':' || group_concat(ii.name)
                               FROM pragma_index_list('corrections') il, pragma_index_info(il.name) ii
                               GROUP BY il.name ORDER BY il.name)"),
                ElementsAre("corrections_on_wrong:0:wrong",
                            "sqlite_autoindex_corrections_1:1:wrong,contextBefore"));
    // The join gives one row per indexed column, so a single row means one non-unique, one-column
    // index on createdAt.
    EXPECT_THAT(strings(*db, R"(SELECT il.name || ':' || il."unique" || ':' || ii.name
                               FROM pragma_index_list('transcriptions') il, pragma_index_info(il.name) ii)"),
                ElementsAre("transcriptions_on_createdAt:0:createdAt"));
    // AUTOINCREMENT does not show in table_info, so it is checked in the stored CREATE statement.
    // It is what keeps SQLite from reusing the ids of deleted rows.
    EXPECT_THAT(strings(*db, "SELECT sql FROM sqlite_master WHERE name = 'transcriptions'").at(0),
                HasSubstr("AUTOINCREMENT"));
    // Removes the variable so it does not leak into later tests running in the same process.
    unsetenv("XDG_DATA_HOME");
}

// The counters count migration bodies that actually run. v1 runs only on the first open. v2, added
// later, runs once across two further opens, because applied names are remembered in the file.
TEST(Database, ASecondLaunchRunsNoMigrationKeepsRowsAndRunsOnlyNewOnes) {
    const auto file = testenv::freshDir("second-launch") / "data.db";
    int v1Runs = 0;
    int v2Runs = 0;
    // Wraps the standard v1 so its runs can be counted while the schema it builds stays the same.
    const std::vector<Migration> v1Only{{"v1", [&](Connection& c) {
                                             ++v1Runs;
                                             return Database::standardMigrations()[0].apply(c);
                                         }}};
    // The copy keeps the same "v1" name and the same counting lambda, so v1 is recognised as
    // already applied.
    std::vector<Migration> withV2 = v1Only;
    withV2.push_back({"v2", [&](Connection& c) {
                          ++v2Runs;
                          return c.execute(R"(CREATE TABLE "extra" ("x" INTEGER))");
                      }});

    {
        // The inner scope drops this handle before the reopen; the row inserted here must survive
        // it.
        auto db = openOrFail(file, v1Only);
        ASSERT_TRUE(db);
        ASSERT_TRUE(insertCorrection(*db, "кубернетес", std::nullopt).ok());
    }
    EXPECT_EQ(v1Runs, 1);
    // The first pass applies v2; the second applies nothing and must still report both names.
    for (int launch = 0; launch < 2; ++launch) {
        auto db = openOrFail(file, withV2);
        ASSERT_TRUE(db);
        EXPECT_THAT(strings(*db, R"(SELECT "wrong" FROM "corrections")"),
                    ElementsAre("кубернетес"));
        EXPECT_THAT(db->appliedMigrations().value(), ElementsAre("v1", "v2"));
    }
    EXPECT_EQ(v1Runs, 1);
    EXPECT_EQ(v2Runs, 1);
}

TEST(Database, AFailingMigrationLeavesNoTraceAndFailsTheOpen) {
    const auto file = testenv::freshDir("bad-migration") / "data.db";
    std::vector<Migration> migrations = Database::standardMigrations();
    // The first statement creates a table and the second is malformed, so the migration fails
    // after doing part of its work.
    migrations.push_back({"v2", [](Connection& c) {
                              return c.execute(
                                  R"(CREATE TABLE "half" ("x" INTEGER); CREATE TABLE oops)");
                          }});
    DbResult<std::shared_ptr<Database>> failed = Database::open(file, migrations);
    ASSERT_FALSE(failed.ok());
    // The failing migration's name prefixes the error, so the caller can tell which step broke.
    EXPECT_THAT(failed.error().message, StartsWith("migration v2: "));

    // Reopening with the standard list finds v1 still recorded from the failed open. The
    // half-created table and the v2 name are both absent, so only the failing migration was
    // undone.
    auto db = openOrFail(file);
    ASSERT_TRUE(db);
    EXPECT_THAT(db->appliedMigrations().value(), ElementsAre("v1"));
    EXPECT_TRUE(strings(*db, "SELECT name FROM sqlite_master WHERE name = 'half'").empty());
}

TEST(Database, FilesThatCannotBeOpenedGiveTheReportedMessage) {
    const auto dir = testenv::freshDir("unopenable");
    const auto garbage = dir / "garbage.db";
    {
        // 4096 bytes of 'x' give a non-empty file without a valid header, so SQLite rejects it. An
        // empty file, by contrast, would open as a new database.
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, 'x');
    }
    const auto folder = dir / "folder.db";
    // A directory under a database-like name cannot be opened as a file.
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::filesystem::path file;
        const char* reason;
    };
    const Case cases[] = {
        {"not a database", garbage, "file is not a database"},
        {"a folder", folder, "unable to open database file"},
        {"a missing parent folder", dir / "missing" / "data.db", "unable to open database file"},
    };
    // SCOPED_TRACE tags each failure with the case name, since all cases share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DbResult<std::shared_ptr<Database>> db = Database::open(c.file);
        ASSERT_FALSE(db.ok());
        // The message joins a prefix, the path's string form and SQLite's reason. For the folder
        // case it reads "Cannot open SQLite at <dir>/folder.db: unable to open database file".
        EXPECT_EQ(Database::openFailureMessage(c.file, db.error()),
                  "Cannot open SQLite at " + c.file.string() + ": " + c.reason);
    }
}

TEST(Database, SchemaConstraintsDefaultsAndIdsThatAreNeverReused) {
    auto db = openOrFail(testenv::freshDir("constraints") / "data.db");
    ASSERT_TRUE(db);
    EXPECT_TRUE(insertCorrection(*db, "нью", "в").ok());
    // The same wrong text with the same context breaks the UNIQUE pair and is reported as the
    // extended code SQLITE_CONSTRAINT_UNIQUE, not just SQLITE_CONSTRAINT.
    DbResult<std::int64_t> clash = insertCorrection(*db, "нью", "в");
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error().code, SQLITE_CONSTRAINT_UNIQUE);
    // NULLs are distinct in a unique key: any number of context-free rows.
    EXPECT_TRUE(insertCorrection(*db, "нью", std::nullopt).ok());
    const std::int64_t last = insertCorrection(*db, "нью", std::nullopt).value();
    // The clash inserted nothing, so three rows remain, each with the defaults 1 and 0.
    EXPECT_THAT(
        strings(*db, R"(SELECT "confirmedCount" || '/' || "rejectedCount" FROM "corrections")"),
        ElementsAre("1/0", "1/0", "1/0"));

    // Deletes the row with the highest id; the next insert must still get a larger one.
    ASSERT_TRUE(db->write([&](Connection& c) -> DbResult<void> {
                      DbResult<Statement> q =
                          c.prepare(R"(DELETE FROM "corrections" WHERE "id" = ?)");
                      q->bind(1, last);
                      return q->run();
                  }).ok());
    EXPECT_GT(insertCorrection(*db, "йорк", std::nullopt).value(), last);
}

// The block's insert succeeds, and then the block returns its own error. write must pass that
// error back unchanged and undo the insert. The 'x' timestamps are accepted because SQLite does
// not check the format of DATETIME columns.
TEST(Database, AFailedWriteBlockRollsBackEverythingItDid) {
    auto db = openOrFail(testenv::freshDir("rollback") / "data.db");
    ASSERT_TRUE(db);
    DbResult<void> failed = db->write([](Connection& c) -> DbResult<void> {
        DbResult<void> first = c.execute(
            R"(INSERT INTO "corrections" ("wrong", "right", "createdAt", "lastUsedAt") VALUES ('a', 'b', 'x', 'x'))");
        EXPECT_TRUE(first.ok());
        return DbError{SQLITE_ABORT, "the caller gave up"};
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "the caller gave up");
    // An empty table shows the insert made before the error was undone.
    EXPECT_TRUE(strings(*db, R"(SELECT "wrong" FROM "corrections")").empty());
    // The connection is usable again afterwards.
    EXPECT_TRUE(insertCorrection(*db, "a", std::nullopt).ok());
}

// The exception must propagate out of write, and the insert made before the throw must still be
// rolled back.
TEST(Database, AWriteBlockThatThrowsRollsBackAndLeavesTheConnectionUsable) {
    auto db = openOrFail(testenv::freshDir("throwing") / "data.db");
    ASSERT_TRUE(db);
    EXPECT_THROW((void)db->write([](Connection& c) -> DbResult<void> {
        EXPECT_TRUE(
            c.execute(
                 R"(INSERT INTO "corrections" ("wrong", "right", "createdAt", "lastUsedAt") VALUES ('a', 'b', 'x', 'x'))")
                .ok());
        throw std::runtime_error("out of memory");
    }),
                 std::runtime_error);
    EXPECT_TRUE(strings(*db, R"(SELECT "wrong" FROM "corrections")").empty());
    // Without the rollback the next BEGIN would fail inside the still-open transaction.
    EXPECT_TRUE(insertCorrection(*db, "a", std::nullopt).ok());
    EXPECT_THAT(strings(*db, R"(SELECT "wrong" FROM "corrections")"), ElementsAre("a"));
}

// Four threads each insert 50 distinct keys of the form "t-i" through the one shared Database.
// None may fail, for example on a busy lock.
TEST(Database, WritesFromManyThreadsAreSerialised) {
    auto db = openOrFail(testenv::freshDir("threads") / "data.db");
    ASSERT_TRUE(db);
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    // Atomic because all threads increment it concurrently.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (!insertCorrection(*db, std::to_string(t) + "-" + std::to_string(i),
                                      std::nullopt)
                         .ok()) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Contexts are NULL, so UNIQUE would not catch duplicates. A distinct count of 4 × 50 = 200
    // therefore shows every insert landed exactly once.
    EXPECT_EQ(strings(*db, R"(SELECT count(DISTINCT "wrong") FROM "corrections")"),
              std::vector<std::string>{std::to_string(kThreads * kEach)});
}

TEST(DbDate, FormatsUtcMillisecondsAndParsesOnlyThatForm) {
    using namespace std::chrono;
    // The extra 456 microseconds are dropped on formatting, so the fraction shows only 123.
    const DbDate::TimePoint when = sys_days{2025y / March / 1} + 14h + 5min + 9s + 123ms + 456us;
    EXPECT_EQ(DbDate::format(when), "2025-03-01 14:05:09.123");
    EXPECT_EQ(DbDate::parse("2025-03-01 14:05:09.123"), floor<milliseconds>(when));
    // A seconds-only string parses too, and equals the time point floored to whole seconds.
    EXPECT_EQ(DbDate::parse("2025-03-01 14:05:09"), floor<seconds>(when));
    // Half a second before the epoch must still show the previous day's last second and .500. That
    // requires flooring; truncation toward zero would give the wrong second.
    EXPECT_EQ(DbDate::format(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
              "1969-12-31 23:59:59.500");
    // Rejected: empty text, a date alone, a 'T' separator, a day the month lacks, hour 24, two or
    // four fraction digits, and a non-digit.
    for (const char* bad :
         {"", "2025-03-01", "2025-03-01T14:05:09.123", "2025-02-30 10:00:00", "2025-03-01 24:00:00",
          "2025-03-01 14:05:09.12", "2025-03-01 14:05:09.1234", "2025-03-01 14:05:0x"}) {
        EXPECT_EQ(DbDate::parse(bad), std::nullopt) << bad;
    }
}
