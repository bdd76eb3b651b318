#pragma once

// The application's SQLite database: one file, one connection, every access serialised.
//
// Database::open() opens (creating when absent) the file, checks that SQLite can read all of
// it, and runs the migrations that the file has not recorded yet, each in its own transaction.
// After that, read() and write() hand the one connection to a block, one block at a time in the
// order the calling threads get the lock; the caller waits for its block. write() wraps the block
// in a transaction that commits when the block returns success and rolls back otherwise.
//
// All SQL goes through Statement with bound parameters; no text from outside is ever pasted
// into a statement. Nothing here throws: every failure comes back as a DbError.
//
// A block must not call read() or write() of the same Database (the lock is not recursive).

#include "Common/Result.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// SQLite's result code and its description of one failure.
struct DbError {
    int code = SQLITE_ERROR;
    std::string message;

    bool operator==(const DbError&) const = default;
};

template <class T>
using DbResult = common::Result<T, DbError>;

// Date-times as the database stores them: "yyyy-MM-dd HH:mm:ss.SSS" in UTC.
namespace DbDate {
using TimePoint = std::chrono::system_clock::time_point;
// Truncated to the millisecond.
std::string format(TimePoint when);
// Also reads the form without milliseconds; none for anything else.
std::optional<TimePoint> parse(std::string_view text);

// The value of `count` ASCII digits at `from`; false when any is missing or not a digit.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& out);
// The UTC time of a calendar date and clock time; none for an impossible one (Feb 30, 25:00),
// which the C library would otherwise quietly carry into the next day or month.
std::optional<TimePoint> fromUtcFields(int year, int month, int day, int hour, int minute,
                                       int second);
}  // namespace DbDate

// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
public:
    Statement() = default;
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::optional<std::string>& text);  // none: NULL
    Statement& bind(int index, DbDate::TimePoint when);
    Statement& bindNull(int index);

    // Runs to the next row: true when a row is there, false when the statement is done.
    DbResult<bool> step();
    // Runs to completion, ignoring rows.
    DbResult<void> run();

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    // The column's bytes exactly as stored (NUL bytes included).
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    // An unreadable date comes back as the epoch.
    DbDate::TimePoint date(int column) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
    void noteBind(int status);

    sqlite3_stmt* statement_ = nullptr;
    sqlite3* db_ = nullptr;
    int bindStatus_ = SQLITE_OK;  // the first failed bind, reported by step()
};

// The connection as a block sees it.
class Connection {
public:
    explicit Connection(sqlite3* db) : db_(db) {}

    DbResult<Statement> prepare(std::string_view sql);
    // Runs SQL without parameters (schema statements, transaction control).
    DbResult<void> execute(const std::string& sql);
    // Prepares, binds the arguments to parameters 1, 2, ... in order, and runs to completion.
    template <class... Args>
    DbResult<void> run(std::string_view sql, const Args&... args) {
        DbResult<Statement> q = prepare(sql);
        if (!q) {
            return q.error();
        }
        int index = 0;
        (q->bind(++index, args), ...);
        return q->run();
    }
    std::int64_t lastInsertRowId() const;
    // Rows changed by the latest INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    DbError lastError() const;

private:
    sqlite3* db_;
};

// One write transaction ("BEGIN IMMEDIATE"): rolled back when it leaves scope uncommitted,
// whether the code between returned an error or threw.
class Transaction {
public:
    static DbResult<Transaction> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // Ends the transaction; after a failed COMMIT it is rolled back here.
    DbResult<void> commit();

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    void rollback();

    Connection* connection_;  // null once committed or rolled back
};

// Steps a query to its end and turns each row into one element.
template <class RowToValue>
auto collectRows(Statement& query, RowToValue rowToValue)
    -> DbResult<std::vector<decltype(rowToValue(std::as_const(query)))>> {
    std::vector<decltype(rowToValue(std::as_const(query)))> out;
    for (;;) {
        DbResult<bool> row = query.step();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            return out;
        }
        out.push_back(rowToValue(std::as_const(query)));
    }
}

// Counts and totals stop at the limits of the type instead of wrapping: an imported file or
// a long history may bring them near it.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// A numbered schema change; runs once per database file.
struct Migration {
    std::string identifier;
    std::function<DbResult<void>(Connection&)> apply;
};

class Database;

// What start-up made of the database file: the database to use, and what happened to the file
// that was there before.
struct DatabaseStart {
    // Null when not even a fresh file could be opened: history and dictionary are off.
    std::shared_ptr<Database> database;
    // Why the file that was there could not be used; set when it was damaged, whether or not
    // it could then be set aside.
    std::optional<DbError> damage;
    // The damaged file's new name, its "-wal", "-shm" and "-journal" files beside it under the
    // same name; empty when nothing was moved.
    std::filesystem::path setAside;
    // Why there is no database; set exactly when `database` is null.
    std::optional<DbError> failure;
};

class Database {
public:
    // The migrations of this version of the application, in order.
    static const std::vector<Migration>& standardMigrations();

    // Opens (creating when needed) the file and brings its schema up to date. An error means
    // the database cannot be used at all.
    static DbResult<std::shared_ptr<Database>> open(
        const std::filesystem::path& file,
        const std::vector<Migration>& migrations = standardMigrations());

    // As open(), but a file that SQLite finds damaged (not a database, corrupt, or a schema the
    // migrations cannot bring up to date) is moved aside under setAsideName(), with its
    // companion files, and a fresh file is made in its place. Nothing is ever deleted. A file
    // that is only busy (another program holds it), locked or not readable stays where it
    // is and comes back as a failure: the user gets it back by closing that program.
    static DatabaseStart openOrSetAside(
        const std::filesystem::path& file,
        const std::vector<Migration>& migrations = standardMigrations(),
        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // "data.db.damaged-2026-12-14-211500": the file's name with the local date and time.
    static std::filesystem::path setAsideName(const std::filesystem::path& file,
                                              std::chrono::system_clock::time_point now);

    // "Cannot open SQLite at <path>: <reason>" — what the log and standard error say.
    static std::string openFailureMessage(const std::filesystem::path& file, const DbError& error);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Runs a block of reads. `block` returns a DbResult.
    template <class Block>
    auto read(Block&& block) {
        std::lock_guard lock(mutex_);
        Connection connection(db_);
        return block(connection);
    }

    // Runs `block` inside one transaction: committed when the block's DbResult is ok, rolled
    // back otherwise (and when the commit itself fails).
    template <class Block>
    auto write(Block&& block) -> decltype(block(std::declval<Connection&>())) {
        std::lock_guard lock(mutex_);
        Connection connection(db_);
        DbResult<Transaction> transaction = Transaction::begin(connection);
        if (!transaction) {
            return transaction.error();
        }
        auto result = block(connection);
        if (!result) {
            return result;
        }
        if (DbResult<void> committed = transaction->commit(); !committed) {
            return committed.error();
        }
        return result;
    }

    // The identifiers of the migrations recorded in the file, in the order they ran.
    DbResult<std::vector<std::string>> appliedMigrations();

private:
    // Where open() stopped; a failing migration is damage only for some codes.
    enum class Stage { opening, checking, migrating };

    Database(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}
    static DbResult<std::shared_ptr<Database>> open(const std::filesystem::path& file,
                                                    const std::vector<Migration>& migrations,
                                                    Stage& stage);
    static bool isDamage(const DbError& error, Stage stage);
    DbResult<void> checkIntegrity();
    DbResult<void> migrate(const std::vector<Migration>& migrations);

    std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path file_;
};

// What the stores answer while start-up could not open any database (history and dictionary
// are off): every write fails with it, every read is empty.
inline DbError databaseOff() {
    return DbError{SQLITE_CANTOPEN, "no database: history and dictionary are off"};
}

// read() and write() of a store's database, which is null while it is off.
template <class Block>
auto readOrOff(Database* db, Block&& block) -> decltype(db->read(block)) {
    if (!db) {
        return databaseOff();
    }
    return db->read(std::forward<Block>(block));
}
template <class Block>
auto writeOrOff(Database* db, Block&& block) -> decltype(db->write(block)) {
    if (!db) {
        return databaseOff();
    }
    return db->write(std::forward<Block>(block));
}

// Where the application keeps its data: $XDG_DATA_HOME/Quillo (default ~/.local/share/Quillo).
namespace AppPaths {
// Created (with its parents) on every call; an error while creating is ignored here and shows
// up when the file inside cannot be opened.
std::filesystem::path appSupportDir();
// appSupportDir() / "data.db".
std::filesystem::path databaseFile();
}  // namespace AppPaths
