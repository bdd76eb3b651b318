// The paste chain over fakes: the focused field, the clipboard, key posting and the key tool
// are played by the test, so each tier's rule and each outcome can be forced.

#include "fakes/FakeAccessibility.h"
#include "fakes/FakePlatform.h"
#include "insertion/TextInserter.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class FixedFrontmost : public FrontmostApplication {
public:
    std::optional<ApplicationInfo> current() override { return app; }
    std::optional<ApplicationInfo> app = ApplicationInfo{"Gedit", 4242, "org.gnome.gedit"};
};

const ClipboardItem kUserClipboard = {{kPlainTextType, "скопировано"}, {"image/png", "PNGDATA"}};

// Everything a paste talks to, with a text field in front that pastes the clipboard on the
// chords in `pastesOn` and on a successful key-tool run when `pastesOnKeyTool` is set.
struct Rig {
    FakeAccessibility ax;
    MemoryClipboard board;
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
    std::vector<ClipboardItem> clipboardAtPaste;
    TextInserter::KeyTool keyTool;
    int lateLookMs = 1;
    TextInserter inserter{{ax, board, keys, processes, frontmost, settings},
                          {.tier1DelayMs = 0,
                           .keyGapMs = 0,
                           .afterTier1Ms = 1,
                           .afterTier2Ms = 1,
                           .tier1LateLookMs = lateLookMs,
                           .restoreDelayMs = 1,
                           .childTimeoutMs = 1000,
                           .keyTool = keyTool}};

    explicit Rig(TextInserter::KeyTool tool = TextInserter::KeyTool::xdotool, int lateLook = 1)
        : keyTool(tool), lateLookMs(lateLook) {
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

    // Pasted, not pastedNoAutoLearn: the field was read back and holds the text.
    EXPECT_EQ(rig.paste("Привет, мир"), PasteOutcome::pasted);

    EXPECT_EQ(rig.field->value, "Было: Привет, мир");
    EXPECT_THAT(rig.keys.chords, ElementsAre(KeyChord::controlV));
    // While pasting, the clipboard held the text marked as temporary for clipboard managers.
    EXPECT_EQ(rig.clipboardAtPaste,
              (std::vector<ClipboardItem>{{{kPlainTextType, "Привет, мир"},
                                           {"x-kde-passwordManagerHint", "secret"},
                                           {"org.nspasteboard.TransientType", ""}}}));
    EXPECT_EQ(rig.board.items, std::vector<ClipboardItem>{kUserClipboard});
    EXPECT_THAT(rig.inserter.recentPasteTexts(), ElementsAre("Привет, мир"));
    EXPECT_THAT(rig.ax.insertions, IsEmpty());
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
        EXPECT_EQ(rig.board.items, std::vector<ClipboardItem>{kUserClipboard});
    }
}

TEST(TextInserter, KeyToolRunsWithoutAShellAndAFailedLaunchIsLoggedForSupport) {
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
    // The refused accessibility insert came next; the text stays for a manual paste.
    EXPECT_THAT(rig.ax.insertions, ElementsAre("a; rm -rf ~ $(reboot)"));
    EXPECT_EQ(rig.board.items,
              (std::vector<ClipboardItem>{{{kPlainTextType, "a; rm -rf ~ $(reboot)"}}}));
    EXPECT_THAT(log.messages(),
                Contains(std::string(testenv::supportlines::kPasteKeyToolLaunchFailed) +
                         "No such file or directory"));
    EXPECT_TRUE(log.contains(testenv::supportlines::kPasteAllTiersFailed));
}

TEST(TextInserter, AFieldThatIgnoresEveryTierEndsFailedWithTheTextOnTheClipboard) {
    // Some applications accept an accessibility insertion, report success and change nothing.
    Rig rig;
    rig.pastesOn = {};
    rig.field->onInsert = FakeAxNode::OnInsert::ignore;

    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::failed);
    EXPECT_EQ(rig.field->value, "");
    EXPECT_THAT(rig.ax.insertions, ElementsAre("Привет"));
    // Plain text the user can paste by hand, no longer marked temporary.
    EXPECT_EQ(rig.board.items, (std::vector<ClipboardItem>{{{kPlainTextType, "Привет"}}}));
}

TEST(TextInserter, ATextTooLongForTheAccessibilityInsertIsNotCutShort) {
    Rig rig;
    rig.pastesOn = {};
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text += "слово ";  // 3000 characters
    }

    EXPECT_EQ(rig.paste(text), PasteOutcome::failed);
    EXPECT_THAT(rig.ax.insertions, IsEmpty());
    EXPECT_EQ(rig.board.plainText(), text);
    // Up to the limit, the accessibility insert still runs.
    Rig atLimit;
    atLimit.pastesOn = {};
    const std::string limit(TextInserter::maxAccessibilityInsertCharacters, 'a');
    EXPECT_EQ(atLimit.paste(limit), PasteOutcome::pasted);
    EXPECT_THAT(atLimit.ax.insertions, ElementsAre(limit));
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
    EXPECT_EQ(rig.board.items, std::vector<ClipboardItem>{kUserClipboard});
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

// On a busy desktop Control-V may land after the first look at the field. Pasting again with
// Shift-Insert then would put the text in twice; it lands once, and the field is watched
// until then.
TEST(TextInserter, AChordThatLandsLateIsNotPastedAgain) {
    struct Case {
        int landsAfterMs;
        std::vector<KeyChord> chords;
        const char* expected;
    };
    for (const Case& c : {Case{120, {KeyChord::controlV}, "Было: текст"},
                          // Past every look: tier 2 tries; the late chord then adds its copy.
                          Case{900, {KeyChord::controlV, KeyChord::shiftInsert}, "Было: текст"}}) {
        SCOPED_TRACE(c.landsAfterMs);
        Rig rig(TextInserter::KeyTool::xdotool, 60);
        rig.field->value = "Было: ";
        rig.pastesOn = {KeyChord::shiftInsert};
        int lateLandings = 0;
        rig.keys.onChord = [&rig, &c, &lateLandings](KeyChord chord) {
            if (chord == KeyChord::controlV) {
                const std::string text = rig.board.plainText().value_or("");
                ++lateLandings;
                QTimer::singleShot(c.landsAfterMs, [&rig, &lateLandings, text] {
                    *rig.field->value += text;
                    --lateLandings;
                });
            } else if (chord == KeyChord::shiftInsert) {
                rig.land();
            }
        };
        EXPECT_EQ(rig.paste("текст"), PasteOutcome::pasted);
        EXPECT_EQ(rig.field->value, c.expected);
        EXPECT_EQ(rig.keys.chords, c.chords);
        // The late copy lands in this rig, not in the next case's.
        ASSERT_TRUE(testenv::waitUntil([&] { return lateLandings == 0; }));
    }
}

TEST(TextInserter, FocusDecidesHowFarThePasteGoes) {
    struct Case {
        const char* name;
        std::shared_ptr<FakeAxNode> focus;  // null: nothing focused
        PasteOutcome outcome;
        std::vector<KeyChord> chords;
        std::vector<ClipboardItem> clipboardAfter;
    };
    const std::vector<ClipboardItem> textOnly = {{{kPlainTextType, "Привет"}}};
    const Case cases[] = {
        {"a button", FakeAxNode::make("push button"), PasteOutcome::clipboardOnly, {}, textOnly},
        {"nothing focused",
         nullptr,
         PasteOutcome::pastedNoAutoLearn,
         {KeyChord::controlV},
         {kUserClipboard}},
        {"an unknown role without settable text",
         FakeAxNode::make("filler"),
         PasteOutcome::pastedNoAutoLearn,
         {KeyChord::controlV},
         {kUserClipboard}},
        {"a password field",
         FakeAxNode::make("password text", "•••", true),
         PasteOutcome::pastedNoAutoLearn,
         {KeyChord::controlV},
         {kUserClipboard}},
        {"an unknown role with settable text",
         FakeAxNode::make("document web", "", true),
         PasteOutcome::pasted,
         {KeyChord::controlV},
         {kUserClipboard}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.field = c.focus ? c.focus : FakeAxNode::make("text", "", true);
        rig.ax.focused = c.focus;

        EXPECT_EQ(rig.paste("Привет"), c.outcome);
        EXPECT_EQ(rig.keys.chords, c.chords);
        EXPECT_EQ(rig.board.items, c.clipboardAfter);
        EXPECT_THAT(rig.inserter.recentPasteTexts(), ElementsAre("Привет"));
    }
}

TEST(TextInserter, EachPasteStartsItsLogWithTheLengthAndTheApplicationInFront) {
    const std::string start = testenv::supportlines::kPasteStart;
    const std::vector<ClipboardItem> textOnly = {{{kPlainTextType, "Привет"}}};
    struct Case {
        const char* name;
        std::optional<ApplicationInfo> front;
        std::string line;
        PasteOutcome outcome;
        std::vector<ClipboardItem> clipboardAfter;
    };
    const Case cases[] = {
        // An application that shows nothing to read back: the chord is trusted.
        {"an application",
         ApplicationInfo{"Gedit", 4242, "org.gnome.gedit"},
         start + "6, front=Gedit [org.gnome.gedit]",
         PasteOutcome::pastedNoAutoLearn,
         {kUserClipboard}},
        // Nobody knows where the keys went (Wayland without a readable field): not called
        // pasted, and the text stays where the panel says it is.
        {"none", std::nullopt, start + "6, front=? [?]", PasteOutcome::sentUnverified, textOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.frontmost.app = c.front;
        rig.ax.focused = nullptr;
        testenv::LogCapture log;

        EXPECT_EQ(rig.paste("Привет"), c.outcome);
        EXPECT_THAT(rig.keys.chords, ElementsAre(KeyChord::controlV));
        EXPECT_EQ(rig.board.items, c.clipboardAfter);
        EXPECT_THAT(log.messages(), Contains(c.line));
    }
}

TEST(TextInserter, FocusIsFoundThroughTheActiveApplicationWhenTheDirectQueryFails) {
    Rig rig;
    auto app = FakeAxNode::make("application");
    app->focusedChild = rig.field;
    rig.ax.applications[4242] = app;
    rig.ax.focused = nullptr;

    // Pasted, not pastedNoAutoLearn: the field found through the application was read back.
    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    EXPECT_EQ(rig.field->value, "Привет");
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
        rig.frontmost.app->appId = c.bundle;
        rig.field->toolkit = c.toolkit;

        EXPECT_EQ(rig.paste("Привет"), c.skipped ? PasteOutcome::failed : PasteOutcome::pasted);
        EXPECT_EQ(rig.ax.insertions.size(), c.skipped ? 0u : 1u);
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
        rig.frontmost.app->appId = c.bundle;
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
    EXPECT_EQ(rig.board.items, (std::vector<ClipboardItem>{{{kPlainTextType, "Привет"}}}));
}

TEST(TextInserter, OurOwnLeftoverIsClearedInsteadOfRestored) {
    Rig rig;
    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    // The user copied nothing since: the clipboard still holds the last dictation.
    rig.board.setPlainText("Привет");
    rig.field->value = "";

    EXPECT_EQ(rig.paste("Мир"), PasteOutcome::pasted);
    EXPECT_THAT(rig.board.items, IsEmpty());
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
    EXPECT_EQ(rig.board.items, std::vector<ClipboardItem>{kUserClipboard});
}

// On a Wayland compositor whose virtual keyboard already posts the chords, a key tool would
// only send Control-V again: the chain goes from Shift-Insert to the accessibility insert.
TEST(TextInserter, WithoutAKeyToolTheChainGoesFromTier2ToTheAccessibilityInsert) {
    Rig rig(TextInserter::KeyTool::none);
    rig.pastesOn = {};

    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    EXPECT_EQ(rig.field->value, "Привет");
    EXPECT_THAT(rig.keys.chords, ElementsAre(KeyChord::controlV, KeyChord::shiftInsert));
    EXPECT_TRUE(rig.processes.runs.empty());
    EXPECT_EQ(rig.ax.insertions.size(), 1u);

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

    EXPECT_EQ(rig.paste("Привет"), PasteOutcome::pasted);
    EXPECT_EQ(rig.field->value, "Привет");
    EXPECT_THAT(rig.keys.chords, IsEmpty());
    EXPECT_TRUE(rig.processes.runs.empty());
    EXPECT_EQ(rig.ax.insertions.size(), 1u);
}

// GNOME without XWayland lets no clipboard tool in: when the field takes nothing either, the
// result must not send the user to a Ctrl+V that would paste something else.
TEST(TextInserter, WhenNeitherTheFieldNorTheClipboardTakesTheTextTheOutcomeSaysSo) {
    struct Case {
        const char* name;
        bool refused;  // the desktop refused Quillo the keyboard
    };
    for (const Case c : {Case{"every tier failed", false}, Case{"keys refused", true}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.board.writable = false;
        rig.pastesOn = {};
        rig.field->onInsert = FakeAxNode::OnInsert::refuse;
        if (c.refused) {
            rig.keys.refusalText = "the desktop refused Quillo the keyboard";
        }
        testenv::LogCapture log;

        EXPECT_EQ(rig.paste("Привет"), PasteOutcome::notDelivered);
        EXPECT_NE(rig.board.plainText(), std::optional<std::string>("Привет"));
        EXPECT_TRUE(log.contains(c.refused ? "Paste: The clipboard did not take the text"
                                           : "Paste: all tiers failed. The clipboard did not"));
    }
}

TEST(TextInserter, AutomationIsAvailableThroughXTestOrTheKeyTool) {
    Rig rig;
    EXPECT_TRUE(rig.inserter.ensureAutomationPermission(false));
    rig.keys.isAvailable = false;
    EXPECT_TRUE(rig.inserter.ensureAutomationPermission(true));
    rig.processes.installed["xdotool"] = false;
    EXPECT_FALSE(rig.inserter.ensureAutomationPermission(false));
}
