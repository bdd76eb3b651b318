/*
 * Learns corrections from a field that a dictation was just pasted into. startWatching resolves
 * the focused field, or an editable object below it, on the accessibility thread; watch() then
 * resets the per-watch state and starts the poll timer. Each tick() asks for the field's value,
 * and examine() finds the pasted stretch between a fixed prefix and suffix. Once the edited
 * stretch has stopped changing, learnFromDiff diffs pasted words against edited words and turns
 * each run of changes into a wrong/right pair, which record() stores if it passes isLearnable and
 * is new in this watch. Each end of a watch goes through stopWatching, which bumps generation_,
 * flushes a pending change and clears the state.
 */
#include "insertion/TextChangeWatcher.h"

#include "Common/DebugLog.h"
#include "dictionary/DiffEngine.h"
#include "insertion/AccessibilityCall.h"
#include "insertion/InsertionPolicy.h"
#include "text/Tokenizer.h"
#include "text/Unicode.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <string_view>

namespace {

// Collapses every run of ASCII spaces to one space, then trims spaces and tabs at both ends; line
// breaks and inner tabs stay. For example "  New   York " becomes "New York".
std::string collapsedAndTrimmed(std::string text) {
    // Each pass removes one space from the first double space found, so a run of n spaces needs
    // n-1 passes: "a   b" becomes "a  b", then "a b".
    for (std::size_t at; (at = text.find("  ")) != std::string::npos;) {
        text.erase(at, 1);
    }
    const icu::UnicodeString trimmed =
        Unicode::trimmed(Unicode::toUtf16(text), [](UChar32 c) { return c == u' ' || c == u'\t'; });
    return Unicode::toUtf8(trimmed);
}

// Trims every character Unicode::isWhitespace accepts, line breaks included, so isLearnable never
// counts surrounding whitespace toward the two-character minimum.
std::string trimmedAll(const std::string& text) {
    return Unicode::toUtf8(Unicode::trimmed(Unicode::toUtf16(text), Unicode::isWhitespace));
}

// An empty optional stands for a failed read. A field that answers with no text yields an empty
// string instead, and examine() treats those two cases differently.
std::optional<std::string> readValue(Accessibility& ax, const AxElement& element) {
    return ax.value(element).optional();
}

// The default PollTimer. Each start() builds a fresh QTimer and drops the previous one, so
// restarting never leaves two timers firing. The timer is also the connection's context, so
// destroying it in stop() disconnects `fire`.
class QtPollTimer : public TextChangeWatcher::PollTimer {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), std::move(fire));
        timer_->start(interval);
    }
    void stop() override { timer_.reset(); }
    bool active() const override { return timer_ && timer_->isActive(); }

private:
    std::unique_ptr<QTimer> timer_;
};

}  // namespace

// A null `timer` falls back to QtPollTimer. `now` decides every deadline check, so a substitute
// clock controls the five-minute timeout.
TextChangeWatcher::TextChangeWatcher(Services services, std::unique_ptr<PollTimer> timer,
                                     std::function<Clock::time_point()> now, QObject* parent)
    : QObject(parent),
      s_(std::move(services)),
      timer_(timer ? std::move(timer) : std::make_unique<QtPollTimer>()),
      now_(std::move(now)) {}

// Only stops the poll; it does not call stopWatching, so a change still pending at destruction is
// not learned.
TextChangeWatcher::~TextChangeWatcher() {
    timer_->stop();
}

bool TextChangeWatcher::isDenylisted(const std::string& appId) {
    return InsertionPolicy::isUnwatched(appId);
}

// The field a watch follows, as the accessibility thread found it; no element when there is
// none worth watching, with the reason already logged.
struct TextChangeWatcher::Target {
    std::optional<AxElement> element;
    std::int64_t pid = 0;
};

void TextChangeWatcher::startWatching(const std::string& pastedText,
                                      const std::optional<std::string>& frontAppId) {
    // Ends any earlier watch first: its pending change is flushed and the bumped generation drops
    // its late answers. watching() then stays false until the new field has been found.
    stopWatching();
    if (!s_.settings.autoLearnCorrections()) {
        DebugLog::log("Watcher: auto-learn disabled in settings — skipping");
        return;
    }
    // With no application id known, the denylist cannot apply and the lookup goes ahead.
    if (frontAppId && isDenylisted(*frontAppId)) {
        DebugLog::log("Watcher: skipping " + *frontAppId + " (Electron / no AT-SPI text values)");
        return;
    }
    // The first lambda runs on the accessibility thread and touches no member; only the Target it
    // returns comes back to watch() on the main thread.
    askAccessibilityIfCurrent(
        s_.accessibility, this, &TextChangeWatcher::generation_,
        [](Accessibility& ax) {
            Target target;
            AxResult<AxElement> focused = ax.focusedElement();
            if (!focused) {
                DebugLog::log("Watcher: cannot fetch focused element — app doesn't expose AT-SPI");
                return target;
            }
            AxElement element = *focused;
            // A process id of 0 means it is unknown. tick() could not compare it with the
            // frontmost application, so no watch starts, and no log line is written for this case.
            const std::int64_t pid = ax.processId(element).optional().value_or(0);
            if (pid == 0) {
                return target;
            }
            // A focused object without a readable value is often a container; the field itself may
            // be one of its descendants.
            if (!readValue(ax, element)) {
                std::optional<AxElement> descendant = findEditableDescendant(ax, element);
                if (!descendant) {
                    DebugLog::log(
                        "Watcher: focused element has no readable text value and no "
                        "editable descendant (pid=" +
                        std::to_string(pid) + ")");
                    return target;
                }
                DebugLog::log(
                    "Watcher: focused element has no value — using descendant with role=" +
                    ax.role(*descendant).optional().value_or("?"));
                element = *descendant;
            }
            target.element = element;
            target.pid = pid;
            return target;
        },
        [this, pastedText](Target target) { watch(pastedText, std::move(target)); });
}

// An empty target leaves the state that stopWatching cleared, so watching() stays false.
void TextChangeWatcher::watch(const std::string& pastedText, Target target) {
    if (!target.element) {
        return;
    }
    const AxElement& element = *target.element;
    const std::int64_t pid = target.pid;
    watchedElement_ = element;
    watchedAppPid_ = pid;
    originalPasted_ = pastedText;
    // The edit baseline starts as the pasted text. A region equal to it is no change, so only a
    // differing region sets pendingChanges_.
    lastEdited_ = pastedText;
    boundary_.reset();
    boundaryRetries_ = 0;
    learnedKeys_.clear();
    // The deadline counts from the start of the watch; each change seen in examine() pushes it 300
    // s further.
    inactivityDeadline_ = now_() + totalTimeout;

    // The callback checks `self` so that a fire arriving after the watcher is destroyed does
    // nothing.
    QPointer<TextChangeWatcher> self(this);
    timer_->start(pollInterval, [self] {
        if (self) {
            self->tick();
        }
    });
    DebugLog::log("Watcher: started polling pid=" + std::to_string(pid) + ", pasted=\"" +
                  DebugLog::userText(Unicode::characterPrefix(pastedText, 60)) + "\"");
}

void TextChangeWatcher::stopWatching() {
    // Bumped first, so a read still on its way is dropped when it returns. readInFlight_ is
    // cleared so the next watch's polls are not blocked waiting for that discarded answer.
    ++generation_;
    readInFlight_ = false;
    // A flush happens only with a pending change and both texts non-empty. examine() clears
    // pendingChanges_ before stopping when the region was erased, so nothing is flushed then.
    if (pendingChanges_ && !lastEdited_.empty() && !originalPasted_.empty()) {
        DebugLog::log("Watcher: flushing pending diff before stopping");
        learnFromDiff(originalPasted_, lastEdited_);
        pendingChanges_ = false;
    }
    timer_->stop();
    // A null element makes watching() false and every later tick a no-op.
    watchedElement_ = AxElement();
    watchedAppPid_ = 0;
    originalPasted_.clear();
    boundary_.reset();
    boundaryRetries_ = 0;
    lastEdited_.clear();
    learnedKeys_.clear();
    pendingChanges_ = false;
    stablePollCount_ = 0;
}

void TextChangeWatcher::tick() {
    // The timeout is checked first, so it ends a watch even when a read never returns.
    if (now_() > inactivityDeadline_) {
        DebugLog::log("Watcher: 5-min timeout, stopping");
        stopWatching();
        return;
    }
    // At most one read is outstanding. Polls that fire during a slow read are skipped, not queued.
    if (watchedElement_.isNull() || readInFlight_) {
        return;
    }
    // The desktop has no application-switch notification we can rely on everywhere, so the
    // focus rule is checked on each poll instead.
    if (std::optional<ApplicationInfo> front = s_.frontmost.current();
        front && front->processId != watchedAppPid_) {
        DebugLog::log("Watcher: focus moved (pid " + std::to_string(front->processId) + " ≠ " +
                      std::to_string(watchedAppPid_) + ") — stopping");
        stopWatching();
        return;
    }
    // Set before the request. It is cleared either by the answer or by stopWatching.
    readInFlight_ = true;
    askAccessibilityIfCurrent(
        s_.accessibility, this, &TextChangeWatcher::generation_,
        [element = watchedElement_](Accessibility& ax) { return readValue(ax, element); },
        [this](const std::optional<std::string>& value) {
            // Cleared before examine(), because examine may stop the watch or need the next poll
            // to read again.
            readInFlight_ = false;
            examine(value);
        });
}

void TextChangeWatcher::examine(const std::optional<std::string>& value) {
    // No value means the read failed, for instance because the field is gone.
    if (!value) {
        DebugLog::log("Watcher: accessibility read returned nothing mid-watch — stopping");
        stopWatching();
        return;
    }
    if (value->empty()) {
        DebugLog::log("Watcher: field empty (message sent?), stopping");
        stopWatching();
        return;
    }
    // The boundary is fixed by the first poll that finds the pasted text, at its first occurrence.
    // Pasting "teh cat" into "Hi teh cat!" gives prefix "Hi " and suffix "!". Each poll that does
    // not find it counts one retry, and the fifth miss ends the watch.
    if (!boundary_) {
        // An empty pasted text counts as never found.
        const std::size_t at =
            originalPasted_.empty() ? std::string::npos : value->find(originalPasted_);
        if (at == std::string::npos) {
            if (++boundaryRetries_ >= maxBoundaryRetries) {
                DebugLog::log("Watcher: pasted text never visible in AT-SPI field — giving up");
                stopWatching();
            }
            return;
        }
        boundary_ = Boundary{value->substr(0, at), value->substr(at + originalPasted_.size())};
        DebugLog::log("Watcher: boundary set — prefix=" +
                      std::to_string(Unicode::characterCount(boundary_->prefix)) +
                      " chars, suffix=" +
                      std::to_string(Unicode::characterCount(boundary_->suffix)) + " chars");
    }

    const std::string& prefix = boundary_->prefix;
    const std::string& suffix = boundary_->suffix;
    // The length test comes first so the suffix offset cannot underflow. With prefix "Hi " and
    // suffix "!", "Hi the cat!" is framed, while "Ho the cat!" is not.
    const bool framed = value->size() >= prefix.size() + suffix.size() &&
                        value->compare(0, prefix.size(), prefix) == 0 &&
                        value->compare(value->size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!framed) {
        DebugLog::log("Watcher: paste region lost (user edited prefix/suffix), stopping");
        stopWatching();
        return;
    }
    // The region is the field minus prefix and suffix, "the cat" in the example above.
    const std::string region =
        value->substr(prefix.size(), value->size() - prefix.size() - suffix.size());
    if (region.empty()) {
        // What was pending is a word on its way out, not a correction.
        pendingChanges_ = false;
        DebugLog::log("Watcher: paste region erased, stopping");
        stopWatching();
        return;
    }
    // A change commits after stableThresholdPolls unchanged polls. Seen at poll n, it counts 1 at
    // n+1 and 2 at n+2, then learns. After committing, pendingChanges_ is false, so equal polls do
    // nothing until the region changes again.
    if (region == lastEdited_) {
        if (pendingChanges_ && ++stablePollCount_ >= stableThresholdPolls) {
            DebugLog::log("Watcher: stable for " + std::to_string(stablePollCount_) +
                          " polls, committing");
            // Each commit diffs against the original paste, not the previous commit. learnedKeys_
            // keeps a pair already recorded from being stored again.
            learnFromDiff(originalPasted_, region);
            pendingChanges_ = false;
            stablePollCount_ = 0;
        }
        return;
    }
    DebugLog::log("Watcher: paste region changed (waiting for stability): \"" +
                  DebugLog::userText(Unicode::characterPrefix(region, 80)) + "\"");
    // A new edit restarts the stability count and extends the inactivity deadline.
    lastEdited_ = region;
    pendingChanges_ = true;
    stablePollCount_ = 0;
    inactivityDeadline_ = now_() + totalTimeout;
}

// Breadth-first search that carries each object's depth. A text-role object with a readable value
// returns at once. Otherwise the first settable object with a readable value, whose role is
// unknown or not a control, is kept as the answer.
std::optional<AxElement> TextChangeWatcher::findEditableDescendant(Accessibility& ax,
                                                                   const AxElement& root) {
    std::deque<std::pair<AxElement, int>> queue{{root, 0}};
    std::optional<AxElement> fallback;
    // The cap counts every object taken from the queue, including those discarded for depth.
    // Children of depth-6 objects are queued at depth 7 and then skipped.
    for (int taken = 0; !queue.empty() && taken < 200; ++taken) {
        auto [element, depth] = queue.front();
        queue.pop_front();
        if (depth >= 7) {
            continue;
        }
        // The root is excluded because the caller has already found it unreadable. Both kinds of
        // match need a readable value.
        if (!ax.sameElement(element, root) && readValue(ax, element)) {
            const std::optional<std::string> role = ax.role(element).optional();
            if (role && InsertionPolicy::isTextFieldRole(*role)) {
                return element;
            }
            if (!fallback && ax.isValueSettable(element).optional().value_or(false) &&
                (!role || !InsertionPolicy::isNonTextRole(*role))) {
                fallback = element;
            }
        }
        // An object whose children cannot be listed is simply not descended into.
        if (AxResult<std::vector<AxElement>> children = ax.children(element)) {
            for (const AxElement& child : *children) {
                queue.emplace_back(child, depth + 1);
            }
        }
    }
    return fallback;
}

// "teh" to "the" is learnable. "a" to "an" is not, being one character on one side, and "Paris" to
// "paris" is not, being a case change only. Length is counted in characters, not bytes.
bool TextChangeWatcher::isLearnable(const std::string& wrong, const std::string& right) {
    const std::string w = trimmedAll(wrong);
    const std::string r = trimmedAll(right);
    return Unicode::characterCount(w) >= 2 && Unicode::characterCount(r) >= 2 &&
           Unicode::toLower(w) != Unicode::toLower(r);
}

// Walks the token diff and collects each run of non-equal ops into deleted or replaced words
// (wrong) and inserted or new text (right). A run ends at an equal word, or at equal separators
// that no further change follows. If words and spaces are separate tokens, "new your city" edited
// to "New York city" gives the single pair "new your" to "New York".
void TextChangeWatcher::learnFromDiff(const std::string& pasted, const std::string& edited) {
    const std::vector<DiffOp> ops =
        DiffEngine::diff(Tokenizer::tokenize(pasted), Tokenizer::tokenize(edited));
    std::vector<LearnedCorrection> learned;
    std::size_t k = 0;
    while (k < ops.size()) {
        // Equal tokens outside a run are passed over.
        if (ops[k].kind == DiffOp::Kind::equal) {
            ++k;
            continue;
        }
        std::vector<std::string> wrongWords;
        std::string right;
        while (k < ops.size()) {
            const DiffOp& op = ops[k];
            if (op.kind == DiffOp::Kind::equal) {
                if (op.token.kind == TokenKind::word) {
                    break;
                }
                // Separators join the run only when another change follows them.
                std::size_t after = k;
                std::string separators;
                while (after < ops.size() && ops[after].kind == DiffOp::Kind::equal &&
                       ops[after].token.kind == TokenKind::other) {
                    separators += ops[after].token.text;
                    ++after;
                }
                if (after < ops.size() && ops[after].kind != DiffOp::Kind::equal) {
                    right += separators;
                    k = after;
                    continue;
                }
                break;
            }
            switch (op.kind) {
                case DiffOp::Kind::del:
                    // Deleted tokens that are not words, such as punctuation, do not enter
                    // `wrong`, while an insertion adds any token to `right`.
                    if (op.token.kind == TokenKind::word) {
                        wrongWords.push_back(op.token.text);
                    }
                    break;
                case DiffOp::Kind::insert:
                    right += op.token.text;
                    break;
                case DiffOp::Kind::replace:
                    if (op.token.kind == TokenKind::word) {
                        wrongWords.push_back(op.token.text);
                    }
                    right += op.newToken.text;
                    break;
                case DiffOp::Kind::equal:
                    break;
            }
            ++k;
        }
        // A pure insertion has no wrong words and a pure deletion has no right text; neither
        // teaches a correction.
        if (wrongWords.empty() || right.empty()) {
            continue;
        }
        // Joined separators and inserted spaces can leave doubled or edge spaces in `right`.
        right = collapsedAndTrimmed(right);
        if (right.empty()) {
            continue;
        }
        // Wrong words are joined by single spaces, whatever separators stood between them in the
        // paste.
        std::string wrong;
        for (const std::string& w : wrongWords) {
            wrong += (wrong.empty() ? "" : " ") + w;
        }
        record(wrong, right, learned);
    }
    // Nothing learned means no log line and no toast.
    if (learned.empty()) {
        return;
    }
    std::string pairs;
    for (const LearnedCorrection& c : learned) {
        pairs += (pairs.empty() ? "" : ", ") + DebugLog::userText(c.wrong + "→" + c.right);
    }
    DebugLog::log("Watcher: learned " + std::to_string(learned.size()) + " — " + pairs);
    if (s_.showLearned) {
        s_.showLearned(learned);
    }
}

// Keys are lowercased, so "Teh" and "teh" are learned once per watch; learnedKeys_ is cleared at
// every start and stop.
void TextChangeWatcher::record(const std::string& wrong, const std::string& right,
                               std::vector<LearnedCorrection>& into) {
    if (!isLearnable(wrong, right)) {
        return;
    }
    const std::string key = Unicode::toLower(wrong);
    if (learnedKeys_.count(key) != 0) {
        return;
    }
    // A storage failure is the store's to log; the watch goes on.
    (void)s_.corrections.recordConfirmation(key, right, std::nullopt);
    into.push_back({wrong, right});
    learnedKeys_.insert(key);
}
