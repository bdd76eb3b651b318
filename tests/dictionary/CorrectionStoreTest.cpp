// Confirmations, rejections, manual additions, deletion, the active rule and imports.

#include "dictionary/CorrectionStore.h"
#include "dictionary/DictionaryFixture.h"

#include "dictionary/Printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// An entry reduced to its comparable parts, without id or dates, so rows can be checked with ==.
struct Row {
    std::string wrong, right;
    std::optional<std::string> context;
    std::int64_t confirmed, rejected;
    bool operator==(const Row&) const = default;
};

// Lets gtest print a row readably when an expectation fails.
std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << r.wrong << "→" << r.right << "|" << r.context.value_or("-") << " " << r.confirmed
               << "/" << r.rejected;
}

// Rows in the store's own order: most recently used first, as allOrdered returns them.
std::vector<Row> rows(CorrectionStore& store) {
    std::vector<Row> out;
    for (const CorrectionEntry& e : store.allOrdered()) {
        out.push_back({e.wrong, e.right, e.contextBefore, e.confirmedCount, e.rejectedCount});
    }
    return out;
}

// Builds an entry for import or removal with fixed dates, so imports can be checked for keeping
// them. The id is left unset, which remove treats as nothing to delete.
CorrectionEntry entry(std::string wrong, std::string right, std::optional<std::string> context,
                      std::int64_t confirmed, std::int64_t rejected) {
    CorrectionEntry e;
    e.wrong = std::move(wrong);
    e.right = std::move(right);
    e.contextBefore = std::move(context);
    e.confirmedCount = confirmed;
    e.rejectedCount = rejected;
    e.createdAt = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2};
    e.lastUsedAt = e.createdAt;
    return e;
}

}  // namespace

TEST(CorrectionStore, ConfirmationsCountUpTheSameEntryOnly) {
    DictionaryFixture f;
    ASSERT_TRUE(f.store.recordConfirmation("ворд", "Word", std::nullopt).ok());
    f.tick();
    ASSERT_TRUE(f.store.recordConfirmation("ворд", "Word", std::nullopt).ok());
    // Another right side or a context is another entry.
    ASSERT_TRUE(f.store.recordConfirmation("ворд", "word", std::nullopt).ok());
    ASSERT_TRUE(f.store.recordConfirmation("ворд", "Word", std::string("открой")).ok());
    EXPECT_THAT(rows(f.store),
                ::testing::UnorderedElementsAre(Row{"ворд", "Word", std::nullopt, 2, 0},
                                                Row{"ворд", "word", std::nullopt, 1, 0},
                                                Row{"ворд", "Word", "открой", 1, 0}));
    // A second right side with the same non-empty context breaks the unique pair: nothing changes.
    EXPECT_FALSE(f.store.recordConfirmation("ворд", "WORD", std::string("открой")).ok());
    // The rejected write left the three existing rows untouched.
    EXPECT_EQ(rows(f.store).size(), 3u);
}

TEST(CorrectionStore, RejectionsOnlyWeakenExistingEntries) {
    DictionaryFixture f;
    // Rejecting a pair that has no entry creates nothing and is still reported as success.
    ASSERT_TRUE(f.store.recordRejection("сервис", "сервер", std::nullopt).ok());
    EXPECT_THAT(rows(f.store), IsEmpty());

    ASSERT_TRUE(f.store.recordConfirmation("сервис", "сервер", std::nullopt).ok());
    ASSERT_TRUE(f.store.recordRejection("сервис", "сервер", std::nullopt).ok());
    // A rejection with a context that matches no entry is ignored, so only the context-free entry
    // counts one.
    ASSERT_TRUE(f.store.recordRejection("сервис", "сервер", std::string("наш")).ok());
    EXPECT_THAT(rows(f.store), ElementsAre(Row{"сервис", "сервер", std::nullopt, 1, 1}));
}

TEST(CorrectionStore, ManualAdditionsLowerCaseAndStartAtThree) {
    DictionaryFixture f;
    // The empty context is stored as no context, and the wrong side is lower-cased.
    ASSERT_TRUE(f.store.addManual("Кубернетес", "Kubernetes", std::string("")).ok());
    EXPECT_THAT(rows(f.store), ElementsAre(Row{"кубернетес", "Kubernetes", std::nullopt, 3, 0}));
    // After case folding this is the same pair again, so it adds one to the three.
    ASSERT_TRUE(f.store.addManual("КУБЕРНЕТЕС", "Kubernetes", std::nullopt).ok());
    EXPECT_THAT(rows(f.store), ElementsAre(Row{"кубернетес", "Kubernetes", std::nullopt, 4, 0}));

    // A learned entry with one confirmation jumps to 3.
    ASSERT_TRUE(f.store.recordConfirmation("ворд", "Word", std::nullopt).ok());
    // A manual addition lifts a learned entry from one confirmation to three.
    ASSERT_TRUE(f.store.addManual("ворд", "Word", std::nullopt).ok());
    EXPECT_EQ(rows(f.store).front(), (Row{"ворд", "Word", std::nullopt, 3, 0}));
}

TEST(CorrectionStore, MostRecentlyUsedComeFirstAndDeleteRemovesById) {
    DictionaryFixture f;
    ASSERT_TRUE(f.store.recordConfirmation("а1", "b1", std::nullopt).ok());
    f.tick();
    ASSERT_TRUE(f.store.recordConfirmation("а2", "b2", std::nullopt).ok());
    f.tick();
    // The rejection counts as a use, moving а1 ahead of а2 in the order.
    ASSERT_TRUE(f.store.recordRejection("а1", "b1", std::nullopt).ok());
    std::vector<CorrectionEntry> all = f.store.allOrdered();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].wrong, "а1");
    EXPECT_EQ(all[0].lastUsedAt, f.now);
    // Two ticks have passed since а1 was first confirmed, putting its creation 2 seconds behind
    // now.
    EXPECT_EQ(all[0].createdAt, f.now - std::chrono::seconds(2));

    ASSERT_TRUE(f.store.remove(entry("а2", "b2", std::nullopt, 1, 0)).ok());  // no id: skipped
    ASSERT_TRUE(f.store.remove(all[0]).ok());
    EXPECT_THAT(rows(f.store), ElementsAre(Row{"а2", "b2", std::nullopt, 1, 0}));
}

TEST(CorrectionStore, TheActiveRuleAndStats) {
    struct Case {
        std::int64_t confirmed, rejected, minimum;
        bool active;
    };
    // Active means confirmed is at least the minimum and above zero, and twice the rejections stay
    // below the confirmations: for 3/1, 2 < 3; for 3/2, 4 is not below 3. The last two rows sit at
    // the int64 edge, where doubling the rejections would pass the maximum.
    const Case cases[] = {
        {3, 1, 1, true},
        {3, 2, 1, false},  // 4 is not less than 3
        {1, 0, 2, false},
        {2, 0, 2, true},
        {0, 0, 0, false},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() / 2, 1,
         true},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() / 2 + 1,
         1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isActive(c.confirmed, c.rejected, c.minimum), c.active)
            << c.confirmed << "/" << c.rejected << " min " << c.minimum;
    }

    DictionaryFixture f;
    // An empty store gives all-zero stats.
    EXPECT_EQ(f.store.stats(1), CorrectionStore::Stats{});
    ASSERT_TRUE(f.store
                    .importEntries(
                        {entry("a", "b", std::nullopt, 3, 1), entry("c", "d", std::nullopt, 3, 2),
                         entry("e", "f", std::nullopt, 1, 0)},
                        false)
                    .ok());
    // Three entries, of which c→d is inactive because 2 × 2 ≥ 3, leaving two active; confirmations
    // total 3+3+1 = 7 and rejections 1+2+0 = 3. At minimum 2, e→f also drops out, since its single
    // confirmation is too few.
    EXPECT_EQ(f.store.stats(1), (CorrectionStore::Stats{3, 2, 7, 3}));
    EXPECT_EQ(f.store.stats(2), (CorrectionStore::Stats{3, 1, 7, 3}));
}

TEST(CorrectionStore, ImportMergesCountsIntoTheSameEntryAndKeepsItsDates) {
    DictionaryFixture f;
    ASSERT_TRUE(f.store.recordConfirmation("нью йорк", "Нью-Йорк", std::nullopt).ok());
    const CorrectionEntry before = f.store.allOrdered().at(0);

    CorrectionEntry same = entry("нью йорк", "Нью-Йорк", std::nullopt, 2, 1);
    // The imported id is ignored. The merge keeps the stored row's id, and a newly added row gets
    // its own.
    same.id = 999;
    ASSERT_TRUE(
        f.store.importEntries({same, entry("джи пи ти", "GPT", std::nullopt, 5, 0)}, true).ok());
    const std::vector<CorrectionEntry> all = f.store.allOrdered();
    ASSERT_EQ(all.size(), 2u);
    const CorrectionEntry& merged = all[0].wrong == "нью йорк" ? all[0] : all[1];
    EXPECT_EQ(merged.id, before.id);
    EXPECT_EQ(merged.confirmedCount, 3);
    EXPECT_EQ(merged.rejectedCount, 1);
    // Counts add up as 1+2 and 0+1, while the stored row keeps its dates.
    EXPECT_EQ(merged.lastUsedAt, before.lastUsedAt);
    const CorrectionEntry& added = all[0].wrong == "нью йорк" ? all[1] : all[0];
    EXPECT_NE(added.id, 999);
    // A newly added row takes the imported creation date.
    EXPECT_EQ(added.createdAt, std::chrono::sys_days{std::chrono::year{2024} / 1 / 2});

    // Without merge the same entry becomes a second row.
    ASSERT_TRUE(f.store.importEntries({same}, false).ok());
    // Without merging, the same pair lands as a third row.
    EXPECT_EQ(rows(f.store).size(), 3u);

    // Counts saturate instead of wrapping around.
    ASSERT_TRUE(f.store
                    .importEntries({entry("джи пи ти", "GPT", std::nullopt,
                                          std::numeric_limits<std::int64_t>::max(), 0)},
                                   true)
                    .ok());
    // 5 plus the maximum would overflow, so the total stays at the int64 maximum instead.
    EXPECT_EQ(f.store.stats(1).totalConfirmations, std::numeric_limits<std::int64_t>::max());
}

TEST(CorrectionStore, AnImportThatFailsHalfwayChangesNothing) {
    DictionaryFixture f;
    ASSERT_TRUE(f.store.recordConfirmation("ворд", "Word", std::string("в")).ok());
    const std::vector<Row> before = rows(f.store);
    // The third entry breaks the unique pair with the existing row.
    DbResult<void> failed =
        f.store.importEntries({entry("а", "б", std::nullopt, 1, 0), entry("в", "г", "д", 1, 0),
                               entry("ворд", "WORD", "в", 1, 0)},
                              true);
    ASSERT_FALSE(failed.ok());
    // SQLite's unique-constraint code comes back, and the two entries imported before the failure
    // are not kept either.
    EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(rows(f.store), before);
}

TEST(CorrectionStore, WithoutItsTableReadsAreEmpty) {
    // A new database without the corrections table: reads come back empty and writes fail.
    auto db = Database::open(testenv::freshDir("no-table") / "data.db", {});
    ASSERT_TRUE(db.ok());
    CorrectionStore store(db.value());
    EXPECT_THAT(store.allOrdered(), IsEmpty());
    EXPECT_EQ(store.stats(1), CorrectionStore::Stats{});
    EXPECT_FALSE(store.recordConfirmation("a", "b", std::nullopt).ok());
}
