// The history of dictations: texts stored byte for byte, the newest 200 kept, final-text
// updates, previews and totals.

#include "history/HistoryStore.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using namespace std::chrono;

namespace {

// An empty migration list leaves the file without the transcriptions table, which the last test
// relies on.
std::shared_ptr<Database> freshDatabase(
    const std::vector<Migration>& migrations = Database::standardMigrations()) {
    auto db = Database::open(testenv::freshDir("history") / "data.db", migrations);
    EXPECT_TRUE(db.ok());
    return db.ok() ? db.value() : nullptr;
}

const TranscriptionRecord::Clock::time_point kStart = sys_days{2025y / March / 1} + 9h;

// Puts the same text in all three text fields, with fixed duration and processing time; tests
// overwrite fields to tell them apart.
TranscriptionRecord record(std::string text, TranscriptionRecord::Clock::time_point at = kStart) {
    TranscriptionRecord r;
    r.rawText = text;
    r.appliedText = text;
    r.finalText = text;
    r.durationSeconds = 1.5;
    r.processingMs = 120;
    r.createdAt = at;
    return r;
}

// Bytes 1 to 255 in order, 255 in all; NUL is left out.
std::string allBytesButNul() {
    std::string s;
    for (int b = 1; b < 256; ++b) {
        s += static_cast<char>(b);
    }
    return s;
}

}  // namespace

// Each text is stored with different raw, applied and final values, then read back as the newest
// record. It is compared whole, including the id that add assigned.
TEST(HistoryStore, HostileTextsComeBackByteForByte) {
    HistoryStore store(freshDatabase());
    const std::string texts[] = {
        "it's \"quoted\" `twice`",
        "'); DROP TABLE \"transcriptions\"; --",
        "?1 ?2 :name @x $y %s %n \\0",
        allBytesButNul(),                    // invalid UTF-8 on purpose
        "\xff\xfe\xc3\x28 broken \xe2\x82",  // truncated sequences
        "строка\r\nвторая\tтаб 🇷🇺👍🏽",
        std::string(1 << 20, 'q') + "конец",  // one MiB
    };
    for (const std::string& text : texts) {
        TranscriptionRecord r = record(text);
        r.rawText = "raw:" + text;
        r.finalText = text + ":final";
        DbResult<std::int64_t> id = store.add(r);
        ASSERT_TRUE(id.ok()) << id.error().message;
        r.id = *id;
        std::vector<TranscriptionRecord> back = store.recent(1);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], r) << "text of " << text.size() << " bytes";
    }
}

// 200 records with distinct times fill the store. Adding one more must remove the oldest by
// createdAt, which here is the second row inserted, not the lowest id.
TEST(HistoryStore, KeepsTheNewest200ByCreationTime) {
    HistoryStore store(freshDatabase());
    // Added out of time order, so that trimming by id would remove the wrong record.
    const auto oldest = kStart - hours(1);
    ASSERT_TRUE(store.add(record("first added, newest", kStart + hours(1))).ok());
    ASSERT_TRUE(store.add(record("oldest", oldest)).ok());
    for (int i = 0; i < 198; ++i) {
        ASSERT_TRUE(store.add(record("n" + std::to_string(i), kStart + seconds(i))).ok());
    }
    EXPECT_EQ(store.stats().totalRecords, 200);
    EXPECT_EQ(store.stats().firstAt, oldest);

    // kStart + 500 s is newer than every n-record but older than the first one added. Newest
    // first, it sits at index 1, n0 is last and "oldest" is gone.
    ASSERT_TRUE(store.add(record("201st", kStart + seconds(500))).ok());
    const std::vector<TranscriptionRecord> kept = store.recent(1000);
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front().rawText, "first added, newest");
    EXPECT_EQ(kept[1].rawText, "201st");
    EXPECT_EQ(kept.back().rawText, "n0");
    EXPECT_EQ(store.recent(3).size(), 3u);
}

TEST(HistoryStore, UpdateFinalChangesOnlyThatRecordAndIgnoresMissingIds) {
    HistoryStore store(freshDatabase());
    const std::int64_t a = store.add(record("один")).value();
    const std::int64_t b = store.add(record("два", kStart + seconds(1))).value();
    // Only finalText changes; appliedText keeps the original, as checked below.
    ASSERT_TRUE(store.updateFinal(a, "один исправлено").ok());
    // An id that matches no row still reports success and changes nothing.
    ASSERT_TRUE(store.updateFinal(b + 100, "никто").ok());

    // Newest first, so b is at index 0 and a at index 1.
    const std::vector<TranscriptionRecord> rows = store.recent();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id, a);
    EXPECT_EQ(rows[1].finalText, "один исправлено");
    EXPECT_EQ(rows[1].appliedText, "один");
    EXPECT_EQ(rows[0].finalText, "два");
}

TEST(HistoryStore, RemoveDeletesByIdAndSkipsRecordsWithoutOne) {
    HistoryStore store(freshDatabase());
    TranscriptionRecord kept = record("остаётся");
    kept.id = store.add(kept).value();
    TranscriptionRecord gone = record("уходит", kStart + seconds(1));
    gone.id = store.add(gone).value();

    // A record with no id is skipped and still reports success.
    ASSERT_TRUE(store.remove(record("без id")).ok());
    ASSERT_TRUE(store.remove(gone).ok());
    EXPECT_THAT(store.recent(), ElementsAre(kept));
}

// totalCharacters counts applied text in user-perceived characters: "Привет 👍🏽" is 8 and the flag
// is 1, so 9. a's long final text is ignored. The seconds add to 2.25 + 1.0 = 3.25 and the
// milliseconds to 300 + 45 = 345.
TEST(HistoryStore, StatsCountCharactersOfTheAppliedTextAndTheTimeRange) {
    HistoryStore store(freshDatabase());
    EXPECT_EQ(store.stats(), HistoryStats{});

    TranscriptionRecord a =
        record("Привет 👍🏽", kStart + minutes(5));  // 8 characters, 18 bytes
    a.finalText = "совсем другой и длинный текст";
    a.durationSeconds = 2.25;
    a.processingMs = 300;
    TranscriptionRecord b = record("🇷🇺", kStart);  // one flag is one character
    b.durationSeconds = 1.0;
    b.processingMs = 45;
    ASSERT_TRUE(store.add(a).ok());
    ASSERT_TRUE(store.add(b).ok());

    const HistoryStats s = store.stats();
    EXPECT_EQ(s.totalRecords, 2);
    EXPECT_EQ(s.totalCharacters, 9);
    EXPECT_DOUBLE_EQ(s.totalSeconds, 3.25);
    EXPECT_EQ(s.totalProcessingMs, 345);
    EXPECT_EQ(s.firstAt, kStart);
    EXPECT_EQ(s.lastAt, kStart + minutes(5));
}

TEST(HistoryStore, WithoutItsTableReadsAreEmptyAndWritesFail) {
    // Without the table, writes must fail while reads fall back to empty results and default
    // stats.
    HistoryStore store(freshDatabase({}));
    EXPECT_FALSE(store.add(record("x")).ok());
    EXPECT_FALSE(store.updateFinal(1, "y").ok());
    EXPECT_TRUE(store.recent().empty());
    EXPECT_EQ(store.stats(), HistoryStats{});
}

// The preview shows the final text, or the applied text when final is empty, counted in grapheme
// clusters. Up to 80 clusters are kept whole; longer text keeps 77 and adds "...". Each "ё" is two
// bytes, so 77 of them are 154 bytes. In the last case, 76 'a' plus the two-code-point emoji make
// the 77 kept clusters.
TEST(TranscriptionRecord, PreviewShowsTheFinalTextCutAt80Characters) {
    const std::string ru80 = [] {
        std::string s;
        for (int i = 0; i < 80; ++i) {
            s += "ё";
        }
        return s;
    }();
    struct Case {
        const char* name;
        std::string applied;
        std::string final;
        std::string preview;
    };
    const Case cases[] = {
        {"final text wins", "applied", "final", "final"},
        {"empty final shows applied", "applied", "", "applied"},
        {"80 characters stay", "", ru80, ru80},
        {"81 characters are cut to 77", "", ru80 + "ж", ru80.substr(0, 77 * 2) + "..."},
        {"clusters count once", "", std::string(79, 'a') + "👍🏽",
         std::string(79, 'a') + "👍🏽"},
        {"a cut never splits a cluster", "",
         std::string(76, 'a') + "👍🏽" + std::string(10, 'b'),
         std::string(76, 'a') + "👍🏽..."},
    };
    for (const Case& c : cases) {
        TranscriptionRecord r;
        r.appliedText = c.applied;
        r.finalText = c.final;
        EXPECT_EQ(preview(r), c.preview) << c.name;
    }
}
