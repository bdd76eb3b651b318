// Saving and restoring the user's clipboard around a paste.

#include "fakes/FakePlatform.h"
#include "insertion/ClipboardSnapshot.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const ClipboardItem kImageItem = {{"image/png", "PNGDATA"}, {"image/tiff", "TIFFDATA"}};
const ClipboardItem kFileItem = {{"text/uri-list", "file:///tmp/a.txt"},
                                 {kPlainTextType, "/tmp/a.txt"}};

}  // namespace

TEST(ClipboardSnapshot, RestoresWhatWasCaptured) {
    struct Case {
        const char* name;
        std::vector<ClipboardItem> items;
        std::vector<std::string> unreadable;
        std::optional<std::string> looseText;
        bool wasEmpty;
        std::vector<ClipboardItem> restored;
        int itemWrites;  // 0: cleared, or the text set back on its own
    };
    const Case cases[] = {
        {"nothing at all", {}, {}, std::nullopt, true, {}, 0},
        {"two items of several types",
         {kImageItem, kFileItem},
         {},
         std::nullopt,
         false,
         {kImageItem, kFileItem},
         1},
        // The owner can no longer produce its data: the item comes back empty but still counts.
        {"an item that yields nothing",
         {kImageItem},
         {"image/png", "image/tiff"},
         std::nullopt,
         false,
         {{}},
         1},
        {"a type that yields nothing",
         {kImageItem},
         {"image/tiff"},
         std::nullopt,
         false,
         {{{"image/png", "PNGDATA"}}},
         1},
        {"text without items",
         {},
         {},
         std::string("просто текст"),
         false,
         {{{kPlainTextType, "просто текст"}}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryClipboard board;
        board.items = c.items;
        board.unreadable = c.unreadable;
        board.looseText = c.looseText;

        const ClipboardSnapshot snapshot = ClipboardSnapshot::capture(board);
        EXPECT_EQ(snapshot.wasEmpty, c.wasEmpty);

        board.setPlainText("диктовка");
        const int writesBefore = board.writes;
        snapshot.restore(board);
        EXPECT_EQ(board.items, c.restored);
        EXPECT_EQ(board.writes - writesBefore, c.itemWrites);
    }
}

TEST(ClipboardSnapshot, CaptureAndRestoreLogNothingOfTheClipboardText) {
    MemoryClipboard board;
    // Just copied from a password manager.
    board.items = {{{kPlainTextType, "hunter2-Пароль"}}};
    testenv::LogCapture log;
    const ClipboardSnapshot snapshot = ClipboardSnapshot::capture(board);
    snapshot.restore(board);

    EXPECT_EQ(snapshot.primaryString, "hunter2-Пароль");
    const std::vector<std::string> lines = log.messages();
    // Both steps do log; none of their lines carries the text.
    EXPECT_GE(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_THAT(line, Not(HasSubstr("hunter2")));
        EXPECT_THAT(line, Not(HasSubstr("Пароль")));
    }
}

TEST(ClipboardSnapshot, EmptySnapshotClearsAndAFailedWriteIsNotRetried) {
    MemoryClipboard board;
    board.setPlainText("старое");
    ClipboardSnapshot::empty().restore(board);
    EXPECT_TRUE(board.items.empty());

    board.items = {kImageItem};
    const ClipboardSnapshot snapshot = ClipboardSnapshot::capture(board);
    board.writable = false;
    const int writesBefore = board.writes;
    snapshot.restore(board);
    EXPECT_EQ(board.writes - writesBefore, 1);
    EXPECT_TRUE(board.items.empty());
}

namespace {

// A clipboard with a change stamp, as the desktop backends give one, that counts its reads of
// content; `stamped` false is a backend that cannot tell.
class StampedClipboard : public MemoryClipboard {
public:
    bool stamped = true;
    int copies = 0;  // what the stamp follows
    int dataReads = 0;

    void userCopies(std::vector<ClipboardItem> newItems) {
        items = std::move(newItems);
        ++copies;
    }
    std::optional<std::string> changeStamp() override {
        return stamped ? std::optional<std::string>(std::to_string(copies)) : std::nullopt;
    }
    std::optional<std::string> data(std::size_t item, const std::string& type) override {
        ++dataReads;
        return MemoryClipboard::data(item, type);
    }
};

}  // namespace

TEST(ClipboardSnapshotKeeper, APreparedSnapshotServesThePasteUnlessTheClipboardChanged) {
    struct Case {
        const char* name;
        bool stamped;
        bool userCopiesMeanwhile;
        bool readAgain;
    };
    const Case cases[] = {
        {"unchanged: nothing is read at the paste", true, false, false},
        // The user's newer copy is what must come back after the paste.
        {"copied during the dictation", true, true, true},
        {"a clipboard that cannot tell", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampedClipboard board;
        board.stamped = c.stamped;
        board.userCopies({kImageItem});
        ClipboardSnapshotKeeper keeper;
        keeper.prepare(board);
        const int readsAtPress = board.dataReads;
        EXPECT_GT(readsAtPress, 0);

        if (c.userCopiesMeanwhile) {
            board.userCopies({kFileItem});
        }
        const ClipboardSnapshot taken = keeper.take(board);
        EXPECT_EQ(board.dataReads > readsAtPress, c.readAgain);
        EXPECT_THAT(taken.items, ElementsAre(c.userCopiesMeanwhile ? kFileItem : kImageItem));

        // One paste only: the next one reads the clipboard as it is then.
        const int before = board.dataReads;
        (void)keeper.take(board);
        EXPECT_GT(board.dataReads, before);
    }
}

// An owner that is slow to answer cannot hold the snapshot up past its budget: the types still
// unread then are left out.
TEST(ClipboardSnapshot, CaptureStopsReadingOnceItsBudgetIsSpent) {
    MemoryClipboard board;
    board.items = {kImageItem, kFileItem};
    const ClipboardSnapshot none = ClipboardSnapshot::capture(board, std::chrono::milliseconds(0));
    EXPECT_FALSE(none.wasEmpty);
    EXPECT_THAT(none.items, ElementsAre(ClipboardItem{}, ClipboardItem{}));
    const ClipboardSnapshot all = ClipboardSnapshot::capture(board);
    EXPECT_THAT(all.items, ElementsAre(kImageItem, kFileItem));
}
