#pragma once

// The life of one dictation, from the press of the hold-to-talk key to the pasted text,
// plus the start-up checks, the lifetime counters and the commit of a manual edit.
// One per process; every operation runs on the main thread. Observable properties are
// written only here and announced by the signals below.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "core/TranscriberSelector.h"
#include "platform/Clipboard.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeyEventMonitors.h"
#include "platform/MicrophonePermission.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AppController : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { idle, recording, transcribing, complete, error };

        Kind kind = Kind::idle;
        float level = 0;      // recording: latest input level 0...1
        std::string message;  // error: why the recorder could not start

        static State idle() { return {}; }
        static State recording(float level) { return {Kind::recording, level, {}}; }
        static State transcribing() { return {Kind::transcribing, 0, {}}; }
        static State complete() { return {Kind::complete, 0, {}}; }
        static State error(std::string message) { return {Kind::error, 0, std::move(message)}; }

        bool operator==(const State& other) const;
    };

    // Everything the controller talks to, owned by the caller and outliving the controller.
    struct Collaborators {
        IAudioRecorder& recorder;
        TranscriberSelector& engines;
        ICorrectionApplier& applier;
        ITextInserter& inserter;
        IHistoryStore& history;
        ICorrectionStore& corrections;
        AppSettings& settings;
        IHotkeyMonitor& hotkeys;
        ITextChangeWatcher& watcher;
        IHud& hud;
        MicrophonePermission& microphone;
        KeyEventMonitors& keyMonitors;
        Clipboard& clipboard;
        FrontmostApplication& frontmost;
        TextSteps textSteps;
        LearnFromEdit learnFromEdit;
    };

    static constexpr int kReturnToIdleMs = 500;
    static constexpr int kReadyToastDelayMs = 200;

    explicit AppController(Collaborators collaborators, QObject* parent = nullptr);
    ~AppController() override;

    const State& state() const { return state_; }
    // The latest dictation's record; its id is none until the record is stored, after the
    // paste (lastResultChanged() announces both).
    const std::optional<TranscriptionRecord>& lastResult() const { return lastResult_; }
    const std::vector<AppliedSubstitution>& lastSubstitutions() const { return lastSubstitutions_; }
    PasteOutcome lastPasteOutcome() const { return lastPasteOutcome_; }
    bool onboardingNeeded() const { return onboardingNeeded_; }
    // While the sound server is away: what a press would meet (the localized description);
    // empty while it is there, or before it was ever seen to go.
    const std::optional<std::string>& soundServerProblem() const { return soundServerProblem_; }

    // Start-up checks; called once after launch.
    void bootstrap();
    // The user finished onboarding.
    void dismissOnboarding();
    // Abandons a recording in progress (Esc). No effect in any other state.
    void cancelDictation();
    // The press and release of the hold-to-talk key, for callers other than the key (a desktop
    // shortcut through the session bus): the same checks and effects. Toggle releases while
    // recording and presses otherwise.
    void startDictation() { handlePress(); }
    void stopDictation() { handleRelease(); }
    void toggleDictation();
    // The recorder found, after start() returned, that it cannot record.
    void recorderFailed(const std::string& message);
    // Stores the user's corrected text of a dictation and feeds the dictionary.
    void commitEdit(std::int64_t recordId, const std::string& raw, const std::string& applied,
                    const std::string& final, const std::vector<AppliedSubstitution>& autoApplied);

signals:
    // The state's case changed, or its message (level reports are levelChanged only).
    void stateChanged();
    // A new input level while recording; state() already holds it.
    void levelChanged(float level);
    void lastResultChanged();
    void lastSubstitutionsChanged();
    void lastPasteOutcomeChanged();
    void onboardingNeededChanged();
    // The sound server went away or came back (soundServerProblem() holds which).
    void soundServerProblemChanged();

private:
    void handlePress();
    void handleRelease();
    void finishRecognition(const std::string& rawText, double durationSeconds);
    void finalize(const std::string& rawText, double durationSeconds, std::int64_t processingMs);
    // Pastes (or leaves on the clipboard) the text, and only then stores the record.
    void handOn(const std::string& finalText, const TranscriptionRecord& record);
    // Stores the record of dictation `serial` off the main thread; once stored, gives
    // lastResult() its id and, when asked, shows the result panel, while the controller lives.
    // Main thread.
    static void storeRecord(IHistoryStore& history, const QPointer<AppController>& self,
                            const TranscriptionRecord& record, std::uint64_t serial,
                            bool showResult);
    void recordStored(const TranscriptionRecord& record, bool showResult, std::uint64_t serial);
    void installEscMonitor();
    void removeEscMonitor();
    void migrateLifetimeStatsIfNeeded();
    void startHotkeyMonitor();
    void applyLoadingRule(const ModelState& modelState);
    void soundServerChanged(const std::optional<std::string>& lost);
    ISpeechTranscriber& dictationEngine();

    void setState(State state);
    void setLastPasteOutcome(PasteOutcome outcome);
    void setOnboardingNeeded(bool needed);

    Collaborators c_;
    State state_;
    std::optional<TranscriptionRecord> lastResult_;
    // Counts the dictations that reached lastResult_, so a stored id finds its own record.
    std::uint64_t lastResultSerial_ = 0;
    std::vector<AppliedSubstitution> lastSubstitutions_;
    PasteOutcome lastPasteOutcome_ = PasteOutcome::pending;
    bool onboardingNeeded_ = false;
    std::optional<std::string> soundServerProblem_;
    KeyEventMonitors::Token escMonitorGlobal_ = 0;
    KeyEventMonitors::Token escMonitorLocal_ = 0;
    // The engine of the dictation in progress, chosen at the press: a change of the setting
    // in mid-dictation must not hand the recording to an engine that did not stream it.
    ISpeechTranscriber* dictationEngine_ = nullptr;
};

// "idle", "recording(0.42)", "transcribing", "complete", "error(text)".
std::string describe(const AppController::State& state);
