// The watcher on a hand-built accessibility tree, with a clock and a poll the test drives.

#include "fakes/ControllerFakes.h"
#include "fakes/FakeAccessibility.h"
#include "insertion/TextChangeWatcher.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Learned = TextChangeWatcher::LearnedCorrection;

namespace {

// Stands in for the watcher's poll timer: start keeps the interval and callback, stop drops the
// callback, and active reports whether one is held, so a test reads timer->active() to see whether
// the watch is still running.
class FakePollTimer : public TextChangeWatcher::PollTimer {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
        this->interval = interval;
        fire_ = std::move(fire);
    }
    void stop() override { fire_ = nullptr; }
    bool active() const override { return static_cast<bool>(fire_); }
    // Runs the poll synchronously, only when the test calls it; once stop has cleared the
    // callback, firing does nothing.
    void fire() {
        if (fire_) {
            fire_();
        }
    }
    std::chrono::milliseconds interval{0};

private:
    std::function<void()> fire_;
};

class WatcherTest : public ::testing::Test {
public:
    // The field's process id 4242 equals the front application's, so the focused field belongs to
    // the application in front. The watcher owns the timer and keeps only a raw pointer to it, and
    // its clock returns `now`, so time moves only when a test advances it.
    WatcherTest() {
        field = FakeAxNode::make("entry", "", true, 4242);
        ax.focused = field;
        frontmost.app = ApplicationInfo{"gedit", 4242, "org.gnome.gedit"};
        auto t = std::make_unique<FakePollTimer>();
        timer = t.get();
        watcher = std::make_unique<TextChangeWatcher>(
            TextChangeWatcher::Services{
                ax, frontmost, corrections, settings,
                [this](const std::vector<Learned>& l) { toasts.push_back(l); }},
            std::move(t), [this] { return now; });
    }

    // The field shows `text`; then one second passes and the poll fires.
    void poll(const std::optional<std::string>& text = std::nullopt) {
        // With no text the field keeps its value, which is how a test makes an unchanged poll.
        if (text) {
            field->value = *text;
        }
        // Each poll advances the clock by one second, matching the 1000 ms interval the watcher
        // asks for.
        now += std::chrono::seconds(1);
        timer->fire();
    }

    void start(const std::string& pasted, const std::string& fieldText,
               std::optional<std::string> bundle = std::nullopt) {
        // The field is filled before startWatching so the pasted text is already there when the
        // watch begins.
        field->value = fieldText;
        watcher->startWatching(pasted, bundle);
    }

    std::vector<std::string> confirmations() const {
        std::vector<std::string> out;
        for (const std::string& e : journal.entries) {
            // rfind from position 0 is a prefix test: only "confirm(" entries count, whatever else
            // the journal records.
            if (e.rfind("confirm(", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    Journal journal;
    FakeCorrections corrections{journal};
    FakeAccessibility ax;
    FakeFrontmost frontmost;
    // Each fixture gets a fresh settings file, so a setting changed in one test does not carry
    // into another.
    AppSettings settings{
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())};
    std::shared_ptr<FakeAxNode> field;
    FakePollTimer* timer = nullptr;
    TextChangeWatcher::Clock::time_point now{};
    std::vector<std::vector<Learned>> toasts;
    std::unique_ptr<TextChangeWatcher> watcher;
    testenv::LogCapture log;
};

}  // namespace

TEST_F(WatcherTest, AnUntouchedPasteTimesOutAfterFiveMinutesAndLearnsNothing) {
    start("Привет мир", "Привет мир");
    EXPECT_TRUE(watcher->watching());
    EXPECT_TRUE(timer->active());
    EXPECT_EQ(timer->interval, std::chrono::milliseconds(1000));
    // Clock trace: this poll runs at 1 s and the next at 1 + 298 + 1 = 300 s, which still watches;
    // the poll at 301 s ends the watch.
    poll();
    now += std::chrono::seconds(298);
    poll();
    EXPECT_TRUE(watcher->watching());
    poll();
    EXPECT_FALSE(watcher->watching());
    EXPECT_FALSE(timer->active());
    EXPECT_THAT(confirmations(), IsEmpty());
    EXPECT_THAT(toasts, IsEmpty());
}

// Text outside the pasted span ("Заметка: ", "!") is not compared. Polls 2 and 3 change the field,
// poll 4 is the first unchanged one, and only poll 5, the second unchanged one, confirms. The
// stored wrong part is lower-cased while the toast and log keep "Ворд".
TEST_F(WatcherTest, AReplacedWordIsLearnedAfterTwoUnchangedPolls) {
    start("открой Ворд сейчас", "Заметка: открой Ворд сейчас!");
    poll();
    poll("Заметка: открой Wo сейчас!");
    poll("Заметка: открой Word сейчас!");
    poll();
    EXPECT_THAT(confirmations(), IsEmpty());
    poll();
    EXPECT_THAT(confirmations(), ElementsAre("confirm(ворд→Word|-)"));
    EXPECT_THAT(toasts, ElementsAre(ElementsAre(Learned{"Ворд", "Word"})));
    EXPECT_THAT(log.messages(),
                Contains(std::string(testenv::supportlines::kWatcherLearned) + "1 — Ворд→Word"));
    EXPECT_TRUE(watcher->watching());

    // The five minutes count from the last change.
    now += std::chrono::seconds(290);
    // This poll runs at 296 s after the start and 293 s after the last edit, inside five minutes
    // either way.
    poll();
    EXPECT_TRUE(watcher->watching());
}

// Changes of case only, one-letter words, pure insertions and pure deletions yield nothing; a run
// of words replaced together becomes one entry, and separate replacements become separate entries
// in their order.
TEST_F(WatcherTest, WhatIsAndIsNotLearnedFromAnEdit) {
    struct Case {
        const char* name;
        std::string pasted;
        std::string edited;
        std::vector<std::string> confirmed;
    };
    const Case cases[] = {
        {"a change of case only", "москва стоит", "Москва стоит", {}},
        {"a one-letter word", "я иду", "Я, иду", {}},
        {"a one-letter replacement", "в дом", "к дом", {}},
        {"a pure insertion", "привет мир", "привет большой мир", {}},
        {"a pure deletion", "привет большой мир", "привет мир", {}},
        {"two words into one", "джи пи ти ответил", "GPT ответил", {"confirm(джи пи ти→GPT|-)"}},
        {"one word into two", "нью-йорк рядом", "Нью Йорк рядом", {"confirm(нью-йорк→Нью Йорк|-)"}},
        {"two separate replacements",
         "ворд и эксель",
         "Word и Excel",
         {"confirm(ворд→Word|-)", "confirm(эксель→Excel|-)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so confirmations() sees only this case's entries.
        journal.entries.clear();
        start(c.pasted, c.pasted);
        // First poll finds the paste, the second shows the edit, and two unchanged polls make it
        // stable.
        poll();
        poll(c.edited);
        poll();
        poll();
        EXPECT_EQ(confirmations(), c.confirmed);
        // Ends this case's watch before the next case starts its own.
        watcher->stopWatching();
    }
}

// A change seen once but not yet stable is still confirmed when the watch ends for any of these
// reasons; only a new paste leaves a watch running, the new one.
TEST_F(WatcherTest, APendingChangeIsLearnedWhenTheWatchEnds) {
    struct Case {
        const char* name;
        std::function<void(WatcherTest&)> end;
        bool watchingAfter;  // the new paste's own watch
    };
    const Case cases[] = {
        {"the field empties (a chat message was sent)", [](WatcherTest& t) { t.poll(""); }, false},
        {"the user types before the pasted text",
         [](WatcherTest& t) { t.poll("Мой текст: открой Word"); }, false},
        {"the field stops answering",
         [](WatcherTest& t) {
             // The node stops answering accessibility queries.
             t.field->gone = true;
             t.poll();
         },
         false},
        {"another application comes to the front",
         [](WatcherTest& t) {
             // The front process no longer matches the field's 4242.
             t.frontmost.app->processId = 777;
             t.poll();
         },
         false},
        {"a new paste starts a new watch", [](WatcherTest& t) { t.start("ещё", "ещё"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.entries.clear();
        // Undoes what the previous case changed, so every case starts from the same field and
        // front application.
        field->gone = false;
        frontmost.app->processId = 4242;
        start("открой ворд", "Текст: открой ворд");
        poll();
        poll("Текст: открой Word");
        EXPECT_THAT(confirmations(), IsEmpty());  // not yet stable
        c.end(*this);
        EXPECT_EQ(watcher->watching(), c.watchingAfter);
        EXPECT_THAT(confirmations(), ElementsAre("confirm(ворд→Word|-)"));
        watcher->stopWatching();
    }
}

// The partial deletion is a pending change, but once the pasted region is erased the watch ends
// and nothing is confirmed.
TEST_F(WatcherTest, AnErasedRegionDropsThePendingChange) {
    start("привет мир", "Текст: привет мир.");
    poll();
    poll("Текст: привет ми.");  // the user is deleting the words
    poll("Текст: .");
    EXPECT_FALSE(watcher->watching());
    EXPECT_THAT(confirmations(), IsEmpty());
}

// "WordPad" replaces the same wrong part "ворд", so it is neither confirmed again nor shown in a
// second toast.
TEST_F(WatcherTest, TheSameWrongPartIsRecordedOncePerWatch) {
    start("открой ворд", "открой ворд");
    poll();
    poll("открой Word");
    poll();
    poll();
    poll("открой WordPad");
    poll();
    poll();
    EXPECT_THAT(confirmations(), ElementsAre("confirm(ворд→Word|-)"));
    EXPECT_EQ(toasts.size(), 1u);
}

// Reporting the same application again, or none at all, is not a reason to stop.
TEST_F(WatcherTest, SwitchingBackToTheSameApplicationKeepsWatching) {
    start("открой ворд", "открой ворд");
    poll();
    frontmost.app = ApplicationInfo{"gedit", 4242, "org.gnome.gedit"};
    poll();
    frontmost.app.reset();  // the desktop cannot tell: no reason to stop
    poll();
    EXPECT_TRUE(watcher->watching());
}

// The double space means the pasted text is never found in the field; four polls keep watching and
// the fifth gives up.
TEST_F(WatcherTest, APasteThatNeverShowsUpIsGivenUpAfterFivePolls) {
    start("открой ворд", "открой  ворд");  // the field rendered it differently
    for (int i = 0; i < 4; ++i) {
        poll();
    }
    EXPECT_TRUE(watcher->watching());
    poll();
    EXPECT_FALSE(watcher->watching());
    EXPECT_FALSE(timer->active());
}

// Auto-learn off and denylisted bundle ids are refused before the focus is asked for; the other
// cases ask once, then refuse because there is no object, no process or no text.
TEST_F(WatcherTest, WatchesThatAreRefusedAtTheStart) {
    struct Case {
        const char* name;
        std::function<void(WatcherTest&)> arrange;
        std::optional<std::string> bundle;
        bool asksForTheFocus;  // false: refused before any accessibility call
    };
    const Case cases[] = {
        {"auto-learn off", [](WatcherTest& t) { t.settings.setAutoLearnCorrections(false); },
         std::nullopt, false},
        {"Slack on macOS terms", [](WatcherTest&) {}, "com.tinyspeck.slackmacgap", false},
        {"VS Code on Linux", [](WatcherTest&) {}, "code-url-handler", false},
        {"Discord on Linux", [](WatcherTest&) {}, "Discord", false},
        {"no focused object", [](WatcherTest& t) { t.ax.focused.reset(); }, std::nullopt, true},
        {"no process", [](WatcherTest& t) { t.field->pid = 0; }, std::nullopt, true},
        {"no text anywhere", [](WatcherTest& t) { t.field->value.reset(); }, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends any earlier watch, turns auto-learn back on, builds a new field and
        // zeroes the focus count before arranging its own condition.
        watcher->stopWatching();
        settings.setAutoLearnCorrections(true);
        field = FakeAxNode::make("entry", "открой ворд", true, 4242);
        ax.focused = field;
        ax.focusQueries = 0;
        c.arrange(*this);
        watcher->startWatching("открой ворд", c.bundle);
        EXPECT_FALSE(watcher->watching());
        EXPECT_FALSE(timer->active());
        EXPECT_EQ(ax.focusQueries, c.asksForTheFocus ? 1 : 0);
    }
    // A Linux application that merely starts like a denylisted id's word is watched.
    EXPECT_FALSE(TextChangeWatcher::isDenylisted("org.gnome.gedit"));
}

// The search skips the label (its text cannot be set) and the scroll bar (settable, but not a text
// role), and reaches the entry.
TEST_F(WatcherTest, AFocusedContainerIsWatchedThroughItsTextDescendant) {
    // window → panel → [label with text, scroll bar (settable), entry]
    auto window = FakeAxNode::make("frame", std::nullopt, false, 4242);
    auto panel = FakeAxNode::make("panel");
    auto label = FakeAxNode::make("label", "Имя:");
    auto bar = FakeAxNode::make("scroll bar", "0", true);
    auto entry = FakeAxNode::make("entry", "открой ворд", true);
    panel->children = {label, bar, entry};
    window->children = {panel};
    ax.focused = window;
    watcher->startWatching("открой ворд", std::nullopt);
    EXPECT_TRUE(watcher->watching());
    // Points the fixture at the entry so poll(text) edits the field actually watched.
    field = entry;
    poll();
    poll("открой Word");
    poll();
    poll();
    EXPECT_THAT(confirmations(), ElementsAre("confirm(ворд→Word|-)"));
}

// A text role anywhere in the search wins over a settable node with an unknown role, even a
// shallower one; that node is taken only when no text role exists.
TEST_F(WatcherTest, TheDescendantSearchPrefersTextRolesAndStopsAtDepthSeven) {
    auto root = FakeAxNode::make("frame");
    // A settable field with an unknown role is only the fallback; a text role anywhere wins.
    auto custom = FakeAxNode::make("custom widget", "x", true);
    auto area = FakeAxNode::make("text", "y", false);
    root->children = {custom, FakeAxNode::make("filler")};
    root->children[1]->children = {area};
    EXPECT_TRUE(ax.sameElement(
        *TextChangeWatcher::findEditableDescendant(ax, FakeAccessibility::element(root)),
        FakeAccessibility::element(area)));
    root->children.pop_back();
    EXPECT_TRUE(ax.sameElement(
        *TextChangeWatcher::findEditableDescendant(ax, FakeAccessibility::element(root)),
        FakeAccessibility::element(custom)));
    // A settable control is never taken for the user's field, nor is text that cannot be set.
    root->children = {FakeAxNode::make("scroll bar", "0", true),
                      FakeAxNode::make("custom widget", "y", false)};
    EXPECT_FALSE(TextChangeWatcher::findEditableDescendant(ax, FakeAccessibility::element(root))
                     .has_value());

    // A chain of panels: a field at depth 6 is found, at depth 7 it is not examined.
    auto chain = [](int depth) {
        // chain(depth) is a frame, then depth − 1 nested panels, then the entry: chain(6) puts the
        // entry at depth 6 and chain(7) at depth 7.
        auto top = FakeAxNode::make("frame");
        auto node = top;
        for (int d = 1; d < depth; ++d) {
            node->children = {FakeAxNode::make("panel")};
            node = node->children[0];
        }
        node->children = {FakeAxNode::make("entry", "z", true)};
        return top;
    };
    EXPECT_TRUE(TextChangeWatcher::findEditableDescendant(ax, FakeAccessibility::element(chain(6)))
                    .has_value());
    EXPECT_FALSE(TextChangeWatcher::findEditableDescendant(ax, FakeAccessibility::element(chain(7)))
                     .has_value());

    // Only 200 objects are looked at: a field behind 250 empty siblings is not reached.
    auto wide = FakeAxNode::make("frame");
    for (int i = 0; i < 250; ++i) {
        wide->children.push_back(FakeAxNode::make("panel"));
    }
    // The entry is object 252, counting the frame and 250 panels, past the 200-object limit.
    wide->children.push_back(FakeAxNode::make("entry", "z", true));
    EXPECT_FALSE(TextChangeWatcher::findEditableDescendant(ax, FakeAccessibility::element(wide))
                     .has_value());
}
