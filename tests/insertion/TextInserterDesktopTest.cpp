// The whole paste chain with its real backends (AT-SPI, the X11 clipboard through Qt, XTest,
// xdotool) against real GTK and Qt text fields on a private desktop. What landed is read from
// the application's own report; the clipboard is read by xclip, another X client.

#include "core/AppSettings.h"
#include "insertion/TextInserter.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/QtProcessRunner.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyPoster.h"
#include "support/AtspiOnItsThread.h"
#include "support/DesktopSession.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>

using testenv::TextFieldApp;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs xclip on the clipboard while the event loop keeps serving it (this process may own it).
std::optional<QByteArray> readClipboard(const QString& target) {
    QProcess xclip;
    xclip.setProcessEnvironment(testenv::sharedDesktop().environment());
    xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
    if (!xclip.waitForStarted(5000) ||
        !testenv::waitUntil([&] { return xclip.state() == QProcess::NotRunning; },
                            std::chrono::seconds(10))) {
        xclip.kill();
        xclip.waitForFinished(1000);
        return std::nullopt;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) {
        return std::nullopt;
    }
    return xclip.readAllStandardOutput();
}

QList<QByteArray> clipboardTargets() {
    return readClipboard("TARGETS").value_or(QByteArray()).split('\n');
}

// XTest, keeping a record of the chords it was asked to post.
class RecordedXTest : public KeyPoster {
public:
    bool available() override { return real_.available(); }
    bool postChord(KeyChord chord, int delayMs, int gapMs) override {
        chords.push_back(chord);
        return real_.postChord(chord, delayMs, gapMs);
    }
    bool tapUnboundKey() override { return real_.tapUnboundKey(); }
    std::optional<std::string> refusal() override { return real_.refusal(); }

    std::vector<KeyChord> chords;

private:
    XTestKeyPoster real_;
};

// Types `keys` at the end of the focused field and waits until the field reports `expected`.
// Keys typed after a paste arrive after everything the paste sent, so a late second copy of
// the text would show up in front of them.
bool typeAndWaitFor(TextFieldApp& app, const std::string& keys, const std::string& expected) {
    const QProcessEnvironment env = testenv::sharedDesktop().environment();
    return testenv::runProgram("xdotool", {"key", "End"}, env) == 0 &&
           testenv::runProgram("xdotool", {"type", QString::fromStdString(keys)}, env) == 0 &&
           app.waitForText(expected);
}

struct Desk {
    X11FrontmostApplication frontmost;
    std::unique_ptr<AtspiThread> axThread = testenv::atspiThreadOnX11();
    AtspiThread& ax = *axThread;
    QtClipboard board;
    RecordedXTest keys;
    QtProcessRunner processes;
    AppSettings settings{
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())};
    TextInserter inserter{{ax, board, keys, processes, frontmost, settings}, {}};

    PasteOutcome paste(const std::string& text) {
        std::optional<PasteOutcome> outcome;
        inserter.paste(text, [&](PasteOutcome o) { outcome = o; });
        EXPECT_TRUE(
            testenv::waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
        return outcome.value_or(PasteOutcome::pending);
    }

    // Waits until the accessibility service sees the application's focused field.
    bool seesFocusOf(const TextFieldApp& app) {
        return testenv::waitUntil([&] { return testenv::focusedProcess(ax) == app.pid(); });
    }
};

const std::string kDictated = "Привет, мир";

}  // namespace

TEST(TextInserterDesktop, PastesIntoGtkAndQtFieldsThroughControlV) {
    struct Case {
        const char* name;
        TextFieldApp::Toolkit toolkit;
        bool holdShift;
    };
    const Case cases[] = {
        {"GTK", TextFieldApp::Toolkit::gtk, false},
        {"Qt", TextFieldApp::Toolkit::qt, false},
        {"GTK with Shift held down", TextFieldApp::Toolkit::gtk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        TextFieldApp app(testenv::sharedDesktop(),
                         {.toolkit = c.toolkit, .mode = "", .text = "Было: "});
        ASSERT_TRUE(app.ok()) << app.error();
        ASSERT_TRUE(desk.seesFocusOf(app));
        const QProcessEnvironment env = testenv::sharedDesktop().environment();
        if (c.holdShift) {
            ASSERT_EQ(testenv::runProgram("xdotool", {"keydown", "shift"}, env), 0);
        }

        EXPECT_EQ(desk.paste(kDictated), PasteOutcome::pasted);
        EXPECT_EQ(app.text(), "Было: " + kDictated);
        // The first chord landed, and the read-back saw it: no other tier was tried.
        EXPECT_EQ(desk.keys.chords, std::vector<KeyChord>{KeyChord::controlV});
        if (c.holdShift) {
            testenv::runProgram("xdotool", {"keyup", "shift"}, env);
        }
    }
}

TEST(TextInserterDesktop, TheEarlierClipboardComesBackWithAllItsTypes) {
    Desk desk;
    TextFieldApp owner(testenv::sharedDesktop(), {.toolkit = TextFieldApp::Toolkit::qt,
                                                  .mode = "clipboard-owner",
                                                  .text = "копия пользователя"});
    ASSERT_TRUE(owner.ok()) << owner.error();
    const std::optional<QByteArray> image = readClipboard("image/png");
    ASSERT_TRUE(image.has_value());

    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(desk.seesFocusOf(app));

    EXPECT_EQ(desk.paste(kDictated), PasteOutcome::pasted);
    EXPECT_EQ(app.text(), kDictated);
    EXPECT_EQ(readClipboard("UTF8_STRING"), QByteArray("копия пользователя"));
    EXPECT_EQ(readClipboard("image/png"), image);
    EXPECT_THAT(clipboardTargets(), Not(Contains(QByteArray("x-kde-passwordManagerHint"))));
}

TEST(TextInserterDesktop, KeepInClipboardLeavesThePlainTextAndALaterPasteClearsItsOwnLeftover) {
    Desk desk;
    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(desk.seesFocusOf(app));

    desk.settings.setAlwaysKeepInClipboard(true);
    EXPECT_EQ(desk.paste(kDictated), PasteOutcome::pasted);
    EXPECT_EQ(readClipboard("UTF8_STRING"), QByteArray::fromStdString(kDictated));
    EXPECT_THAT(clipboardTargets(), Not(Contains(QByteArray("x-kde-passwordManagerHint"))));

    desk.settings.setAlwaysKeepInClipboard(false);
    EXPECT_EQ(desk.paste(" ещё"), PasteOutcome::pasted);
    EXPECT_EQ(app.text(), kDictated + " ещё");
    // Our own leftover is not brought back.
    EXPECT_EQ(readClipboard("UTF8_STRING"), std::nullopt);
}

TEST(TextInserterDesktop, FocusAndFieldBehaviourDecideTheOutcome) {
    struct Case {
        const char* name;
        const char* mode;
        PasteOutcome outcome;
        std::string fieldAfter;
        bool textLeftOnClipboard;
        std::vector<KeyChord> chords;
    };
    const std::vector<KeyChord> bothChords = {KeyChord::controlV, KeyChord::shiftInsert};
    const Case cases[] = {
        {"a focused button", "button", PasteOutcome::clipboardOnly, "", true, {}},
        // The key tool's Control-V is swallowed as well: the accessibility insert landed it.
        {"a field that swallows the paste keys", "no-paste-keys", PasteOutcome::pasted, kDictated,
         false, bothChords},
        {"a field that also ignores the insertion", "inert", PasteOutcome::failed, "", true,
         bothChords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        TextFieldApp app(testenv::sharedDesktop(),
                         {.toolkit = TextFieldApp::Toolkit::gtk, .mode = c.mode, .text = ""});
        ASSERT_TRUE(app.ok()) << app.error();
        ASSERT_TRUE(desk.seesFocusOf(app));

        EXPECT_EQ(desk.paste(kDictated), c.outcome);
        EXPECT_EQ(desk.keys.chords, c.chords);
        if (c.fieldAfter.empty()) {
            // Nothing was sent that the field could take (no chord to the button; the inert
            // field takes nothing), and the paste's own read-back found it unchanged.
            EXPECT_EQ(app.text(), "");
        } else {
            EXPECT_TRUE(typeAndWaitFor(app, "!", c.fieldAfter + "!")) << app.text();
        }
        if (c.textLeftOnClipboard) {
            EXPECT_EQ(readClipboard("UTF8_STRING"), QByteArray::fromStdString(kDictated));
        }
    }
}

TEST(TextInserterDesktop, AFieldThatDropsLineBreaksGetsTheTextOnce) {
    Desk desk;
    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "strip-newlines", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(desk.seesFocusOf(app));

    EXPECT_EQ(desk.paste("первая\nвторая"), PasteOutcome::pastedNoAutoLearn);
    EXPECT_TRUE(typeAndWaitFor(app, "!", "первая вторая!")) << app.text();
    EXPECT_EQ(desk.keys.chords, std::vector<KeyChord>{KeyChord::controlV});
}

TEST(TextInserterDesktop, WithNoApplicationInFrontTheChordIsSentButNotCalledAPaste) {
    Desk desk;
    // Every window of earlier tests is closed; give the window manager a moment to notice.
    ASSERT_TRUE(testenv::waitUntil([&] { return !desk.frontmost.current().has_value(); }));
    desk.board.setPlainText("скопировано раньше");
    testenv::LogCapture log;

    EXPECT_EQ(desk.paste(kDictated), PasteOutcome::sentUnverified);
    EXPECT_THAT(log.messages(),
                Contains(std::string(testenv::supportlines::kPasteStart) + "11, front=? [?]"));
    // One chord, sent blind; nothing says it landed, so the text stays on the clipboard for
    // the user's own Ctrl+V.
    EXPECT_EQ(desk.keys.chords, std::vector<KeyChord>{KeyChord::controlV});
    EXPECT_EQ(readClipboard("UTF8_STRING"), QByteArray::fromStdString(kDictated));
}
