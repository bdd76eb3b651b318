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
        std::string logLine;
    };
    const Case cases[] = {
        {"nothing at all",
         {},
         {},
         std::nullopt,
         true,
         {},
         "Clipboard: restore — was empty, leaving cleared"},
        {"two items of several types",
         {kImageItem, kFileItem},
         {},
         std::nullopt,
         false,
         {kImageItem, kFileItem},
         "Clipboard: restore — writeObjects(2 items) ok=true, now=10 chars"},
        // The owner can no longer produce its data: the item comes back empty but still counts.
        {"an item that yields nothing",
         {kImageItem},
         {"image/png", "image/tiff"},
         std::nullopt,
         false,
         {{}},
         "Clipboard: restore — writeObjects(1 items) ok=true, now=none"},
        {"a type that yields nothing",
         {kImageItem},
         {"image/tiff"},
         std::nullopt,
         false,
         {{{"image/png", "PNGDATA"}}},
         "Clipboard: restore — writeObjects(1 items) ok=true, now=none"},
        {"text without items",
         {},
         {},
         std::string("просто текст"),
         false,
         {{{kPlainTextType, "просто текст"}}},
         "Clipboard: restore — string fallback ok, now=12 chars"},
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
        testenv::LogCapture log;
        snapshot.restore(board);
        EXPECT_EQ(board.items, c.restored);
        EXPECT_THAT(log.messages(), Contains(c.logLine));
    }
}

TEST(ClipboardSnapshot, CaptureLogsTheClipboardTextOnlyByItsLength) {
    MemoryPasteboard board;
    // Just copied from a password manager.
    board.items = {{{kPlainTextType, "hunter2-Пароль"}}};
    testenv::LogCapture log;
    const ClipboardSnapshot snapshot = ClipboardSnapshot::capture(board);
    snapshot.restore(board);

    EXPECT_EQ(snapshot.primaryString, "hunter2-Пароль");
    EXPECT_THAT(log.messages(),
                ElementsAre("Clipboard: capture — 1 item(s), primaryString=14 chars",
                            "Clipboard: restore — writeObjects(1 items) ok=true, now=14 chars"));
    for (const std::string& line : log.messages()) {
        EXPECT_THAT(line, Not(HasSubstr("hunter2")));
    }
}

TEST(ClipboardSnapshot, EmptySnapshotClearsAndAFailedWriteIsOnlyLogged) {
    MemoryPasteboard board;
    board.setPlainText("старое");
    ClipboardSnapshot::empty().restore(board);
    EXPECT_TRUE(board.items.empty());

    board.items = {kImageItem};
    const ClipboardSnapshot snapshot = ClipboardSnapshot::capture(board);
    board.writable = false;
    testenv::LogCapture log;
    snapshot.restore(board);
    EXPECT_THAT(log.messages(),
                Contains("Clipboard: restore — writeObjects(1 items) ok=false, now=none"));
}
