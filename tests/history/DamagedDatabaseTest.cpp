// A history file that SQLite cannot use is moved aside, never deleted, and a fresh one takes
// its place; a file that is only busy or out of reach stays where it is.

#include "history/Database.h"
#include "history/HistoryStore.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

namespace fs = std::filesystem;

namespace {

// 2026-12-14 21:15:00 UTC; the tests run in UTC so that the dated name is known.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797282900));
constexpr const char* kAsideName = "data.db.damaged-2026-12-14-211500";

struct InUtc {
    InUtc() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
const InUtc inUtc;

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every file in the folder with its bytes.
std::map<std::string, std::string> folderContents(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        out[entry.path().filename().string()] = testenv::readWholeFile(entry.path());
    }
    return out;
}

std::vector<std::string> names(const std::map<std::string, std::string>& contents) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : contents) {
        out.push_back(name);
    }
    return out;
}

TranscriptionRecord record(const std::string& text) {
    TranscriptionRecord r;
    r.rawText = text;
    r.appliedText = text;
    r.finalText = text;
    r.createdAt = kNow;
    return r;
}

// A healthy history of 200 long records, closed again.
void writeHistory(const fs::path& file) {
    auto db = Database::open(file);
    ASSERT_TRUE(db.ok()) << db.error().message;
    HistoryStore store(db.value());
    for (int i = 0; i < HistoryStore::maxEntries; ++i) {
        ASSERT_TRUE(store.add(record(std::string(400, 'a') + std::to_string(i))).ok());
    }
}

// The fresh database is a working history.
void expectWorkingHistory(const std::shared_ptr<Database>& db) {
    ASSERT_TRUE(db);
    HistoryStore store(db);
    ASSERT_TRUE(store.add(record("после")).ok());
    ASSERT_EQ(store.recent().size(), 1u);
    EXPECT_EQ(store.recent()[0].finalText, "после");
}

}  // namespace

TEST(DamagedDatabase, IsMovedAsideWithItsCompanionFilesAndAFreshFileWorks) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> damage;
        int code;  // SQLite's primary code for the damage
    };
    const Case cases[] = {
        {"junk bytes", [](const fs::path& f) { writeBytes(f, std::string(4096, '#')); },
         SQLITE_NOTADB},
        {"cut short",
         [](const fs::path& f) {
             writeHistory(f);
             fs::resize_file(f, fs::file_size(f) / 2);
         },
         SQLITE_CORRUPT},
        // Nothing start-up reads on its way to the migrations lies there; only the check does.
        {"a page scribbled over inside the history",
         [](const fs::path& f) {
             writeHistory(f);
             std::fstream out(f, std::ios::binary | std::ios::in | std::ios::out);
             out.seekp(static_cast<std::streamoff>(fs::file_size(f)) - 3 * 4096);
             out << std::string(4096, '#');
         },
         SQLITE_CORRUPT},
        {"junk with a write-ahead log, its index and a journal beside it",
         [](const fs::path& f) {
             writeBytes(f, std::string(4096, '#'));
             writeBytes(fs::path(f.string() + "-wal"), "old wal " + std::string(100, 'w'));
             writeBytes(fs::path(f.string() + "-shm"), "old shm " + std::string(100, 's'));
             writeBytes(fs::path(f.string() + "-journal"), "old journal");
         },
         SQLITE_NOTADB},
        {"another program's tables under the same names",
         [](const fs::path& f) {
             auto db = Database::open(f, {});
             ASSERT_TRUE(db.ok());
             ASSERT_TRUE(db.value()
                             ->write([](Connection& c) {
                                 return c.execute(R"(CREATE TABLE "transcriptions" ("x"))");
                             })
                             .ok());
         },
         SQLITE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = testenv::freshDir("damaged");
        const fs::path file = dir / "data.db";
        c.damage(file);
        const std::map<std::string, std::string> before = folderContents(dir);

        DatabaseStart start = Database::openOrSetAside(file, Database::standardMigrations(), kNow);

        ASSERT_TRUE(start.damage.has_value());
        EXPECT_EQ(start.damage->code & 0xff, c.code) << start.damage->message;
        EXPECT_FALSE(start.failure.has_value());
        EXPECT_EQ(start.setAside, dir / kAsideName);
        // Every byte that was there is still there, under the dated name.
        const std::map<std::string, std::string> after = folderContents(dir);
        for (const auto& [name, bytes] : before) {
            const std::string moved = std::string(kAsideName) + name.substr(strlen("data.db"));
            ASSERT_TRUE(after.count(moved)) << name << " not kept as " << moved;
            // The log's index holds no data of its own; SQLite rewrites it on every open.
            if (!name.ends_with("-shm")) {
                EXPECT_TRUE(after.at(moved) == bytes) << moved << " is not what " << name << " was";
            }
            // A stale log or journal next to the fresh file would be played into it.
            if (name != "data.db") {
                EXPECT_FALSE(fs::exists(dir / name)) << name << " left beside the fresh file";
            }
        }
        expectWorkingHistory(start.database);
        start.database.reset();
        // The next start finds a healthy file and moves nothing.
        DatabaseStart next = Database::openOrSetAside(file, Database::standardMigrations(), kNow);
        EXPECT_TRUE(next.database);
        EXPECT_FALSE(next.damage.has_value());
        EXPECT_TRUE(next.setAside.empty());
    }
}

TEST(DamagedDatabase, AFileThatIsOnlyBusyOrOutOfReachIsNeverMoved) {
    struct Case {
        const char* name;
        // Prepares the folder; what it returns is held until the start is over.
        std::function<std::shared_ptr<void>(const fs::path& file)> prepare;
        int code;  // the failure's primary code, SQLITE_OK when the start succeeds
    };
    const Case cases[] = {
        // Another program is writing: in a moment the file is fine again.
        {"locked by another connection",
         [](const fs::path& f) -> std::shared_ptr<void> {
             writeHistory(f);
             sqlite3* other = nullptr;
             sqlite3_open(f.c_str(), &other);
             sqlite3_exec(other, "BEGIN EXCLUSIVE; DELETE FROM transcriptions WHERE id = 1;",
                          nullptr, nullptr, nullptr);
             return std::shared_ptr<void>(
                 other, [](void* db) { sqlite3_close(static_cast<sqlite3*>(db)); });
         },
         SQLITE_BUSY},
        {"a folder where the file should be",
         [](const fs::path& f) -> std::shared_ptr<void> {
             fs::create_directories(f / "inside");
             return nullptr;
         },
         SQLITE_CANTOPEN},
        // SQLite ignores a log that a file in rollback mode does not use.
        {"a healthy file with a junk write-ahead log",
         [](const fs::path& f) -> std::shared_ptr<void> {
             writeHistory(f);
             writeBytes(fs::path(f.string() + "-wal"), std::string(8192, 'w'));
             return nullptr;
         },
         SQLITE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = testenv::freshDir("kept");
        const fs::path file = dir / "data.db";
        std::shared_ptr<void> held = c.prepare(file);
        const std::map<std::string, std::string> before = folderContents(dir);

        DatabaseStart start = Database::openOrSetAside(file, Database::standardMigrations(), kNow);

        EXPECT_FALSE(start.damage.has_value()) << start.damage->message;
        EXPECT_TRUE(start.setAside.empty());
        if (c.code == SQLITE_OK) {
            ASSERT_TRUE(start.database);
            EXPECT_EQ(HistoryStore(start.database).recent().size(),
                      static_cast<std::size_t>(HistoryStore::maxEntries));
        } else {
            EXPECT_FALSE(start.database);
            ASSERT_TRUE(start.failure.has_value());
            EXPECT_EQ(start.failure->code & 0xff, c.code) << start.failure->message;
        }
        if (c.code != SQLITE_OK) {
            // Untouched, down to the other program's journal.
            EXPECT_EQ(folderContents(dir), before);
        }
        start.database.reset();
        held.reset();
        for (const std::string& name : names(folderContents(dir))) {
            EXPECT_THAT(name, Not(HasSubstr("damaged")));
        }
    }
}

TEST(DamagedDatabase, ASecondDamageInTheSameSecondKeepsTheFirstOnesFiles) {
    const fs::path dir = testenv::freshDir("twice");
    const fs::path file = dir / "data.db";
    writeBytes(file, "first damage" + std::string(4096, '1'));
    writeBytes(fs::path(file.string() + "-wal"), "first wal");
    ASSERT_TRUE(Database::openOrSetAside(file, Database::standardMigrations(), kNow).database);
    writeBytes(file, "second damage" + std::string(4096, '2'));

    DatabaseStart second = Database::openOrSetAside(file, Database::standardMigrations(), kNow);

    EXPECT_EQ(second.setAside, dir / (std::string(kAsideName) + "-2"));
    EXPECT_THAT(testenv::readWholeFile(dir / kAsideName), HasSubstr("first damage"));
    EXPECT_EQ(testenv::readWholeFile(dir / (std::string(kAsideName) + "-wal")), "first wal");
    EXPECT_THAT(testenv::readWholeFile(second.setAside), HasSubstr("second damage"));
    EXPECT_TRUE(second.database);
}

// The folder will not take a new file: the damaged one stays, and there is no database.
TEST(DamagedDatabase, WhenTheFolderTakesNoFileTheDamagedOneStaysAndThereIsNoDatabase) {
    const fs::path dir = testenv::freshDir("readonly");
    const fs::path file = dir / "data.db";
    writeBytes(file, std::string(4096, '#'));
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    for (fs::path up = dir.parent_path(); up != fs::temp_directory_path() && up != up.root_path();
         up = up.parent_path()) {
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    }
    // Permissions do not bind root: the start runs as an ordinary user then. The child
    // reports through its exit status: 0 when everything below held.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(10);
        }
        DatabaseStart start = Database::openOrSetAside(file, Database::standardMigrations(), kNow);
        if (start.database) {
            _exit(11);
        }
        if (!start.damage || (start.damage->code & 0xff) != SQLITE_NOTADB) {
            _exit(12);
        }
        if (!start.failure || start.failure->message.find("cannot move the damaged file aside") ==
                                  std::string::npos) {
            _exit(13);
        }
        _exit(start.setAside.empty() ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(names(folderContents(dir)), ::testing::ElementsAre("data.db"));
    EXPECT_EQ(testenv::readWholeFile(file), std::string(4096, '#'));
}

TEST(DamagedDatabase, AFolderThatCannotBeMadeGivesNoDatabaseAndNoDamage) {
    const fs::path dir = testenv::freshDir("blocked");
    writeBytes(dir / "Quillo", "a file where the folder should be");

    DatabaseStart start =
        Database::openOrSetAside(dir / "Quillo" / "data.db", Database::standardMigrations(), kNow);

    EXPECT_FALSE(start.database);
    EXPECT_FALSE(start.damage.has_value());
    ASSERT_TRUE(start.failure.has_value());
    EXPECT_EQ(start.failure->code & 0xff, SQLITE_CANTOPEN);
    EXPECT_EQ(testenv::readWholeFile(dir / "Quillo"), "a file where the folder should be");
}

TEST(DamagedDatabase, TheDatedNameIsTheFileNameWithDateAndTime) {
    EXPECT_EQ(Database::setAsideName("/x/data.db", kNow), fs::path("/x") / kAsideName);
}
