#pragma once

// Follows the field that a dictation was just pasted into and learns the user's corrections
// of the pasted words.
//
// Once a second (for up to five minutes after the start or the last change) it reads the
// field through the accessibility service, finds the pasted stretch between the text before
// and after it, and when the user's change of that stretch has stayed the same for two polls,
// diffs the pasted words against the edited ones and records each replaced word group as a
// confirmed dictionary entry; then asks for the learned toast. Watching ends when the field
// is no longer the one pasted into: another application came to the front, the field was
// emptied, the text around the stretch changed, the field stopped answering, or five minutes
// passed without an edit. A change still waiting for stability is learned at the end, except
// when the stretch was erased (a half-deleted word is no correction).
//
// One field at a time; a new watch ends the previous one. Main thread only; the reads of the
// field run on the accessibility executor's thread, and their answers come back to the main
// thread, where an answer for a watch that has since ended or been replaced is dropped.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "platform/Accessibility.h"
#include "platform/FrontmostApplication.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTimer;

class TextChangeWatcher : public QObject, public ITextChangeWatcher {
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    struct LearnedCorrection {
        std::string wrong;  // as it was pasted
        std::string right;

        bool operator==(const LearnedCorrection&) const = default;
    };

    // The repeating poll; a test drives tick() itself through a fake.
    class PollTimer {
    public:
        virtual ~PollTimer() = default;
        virtual void start(std::chrono::milliseconds interval, std::function<void()> fire) = 0;
        virtual void stop() = 0;
        virtual bool active() const = 0;
    };

    struct Services {
        AccessibilityExecutor& accessibility;
        FrontmostApplication& frontmost;
        ICorrectionStore& corrections;
        AppSettings& settings;
        // The learned toast; called with every non-empty list learned.
        std::function<void(const std::vector<LearnedCorrection>&)> showLearned;
    };

    static constexpr std::chrono::milliseconds pollInterval{1000};
    static constexpr std::chrono::seconds totalTimeout{300};
    static constexpr int maxBoundaryRetries = 5;
    static constexpr int stableThresholdPolls = 2;

    // `timer` and `now` default to a Qt timer and the steady clock.
    explicit TextChangeWatcher(Services services, std::unique_ptr<PollTimer> timer = nullptr,
                               std::function<Clock::time_point()> now = Clock::now,
                               QObject* parent = nullptr);
    ~TextChangeWatcher() override;

    // Finds the focused field on the accessibility thread; watching() holds once it is found.
    void startWatching(const std::string& pastedText,
                       const std::optional<std::string>& frontAppId) override;
    // Ends the current watch, learning a pending change first. Safe when nothing is watched.
    void stopWatching() override;
    // One poll. While the previous poll's read has not come back, a poll does nothing.
    void tick();

    bool watching() const { return !watchedElement_.isNull(); }

    // The first object below `root` (breadth first, at most 200 objects, depth under 7) with a
    // text role and readable text; else the first settable one whose role is not a control.
    static std::optional<AxElement> findEditableDescendant(Accessibility& ax,
                                                           const AxElement& root);
    // Both sides, trimmed, at least 2 characters, and not the same word in another case.
    static bool isLearnable(const std::string& wrong, const std::string& right);
    // Application ids whose text fields do not expose their text (Electron and the like).
    static bool isDenylisted(const std::string& appId);

private:
    struct Boundary {
        std::string prefix;
        std::string suffix;
    };
    struct Target;

    void watch(const std::string& pastedText, Target target);
    void examine(const std::optional<std::string>& value);

    void learnFromDiff(const std::string& pasted, const std::string& edited);
    void record(const std::string& wrong, const std::string& right,
                std::vector<LearnedCorrection>& into);

    Services s_;
    std::unique_ptr<PollTimer> timer_;
    std::function<Clock::time_point()> now_;

    AxElement watchedElement_;
    std::int64_t watchedAppPid_ = 0;
    std::string originalPasted_;
    std::optional<Boundary> boundary_;
    int boundaryRetries_ = 0;
    std::string lastEdited_;
    std::set<std::string> learnedKeys_;
    bool pendingChanges_ = false;
    int stablePollCount_ = 0;
    Clock::time_point inactivityDeadline_{};
    // Counts watches started and ended; an accessibility answer is for the watch it was
    // asked for only.
    std::uint64_t generation_ = 0;
    bool readInFlight_ = false;
};
