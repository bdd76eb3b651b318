/*
 * Wraps SQLite for the app's stored data: date text, prepared statements with chained binding, a
 * connection helper, transactions, and a database that opens, checks and migrates its file.
 * Statement keeps the first failed bind and reports it from step, so callers can chain binds and
 * check once. Database::open runs opening, integrity check and migrations in that order, updating
 * a Stage the caller reads. openOrSetAside uses that stage to decide whether a failure is damage.
 * If it is, the file and its companions move under a free ".damaged-" name and a fresh file is
 * opened. AppPaths picks and creates the data directory.
 */
#include "history/Database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

// ---- DbDate ---------------------------------------------------------------------------------

namespace DbDate {

// Reads exactly `count` ASCII digits starting at `from`, with no sign or spaces. `out` is written
// only on success, so a failed read leaves it untouched.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
    if (from + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// timegm normalises out-of-range fields: day 30 of month 2 rolls into March, hour 24 into the next
// day. Comparing the fields afterwards therefore turns any such date or time, including second 60,
// into nullopt.
std::optional<TimePoint> fromUtcFields(int year, int month, int day, int hour, int minute,
                                       int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t t = timegm(&tm);
    if (tm.tm_year != year - 1900 || tm.tm_mon != month - 1 || tm.tm_mday != day ||
        tm.tm_hour != hour || tm.tm_min != minute || tm.tm_sec != second) {
        return std::nullopt;
    }
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(t)));
}

std::string format(TimePoint when) {
    using namespace std::chrono;
    // Whole milliseconds, floored; anything finer is dropped.
    const auto ms = floor<milliseconds>(when.time_since_epoch()).count();
    // Floor division keeps dates before 1970 on the right second.
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    // Example: -1500 ms gives seconds -1 and millis -500 by C++ truncation. These are adjusted to
    // -2 and 500, i.e. 23:59:58.500 on the day before the epoch.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    // For years 0 to 9999 this is always the 23-character form with milliseconds, which parse
    // accepts.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

std::optional<TimePoint> parse(std::string_view text) {
    // "yyyy-MM-dd HH:mm:ss" optionally followed by ".SSS".
    if (text.size() != 19 && text.size() != 23) {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    // The size was checked above, so every indexed separator read stays in range.
    if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != ' ' ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) ||
        text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // A 23-character text must continue with '.' and three digits; the 19-character form adds 0
    // ms.
    if (text.size() == 23 && (text[19] != '.' || !digits(text, 20, 3, millis))) {
        return std::nullopt;
    }
    const std::optional<TimePoint> whole = fromUtcFields(year, month, day, hour, minute, second);
    if (!whole) {
        return std::nullopt;
    }
    return *whole + std::chrono::milliseconds(millis);
}

}  // namespace DbDate

// ---- Statement ------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      db_(other.db_),
      bindStatus_(other.bindStatus_) {}

// The statement currently held is finalised before the other's is taken. The source is left
// holding null, which sqlite3_finalize accepts as a no-op in its destructor.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
        db_ = other.db_;
        bindStatus_ = other.bindStatus_;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

// Only the first failing bind is kept, so the reported error names the original cause; later binds
// still run.
void Statement::noteBind(int status) {
    if (status != SQLITE_OK && bindStatus_ == SQLITE_OK) {
        bindStatus_ = status;
    }
}

Statement& Statement::bind(int index, std::int64_t value) {
    noteBind(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    noteBind(sqlite3_bind_double(statement_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies, so the caller's buffer may go away before step().
    noteBind(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    // An empty optional binds SQL NULL rather than empty text.
    if (!text) {
        return bindNull(index);
    }
    return bind(index, std::string_view(*text));
}

Statement& Statement::bind(int index, DbDate::TimePoint when) {
    // Dates are stored as DbDate::format text, so for years 0 to 9999 plain text comparison orders
    // them by time.
    return bind(index, std::string_view(DbDate::format(when)));
}

Statement& Statement::bindNull(int index) {
    noteBind(sqlite3_bind_null(statement_, index));
    return *this;
}

// A recorded bind failure is returned without stepping. True means a row is ready to read, false
// means the statement finished.
DbResult<bool> Statement::step() {
    if (bindStatus_ != SQLITE_OK) {
        return DbError{bindStatus_, sqlite3_errstr(bindStatus_)};
    }
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) {
        return true;
    }
    if (status == SQLITE_DONE) {
        return false;
    }
    return DbError{status, sqlite3_errmsg(db_)};
}

DbResult<void> Statement::run() {
    // Steps until done, discarding any rows; the first error stops it.
    for (;;) {
        DbResult<bool> row = step();
        if (!row) {
            return row.error();
        }
        if (!*row) {
            return {};
        }
    }
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string Statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    // NULL and empty values both read as an empty string; optionalText tells them apart.
    if (!bytes || size <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column)) {
        return std::nullopt;
    }
    return text(column);
}

DbDate::TimePoint Statement::date(int column) const {
    // A value parse refuses, NULL included, reads as the default TimePoint instead of failing.
    return DbDate::parse(text(column)).value_or(DbDate::TimePoint{});
}

// ---- Connection -----------------------------------------------------------------------------

DbResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int status =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (status != SQLITE_OK) {
        sqlite3_finalize(statement);
        return DbError{status, sqlite3_errmsg(db_)};
    }
    // Only the first statement in sql is compiled; the tail pointer is not requested.
    return Statement(statement, db_);
}

DbResult<void> Connection::execute(const std::string& sql) {
    char* message = nullptr;
    // Unlike prepare, sqlite3_exec runs every statement in the text, which is how the
    // multi-statement schema is applied in one call.
    const int status = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (status != SQLITE_OK) {
        // The message SQLite allocated is copied into the error before it is freed.
        DbError error{status, message ? message : sqlite3_errstr(status)};
        sqlite3_free(message);
        return error;
    }
    return {};
}

std::int64_t Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

DbError Connection::lastError() const {
    return DbError{sqlite3_errcode(db_), sqlite3_errmsg(db_)};
}

// ---- Database -------------------------------------------------------------------------------

namespace {

// Dates in both tables are stored as DbDate::format text.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE "corrections" (
    "id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "wrong" TEXT NOT NULL,
    "right" TEXT NOT NULL,
    "contextBefore" TEXT,
    "confirmedCount" INTEGER NOT NULL DEFAULT 1,
    "rejectedCount" INTEGER NOT NULL DEFAULT 0,
    "createdAt" DATETIME NOT NULL,
    "lastUsedAt" DATETIME NOT NULL,
    UNIQUE ("wrong", "contextBefore")
);
CREATE INDEX "corrections_on_wrong" ON "corrections" ("wrong");
CREATE TABLE "transcriptions" (
    "id" INTEGER PRIMARY KEY AUTOINCREMENT,
    "rawText" TEXT NOT NULL,
    "appliedText" TEXT NOT NULL,
    "finalText" TEXT NOT NULL,
    "durationSeconds" DOUBLE NOT NULL DEFAULT 0,
    "processingMs" INTEGER NOT NULL DEFAULT 0,
    "createdAt" DATETIME NOT NULL
);
CREATE INDEX "transcriptions_on_createdAt" ON "transcriptions" ("createdAt");
)sql";

}  // namespace

const std::vector<Migration>& Database::standardMigrations() {
    // Each migration has a fixed identifier that is recorded in schema_migrations once it has been
    // applied. The list is built once and shared.
    static const std::vector<Migration> migrations{
        {"v1", [](Connection& c) { return c.execute(kSchemaV1); }},
    };
    return migrations;
}

std::string Database::openFailureMessage(const std::filesystem::path& file, const DbError& error) {
    return "Cannot open SQLite at " + file.string() + ": " + error.message;
}

DbResult<std::shared_ptr<Database>> Database::open(const std::filesystem::path& file,
                                                   const std::vector<Migration>& migrations) {
    // Overload for callers that do not need to know which stage failed.
    Stage stage = Stage::opening;
    return open(file, migrations, stage);
}

DbResult<std::shared_ptr<Database>> Database::open(const std::filesystem::path& file,
                                                   const std::vector<Migration>& migrations,
                                                   Stage& stage) {
    stage = Stage::opening;
    // The history holds everything the user dictated: a new file is readable by the user
    // alone (SQLite gives its journal the same permissions). An existing file keeps its own.
    if (const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        fd >= 0) {
        ::close(fd);
    }
    sqlite3* db = nullptr;
    // The library's own mutex stays on: it costs little next to our lock and guards SQLite's
    // shared state should a test open a second connection in the same process.
    const int status = sqlite3_open_v2(
        file.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    // On failure sqlite3_open_v2 may still hand back a handle carrying the message. It must be
    // closed either way; closing null is a no-op.
    if (status != SQLITE_OK) {
        DbError error{status, db ? sqlite3_errmsg(db) : sqlite3_errstr(status)};
        sqlite3_close(db);
        return error;
    }
    // Extended result codes reach DbError, which is why isDamage masks with 0xff to get the
    // primary code.
    sqlite3_extended_result_codes(db, 1);
    // Another process (a second instance, a backup tool) may hold the file for a moment.
    sqlite3_busy_timeout(db, 5000);

    std::shared_ptr<Database> database(new Database(db, file));
    // The stage is advanced before each step, so after a failure it names the step that failed.
    stage = Stage::checking;
    if (DbResult<void> whole = database->checkIntegrity(); !whole) {
        return whole.error();
    }
    stage = Stage::migrating;
    if (DbResult<void> migrated = database->migrate(migrations); !migrated) {
        return migrated.error();
    }
    return database;
}

DbResult<void> Database::checkIntegrity() {
    std::lock_guard lock(mutex_);
    Connection connection(db_);
    // The history is capped and the dictionary small, so the whole file is read in moments;
    // damage found now is set aside, damage found later would only make writes fail.
    DbResult<Statement> check = connection.prepare("PRAGMA quick_check(1)");
    if (!check) {
        return check.error();
    }
    DbResult<bool> row = check->step();
    if (!row) {
        return row.error();
    }
    // quick_check(1) yields at most one row, "ok" when nothing is wrong. Any other text is the
    // first problem found and is reported as SQLITE_CORRUPT, so isDamage counts it as damage.
    if (*row && check->text(0) != "ok") {
        return DbError{SQLITE_CORRUPT, "integrity check: " + check->text(0)};
    }
    return {};
}

bool Database::isDamage(const DbError& error, Stage stage) {
    // Masking with 0xff reduces an extended code to its primary one, so any extended corruption
    // code still counts as SQLITE_CORRUPT.
    switch (error.code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
            return true;
        // A schema this version cannot bring up to date fails the same way at every start.
        // Busy, locked, read-only, full or unreadable files are not here: they recover.
        case SQLITE_ERROR:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
            return stage == Stage::migrating;
        default:
            return false;
    }
}

std::filesystem::path Database::setAsideName(const std::filesystem::path& file,
                                             std::chrono::system_clock::time_point now) {
    // Local time to the second, after ".damaged-". Two damages in the same second are told apart
    // by freeAsideName, not here.
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &tm);
    std::filesystem::path aside = file;
    aside += ".damaged-";
    aside += stamp;
    return aside;
}

namespace {

constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

std::filesystem::path withSuffix(std::filesystem::path file, const char* suffix) {
    file += suffix;
    return file;
}

bool present(const std::filesystem::path& path) {
    std::error_code ignored;
    // symlink_status makes a dangling symbolic link count as present. An error other than absence
    // yields a type other than not_found, so it counts as present too.
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}

// A name that neither the file nor any of its companions takes yet: a second damage in the
// same second never overwrites the first one's files.
std::filesystem::path freeAsideName(const std::filesystem::path& base) {
    // If the base name is taken, base-2, base-3 and so on are tried. Each candidate is checked
    // together with its -wal, -shm and -journal names.
    for (int n = 1;; ++n) {
        std::filesystem::path candidate = base;
        if (n > 1) {
            candidate += "-" + std::to_string(n);
        }
        bool taken = present(candidate);
        for (const char* suffix : kCompanionSuffixes) {
            taken = taken || present(withSuffix(candidate, suffix));
        }
        if (!taken) {
            return candidate;
        }
    }
}

// Second names for the companion files as they were before SQLite opened the file: on opening,
// SQLite deletes a journal or log it cannot use, and closing deletes the log, while for a
// damaged file those belong with it. Unneeded, the second names go again; the files
// themselves are then SQLite's as always.
class KeptCompanions {
public:
    explicit KeptCompanions(const std::filesystem::path& file) {
        for (const char* suffix : kCompanionSuffixes) {
            const std::filesystem::path companion = withSuffix(file, suffix);
            const std::filesystem::path kept = withSuffix(companion, ".kept");
            // One left by an earlier start that ended midway may be the only copy: it stays.
            if (!present(companion) || present(kept)) {
                continue;
            }
            std::error_code failed;
            // A hard link shares the data without copying it; where linking fails, a copy is made
            // instead.
            std::filesystem::create_hard_link(companion, kept, failed);
            if (failed) {
                std::filesystem::copy_file(companion, kept, failed);
            }
            // Only a second name that was actually made is recorded; the rest are left to SQLite.
            if (!failed) {
                kept_.emplace_back(suffix, kept);
            }
        }
    }
    KeptCompanions(const KeptCompanions&) = delete;
    KeptCompanions& operator=(const KeptCompanions&) = delete;

    // Used when the file stays in use or stays in place: the companions belong to the live file,
    // so only the second names are removed.
    void release() {
        for (const auto& [suffix, kept] : kept_) {
            std::error_code ignored;
            std::filesystem::remove(kept, ignored);
        }
        kept_.clear();
    }

    // The kept file of `suffix`, if one was made.
    std::optional<std::filesystem::path> kept(const char* suffix) const {
        for (const auto& [keptSuffix, kept] : kept_) {
            if (std::string_view(keptSuffix) == suffix) {
                return kept;
            }
        }
        return std::nullopt;
    }

    // Drops the records without removing any file, so kept files that were not moved stay on disk.
    void forget() { kept_.clear(); }

private:
    std::vector<std::pair<const char*, std::filesystem::path>> kept_;
};

}  // namespace

DatabaseStart Database::openOrSetAside(const std::filesystem::path& file,
                                       const std::vector<Migration>& migrations,
                                       std::chrono::system_clock::time_point now) {
    DatabaseStart start;
    Stage stage = Stage::opening;
    // The second names must exist before the first open, because opening may delete a journal or
    // log that belongs with a damaged file.
    KeptCompanions companions(file);
    DbResult<std::shared_ptr<Database>> opened = open(file, migrations, stage);
    if (opened) {
        companions.release();
        start.database = std::move(opened).value();
        return start;
    }
    // A failure that may clear up on its own leaves the file where it is for the next start.
    if (!isDamage(opened.error(), stage)) {
        companions.release();
        start.failure = opened.error();
        return start;
    }
    start.damage = opened.error();

    const std::filesystem::path aside = freeAsideName(setAsideName(file, now));
    std::error_code moved;
    // If this rename fails, nothing has moved, and the kept names are removed as on a normal
    // start.
    std::filesystem::rename(file, aside, moved);
    if (moved) {
        companions.release();
        start.failure = DbError{SQLITE_CANTOPEN, "cannot move the damaged file aside to " +
                                                     aside.string() + ": " + moved.message()};
        return start;
    }
    start.setAside = aside;
    // A journal or log left beside the fresh file would be played into it: they go with the
    // file they belong to, and without them there is no fresh file.
    for (const char* suffix : kCompanionSuffixes) {
        const std::filesystem::path companion = withSuffix(file, suffix);
        std::filesystem::path target = withSuffix(aside, suffix);
        // A kept file holds the pre-open companion and takes the plain companion name beside the
        // set-aside file. Whatever SQLite left in its place gets the "-after-open" name.
        if (const auto kept = companions.kept(suffix)) {
            std::filesystem::rename(*kept, target, moved);
            if (moved) {
                break;
            }
            std::error_code same;
            // If the companion is still the same file as the kept one, it is only a second name
            // and is removed rather than moved.
            if (present(companion) && std::filesystem::equivalent(companion, target, same)) {
                std::filesystem::remove(companion, moved);  // a second name of what was kept
                if (moved) {
                    break;
                }
            }
            // What SQLite made in its place during the failed open.
            target += "-after-open";
        }
        if (present(companion)) {
            std::filesystem::rename(companion, target, moved);
            if (moved) {
                break;
            }
        }
    }
    // Kept files that were renamed now belong to the set-aside file; any not yet moved after a
    // failure stay rather than being removed.
    companions.forget();
    // Any failed move stops before a fresh file is opened, so no leftover journal or log can be
    // played into it.
    if (moved) {
        start.failure = DbError{SQLITE_CANTOPEN, "cannot move the files beside " + file.string() +
                                                     " aside: " + moved.message()};
        return start;
    }

    // A failure of the fresh open is reported as failure, with damage and setAside still recorded.
    DbResult<std::shared_ptr<Database>> fresh = open(file, migrations, stage);
    if (!fresh) {
        start.failure = fresh.error();
        return start;
    }
    start.database = std::move(fresh).value();
    return start;
}

Database::~Database() {
    // sqlite3_close_v2 defers the actual close until every statement of the connection has been
    // finalised.
    sqlite3_close_v2(db_);
}

DbResult<Transaction> Transaction::begin(Connection& connection) {
    // BEGIN IMMEDIATE takes the write lock at once, so a busy file fails here, after the busy
    // timeout, rather than midway through the writes.
    if (DbResult<void> begun = connection.execute("BEGIN IMMEDIATE"); !begun) {
        return begun.error();
    }
    return Transaction(connection);
}

Transaction::~Transaction() {
    // A transaction that was not committed rolls back when it goes out of scope.
    rollback();
}

DbResult<void> Transaction::commit() {
    if (!connection_) {
        return DbError{SQLITE_MISUSE, "transaction already ended"};
    }
    // A failed COMMIT is followed by a rollback, so the connection is not left inside the
    // transaction; a null connection_ marks it ended.
    DbResult<void> committed = connection_->execute("COMMIT");
    if (committed) {
        connection_ = nullptr;
    } else {
        rollback();
    }
    return committed;
}

void Transaction::rollback() {
    if (connection_) {
        // After some errors SQLite has already rolled back; a second ROLLBACK then fails
        // harmlessly.
        (void)connection_->execute("ROLLBACK");
        connection_ = nullptr;
    }
}

DbResult<void> Database::migrate(const std::vector<Migration>& migrations) {
    std::lock_guard lock(mutex_);
    // The migration list runs in order. Each one not yet recorded is applied and recorded in the
    // same transaction, so both happen or neither does.
    Connection connection(db_);
    // Reading the schema first turns a file that is not a database into an error here.
    if (DbResult<void> made = connection.execute(
            R"(CREATE TABLE IF NOT EXISTS "schema_migrations" ("identifier" TEXT NOT NULL PRIMARY KEY))");
        !made) {
        return made;
    }
    for (const Migration& migration : migrations) {
        DbResult<Statement> seen =
            connection.prepare(R"(SELECT 1 FROM "schema_migrations" WHERE "identifier" = ?)");
        if (!seen) {
            return seen.error();
        }
        seen->bind(1, std::string_view(migration.identifier));
        DbResult<bool> found = seen->step();
        if (!found) {
            return found.error();
        }
        if (*found) {
            continue;
        }
        DbResult<Transaction> transaction = Transaction::begin(connection);
        if (!transaction) {
            return transaction.error();
        }
        DbResult<void> applied = migration.apply(connection);
        if (applied) {
            applied = connection.run(R"(INSERT INTO "schema_migrations" ("identifier") VALUES (?))",
                                     std::string_view(migration.identifier));
        }
        if (applied) {
            applied = transaction->commit();
        }
        if (!applied) {
            // The identifier is added to the message, and the code is kept so isDamage can judge
            // it.
            return DbError{applied.error().code,
                           "migration " + migration.identifier + ": " + applied.error().message};
        }
    }
    return {};
}

DbResult<std::vector<std::string>> Database::appliedMigrations() {
    return read([](Connection& c) -> DbResult<std::vector<std::string>> {
        DbResult<Statement> query =
            c.prepare(R"(SELECT "identifier" FROM "schema_migrations" ORDER BY rowid)");
        if (!query) {
            return query.error();
        }
        return collectRows(*query, [](const Statement& row) { return row.text(0); });
    });
}

// ---- AppPaths -------------------------------------------------------------------------------

namespace AppPaths {

std::filesystem::path appSupportDir() {
    std::filesystem::path base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is used only when it is an absolute path. Otherwise HOME/.local/share is used,
    // or /.local/share when HOME is unset or empty.
    if (dataHome && *dataHome == '/') {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/") / ".local" / "share";
    }
    std::filesystem::path dir = base / "Quillo";
    std::error_code ignored;
    // Creation errors are ignored here; a later open of a file in the directory reports any
    // problem.
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path databaseFile() {
    return appSupportDir() / "data.db";
}

}  // namespace AppPaths
