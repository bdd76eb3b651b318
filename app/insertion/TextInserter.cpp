/*
 * Pastes a text into the focused field of the frontmost application by climbing tiers: a Control-V
 * chord (Control-Shift-V in terminals), Shift-Insert with the primary selection, the chord sent by
 * an external key tool, and finally a direct insertion through the accessibility service. paste()
 * queues requests, and one Run at a time walks the chain. runPasteChain classifies the focus on
 * the accessibility thread, pasteIntoFocus saves the clipboard and sends tier 1, and after each
 * tier judge() reads the field back while finishOrClimb either finishes or moves to the next tier.
 * Every path ends in finish(), reached through finalizeAfterPaste or leaveOnClipboard, which
 * reports the outcome and starts the next queued paste.
 */
#include "insertion/TextInserter.h"

#include "Common/DebugLog.h"
#include "insertion/AccessibilityCall.h"
#include "insertion/InsertionPolicy.h"
#include "platform/OwnKeyPosting.h"
#include "text/Unicode.h"

#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// A password field shows its text as bullets, so a read-back can never confirm a paste.
constexpr std::string_view kPasswordRole = "password text";

// A terminal's own role; terminals paste with Control-Shift-V.
constexpr std::string_view kTerminalRole = "terminal";

// Non-overlapping occurrences, each search resuming at the end of the previous match.
std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    // An empty needle would match at the same position forever without advancing, so it counts as
    // none. Example: "aaaa" holds "aa" twice, not three times.
    if (needle.empty()) {
        return 0;
    }
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Trims ASCII whitespace at both ends. An all-whitespace stderr becomes empty, so nothing is
// logged for it.
std::string trimmedOutput(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::string> readValue(Accessibility& ax, const AxElement& element) {
    return ax.value(element).optional();
}

// The focused object; where the service names none, the one focused inside the application
// that has the active window.
AxElement copyFocusedElement(Accessibility& ax, std::int64_t frontPid) {
    // A frontPid of 0 or below means no frontmost application is known. Each failure returns a
    // null element, which classifyFocus treats as axUnreadable.
    if (AxResult<AxElement> focused = ax.focusedElement()) {
        return *focused;
    }
    if (frontPid <= 0) {
        return {};
    }
    AxResult<AxElement> app = ax.applicationElement(frontPid);
    if (!app) {
        return {};
    }
    AxResult<AxElement> focused = ax.focusedElementIn(*app);
    if (!focused) {
        return {};
    }
    DebugLog::log("Paste: focused element resolved via per-app AT-SPI query (pid=" +
                  std::to_string(frontPid) + ")");
    return *focused;
}

// Three results: editable allows a read-back check, axUnreadable pastes without a check, and
// notEditable leaves the text on the clipboard only. The order matters: the password role is
// handled before anything that could call it editable. A settable value is checked before the
// non-text list, so a listed role whose value is settable is still classed editable.
TextInserter::Editability classifyFocus(Accessibility& ax, const AxElement& element) {
    using Editability = TextInserter::Editability;
    if (!element) {
        DebugLog::log("Paste: no focused AT-SPI element → assuming editable (axUnreadable)");
        return Editability::axUnreadable;
    }
    AxResult<std::string> role = ax.role(element);
    if (!role) {
        return Editability::axUnreadable;
    }
    if (*role == kPasswordRole) {
        DebugLog::log("Paste: focus role '" + *role +
                      "' hides its text → cannot verify (axUnreadable)");
        return Editability::axUnreadable;
    }
    if (InsertionPolicy::isTextFieldRole(*role)) {
        return Editability::editable;
    }
    // An unknown answer counts as not settable.
    if (ax.isValueSettable(element).optional() == true) {
        return Editability::editable;
    }
    if (InsertionPolicy::isNonTextRole(*role)) {
        DebugLog::log("Paste: focus role '" + *role +
                      "' is in non-editable deny-list → notEditable");
        return Editability::notEditable;
    }
    DebugLog::log("Paste: focus role '" + *role +
                  "' not in editable list → assuming editable (axUnreadable)");
    return Editability::axUnreadable;
}

// Asks for the focus again rather than reusing the classified element, so it writes wherever the
// focus is now. `target` receives that element, even when the insertion fails, for the read-back
// that follows.
bool insertViaAccessibility(Accessibility& ax, const std::string& text, AxElement& target) {
    AxResult<AxElement> focused = ax.focusedElement();
    if (!focused) {
        DebugLog::log("Paste tier3: cannot get focused element err=" +
                      std::string(toString(focused.status())));
        return false;
    }
    target = *focused;
    const AxStatus status = ax.replaceSelection(target, text);
    if (status != AxStatus::success) {
        DebugLog::log("Paste tier3: AT-SPI insert err=" + std::string(toString(status)));
        return false;
    }
    return true;
}

}  // namespace

// "?" is returned only for a value outside the three enumerators.
std::string_view toString(TextInserter::Editability editability) {
    switch (editability) {
        case TextInserter::Editability::editable:
            return "editable";
        case TextInserter::Editability::axUnreadable:
            return "axUnreadable";
        case TextInserter::Editability::notEditable:
            return "notEditable";
    }
    return "?";
}

// One paste in progress.
struct TextInserter::Run {
    std::string text;
    std::function<void(PasteOutcome)> done;
    std::string appId;
    // Stays 0 when no frontmost application is known, which afterTier1 treats as knowing nothing
    // about where the keys went.
    std::int64_t frontPid = 0;
    // Read once at the start of each chain, so a settings change mid-paste cannot mix the two
    // endings.
    bool keepInClipboard = false;
    AxElement element;
    Editability focus = Editability::axUnreadable;
    // The field's value before tier 1, the baseline for pasteLanded. It is dropped when tier 3
    // wrote into a different object.
    std::optional<std::string> preValue;
    // The clipboard as it was before our write, restored by finalizeAfterPaste. It is made empty
    // when it held one of our own earlier pastes.
    ClipboardSnapshot saved;
    bool terminal = false;
    int tier1Looks = 0;  // read-backs after tier 1 so far
};

// What the first accessibility step learns about the field in front.
struct TextInserter::FocusReport {
    AxElement element;
    Editability focus = Editability::axUnreadable;
    std::optional<std::string> preValue;
    bool terminalRole = false;
};

// What the accessibility insertion did, and what the field held afterwards.
struct TextInserter::Tier3Report {
    bool ok = false;
    AxElement target;
    std::optional<std::string> value;  // read right after the insertion
    std::optional<std::string> post;   // read again for the verdict
    // Whether tier 3 wrote into the object classified at the start; if not, preValue describes
    // another field.
    bool sameElement = false;
};

TextInserter::TextInserter(Services services, Options options, QObject* parent)
    : QObject(parent), s_(services), options_(options) {}

TextInserter::~TextInserter() = default;

// Requests run one at a time in call order; a call made while a run is active only queues.
void TextInserter::paste(const std::string& text, std::function<void(PasteOutcome)> done) {
    queue_.emplace_back(text, std::move(done));
    if (!run_) {
        startNext();
    }
}

// Snapshots the clipboard ahead of time only when idle, since during a run the clipboard may hold
// that run's own text.
void TextInserter::prepare() {
    if (!run_ && queue_.empty()) {
        snapshots_.prepare(s_.clipboard);
    }
}

// `this` is the single shot's context, so the step is not called once the inserter is destroyed.
void TextInserter::after(int ms, void (TextInserter::*step)()) {
    QTimer::singleShot(ms, this, [this, step] { (this->*step)(); });
}

// appId stays "?" when nothing is known about the front application. The name is used only in the
// log.
void TextInserter::startNext() {
    if (run_ || queue_.empty()) {
        return;
    }
    run_ = std::make_unique<Run>();
    run_->text = std::move(queue_.front().first);
    run_->done = std::move(queue_.front().second);
    queue_.pop_front();

    std::string name = "?";
    std::string bundle = "?";
    if (std::optional<ApplicationInfo> front = s_.frontmost.current()) {
        run_->frontPid = front->processId;
        if (!front->name.empty()) {
            name = front->name;
        }
        if (!front->appId.empty()) {
            bundle = front->appId;
        }
    }
    DebugLog::log("Paste: length=" + std::to_string(Unicode::characterCount(run_->text)) +
                  ", front=" + name + " [" + bundle + "]");
    run_->appId = bundle;
    runPasteChain();
}

void TextInserter::runPasteChain() {
    run_->keepInClipboard = s_.settings.alwaysKeepInClipboard();
    askAccessibility(
        s_.accessibility, this,
        [frontPid = run_->frontPid](Accessibility& ax) {
            FocusReport report;
            report.element = copyFocusedElement(ax, frontPid);
            report.focus = classifyFocus(ax, report.element);
            // A notEditable focus goes straight to the clipboard, so its value and role are not
            // read.
            if (report.element && report.focus != Editability::notEditable) {
                report.preValue = readValue(ax, report.element);
                report.terminalRole = ax.role(report.element).optional() == kTerminalRole;
            }
            return report;
        },
        [this](FocusReport report) { pasteIntoFocus(std::move(report)); });
}

void TextInserter::pasteIntoFocus(FocusReport focus) {
    Run& r = *run_;
    r.element = std::move(focus.element);
    r.focus = focus.focus;
    DebugLog::log("Paste: focus classification = " + std::string(toString(r.focus)));

    if (r.focus == Editability::notEditable) {
        leaveOnClipboard(PasteOutcome::clipboardOnly);
        return;
    }
    // The user said no to Quillo pressing keys; writing into the field by other means would
    // go around that answer.
    if (const std::optional<std::string> refusal = s_.keys.refusal()) {
        DebugLog::log("Paste: " + *refusal + " — text left on the clipboard");
        leaveOnClipboard(PasteOutcome::clipboardOnly);
        return;
    }

    // The snapshot is taken before our write. If the clipboard already holds one of our recent
    // pastes, restoring it would bring back an old dictation, so the run restores an empty
    // clipboard instead.
    r.saved = snapshots_.take(s_.clipboard);
    const std::optional<std::string>& current = r.saved.primaryString;
    const std::vector<std::string> ours = recentPasteTexts();
    if (current && !current->empty() &&
        std::find(ours.begin(), ours.end(), *current) != ours.end()) {
        DebugLog::log("Clipboard: current content is our leftover — will clear after paste");
        r.saved = ClipboardSnapshot::empty();
    }

    r.preValue = std::move(focus.preValue);
    // A terminal is recognised either by the focused role or by the application id.
    r.terminal = focus.terminalRole || InsertionPolicy::isTerminal(r.appId);

    // Recorded as ours, so a later paste recognises this text as a leftover.
    writeTransientText(r.text);
    recordOurClipboardWrite(r.text);
    // A chord pastes whatever the clipboard holds: if the write did not take (no clipboard
    // tool, a compositor that refused it), it would paste the user's old content instead.
    if (s_.clipboard.plainText() != r.text) {
        DebugLog::log(
            "Paste: the clipboard does not hold the text — no paste chord, which would paste "
            "something else");
        // The Control-V chords paste the clipboard, so that path goes straight to the
        // accessibility insertion.
        tier3();
        return;
    }

    const KeyChord chord = r.terminal ? KeyChord::controlShiftV : KeyChord::controlV;
    // `dispatched` is only logged; whether the paste landed is decided by reading the field
    // afterwards.
    const bool dispatched = s_.keys.postChord(chord, options_.tier1DelayMs, options_.keyGapMs);
    DebugLog::log("Paste tier1 (" + options_.keyPosterName + " " + std::string(toString(chord)) +
                  "): dispatched=" + boolText(dispatched));
    after(options_.afterTier1Ms, &TextInserter::afterTier1);
}

// Three cases: nothing known about the target finishes as unverified, an unreadable field or one
// with no baseline value finishes as pasted without learning, and a verifiable field is read back.
void TextInserter::afterTier1() {
    Run& r = *run_;
    if (!r.element && r.frontPid <= 0) {
        // Nothing says where the keys went: neither a focused field nor an active application
        // was found. Counting that as pasted would hide a paste that landed nowhere.
        leaveOnClipboard(PasteOutcome::sentUnverified,
                         "Paste: no focused field and no active application known — Ctrl+V "
                         "sent unverified.");
        return;
    }
    if (r.focus != Editability::editable || !r.preValue) {
        DebugLog::log(
            "Paste: AT-SPI unverifiable — trusting tier1, no auto-learn possible (HUD with Edit & "
            "Learn)");
        finalizeAfterPaste(PasteOutcome::pastedNoAutoLearn);
        return;
    }
    lookAgainAtTier1();
}

// With tier1LateLooks = 2, looks 1 and 2 each read the field and, if the text is not there, wait
// tier1LateLookMs and look again. The third look climbs to tier 2 if the text is still missing. A
// reshaped field finishes at any look.
void TextInserter::lookAgainAtTier1() {
    Run& r = *run_;
    ++r.tier1Looks;
    if (r.tier1Looks > options_.tier1LateLooks) {
        finishOrClimb("tier1", &TextInserter::tier2);
        return;
    }
    // A chord still on its way would land beside tier 2's paste: the text would be there twice.
    // Only a field that stays unchanged for the whole wait gets another paste.
    finishOrClimb("tier1", &TextInserter::waitForLateTier1);
}

void TextInserter::waitForLateTier1() {
    after(options_.tier1LateLookMs, &TextInserter::lookAgainAtTier1);
}

// The chord is sent with no extra delay, since tier 1's delay has already passed.
void TextInserter::tier2() {
    Run& r = *run_;
    // Shift-Insert pastes the primary selection in terminals and some X11 programs.
    s_.clipboard.setPrimarySelection(r.text);
    const bool ok = s_.keys.postChord(KeyChord::shiftInsert, 0, options_.keyGapMs);
    DebugLog::log("Paste tier2 (" + options_.keyPosterName + " Shift-Insert): ok=" + boolText(ok));
    after(options_.afterTier2Ms, &TextInserter::afterTier2);
}

void TextInserter::afterTier2() {
    finishOrClimb("tier2", &TextInserter::tier2b);
}

// landed finishes as pasted, reshaped as pasted without learning, and notLanded calls nextTier.
void TextInserter::finishOrClimb(const char* tier, void (TextInserter::*nextTier)()) {
    judge(run_->element, tier, [this, tier, nextTier](Verdict verdict) {
        if (verdict == Verdict::landed) {
            DebugLog::log("Paste: " + std::string(tier) + " verified via AT-SPI — restoring " +
                          (std::string_view(tier) == "tier1" ? "previous clipboard" : "clipboard"));
        }
        if (!finishIfInField(verdict)) {
            (this->*nextTier)();
        }
    });
}

bool TextInserter::finishIfInField(Verdict verdict) {
    if (verdict == Verdict::notLanded) {
        return false;
    }
    finalizeAfterPaste(verdict == Verdict::landed ? PasteOutcome::pasted
                                                  : PasteOutcome::pastedNoAutoLearn);
    return true;
}

// With no key tool, the chain goes straight to tier 3. wtype's -M presses a modifier, -k taps the
// key and -m releases the modifiers in reverse order.
void TextInserter::tier2b() {
    if (options_.keyTool == KeyTool::none) {
        DebugLog::log("Paste tier2b skipped: no key tool beside " + options_.keyPosterName +
                      " in this session");
        tier3();
        return;
    }
    const bool terminal = run_->terminal;
    std::string program;
    std::vector<std::string> arguments;
    if (options_.keyTool == KeyTool::xdotool) {
        program = "xdotool";
        arguments = {"key", "--clearmodifiers", terminal ? "ctrl+shift+v" : "ctrl+v"};
    } else {
        program = "wtype";
        arguments = terminal ? std::vector<std::string>{"-M", "ctrl", "-M",    "shift", "-k",
                                                        "v",  "-m",   "shift", "-m",    "ctrl"}
                             : std::vector<std::string>{"-M", "ctrl", "-k", "v", "-m", "ctrl"};
    }
    // The key tool posts through XTest like we do (and --clearmodifiers re-presses what the
    // user holds): those keys are ours until the tool has ended.
    auto ownKeys = std::make_shared<OwnKeyPosting::Scope>();
    // The process callback can come back after the inserter is gone; `self` guards that. ownKeys
    // lives in the callback until it is reset there.
    QPointer<TextInserter> self(this);
    s_.processes.run(
        program, arguments, options_.childTimeoutMs,
        [self, program, ownKeys](ProcessResult result) mutable {
            // Released first, before any early return, so the keys stop counting as ours as soon
            // as the tool has ended.
            ownKeys.reset();
            if (!self || !self->run_) {
                return;
            }
            if (!result.started) {
                DebugLog::log("Paste tier2b launch failed: " + result.error);
            } else {
                const std::string err = trimmedOutput(result.standardError);
                if (!err.empty()) {
                    DebugLog::log("Paste tier2b stderr: " + err);
                }
                if (result.timedOut) {
                    DebugLog::log("Paste tier2b: " + program + " still running after " +
                                  std::to_string(self->options_.childTimeoutMs) + " ms — stopped");
                }
            }
            // Success, failure and timeout all lead to the same read-back after afterTier2Ms.
            DebugLog::log("Paste tier2b (" + program + "): ok=" + boolText(result.succeeded()));
            self->after(self->options_.afterTier2Ms, &TextInserter::afterTier2b);
        });
}

void TextInserter::afterTier2b() {
    finishOrClimb("tier2b", &TextInserter::tier3);
}

// With no focused element, the toolkit is unknown and only the application id decides whether tier
// 3 is skipped.
void TextInserter::tier3() {
    askAccessibility(
        s_.accessibility, this,
        [element = run_->element](Accessibility& ax) -> std::optional<std::string> {
            return element ? ax.toolkitName(element).optional() : std::nullopt;
        },
        [this](const std::optional<std::string>& toolkit) { tier3WithToolkit(toolkit); });
}

void TextInserter::tier3WithToolkit(const std::optional<std::string>& toolkit) {
    Run& r = *run_;
    if (InsertionPolicy::skipsAccessibilityInsert(r.appId, toolkit)) {
        DebugLog::log("Paste tier3 skipped: " + r.appId + " is Electron/Chromium");
        allTiersFailed();
        return;
    }
    // Inserting only the start of a long text and calling it pasted would lose the rest.
    const std::size_t characters = Unicode::characterCount(r.text);
    // The limit is counted in characters, not bytes.
    if (characters > maxAccessibilityInsertCharacters) {
        DebugLog::log("Paste tier3 skipped: text is " + std::to_string(characters) +
                      " chars, more than " + std::to_string(maxAccessibilityInsertCharacters) +
                      " for an accessibility insert");
        allTiersFailed();
        return;
    }
    // The insertion and both reads happen in one request, so their results come back together in
    // the report.
    askAccessibility(
        s_.accessibility, this,
        [text = r.text, element = r.element](Accessibility& ax) {
            Tier3Report report;
            report.ok = insertViaAccessibility(ax, text, report.target);
            if (report.ok) {
                // The first read shows whether the field answers at all. Only then is the object
                // compared with the classified one and read again for the verdict.
                report.value = readValue(ax, report.target);
                if (report.value) {
                    report.sameElement = ax.sameElement(report.target, element);
                    report.post = readValue(ax, report.target);
                }
            }
            return report;
        },
        [this](Tier3Report report) { afterTier3(std::move(report)); });
}

void TextInserter::afterTier3(Tier3Report report) {
    Run& r = *run_;
    DebugLog::log(std::string("Paste tier3 (AT-SPI): ok=") + boolText(report.ok));
    if (!report.ok) {
        allTiersFailed();
        return;
    }
    // Some applications accept the insertion and change nothing: believe the field.
    if (!report.value) {
        finalizeAfterPaste(PasteOutcome::pasted);
        return;
    }
    // With another object, the old baseline no longer applies; pasteLanded then checks only that
    // the text is present.
    if (!report.sameElement) {
        r.element = report.target;
        r.preValue.reset();
    }
    // A reshaped field counts as pasted without learning. A field without the text fails the whole
    // paste.
    if (!finishIfInField(verdictOn(report.post, "tier3"))) {
        DebugLog::log("Paste tier3: reported success but the field does not hold the text");
        allTiersFailed();
    }
}

// With no element, the verdict is made at once without a read and is always notLanded. Otherwise
// `then` runs when the read comes back.
void TextInserter::judge(const AxElement& element, const std::string& tier,
                         std::function<void(Verdict)> then) {
    if (!element) {
        then(verdictOn(std::nullopt, tier));
        return;
    }
    askAccessibility(
        s_.accessibility, this, [element](Accessibility& ax) { return readValue(ax, element); },
        [this, tier, then](const std::optional<std::string>& post) {
            then(verdictOn(post, tier));
        });
}

// Uses the current run's text and baseline; `tier` is used only in the log.
TextInserter::Verdict TextInserter::verdictOn(const std::optional<std::string>& post,
                                              const std::string& tier) {
    Run& r = *run_;
    if (pasteLanded(post, r.text, r.preValue)) {
        return Verdict::landed;
    }
    // A field that reshapes what it gets (a single-line field dropping line breaks) never
    // holds the text as sent; pasting again would only add another copy.
    if (post && r.preValue && *post != *r.preValue) {
        DebugLog::log(
            "Paste: " + tier +
            " changed the field but it does not hold the text as sent — the field reshaped it; "
            "not pasting again");
        return Verdict::reshaped;
    }
    return Verdict::notLanded;
}

// With no baseline, containment decides. With a baseline that lacks the text, the text must be
// present and the field changed. With a baseline that already holds it, the count must grow:
// baseline "ok ok", text "ok", result "ok ok ok" gives 3 > 2, landed, while an unchanged "ok ok"
// does not.
bool TextInserter::pasteLanded(const std::optional<std::string>& post,
                               const std::string& pastedText,
                               const std::optional<std::string>& preValue) {
    if (!post) {
        return false;
    }
    const bool found = post->find(pastedText) != std::string::npos;
    bool landed = found;
    if (preValue && preValue->find(pastedText) != std::string::npos) {
        landed = found && occurrences(*post, pastedText) > occurrences(*preValue, pastedText);
    } else if (preValue) {
        landed = found && *post != *preValue;
    }
    DebugLog::log("Paste verify: preCount=" +
                  std::to_string(preValue ? Unicode::characterCount(*preValue) : 0) +
                  " postCount=" + std::to_string(Unicode::characterCount(*post)) +
                  " contains=" + boolText(found) + " → landed=" + boolText(landed));
    return landed;
}

void TextInserter::allTiersFailed() {
    leaveOnClipboard(PasteOutcome::failed, "Paste: all tiers failed.");
}

// The clear comes before the write, as in writeTransientText. notDelivered replaces the requested
// outcome when the clipboard does not hold the text. An empty logPrefix logs nothing on success.
void TextInserter::leaveOnClipboard(PasteOutcome outcome, const std::string& logPrefix) {
    Run& r = *run_;
    s_.clipboard.clear();
    s_.clipboard.setPlainText(r.text);
    recordOurClipboardWrite(r.text);
    // The panel tells the user to press Ctrl+V: only true when the clipboard took the text.
    if (s_.clipboard.plainText() != r.text) {
        DebugLog::log((logPrefix.empty() ? "Paste:" : logPrefix) +
                      " The clipboard did not take the text either; it is kept in the history "
                      "only.");
        finish(PasteOutcome::notDelivered);
        return;
    }
    if (!logPrefix.empty()) {
        DebugLog::log(logPrefix + " Text kept in clipboard for manual Ctrl+V.");
    }
    finish(outcome);
}

// When keeping is on, the text is written again as plain text without the marker types and stays.
// Otherwise the saved clipboard comes back after restoreDelayMs, and finish, and with it the next
// queued paste, waits for that.
void TextInserter::finalizeAfterPaste(PasteOutcome outcome) {
    Run& r = *run_;
    if (r.keepInClipboard) {
        s_.clipboard.clear();
        s_.clipboard.setPlainText(r.text);
        finish(outcome);
        return;
    }
    QTimer::singleShot(options_.restoreDelayMs, this, [this, outcome] {
        // run_ is still set here, because finish() has not yet run for this paste.
        run_->saved.restore(s_.clipboard);
        finish(outcome);
    });
}

// run_ is cleared before `done` runs, so a paste() made from `done` starts at once. Queued pastes
// start from the event loop through a zero-delay single shot.
void TextInserter::finish(PasteOutcome outcome) {
    std::unique_ptr<Run> run = std::move(run_);
    if (run->done) {
        run->done(outcome);
    }
    if (!queue_.empty()) {
        QTimer::singleShot(0, this, &TextInserter::startNext);
    }
}

void TextInserter::writeTransientText(const std::string& text) {
    // Cleared first: on wlroots Wayland a write over content that an earlier wl-copy still
    // serves made the chord that followed land nowhere about one time in two (tested on sway).
    s_.clipboard.clear();
    // One clipboard item carries the text and two marker types.
    s_.clipboard.writeItems({{{kPlainTextType, text},
                              {passwordManagerHintType, "secret"},
                              {transientClipboardType, ""}}});
}

// An unset key gives an empty list.
std::vector<std::string> TextInserter::recentPasteTexts() const {
    std::vector<std::string> out;
    for (const QString& entry : s_.settings.store().value(recentPasteTextsKey).toStringList()) {
        out.push_back(entry.toStdString());
    }
    return out;
}

// Removes any earlier copy, appends the text as newest and keeps the last recentPasteHistoryLimit
// entries. With a limit of 3, [a,b,c] plus b gives [a,c,b], and then plus d gives [c,b,d].
void TextInserter::recordOurClipboardWrite(const std::string& text) {
    std::vector<std::string> list = recentPasteTexts();
    list.erase(std::remove(list.begin(), list.end(), text), list.end());
    list.push_back(text);
    if (list.size() > static_cast<std::size_t>(recentPasteHistoryLimit)) {
        list.erase(list.begin(), list.end() - recentPasteHistoryLimit);
    }
    QStringList stored;
    for (const std::string& entry : list) {
        stored << QString::fromStdString(entry);
    }
    s_.settings.store().setValue(recentPasteTextsKey, stored);
}

// askUser is ignored. The result is true when the key poster works or, failing that, when the
// configured key tool is installed.
bool TextInserter::ensureAutomationPermission(bool /*askUser*/) {
    if (s_.keys.available()) {
        return true;
    }
    if (options_.keyTool == KeyTool::none) {
        DebugLog::log("Paste: no way to send keystrokes — " + options_.keyPosterName +
                      " is not available");
        return false;
    }
    const char* tool = options_.keyTool == KeyTool::xdotool ? "xdotool" : "wtype";
    if (s_.processes.isInstalled(tool)) {
        return true;
    }
    DebugLog::log("Paste: no way to send keystrokes — no " + options_.keyPosterName + " and no " +
                  tool);
    return false;
}
