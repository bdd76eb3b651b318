// Quillo's own X11 clipboard, as on a Wayland session through XWayland, against a private X
// server standing in for XWayland, with xclip as the other application.

#include "platform/linux/X11Clipboard.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QFile>

#include <cstdlib>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class X11ClipboardOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
        setenv("DISPLAY", desktop.display().toUtf8().constData(), 1);
        board = X11Clipboard::open();
        ASSERT_TRUE(board) << "the private X server must be reachable";
    }

    // What another application reads: `xclip -o` with these arguments.
    std::string othersSee(const QString& selection, const QString& target = {}) {
        QStringList arguments{"-o", "-selection", selection};
        if (!target.isEmpty()) {
            arguments << "-t" << target;
        }
        QByteArray out;
        if (testenv::runProgram("xclip", arguments, desktop.environment(), &out) != 0) {
            return "<nothing>";
        }
        return out.toStdString();
    }

    // Another application copies `bytes` as `target`.
    void otherCopies(const QString& target, const QByteArray& bytes) {
        const QString file = QString::fromStdString((testenv::freshDir("xclip") / "in").string());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        ASSERT_EQ(
            testenv::runProgram("xclip", {"-i", "-selection", "clipboard", "-t", target, file},
                                desktop.environment()),
            0);
    }

    testenv::DesktopSession desktop{{}};
    std::unique_ptr<X11Clipboard> board;
};

TEST_F(X11ClipboardOnXvfb, WhatQuilloSetsOtherApplicationsPasteWithoutAQuilloWindow) {
    board->setPlainText("Привет, мир");
    EXPECT_EQ(othersSee("clipboard"), "Привет, мир");
    EXPECT_EQ(othersSee("clipboard", "UTF8_STRING"), "Привет, мир");
    EXPECT_EQ(othersSee("clipboard", "text/plain;charset=utf-8"), "Привет, мир");
    const std::string targets = othersSee("clipboard", "TARGETS");
    for (const char* target : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain"}) {
        EXPECT_NE(targets.find(target), std::string::npos) << target;
    }
    EXPECT_EQ(board->plainText(), "Привет, мир");
    EXPECT_THAT(board->itemTypes(), ElementsAre(ElementsAre(kPlainTextType)));

    // The empty text is text too.
    EXPECT_TRUE(board->writeItems({{{kPlainTextType, ""}}}));
    EXPECT_EQ(othersSee("clipboard"), "");

    EXPECT_TRUE(board->setPrimarySelection("выделение"));
    EXPECT_EQ(othersSee("primary"), "выделение");
    EXPECT_EQ(othersSee("clipboard"), "") << "the primary selection is a selection of its own";
}

TEST_F(X11ClipboardOnXvfb, AnotherApplicationsContentIsReadAndRestoredAfterQuillosWrite) {
    otherCopies("text/html", "<b>жирный</b>");
    ASSERT_TRUE(testenv::waitUntil([&] { return !board->itemTypes().empty(); }));
    EXPECT_THAT(board->itemTypes(), ElementsAre(ElementsAre("text/html")));
    EXPECT_EQ(board->data(0, "text/html"), "<b>жирный</b>");
    EXPECT_EQ(board->plainText(), std::nullopt) << "HTML is no plain text";

    otherCopies("UTF8_STRING", "чужой текст");
    ASSERT_TRUE(testenv::waitUntil([&] { return board->plainText() == "чужой текст"; }));
    const std::vector<std::vector<std::string>> types = board->itemTypes();
    ASSERT_EQ(types.size(), 1u);
    std::vector<ClipboardItem> previous(1);
    for (const std::string& type : types.front()) {
        const std::optional<std::string> bytes = board->data(0, type);
        ASSERT_TRUE(bytes) << type;
        previous.front().emplace_back(type, *bytes);
    }

    // A dictation with its marker type, then the previous clipboard back.
    EXPECT_TRUE(board->writeItems(
        {{{kPlainTextType, "диктовка"}, {"x-kde-passwordManagerHint", "secret"}}}));
    EXPECT_EQ(othersSee("clipboard"), "диктовка");
    EXPECT_EQ(othersSee("clipboard", "x-kde-passwordManagerHint"), "secret");
    EXPECT_TRUE(board->writeItems(previous));
    EXPECT_EQ(othersSee("clipboard"), "чужой текст");
    EXPECT_EQ(board->plainText(), "чужой текст");

    board->clear();
    EXPECT_THAT(board->itemTypes(), IsEmpty());
    EXPECT_EQ(board->plainText(), std::nullopt);
    EXPECT_EQ(othersSee("clipboard"), "<nothing>");
}

TEST_F(X11ClipboardOnXvfb, ContentLargerThanOneRequestGoesInPartsBothWays) {
    // A long text, well over what one X request carries.
    std::string text;
    while (text.size() < 3 * 1024 * 1024) {
        text += "Съешь же ещё этих мягких французских булок, да выпей чаю. ";
    }
    EXPECT_TRUE(board->writeItems({{{kPlainTextType, text}}})) << "read back in parts";
    EXPECT_TRUE(othersSee("clipboard") == text) << "another application reads it whole";

    // A copied image of the same order, from another application.
    QByteArray image(2 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i * 7919) % 251);
    }
    otherCopies("image/png", image);
    ASSERT_TRUE(testenv::waitUntil([&] {
        return board->itemTypes() == std::vector<std::vector<std::string>>{{"image/png"}};
    }));
    const std::optional<std::string> read = board->data(0, "image/png");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), static_cast<std::size_t>(image.size()));
    EXPECT_TRUE(*read == image.toStdString());
}

// The stamp a kept snapshot is checked against: the same while the content stays, another
// after any copy, Quillo's own included.
TEST_F(X11ClipboardOnXvfb, TheChangeStampFollowsEveryCopy) {
    board->setPlainText("первое");
    const std::optional<std::string> first = board->changeStamp();
    ASSERT_TRUE(first) << "an owner that answers TIMESTAMP gives a stamp";
    EXPECT_EQ(board->changeStamp(), first);

    // Selection times count server milliseconds: two copies within one would look the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    board->setPlainText("второе");
    const std::optional<std::string> second = board->changeStamp();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    otherCopies("UTF8_STRING", "чужое");
    ASSERT_TRUE(testenv::waitUntil([&] { return board->plainText() == "чужое"; }));
    EXPECT_NE(board->changeStamp(), second);
}

TEST(X11ClipboardWithoutDisplay, OpensNothing) {
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(X11Clipboard::open(), nullptr);
    if (saved) {
        setenv("DISPLAY", keep.c_str(), 1);
    }
}

}  // namespace
