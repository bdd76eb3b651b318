/*
 * Drives one dictation through idle, recording, transcribing and complete back to idle, or into
 * error, in answer to the hold key, the recorder's callbacks and the engine's answer. handlePress
 * checks the microphone permission, starts the recorder and fixes the engine for this dictation.
 * handleRelease stops the recorder and hands the samples to that engine. The answer is posted back
 * to the owner thread into finishRecognition and finalize, which build the record, paste or copy
 * the text and store the record in the background. Callbacks hold a QPointer and go through
 * postToOwner, and lastResultSerial_ ties each background store to the dictation that began it.
 */
#include "core/AppController.h"

#include "Common/DebugLog.h"
#include "core/DictationFinalizer.h"
#include "core/OwnerThread.h"
#include "platform/AudioCapture.h"
#include "text/Unicode.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// The variadic values go to snprintf unchanged, so they must match the format's conversions
// (size_t for %zu, double for %f); output longer than 255 characters is cut short, and snprintf
// still ends the buffer with a zero.
std::string formatted(const char* format, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Goes through a duration of double seconds, so fractions survive: 1.5 s after the clock's epoch
// gives 1.5.
double secondsSince1970(TranscriptionRecord::Clock::time_point when) {
    using namespace std::chrono;
    return duration_cast<duration<double>>(when.time_since_epoch()).count();
}

}  // namespace

// Level counts only while recording and message only in error; in the other kinds any leftover
// level or message is ignored, so two idle states are always equal.
bool AppController::State::operator==(const State& other) const {
    if (kind != other.kind) {
        return false;
    }
    switch (kind) {
        case Kind::recording:
            return level == other.level;
        case Kind::error:
            return message == other.message;
        default:
            return true;
    }
}

// The level is printed to two decimals, so 0.4219 gives "recording(0.42)"; the return after the
// switch covers a kind value outside the enum.
std::string describe(const AppController::State& state) {
    using Kind = AppController::State::Kind;
    switch (state.kind) {
        case Kind::idle:
            return "idle";
        case Kind::recording:
            return formatted("recording(%.2f)", static_cast<double>(state.level));
        case Kind::transcribing:
            return "transcribing";
        case Kind::complete:
            return "complete";
        case Kind::error:
            return "error(" + state.message + ")";
    }
    return "unknown";
}

AppController::AppController(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators)) {
    // Each handler captures this QPointer instead of this, so a callback that comes after
    // destruction finds it null and does nothing.
    QPointer<AppController> self(this);

    c_.recorder.setLevelHandler([self](float level) {
        // A report in any state but recording is dropped, and setState is bypassed so stateChanged
        // does not fire for each level.
        if (self && self->state_.kind == State::Kind::recording) {
            // Many times a second: only whoever draws the level hears of it.
            self->state_.level = level;
            emit self->levelChanged(level);
        }
    });
    c_.recorder.setFailureHandler([self](const std::string& message) {
        if (self) {
            self->recorderFailed(message);
        }
    });
    c_.recorder.setServerHandler([self](const std::optional<std::string>& lost) {
        if (self) {
            self->soundServerChanged(lost);
        }
    });
    // The first handler is the key going down, the second the key coming up.
    c_.hotkeys.setHandlers(
        [self] {
            if (self) {
                self->handlePress();
            }
        },
        [self] {
            if (self) {
                self->handleRelease();
            }
        });

    // The current state first, then every change, each delivered through the event loop.
    connect(
        &c_.engines, &TranscriberSelector::stateChanged, this,
        [this](const ModelState& s) { applyLoadingRule(s); }, Qt::QueuedConnection);
    // Zero delay still waits for the event loop, so the HUD is first touched after the constructor
    // has returned.
    QTimer::singleShot(0, this, [this] { applyLoadingRule(c_.engines.state()); });
}

// Unregisters the Esc monitors so no key callback stays registered for a controller that is gone.
AppController::~AppController() {
    removeEscMonitor();
}

// Before the first successful press this is the selected engine; afterwards it stays the engine of
// the last dictation until the next press replaces it, since the pointer is never cleared.
ISpeechTranscriber& AppController::dictationEngine() {
    return dictationEngine_ ? *dictationEngine_ : c_.engines.selected();
}

// Every model state but ready, whatever its kind, keeps the loading indicator up.
void AppController::applyLoadingRule(const ModelState& modelState) {
    if (modelState.kind == ModelState::Kind::ready) {
        c_.hud.hideLoadingIndicator();
    } else {
        c_.hud.showLoadingIndicator();
    }
}

// Emits on each call, even when the new state equals the old one; operator== is not consulted.
void AppController::setState(State state) {
    state_ = std::move(state);
    emit stateChanged();
}

void AppController::setLastPasteOutcome(PasteOutcome outcome) {
    lastPasteOutcome_ = outcome;
    emit lastPasteOutcomeChanged();
}

void AppController::setOnboardingNeeded(bool needed) {
    onboardingNeeded_ = needed;
    emit onboardingNeededChanged();
}

void AppController::handlePress() {
    DebugLog::log("App: handlePress entered, state=" + describe(state_));
    // A failed recorder start leaves `error`; a new press is the user's retry.
    if (state_.kind != State::Kind::idle && state_.kind != State::Kind::error) {
        return;
    }

    // Only authorized goes on; notDetermined raises the permission request and returns, so the
    // first press on a fresh install only asks.
    switch (c_.microphone.status()) {
        case MicrophoneStatus::notDetermined:
            // The answer is not acted upon: the user presses again.
            c_.microphone.request([](bool) {});
            return;
        case MicrophoneStatus::denied:
        case MicrophoneStatus::restricted: {
            // Asked again on the next press: the user may have fixed access meanwhile.
            const AudioError refused = AudioError::captureDenied("press refused");
            DebugLog::log("App: press refused, microphone access denied");
            setState(State::error(refused.localizedDescription));
            return;
        }
        case MicrophoneStatus::authorized:
            break;
    }

    ISpeechTranscriber& engine = c_.engines.selected();
    engine.ensureLoaded();

    // start() returns a message on failure and nothing on success; on failure the engine pointer
    // keeps its old value and the state becomes error, which the next press may retry.
    if (std::optional<std::string> failure = c_.recorder.start()) {
        setState(State::error(*failure));
        return;
    }
    // Set only once the recorder has really started, so every later step of this dictation uses
    // the engine that saw the press.
    dictationEngine_ = &engine;
    // The level is 0 until the recorder's first report.
    setState(State::recording(0));
    c_.hud.showRecordingOverlay();
    installEscMonitor();
    // After the press has been answered: the clipboard is read while the user speaks, not
    // between the recognised text and the paste.
    if (c_.settings.autoPaste()) {
        QTimer::singleShot(0, this, [this] {
            // The check skips prepare when Esc or a recorder failure ended the recording before
            // the event loop came round.
            if (state_.kind == State::Kind::recording) {
                c_.inserter.prepare();
            }
        });
    }

    // Only an engine that recognises during recording does anything with the stream.
    if (c_.settings.eagerTranscription()) {
        QPointer<AppController> self(this);
        // Each call of the source returns the recorder's samples so far, and an empty buffer once
        // the controller is gone.
        engine.startStreaming(
            [self]() -> Samples { return self ? self->c_.recorder.currentSamples() : Samples{}; });
    }
}

void AppController::handleRelease() {
    // A release after a refused or failed press, or a second release, arrives outside recording
    // and does nothing.
    if (state_.kind != State::Kind::recording) {
        DebugLog::log("App: handleRelease bailing, state was " + describe(state_));
        return;
    }
    removeEscMonitor();

    Samples samples = c_.recorder.stop();
    const std::size_t n = samples.size();
    std::size_t nonZero = 0;
    float peak = 0;
    double sumSquares = 0;
    // Magnitudes above 0.0005 count as non-zero; the squares are summed in double. Example:
    // samples 0.5, -0.5, 0 give peak 0.5, rms sqrt(0.5/3) ≈ 0.408 and nonZeroPct 2*100/3 = 66 by
    // integer division.
    for (float s : samples) {
        const float a = std::fabs(s);
        if (a > 0.0005f) {
            ++nonZero;
        }
        peak = std::max(peak, a);
        sumSquares += static_cast<double>(s) * s;
    }
    // No samples (the recorder was not running) means no signal, not NaN.
    const double rms = n == 0 ? 0.0 : std::sqrt(sumSquares / static_cast<double>(n));
    const double duration = static_cast<double>(n) / kSampleRate;
    const std::size_t nonZeroPct = n == 0 ? 0 : nonZero * 100 / n;
    DebugLog::log(formatted(
        "App: handleRelease, samples=%zu duration=%.2fs peak=%.4f rms=%.4f nonZeroPct=%zu", n,
        duration, static_cast<double>(peak), rms, nonZeroPct));

    setState(State::transcribing());
    // The overlay stays up through transcription; finalize hides it.
    c_.hud.showRecordingOverlay();

    QPointer<AppController> self(this);
    auto done = [self, duration](std::string text) {
        // Later, even when the engine answers at once, so the controller is never re-entered
        // in the middle of a handler.
        postToOwner(self, [self, duration, text = std::move(text)] {
            self->finishRecognition(text, duration);
        });
    };
    // finishStreaming is called whether or not streaming was started at the press, and always on
    // the engine fixed then.
    dictationEngine().finishStreaming(std::move(samples), std::move(done));
}

void AppController::finishRecognition(const std::string& rawText, double durationSeconds) {
    // The processing time is read from the same engine that produced the text; only its first 80
    // characters reach the log, through DebugLog::userText.
    const std::int64_t processingMs = dictationEngine().lastProcessingMs();
    DebugLog::log(
        formatted("App: transcribe finished, rawLen=%zu text=", Unicode::characterCount(rawText)) +
        DebugLog::userText(Unicode::characterPrefix(rawText, 80)));
    finalize(rawText, durationSeconds, processingMs);
}

void AppController::finalize(const std::string& rawText, double durationSeconds,
                             std::int64_t processingMs) {
    // The finalizer turns the raw text into the record (with its final text) and the list of
    // substitutions it applied.
    DictationFinalizer::Outcome outcome =
        DictationFinalizer(c_.applier, c_.history, c_.settings, c_.textSteps)
            .prepare(rawText, durationSeconds, processingMs);
    const TranscriptionRecord& record = outcome.record;
    const std::string& text = record.finalText;

    lastSubstitutions_ = std::move(outcome.substitutions);
    emit lastSubstitutionsChanged();
    lastResult_ = record;
    // Incremented before the paste and the store begin, so their callbacks, which carry this
    // value, can tell whether a newer dictation has since replaced lastResult_.
    ++lastResultSerial_;
    emit lastResultChanged();

    const auto characters = static_cast<std::int64_t>(Unicode::characterCount(text));
    AppSettings& settings = c_.settings;
    DebugLog::log(formatted("App: finalize appliedLen=%lld autoPaste=%s",
                            static_cast<long long>(characters), boolText(settings.autoPaste())));

    // Stays pending until handOn or the paste callback settles it.
    setLastPasteOutcome(PasteOutcome::pending);
    setState(State::complete());
    c_.hud.hideRecordingOverlay();

    handOn(text, record);

    // Back to idle after kReturnToIdleMs only if nothing left complete meanwhile; until then a
    // press is ignored, as handlePress accepts only idle and error.
    QTimer::singleShot(kReturnToIdleMs, this, [this] {
        if (state_.kind == State::Kind::complete) {
            setState(State::idle());
        }
    });
}

void AppController::handOn(const std::string& finalText, const TranscriptionRecord& record) {
    // An empty text is neither pasted nor copied; the record is still stored, without the result
    // panel.
    if (finalText.empty()) {
        DebugLog::log("App: appliedText is EMPTY — nothing to paste");
        setLastPasteOutcome(PasteOutcome::skipped);
        storeRecord(c_.history, this, record, lastResultSerial_, false);
        return;
    }
    // Without auto-paste the text goes to the clipboard and the result panel is shown once the
    // record is stored.
    if (!c_.settings.autoPaste()) {
        c_.clipboard.setPlainText(finalText);
        setLastPasteOutcome(PasteOutcome::skipped);
        storeRecord(c_.history, this, record, lastResultSerial_, true);
        return;
    }

    // Taken before the paste, so the watcher follows the application that had focus when the text
    // went in.
    std::optional<std::string> frontAppId;
    if (std::optional<ApplicationInfo> front = c_.frontmost.current()) {
        frontAppId = front->appId;
    }
    // The new text lands in the field the old watch may still be reading; left running, the
    // old watch would take the paste for the user's own edit and learn it.
    c_.watcher.stopWatching();
    QPointer<AppController> self(this);
    // The store is captured as a pointer so the callback can still reach it after the controller
    // has gone.
    IHistoryStore* history = &c_.history;
    const std::uint64_t serial = lastResultSerial_;
    c_.inserter.paste(
        finalText, [self, history, serial, finalText, frontAppId, record](PasteOutcome outcome) {
            postToOwner(self, [self, finalText, frontAppId, outcome] {
                self->setLastPasteOutcome(outcome);
                if (outcome == PasteOutcome::pasted) {
                    self->c_.watcher.startWatching(finalText, frontAppId);
                }
            });
            // Outside the hand-off: the record is stored even when the controller has gone.
            storeRecord(*history, self, record, serial, outcome != PasteOutcome::pasted);
        });
}

void AppController::storeRecord(IHistoryStore& history, const QPointer<AppController>& self,
                                const TranscriptionRecord& record, std::uint64_t serial,
                                bool showResult) {
    // The record is captured again as a mutable copy so the id can be set on it; the store's
    // callback gives no id when storing failed.
    history.addInBackground(record, [self, stored = record, showResult,
                                     serial](std::optional<std::int64_t> id) mutable {
        // The store's thread: only the hand-off back touches the controller.
        stored.id = id;
        postToOwner(self, [self, stored = std::move(stored), showResult, serial] {
            self->recordStored(stored, showResult, serial);
        });
    });
}

void AppController::recordStored(const TranscriptionRecord& record, bool showResult,
                                 std::uint64_t serial) {
    // A newer dictation may have become the latest while this one was being pasted.
    if (serial == lastResultSerial_ && lastResult_) {
        lastResult_->id = record.id;
        emit lastResultChanged();
    }
    // The panel's editor saves into the stored record: it needs the id.
    if (showResult) {
        c_.hud.showResult(record);
    }
}

void AppController::cancelDictation() {
    // Only during recording: once transcribing has begun, Esc changes nothing. The recorder is
    // cancelled instead of stopped, so no samples reach the engine and no record is made.
    if (state_.kind != State::Kind::recording) {
        return;
    }
    DebugLog::log("App: dictation cancelled via Esc");
    removeEscMonitor();
    c_.recorder.cancel();
    dictationEngine().cancelStreaming();
    setState(State::idle());
    c_.hud.hideRecordingOverlay();
}

void AppController::recorderFailed(const std::string& message) {
    // A failure report outside recording is dropped. Unlike cancel, the recorder is not told to
    // cancel, and the state ends in error carrying the recorder's message.
    if (state_.kind != State::Kind::recording) {
        return;
    }
    DebugLog::log("App: recording failed: " + message);
    removeEscMonitor();
    dictationEngine().cancelStreaming();
    c_.hud.hideRecordingOverlay();
    setState(State::error(message));
}

void AppController::soundServerChanged(const std::optional<std::string>& lost) {
    if (lost == soundServerProblem_) {
        return;  // no change: a loss is told once however often it is reported
    }
    // A loss only logs and records the message; the current state is left as it is.
    if (lost) {
        DebugLog::log("App: the sound server went away, state=" + describe(state_));
    } else {
        DebugLog::log("App: the sound server is back");
        // A press refused because the server was away is answered now: the next one records.
        if (state_.kind == State::Kind::error && soundServerProblem_ &&
            state_.message == *soundServerProblem_) {
            setState(State::idle());
        }
    }
    // Written after the comparison above, so the recovery branch still saw the message of the
    // loss.
    soundServerProblem_ = lost;
    emit soundServerProblemChanged();
}

void AppController::installEscMonitor() {
    // Removes any earlier pair first, so a second install never leaves two monitors.
    removeEscMonitor();
    QPointer<AppController> self(this);
    // The global monitor sees Esc pressed in other applications and posts the cancel to the owner
    // thread.
    escMonitorGlobal_ = c_.keyMonitors.addGlobalKeyDownMonitor([self](const KeyEvent& event) {
        if (event.keysym == kKeysymEscape && self) {
            postToOwner(self, [self] { self->cancelDictation(); });
        }
    });
    // The local monitor runs inside this application and cancels at once; it returns true for Esc
    // and false for every other key.
    escMonitorLocal_ = c_.keyMonitors.addLocalKeyDownMonitor([self](const KeyEvent& event) {
        if (event.keysym != kKeysymEscape) {
            return false;
        }
        if (self) {
            self->cancelDictation();
        }
        return true;
    });
}

void AppController::removeEscMonitor() {
    // Token 0 stands for no monitor, so a call before any install, or a second call, removes
    // nothing.
    if (escMonitorGlobal_ != 0) {
        c_.keyMonitors.removeMonitor(escMonitorGlobal_);
    }
    if (escMonitorLocal_ != 0) {
        c_.keyMonitors.removeMonitor(escMonitorLocal_);
    }
    escMonitorGlobal_ = 0;
    escMonitorLocal_ = 0;
}

void AppController::startHotkeyMonitor() {
    // A missing or unknown stored value falls back to the fn key.
    c_.hotkeys.start(hotkeyKindFromRaw(c_.settings.hotkeyRaw()).value_or(HotkeyKind::fn));
}

void AppController::bootstrap() {
    const bool tapOk = c_.hotkeys.canCreateEventTap();
    const int mic = static_cast<int>(c_.microphone.status());
    AppSettings& settings = c_.settings;
    DebugLog::log(formatted("App: bootstrap tapOk=%s mic=%d onboardingDone=%s eagerLoad=%s",
                            boolText(tapOk), mic, boolText(settings.onboardingDone()),
                            boolText(settings.eagerLoad())));

    // Runs before the hotkey starts, on every launch; the flag inside makes it act once.
    migrateLifetimeStatsIfNeeded();

    const bool micOk = mic == static_cast<int>(MicrophoneStatus::authorized);
    // Three cases. Onboarding done with both permissions starts the hotkey. Onboarding done
    // without an event tap asks for onboarding and starts nothing. Otherwise onboarding is asked
    // for and the hotkey still starts when the tap can be made: done, tap granted, microphone
    // denied lands here.
    if (settings.onboardingDone() && tapOk && micOk) {
        startHotkeyMonitor();
    } else if (settings.onboardingDone() && !tapOk) {
        setOnboardingNeeded(true);
    } else {
        setOnboardingNeeded(true);
        if (tapOk) {
            startHotkeyMonitor();
        }
    }

    if (settings.eagerLoad()) {
        c_.engines.selected().ensureLoaded();
    }
}

void AppController::migrateLifetimeStatsIfNeeded() {
    AppSettings& settings = c_.settings;
    // With the history off its totals are unknown, not zero: the back-fill waits for a start
    // that can read them.
    if (settings.lifetimeStatsMigrated() || !c_.history.available()) {
        return;
    }
    const HistoryStats stats = c_.history.stats();
    // The totals are copied only when there is at least one record.
    if (stats.totalRecords > 0) {
        settings.setLifetimeRecordsCount(stats.totalRecords);
        settings.setLifetimeCharactersCount(stats.totalCharacters);
        settings.setLifetimeAudioSeconds(stats.totalSeconds);
        settings.setLifetimeProcessingMs(stats.totalProcessingMs);
        if (stats.firstAt) {
            settings.setFirstRecordAt(secondsSince1970(*stats.firstAt));
        }
        DebugLog::log(formatted("App: lifetime stats backfilled from DB — records=%lld, chars=%lld",
                                static_cast<long long>(stats.totalRecords),
                                static_cast<long long>(stats.totalCharacters)));
    }
    settings.setLifetimeStatsMigrated(true);
}

void AppController::dismissOnboarding() {
    DebugLog::log("App: dismissOnboarding called, will start hotkey monitor");
    c_.settings.setOnboardingDone(true);
    setOnboardingNeeded(false);
    startHotkeyMonitor();
    if (c_.settings.eagerLoad()) {
        c_.engines.selected().ensureLoaded();
    }
    // The ready toast is shown after kReadyToastDelayMs whatever happens in between.
    QTimer::singleShot(kReadyToastDelayMs, this, [this] { c_.hud.showReady(); });
}

void AppController::commitEdit(std::int64_t recordId, const std::string& raw,
                               const std::string& applied, const std::string& final,
                               const std::vector<AppliedSubstitution>& autoApplied) {
    // Each store call stands alone: a failed one is ignored and the next still runs.
    c_.history.updateFinal(recordId, final);
    // Opened again from the menu, the latest dictation must show the text saved for it.
    if (lastResult_ && lastResult_->id == recordId) {
        lastResult_->finalText = final;
        emit lastResultChanged();
    }

    // The automatic substitutions are reduced to wrong, right and context triples, the form both
    // the learner and the correction store take.
    std::vector<CorrectionTriple> autoTriples;
    autoTriples.reserve(autoApplied.size());
    for (const AppliedSubstitution& s : autoApplied) {
        autoTriples.push_back({s.wrong, s.right, s.context});
    }
    LearningSignals learned;
    // Without a learner, learned stays default-built and adds no confirmations or rejections.
    if (c_.learnFromEdit) {
        learned = c_.learnFromEdit(raw, applied, final, autoTriples);
    }

    // A substitution is confirmed when its right text still appears anywhere in the final text,
    // ignoring case: right "Docker" within "run docker now" confirms. The match is a substring, so
    // a short word inside a longer one also counts.
    const std::string finalLower = Unicode::toLower(final);
    for (const CorrectionTriple& t : autoTriples) {
        if (finalLower.find(Unicode::toLower(t.right)) != std::string::npos) {
            c_.corrections.recordConfirmation(t.wrong, t.right, t.context);
        }
    }
    for (const CorrectionTriple& t : learned.confirmations) {
        c_.corrections.recordConfirmation(t.wrong, t.right, t.context);
    }
    for (const CorrectionTriple& t : learned.rejections) {
        c_.corrections.recordRejection(t.wrong, t.right, t.context);
    }
}

void AppController::toggleDictation() {
    // A toggle while transcribing or complete goes to handlePress, which ignores it.
    if (state_.kind == State::Kind::recording) {
        handleRelease();
    } else {
        handlePress();
    }
}
