// The paste chain over fakes: the focused field, the clipboard, key posting and the key tool
// are played by the test, so each tier's rule and each outcome can be forced.

#include "fakes/FakeAccessibility.h"
#include "fakes/FakePlatform.h"
#include "insertion/TextInserter.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The log holds these lines in this order, other lines between them allowed.
MATCHER_P(ContainsInOrder, expected, "") {
    std::size_t next = 0;
    for (const std::string& line : arg) {
        if (next < expected.size() && line == expected[next]) {
            ++next;
        }
    }
    if (next < expected.size()) {
        *result_listener << "missing or out of order: \"" << expected[next] << "\"";
        return false;
    }
    return true;
}

class FixedFrontmost : public FrontmostApplication {
public:
    std::optional<ApplicationInfo> current() override { return app; }
    std::optional<ApplicationInfo> app = ApplicationInfo{"Gedit", 4242, "org.gnome.gedit"};
};

const PasteboardItem kUserClipboard = {{kPlainTextType, "скопировано"}, {"image/png", "PNGDATA"}};

// Everything a paste talks to, with a text field in front that pastes the clipboard on the
// chords in `pastesOn` and on a successful key-tool run when `pastesOnKeyTool` is set.
struct Rig {
    FakeAccessibility ax;
    MemoryPasteboard board;
    RecordingKeyPoster keys;
    RecordingProcessRunner processes;
    FixedFrontmost frontmost;
    AppSettings settings{
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())};
    std::shared_ptr<FakeAxNode> field = FakeAxNode::make("text", "", true);
    std::vector<KeyChord> pastesOn = {KeyChord::controlV};
    bool pastesOnKeyTool = false;
    // Applied to the clipboard text as it lands (a field that reshapes what it gets).
    std::function<std::string(std::string)> reshape = [](std::string t) { return t; };
    std::vector<PasteboardItem> clipboardAtPaste;
    TextInserter::KeyTool keyTool;
    TextInserter inserter{{ax, board, keys, processes, frontmost, settings},
                          {.tier1DelayMs = 0,
                           .keyGapMs = 0,
                           .afterTier1Ms = 1,
                           .afterTier2Ms = 1,
                           .restoreDelayMs = 1,
                           .childTimeoutMs = 1000,
                           .keyTool = keyTool}};

    explicit Rig(TextInserter::KeyTool tool = TextInserter::KeyTool::xdotool) : keyTool(tool) {
        ax.focused = field;
        board.items = {kUserClipboard};
        keys.onChord = [this](KeyChord chord) {
            if (std::find(pastesOn.begin(), pastesOn.end(), chord) != pastesOn.end()) {
                land();
            }
        };
        processes.onRun = [this](const RecordingProcessRunner::Run&) {
            if (pastesOnKeyTool) {
                land();
            }
            return processes.result;
        };
    }

    void land() {
        clipboardAtPaste = board.items;
        if (std::optional<std::string> text = board.plainText(); text && field->value) {
            *field->value += reshape(*text);
        }
    }

    PasteOutcome paste(const std::string& text) {
        std::optional<PasteOutcome> outcome;
        inserter.paste(text, [&](PasteOutcome o) { outcome = o; });
        EXPECT_TRUE(testenv::waitUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(PasteOutcome::pending);
    }
};

}  // namespace

TEST(TextInserter, Tier1LandsInTheFieldAndTheUserClipboardComesBack) {
    Rig rig;
    rig.field->value = "Было: ";
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste("Привет, мир"), PasteOutcome::pasted);

    EXPECT_EQ(rig.field->value, "Было: Привет, мир");
    EXPECT_THAT(rig.keys.chords, ElementsAre(KeyChord::controlV));
    // While pasting, the clipboard held the text marked as temporary for clipboard managers.
    EXPECT_EQ(rig.clipboardAtPaste,
              (std::vector<PasteboardItem>{{{kPlainTextType, "Привет, мир"},
                                            {"x-kde-passwordManagerHint", "secret"},
                                            {"org.nspasteboard.TransientType", ""}}}));
    EXPECT_EQ(rig.board.items, std::vector<PasteboardItem>{kUserClipboard});
    EXPECT_THAT(rig.inserter.recentPasteTexts(), ElementsAre("Привет, мир"));
    EXPECT_THAT(log.messages(),
                ContainsInOrder(std::vector<std::string>{
                    "Paste: length=11, front=Gedit [org.gnome.gedit]",
                    "Paste: focus classification = editable",
                    "Clipboard: capture — 1 item(s), primaryString=11 chars",
                    "Paste tier1 (XTest Control-V): dispatched=true",
                    "Paste verify: preCount=6 postCount=17 contains=true → landed=true",
                    "Paste: tier1 verified via AX — restoring previous clipboard",
                    "Clipboard: restore — writeObjects(1 items) ok=true, now=11 chars",
                }));
}

TEST(TextInserter, ClimbsTheTiersUntilTheFieldShowsTheText) {
    enum class Lands { tier2, tier2b, tier3 };
    struct Case {
        const char* name;
        Lands lands;
        std::vector<KeyChord> chords;
        std::size_t keyToolRuns;
        std::size_t insertions;
    };
    const Case cases[] = {
        {"Shift-Insert", Lands::tier2, {KeyChord::controlV, KeyChord::shiftInsert}, 0, 0},
        {"the key tool", Lands::tier2b, {KeyChord::controlV, KeyChord::shiftInsert}, 1, 0},
        {"the accessibility insert",
         Lands::tier3,
         {KeyChord::controlV, KeyChord::shiftInsert},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.pastesOn = c.lands == Lands::tier2 ? std::vector<KeyChord>{KeyChord::shiftInsert}
                                               : std::vector<KeyChord>{};
        rig.pastesOnKeyTool = c.lands == Lands::tier2b;

        EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
        EXPECT_EQ(rig.field->value, "Привет");
        EXPECT_EQ(rig.keys.chords, c.chords);
        EXPECT_EQ(rig.processes.runs.size(), c.keyToolRuns);
        EXPECT_EQ(rig.ax.insertions.size(), c.insertions);
        // Shift-Insert pastes the primary selection in some programs.
        EXPECT_EQ(rig.board.primary, "Привет");
        EXPECT_EQ(rig.board.items, std::vector<PasteboardItem>{kUserClipboard});
    }
}

TEST(TextInserter, KeyToolRunsWithoutAShellAndItsFailuresAreLogged) {
    Rig rig;
    rig.pastesOn = {};
    rig.ax.trusted = true;
    rig.field->onInsert = FakeAxNode::OnInsert::refuse;
    rig.processes.result = {.started = false,
                            .timedOut = false,
                            .exitCode = -1,
                            .standardError = {},
                            .error = "No such file or directory"};
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste("a; rm -rf ~ $(reboot)"), PasteOutcome::failed);
    ASSERT_EQ(rig.processes.runs.size(), 1u);
    EXPECT_EQ(rig.processes.runs[0].program, "xdotool");
    EXPECT_THAT(rig.processes.runs[0].arguments, ElementsAre("key", "--clearmodifiers", "ctrl+v"));
    EXPECT_THAT(log.messages(),
                ContainsInOrder(std::vector<std::string>{
                    "Paste tier2b launch failed: No such file or directory",
                    "Paste tier2b (xdotool): ok=false",
                    "Paste tier3: AT-SPI insert err=cannotComplete",
                    "Paste tier3 (AT-SPI): ok=false",
                    "Paste: all tiers failed. Text kept in clipboard for manual Ctrl+V.",
                }));
}

TEST(TextInserter, AFieldThatIgnoresEveryTierEndsFailedWithTheTextOnTheClipboard) {
    // Some applications accept an accessibility insertion, report success and change nothing.
    Rig rig;
    rig.pastesOn = {};
    rig.field->onInsert = FakeAxNode::OnInsert::ignore;
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::failed);
    EXPECT_EQ(rig.field->value, "");
    EXPECT_THAT(rig.ax.insertions, ElementsAre("Привет"));
    // Plain text the user can paste by hand, no longer marked temporary.
    EXPECT_EQ(rig.board.items, (std::vector<PasteboardItem>{{{kPlainTextType, "Привет"}}}));
    EXPECT_THAT(log.messages(),
                Contains("Paste tier3: reported success but the field does not hold the text"));
}

TEST(TextInserter, ATextTooLongForTheAccessibilityInsertIsNotCutShort) {
    Rig rig;
    rig.pastesOn = {};
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text += "слово ";  // 3000 characters
    }
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste(text), PasteOutcome::failed);
    EXPECT_THAT(rig.ax.insertions, IsEmpty());
    EXPECT_EQ(rig.board.plainText(), text);
    EXPECT_THAT(
        log.messages(),
        Contains(
            "Paste tier3 skipped: text is 3000 chars, more than 2000 for an accessibility insert"));
}

TEST(TextInserter, AFieldThatReshapesThePasteIsNotPastedAgain) {
    Rig rig;
    rig.pastesOn = {KeyChord::controlV, KeyChord::shiftInsert};
    rig.pastesOnKeyTool = true;
    // A single-line field turns line breaks into spaces.
    rig.reshape = [](std::string t) {
        std::replace(t.begin(), t.end(), '\n', ' ');
        return t;
    };

    EXPECT_EQ(rig.paste("первая\nвторая"), PasteOutcome::pastedNoAutoLearn);
    EXPECT_EQ(rig.field->value, "первая вторая");
    EXPECT_THAT(rig.keys.chords, ElementsAre(KeyChord::controlV));
    EXPECT_THAT(rig.processes.runs, IsEmpty());
    EXPECT_EQ(rig.board.items, std::vector<PasteboardItem>{kUserClipboard});
}

TEST(TextInserter, TextAlreadyInTheFieldCountsOnlyWhenAnotherCopyAppears) {
    Rig rig;
    rig.field->value = "ок ок";
    // The first chord reaches nothing; Shift-Insert lands.
    rig.pastesOn = {KeyChord::shiftInsert};

    EXPECT_EQ(rig.paste("ок"), PasteOutcome::pasted);
    EXPECT_EQ(rig.field->value, "ок окок");
    EXPECT_THAT(rig.keys.chords, ElementsAre(KeyChord::controlV, KeyChord::shiftInsert));
}

TEST(TextInserter, FocusDecidesHowFarThePasteGoes) {
    struct Case {
        const char* name;
        std::shared_ptr<FakeAxNode> focus;  // null: nothing focused
        PasteOutcome outcome;
        std::vector<KeyChord> chords;
        std::vector<PasteboardItem> clipboardAfter;
        std::string logLine;
    };
    const std::vector<PasteboardItem> textOnly = {{{kPlainTextType, "Привет"}}};
    const Case cases[] = {
        {"a button",
         FakeAxNode::make("push button"),
         PasteOutcome::clipboardOnly,
         {},
         textOnly,
         "Paste: focus role 'push button' is in non-editable deny-list → notEditable"},
        {"nothing focused",
         nullptr,
         PasteOutcome::pastedNoAutoLearn,
         {KeyChord::controlV},
         {kUserClipboard},
         "Paste: no focused AX element → assuming editable (axUnreadable)"},
        {"an unknown role without settable text",
         FakeAxNode::make("filler"),
         PasteOutcome::pastedNoAutoLearn,
         {KeyChord::controlV},
         {kUserClipboard},
         "Paste: focus role 'filler' not in editable list → assuming editable (axUnreadable)"},
        {"a password field",
         FakeAxNode::make("password text", "•••", true),
         PasteOutcome::pastedNoAutoLearn,
         {KeyChord::controlV},
         {kUserClipboard},
         "Paste: focus role 'password text' hides its text → cannot verify (axUnreadable)"},
        {"an unknown role with settable text",
         FakeAxNode::make("document web", "", true),
         PasteOutcome::pasted,
         {KeyChord::controlV},
         {kUserClipboard},
         "Paste: focus classification = editable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.field = c.focus ? c.focus : FakeAxNode::make("text", "", true);
        rig.ax.focused = c.focus;
        testenv::LogCapture log;

        EXPECT_EQ(rig.paste("Привет"), c.outcome);
        EXPECT_EQ(rig.keys.chords, c.chords);
        EXPECT_EQ(rig.board.items, c.clipboardAfter);
        EXPECT_THAT(log.messages(), Contains(c.logLine));
        EXPECT_THAT(rig.inserter.recentPasteTexts(), ElementsAre("Привет"));
    }
}

TEST(TextInserter, WithNoActiveApplicationTheFirstLineShowsQuestionMarks) {
    Rig rig;
    rig.frontmost.app.reset();
    rig.ax.focused = nullptr;
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pastedNoAutoLearn);
    EXPECT_THAT(log.messages(),
                ContainsInOrder(std::vector<std::string>{
                    "Paste: length=6, front=? [?]",
                    "Paste: no focused AX element → assuming editable (axUnreadable)",
                    "Paste: focus classification = axUnreadable",
                    "Clipboard: capture — 1 item(s), primaryString=11 chars",
                    "Paste tier1 (XTest Control-V): dispatched=true",
                    "Paste: AX unverifiable — trusting tier1, no auto-learn possible (HUD with "
                    "Edit & Learn)",
                    "Clipboard: restore — writeObjects(1 items) ok=true, now=11 chars",
                }));
}

TEST(TextInserter, FocusIsFoundThroughTheActiveApplicationWhenTheDirectQueryFails) {
    Rig rig;
    auto app = FakeAxNode::make("application");
    app->focusedChild = rig.field;
    rig.ax.applications[4242] = app;
    rig.ax.focused = nullptr;
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    EXPECT_THAT(log.messages(),
                Contains("Paste: focused element resolved via per-app AX query (pid=4242)"));
}

TEST(TextInserter, ElectronAndChromiumApplicationsSkipTheAccessibilityInsert) {
    struct Case {
        const char* bundle;
        const char* toolkit;
        bool skipped;
    };
    const Case cases[] = {
        {"com.microsoft.VSCode.insiders", "gtk", true},
        {"code", "gtk", true},
        {"Slack", "gtk", true},
        {"org.example.Notes", "Chromium", true},
        {"org.gnome.gedit", "gtk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        Rig rig;
        rig.pastesOn = {};
        rig.frontmost.app->bundleId = c.bundle;
        rig.field->toolkit = c.toolkit;
        testenv::LogCapture log;

        EXPECT_EQ(rig.paste("Привет"), c.skipped ? PasteOutcome::failed : PasteOutcome::pasted);
        EXPECT_EQ(rig.ax.insertions.size(), c.skipped ? 0u : 1u);
        if (c.skipped) {
            EXPECT_THAT(log.messages(), Contains("Paste tier3 skipped: " + std::string(c.bundle) +
                                                 " is Electron/Chromium"));
        }
    }
}

TEST(TextInserter, TerminalsGetControlShiftV) {
    struct Case {
        const char* name;
        const char* role;
        const char* bundle;
    };
    for (const Case& c :
         {Case{"by role", "terminal", "org.example.App"}, Case{"by class", "text", "kitty"}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.field->role = c.role;
        rig.frontmost.app->bundleId = c.bundle;
        rig.pastesOn = {};
        rig.pastesOnKeyTool = true;

        EXPECT_EQ(rig.paste("ls"), PasteOutcome::pasted);
        EXPECT_THAT(rig.keys.chords, ElementsAre(KeyChord::controlShiftV, KeyChord::shiftInsert));
        ASSERT_EQ(rig.processes.runs.size(), 1u);
        EXPECT_THAT(rig.processes.runs[0].arguments,
                    ElementsAre("key", "--clearmodifiers", "ctrl+shift+v"));
    }
}

TEST(TextInserter, KeepInClipboardLeavesTheTextWithoutTheTemporaryMark) {
    Rig rig;
    rig.settings.setAlwaysKeepInClipboard(true);
    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    EXPECT_EQ(rig.board.items, (std::vector<PasteboardItem>{{{kPlainTextType, "Привет"}}}));
}

TEST(TextInserter, OurOwnLeftoverIsClearedInsteadOfRestored) {
    Rig rig;
    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    // The user copied nothing since: the clipboard still holds the last dictation.
    rig.board.setPlainText("Привет");
    rig.field->value = "";
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste("Мир"), PasteOutcome::pasted);
    EXPECT_THAT(rig.board.items, IsEmpty());
    EXPECT_THAT(log.messages(),
                ContainsInOrder(std::vector<std::string>{
                    "Clipboard: current content is our leftover — will clear after paste",
                    "Clipboard: restore — was empty, leaving cleared",
                }));
}

TEST(TextInserter, RegistryKeepsTheLastTenDistinctTexts) {
    Rig rig;
    for (int i = 1; i <= 12; ++i) {
        rig.inserter.recordOurClipboardWrite("текст " + std::to_string(i));
    }
    rig.inserter.recordOurClipboardWrite("текст 5");
    EXPECT_THAT(rig.inserter.recentPasteTexts(),
                ElementsAre("текст 3", "текст 4", "текст 6", "текст 7", "текст 8", "текст 9",
                            "текст 10", "текст 11", "текст 12", "текст 5"));
    EXPECT_EQ(rig.settings.store().value("recentPasteTexts").toStringList().size(), 10);
}

TEST(TextInserter, ASecondPasteWaitsForTheFirstToRestoreTheClipboard) {
    Rig rig;
    std::vector<PasteOutcome> outcomes;
    rig.inserter.paste("первый", [&](PasteOutcome o) { outcomes.push_back(o); });
    rig.inserter.paste("второй", [&](PasteOutcome o) { outcomes.push_back(o); });
    ASSERT_TRUE(testenv::waitUntil([&] { return outcomes.size() == 2; }));

    EXPECT_THAT(outcomes, ElementsAre(PasteOutcome::pasted, PasteOutcome::pasted));
    EXPECT_EQ(rig.field->value, "первыйвторой");
    // Had the second captured the first one's text, the user's clipboard would be lost.
    EXPECT_EQ(rig.board.items, std::vector<PasteboardItem>{kUserClipboard});
}

// On a Wayland compositor whose virtual keyboard already posts the chords, a key tool would
// only send Control-V again: the chain goes from Shift-Insert to the accessibility insert.
TEST(TextInserter, WithoutAKeyToolTheChainGoesFromTier2ToTheAccessibilityInsert) {
    Rig rig(TextInserter::KeyTool::none);
    rig.pastesOn = {};
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    EXPECT_EQ(rig.field->value, "Привет");
    EXPECT_THAT(rig.keys.chords, ElementsAre(KeyChord::controlV, KeyChord::shiftInsert));
    EXPECT_TRUE(rig.processes.runs.empty());
    EXPECT_EQ(rig.ax.insertions.size(), 1u);
    EXPECT_THAT(log.messages(),
                Contains("Paste tier2b skipped: no key tool beside XTest in this session"));

    // With no chords either, nothing can send keystrokes.
    EXPECT_TRUE(rig.inserter.ensureAutomationPermission(false));
    rig.keys.isAvailable = false;
    EXPECT_FALSE(rig.inserter.ensureAutomationPermission(false));
}

// A clipboard that refuses the write still holds the user's content: any chord would paste
// that. Only the accessibility insert, which carries the text itself, is tried.
TEST(TextInserter, AClipboardThatRefusesTheTextGetsNoChordOnlyTheAccessibilityInsert) {
    Rig rig;
    rig.board.writable = false;
    testenv::LogCapture log;

    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    EXPECT_EQ(rig.field->value, "Привет");
    EXPECT_THAT(rig.keys.chords, IsEmpty());
    EXPECT_TRUE(rig.processes.runs.empty());
    EXPECT_EQ(rig.ax.insertions.size(), 1u);
    EXPECT_THAT(
        log.messages(),
        Contains("Paste: the clipboard does not hold the text — no paste chord, which would paste "
                 "something else"));
}

TEST(TextInserter, AutomationIsAvailableThroughXTestOrTheKeyTool) {
    Rig rig;
    EXPECT_TRUE(rig.inserter.ensureAutomationPermission(false));
    rig.keys.isAvailable = false;
    EXPECT_TRUE(rig.inserter.ensureAutomationPermission(true));
    rig.processes.installed["xdotool"] = false;
    EXPECT_FALSE(rig.inserter.ensureAutomationPermission(false));
}
