#include "insertion/TextInserter.h"

#include "Common/DebugLog.h"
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

std::string trimmedOutput(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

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
    std::string bundleID;
    bool keepInClipboard = false;
    AxElement element;
    Editability focus = Editability::axUnreadable;
    std::optional<std::string> preValue;
    ClipboardSnapshot saved;
    bool terminal = false;
};

TextInserter::TextInserter(Services services, Options options, QObject* parent)
    : QObject(parent), s_(services), options_(options) {}

TextInserter::~TextInserter() = default;

void TextInserter::paste(const std::string& text, std::function<void(PasteOutcome)> done) {
    queue_.emplace_back(text, std::move(done));
    if (!run_) {
        startNext();
    }
}

void TextInserter::after(int ms, void (TextInserter::*step)()) {
    QTimer::singleShot(ms, this, [this, step] { (this->*step)(); });
}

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
        if (!front->name.empty()) {
            name = front->name;
        }
        if (!front->bundleId.empty()) {
            bundle = front->bundleId;
        }
    }
    DebugLog::log("Paste: length=" + std::to_string(Unicode::characterCount(run_->text)) +
                  ", front=" + name + " [" + bundle + "]");
    run_->bundleID = bundle;
    runPasteChain();
}

void TextInserter::runPasteChain() {
    Run& r = *run_;
    r.keepInClipboard = s_.settings.alwaysKeepInClipboard();
    r.element = copyFocusedElement();
    r.focus = classifyFocus(r.element);
    DebugLog::log("Paste: focus classification = " + std::string(toString(r.focus)));

    if (r.focus == Editability::notEditable) {
        s_.pasteboard.clear();
        s_.pasteboard.setPlainText(r.text);
        recordOurClipboardWrite(r.text);
        finish(PasteOutcome::clipboardOnly);
        return;
    }
    // The user said no to Quillo pressing keys; writing into the field by other means would
    // go around that answer.
    if (const std::optional<std::string> refusal = s_.keys.refusal()) {
        DebugLog::log("Paste: " + *refusal + " — text left on the clipboard");
        s_.pasteboard.clear();
        s_.pasteboard.setPlainText(r.text);
        recordOurClipboardWrite(r.text);
        finish(PasteOutcome::clipboardOnly);
        return;
    }

    const std::optional<std::string> current = s_.pasteboard.plainText();
    const std::vector<std::string> ours = recentPasteTexts();
    if (current && !current->empty() &&
        std::find(ours.begin(), ours.end(), *current) != ours.end()) {
        DebugLog::log("Clipboard: current content is our leftover — will clear after paste");
        r.saved = ClipboardSnapshot::empty();
    } else {
        r.saved = ClipboardSnapshot::capture(s_.pasteboard);
    }

    r.preValue = r.element ? readValue(r.element) : std::nullopt;
    if (r.element) {
        r.terminal = s_.accessibility.role(r.element).optional() == kTerminalRole;
    }
    r.terminal = r.terminal || InsertionPolicy::isTerminal(r.bundleID);

    writeTransientText(r.text);
    recordOurClipboardWrite(r.text);
    // A chord pastes whatever the clipboard holds: if the write did not take (no clipboard
    // tool, a compositor that refused it), it would paste the user's old content instead.
    if (s_.pasteboard.plainText() != r.text) {
        DebugLog::log(
            "Paste: the clipboard does not hold the text — no paste chord, which would paste "
            "something else");
        tier3();
        return;
    }

    const KeyChord chord = r.terminal ? KeyChord::controlShiftV : KeyChord::controlV;
    const bool dispatched = s_.keys.postChord(chord, options_.tier1DelayMs, options_.keyGapMs);
    DebugLog::log("Paste tier1 (" + options_.keyPosterName + " " + std::string(toString(chord)) +
                  "): dispatched=" + boolText(dispatched));
    after(options_.afterTier1Ms, &TextInserter::afterTier1);
}

void TextInserter::afterTier1() {
    Run& r = *run_;
    if (r.focus != Editability::editable || !r.preValue) {
        DebugLog::log(
            "Paste: AX unverifiable — trusting tier1, no auto-learn possible (HUD with Edit & "
            "Learn)");
        finalizeAfterPaste(PasteOutcome::pastedNoAutoLearn);
        return;
    }
    switch (judge(r.element, "tier1")) {
        case Verdict::landed:
            DebugLog::log("Paste: tier1 verified via AX — restoring previous clipboard");
            finalizeAfterPaste(PasteOutcome::pasted);
            return;
        case Verdict::reshaped:
            finalizeAfterPaste(PasteOutcome::pastedNoAutoLearn);
            return;
        case Verdict::notLanded:
            tier2();
            return;
    }
}

void TextInserter::tier2() {
    Run& r = *run_;
    // Shift-Insert pastes the primary selection in terminals and some X11 programs.
    s_.pasteboard.setPrimarySelection(r.text);
    const bool ok = s_.keys.postChord(KeyChord::shiftInsert, 0, options_.keyGapMs);
    DebugLog::log("Paste tier2 (" + options_.keyPosterName + " Shift-Insert): ok=" + boolText(ok));
    after(options_.afterTier2Ms, &TextInserter::afterTier2);
}

void TextInserter::afterTier2() {
    finishOrClimb("tier2", &TextInserter::tier2b);
}

void TextInserter::finishOrClimb(const char* tier, void (TextInserter::*nextTier)()) {
    switch (judge(run_->element, tier)) {
        case Verdict::landed:
            DebugLog::log("Paste: " + std::string(tier) + " verified via AX — restoring clipboard");
            finalizeAfterPaste(PasteOutcome::pasted);
            return;
        case Verdict::reshaped:
            finalizeAfterPaste(PasteOutcome::pastedNoAutoLearn);
            return;
        case Verdict::notLanded:
            (this->*nextTier)();
            return;
    }
}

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
    QPointer<TextInserter> self(this);
    s_.processes.run(
        program, arguments, options_.childTimeoutMs,
        [self, program, ownKeys](ProcessResult result) mutable {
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
            DebugLog::log("Paste tier2b (" + program + "): ok=" + boolText(result.succeeded()));
            self->after(self->options_.afterTier2Ms, &TextInserter::afterTier2b);
        });
}

void TextInserter::afterTier2b() {
    finishOrClimb("tier2b", &TextInserter::tier3);
}

void TextInserter::tier3() {
    Run& r = *run_;
    const std::optional<std::string> toolkit =
        r.element ? s_.accessibility.toolkitName(r.element).optional() : std::nullopt;
    if (InsertionPolicy::skipsAccessibilityInsert(r.bundleID, toolkit)) {
        DebugLog::log("Paste tier3 skipped: " + r.bundleID + " is Electron/Chromium");
        allTiersFailed();
        return;
    }
    // Inserting only the start of a long text and calling it pasted would lose the rest.
    const std::size_t characters = Unicode::characterCount(r.text);
    if (characters > maxAccessibilityInsertCharacters) {
        DebugLog::log("Paste tier3 skipped: text is " + std::to_string(characters) +
                      " chars, more than " + std::to_string(maxAccessibilityInsertCharacters) +
                      " for an accessibility insert");
        allTiersFailed();
        return;
    }

    AxElement target;
    const bool ok = insertViaAccessibility(r.text, target);
    DebugLog::log(std::string("Paste tier3 (AT-SPI): ok=") + boolText(ok));
    if (!ok) {
        allTiersFailed();
        return;
    }
    // Some applications accept the insertion and change nothing: believe the field.
    if (!readValue(target)) {
        finalizeAfterPaste(PasteOutcome::pasted);
        return;
    }
    if (!s_.accessibility.sameElement(target, r.element)) {
        r.element = target;
        r.preValue.reset();
    }
    switch (judge(target, "tier3")) {
        case Verdict::landed:
            finalizeAfterPaste(PasteOutcome::pasted);
            return;
        case Verdict::reshaped:
            finalizeAfterPaste(PasteOutcome::pastedNoAutoLearn);
            return;
        case Verdict::notLanded:
            DebugLog::log("Paste tier3: reported success but the field does not hold the text");
            allTiersFailed();
            return;
    }
}

bool TextInserter::insertViaAccessibility(const std::string& text, AxElement& target) {
    AxResult<AxElement> focused = s_.accessibility.focusedElement();
    if (!focused) {
        DebugLog::log("Paste tier3: cannot get focused element err=" +
                      std::string(toString(focused.status())));
        return false;
    }
    target = *focused;
    const AxStatus status = s_.accessibility.replaceSelection(target, text);
    if (status != AxStatus::success) {
        DebugLog::log("Paste tier3: AT-SPI insert err=" + std::string(toString(status)));
        return false;
    }
    return true;
}

TextInserter::Verdict TextInserter::judge(const AxElement& element, const std::string& tier) {
    Run& r = *run_;
    std::optional<std::string> post;
    if (pasteLanded(element, r.text, r.preValue, post)) {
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

bool TextInserter::pasteLanded(const AxElement& element, const std::string& pastedText,
                               const std::optional<std::string>& preValue,
                               std::optional<std::string>& post) {
    if (!element) {
        return false;
    }
    post = readValue(element);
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
    DebugLog::log("Paste: all tiers failed. Text kept in clipboard for manual Ctrl+V.");
    s_.pasteboard.clear();
    s_.pasteboard.setPlainText(run_->text);
    finish(PasteOutcome::failed);
}

void TextInserter::finalizeAfterPaste(PasteOutcome outcome) {
    Run& r = *run_;
    if (r.keepInClipboard) {
        s_.pasteboard.clear();
        s_.pasteboard.setPlainText(r.text);
        finish(outcome);
        return;
    }
    QTimer::singleShot(options_.restoreDelayMs, this, [this, outcome] {
        run_->saved.restore(s_.pasteboard);
        finish(outcome);
    });
}

void TextInserter::finish(PasteOutcome outcome) {
    std::unique_ptr<Run> run = std::move(run_);
    if (run->done) {
        run->done(outcome);
    }
    if (!queue_.empty()) {
        QTimer::singleShot(0, this, &TextInserter::startNext);
    }
}

AxElement TextInserter::copyFocusedElement() {
    if (AxResult<AxElement> focused = s_.accessibility.focusedElement()) {
        return *focused;
    }
    const std::optional<ApplicationInfo> front = s_.frontmost.current();
    if (!front || front->processId <= 0) {
        return {};
    }
    AxResult<AxElement> app = s_.accessibility.applicationElement(front->processId);
    if (!app) {
        return {};
    }
    AxResult<AxElement> focused = s_.accessibility.focusedElementIn(*app);
    if (!focused) {
        return {};
    }
    DebugLog::log("Paste: focused element resolved via per-app AX query (pid=" +
                  std::to_string(front->processId) + ")");
    return *focused;
}

TextInserter::Editability TextInserter::classifyFocus(const AxElement& element) {
    if (!element) {
        DebugLog::log("Paste: no focused AX element → assuming editable (axUnreadable)");
        return Editability::axUnreadable;
    }
    AxResult<std::string> role = s_.accessibility.role(element);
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
    if (s_.accessibility.isValueSettable(element).optional() == true) {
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

std::optional<std::string> TextInserter::readValue(const AxElement& element) {
    return s_.accessibility.value(element).optional();
}

void TextInserter::writeTransientText(const std::string& text) {
    s_.pasteboard.clear();
    s_.pasteboard.writeItems({{{kPlainTextType, text},
                               {passwordManagerHintType, "secret"},
                               {transientPasteboardType, ""}}});
}

std::vector<std::string> TextInserter::recentPasteTexts() const {
    std::vector<std::string> out;
    for (const QString& entry : s_.settings.store().value(recentPasteTextsKey).toStringList()) {
        out.push_back(entry.toStdString());
    }
    return out;
}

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
