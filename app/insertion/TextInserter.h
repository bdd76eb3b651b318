#pragma once

// Puts the final text of a dictation into the focused field of the active application and
// reports how far it got. The text travels through the clipboard, pasted by up to four tiers
// (Control-V through the key poster; Shift-Insert through it; the key tool as a child process;
// an accessibility insertion), each later tier tried only when reading the field back shows that
// the earlier one did not land. After a paste the user's previous clipboard comes back.
//
// Main thread. A paste runs as a chain of steps on the event loop, so the loop keeps serving
// the clipboard to the application that pastes. Its reads and writes of the field run on the
// accessibility executor's thread and come back as the next step, so an application that is
// slow to answer holds up only the paste, not Quillo's windows. Pastes do not overlap: one asked
// for while another runs starts when the first has finished, clipboard restore included.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "insertion/ClipboardSnapshot.h"
#include "platform/Accessibility.h"
#include "platform/Clipboard.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeyPoster.h"
#include "platform/ProcessRunner.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TextInserter : public QObject, public ITextInserter {
    Q_OBJECT

public:
    struct Services {
        AccessibilityExecutor& accessibility;
        Clipboard& clipboard;
        KeyPoster& keys;
        ProcessRunner& processes;
        FrontmostApplication& frontmost;
        AppSettings& settings;
    };

    // The child-process key tool of tier 2b; none where the key poster already is the only
    // way keys reach other applications (a Wayland compositor's virtual keyboard), so that the
    // tier would only repeat tier 1.
    enum class KeyTool { none, xdotool, wtype };

    struct Options {
        int tier1DelayMs = 80;   // from scheduling tier 1 to its first event
        int keyGapMs = 15;       // between two posted key events
        int afterTier1Ms = 450;  // before verifying tier 1
        int afterTier2Ms = 400;  // before verifying tiers 2 and 2b
        // Looks again at a field tier 1 seemed to miss, this often and this far apart, before
        // tier 2 pastes again: on a busy desktop a chord can land after the first look.
        int tier1LateLooks = 4;
        int tier1LateLookMs = 250;
        int restoreDelayMs = 350;   // before the previous clipboard comes back
        int childTimeoutMs = 5000;  // a key tool still running then counts as failed
        KeyTool keyTool = KeyTool::xdotool;
        // How tiers 1 and 2 post their chords, for the log: "XTest", "wtype", …
        std::string keyPosterName = "XTest";
    };

    enum class Editability { editable, axUnreadable, notEditable };

    static constexpr const char* recentPasteTextsKey = "recentPasteTexts";
    static constexpr int recentPasteHistoryLimit = 10;
    // Longest text an accessibility insertion is trusted with; longer ones skip that tier.
    static constexpr std::size_t maxAccessibilityInsertCharacters = 2000;
    // Marks the dictated text as temporary for clipboard managers: the type KDE's Klipper
    // honours, and the one clipboard tools of other desktops look for.
    static constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";
    static constexpr const char* transientClipboardType = "org.nspasteboard.TransientType";

    TextInserter(Services services, Options options, QObject* parent = nullptr);
    ~TextInserter() override;

    // The only entry for a dictation; `done` runs once on the main thread with the outcome.
    void paste(const std::string& text, std::function<void(PasteOutcome)> done) override;
    // Takes the snapshot of the user's clipboard now, unless a paste is running (its restore
    // is still to come); the paste then only checks that the clipboard has not changed.
    void prepare() override;

    // Whether keystrokes can be sent to other applications here (XTest, or the key tool).
    // `askUser` has no effect: there is nothing to ask on this desktop.
    bool ensureAutomationPermission(bool askUser);

    // The steps below are the chain's own; public so that tests can check each rule.
    void writeTransientText(const std::string& text);
    void recordOurClipboardWrite(const std::string& text);
    std::vector<std::string> recentPasteTexts() const;

private:
    struct Run;
    struct FocusReport;
    struct Tier3Report;
    enum class Verdict { landed, reshaped, notLanded };

    void startNext();
    void runPasteChain();
    void pasteIntoFocus(FocusReport focus);
    void afterTier1();
    void lookAgainAtTier1();
    void waitForLateTier1();
    void tier2();
    void afterTier2();
    void tier2b();
    void afterTier2b();
    // Ends the paste when the tier just tried landed or reshaped the text, else tries the next.
    void finishOrClimb(const char* tier, void (TextInserter::*nextTier)());
    // Ends the paste when the verdict says the text is in the field; false when it is not.
    bool finishIfInField(Verdict verdict);
    void tier3();
    void tier3WithToolkit(const std::optional<std::string>& toolkit);
    void afterTier3(Tier3Report report);
    // Reads the field back and hands `then` the verdict on the tier just tried.
    void judge(const AxElement& element, const std::string& tier,
               std::function<void(Verdict)> then);
    Verdict verdictOn(const std::optional<std::string>& post, const std::string& tier);
    bool pasteLanded(const std::optional<std::string>& post, const std::string& pastedText,
                     const std::optional<std::string>& preValue);
    // Leaves the text on the clipboard for the user's Ctrl+V and ends with `outcome`, or with
    // notDelivered when the clipboard does not take it; `logPrefix` starts the line that says
    // which.
    void leaveOnClipboard(PasteOutcome outcome, const std::string& logPrefix = {});
    void allTiersFailed();
    void finalizeAfterPaste(PasteOutcome outcome);
    void finish(PasteOutcome outcome);
    void after(int ms, void (TextInserter::*step)());

    Services s_;
    Options options_;
    std::deque<std::pair<std::string, std::function<void(PasteOutcome)>>> queue_;
    std::unique_ptr<Run> run_;
    ClipboardSnapshotKeeper snapshots_;
};

std::string_view toString(TextInserter::Editability editability);
