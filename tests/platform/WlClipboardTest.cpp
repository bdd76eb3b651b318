// The data-control clipboard (wl-copy, wl-paste) against a real headless sway, with another
// client of the session owning the clipboard in between.

#include "platform/linux/WlClipboard.h"
#include "support/TestEnvironment.h"
#include "support/WaylandSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

TEST(WlClipboard, ReadsAndWritesTheSessionClipboardAsOtherClientsSeeIt) {
    testenv::WaylandSession session;
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    const QProcessEnvironment env = session.environment();
    // This process is a client of the session too.
    setenv("WAYLAND_DISPLAY", env.value("WAYLAND_DISPLAY").toUtf8().constData(), 1);
    setenv("XDG_RUNTIME_DIR", env.value("XDG_RUNTIME_DIR").toUtf8().constData(), 1);
    auto othersSee = [&](const QStringList& arguments) {
        QByteArray out;
        session.run("wl-paste", arguments, env, &out);
        return out.toStdString();
    };
    WlClipboard board;

    // Another application copies an image: content, but no text.
    ASSERT_EQ(session.run("wl-copy", {"--type", "image/png", "PNGDATA"}, env), 0);
    ASSERT_TRUE(testenv::waitUntil([&] { return !board.itemTypes().empty(); }));
    EXPECT_THAT(board.itemTypes(), ElementsAre(ElementsAre("image/png")));
    EXPECT_EQ(board.data(0, "image/png"), "PNGDATA");
    EXPECT_EQ(board.plainText(), std::nullopt);

    board.setPlainText("Привет, мир");
    EXPECT_EQ(othersSee({"--no-newline"}), "Привет, мир");
    EXPECT_EQ(board.plainText(), "Привет, мир");

    // One type goes out per write: the plain text of the item, the marker is left out.
    EXPECT_TRUE(
        board.writeItems({{{"x-kde-passwordManagerHint", "secret"}, {kPlainTextType, "текст"}}}));
    EXPECT_EQ(othersSee({"--no-newline", "--type", "text/plain"}), "текст");
    EXPECT_THAT(othersSee({"--list-types"}), Not(HasSubstr("x-kde-passwordManagerHint")));
    // An item without text is written as its first type.
    EXPECT_TRUE(board.writeItems({{{"image/png", "PNG2"}, {"image/bmp", "BMP"}}}));
    EXPECT_EQ(othersSee({"--type", "image/png"}), "PNG2");

    EXPECT_TRUE(board.setPrimarySelection("выделение"));
    EXPECT_EQ(othersSee({"--primary", "--no-newline"}), "выделение");

    board.clear();
    EXPECT_THAT(board.itemTypes(), IsEmpty());
    EXPECT_EQ(board.plainText(), std::nullopt);
}

}  // namespace
