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

const PasteboardItem kImageItem = {{"image/png", "PNGDATA"}, {"image/tiff", "TIFFDATA"}};
const PasteboardItem kFileItem = {{"text/uri-list", "file:///tmp/a.txt"},
                                  {kPlainTextType, "/tmp/a.txt"}};

}  // namespace

TEST(ClipboardSnapshot, RestoresWhatWasCaptured) {
    struct Case {
        const char* name;
        std::vector<PasteboardItem> items;
        std::vector<std::string> unreadable;
        std::optional<std::string> looseText;
        bool wasEmpty;
        std::vector<PasteboardItem> restored;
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
        MemoryPasteboard board;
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
    MemoryPasteboard board;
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
    MemoryPasteboard board;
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
