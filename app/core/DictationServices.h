#pragma once

// The collaborators a dictation passes through, as the controller sees them. Each real
// component implements one of these; tests hand the controller fakes. All calls and all
// callbacks happen on the main thread unless a comment says otherwise.

#include "core/AppSettings.h"
#include "core/ModelState.h"
#include "dictionary/AppliedSubstitution.h"
#include "dictionary/LearningSignals.h"
#include "history/TranscriptionRecord.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Mono 32-bit float audio at 16000 samples per second.
using Samples = std::vector<float>;
inline constexpr double kSampleRate = 16000.0;

// How a paste ended.
// notDelivered: neither the field nor the clipboard took the text (a compositor that lets no
// clipboard tool in); only the history holds it.
// sentUnverified: the paste keys went out, but to a field nobody could see (no focused field and
// no known active application, as on Wayland without accessibility); the text stays on the
// clipboard in case they landed nowhere.
enum class PasteOutcome {
    pending,
    pasted,
    pastedNoAutoLearn,
    sentUnverified,
    clipboardOnly,
    failed,
    notDelivered,
    skipped
};
std::string_view toString(PasteOutcome outcome);

// The hold-to-talk key.
class IHotkeyMonitor {
public:
    virtual ~IHotkeyMonitor() = default;
    // Press and release each arrive once per physical press, on the main thread.
    virtual void setHandlers(std::function<void()> onPress, std::function<void()> onRelease) = 0;
    // Whether a global key monitor can be installed here and now.
    virtual bool canCreateEventTap() = 0;
    // Starts (or restarts) watching the given key.
    virtual void start(HotkeyKind kind) = 0;
};

// The microphone.
class IAudioRecorder {
public:
    virtual ~IAudioRecorder() = default;
    // Level reports (0...1) arrive on the main thread while recording.
    virtual void setLevelHandler(std::function<void(float level)> onLevel) = 0;
    // Starts capturing. Empty on success, else the error's localized description. A recorder
    // that asks the sound server off the main thread returns at once and reports a failure
    // found later through the failure handler.
    virtual std::optional<std::string> start() = 0;
    // Failures of a start() that returned empty, with the error's localized description; on
    // the main thread, and only while that recording has not been stopped or cancelled.
    virtual void setFailureHandler(std::function<void(const std::string& message)> onFailure) {
        (void)onFailure;
    }
    // Told when the sound server goes away, with the localized description a press would meet
    // now, and when it is back (empty); each change once, on the main thread, whether or not
    // a recording is running. A recorder that cannot watch the server never calls it.
    virtual void setServerHandler(
        std::function<void(const std::optional<std::string>& lost)> onChange) {
        (void)onChange;
    }
    // Stops and returns every sample captured since start() (empty when not running).
    virtual Samples stop() = 0;
    // Stops and discards the samples.
    virtual void cancel() = 0;
    // A copy of the samples captured so far; any thread.
    virtual Samples currentSamples() const = 0;
};

using TextCallback = std::function<void(std::string text)>;

// A recognition engine as the dictation controller drives it: a model that loads, a
// published state, and recognition of a recording. An engine that can recognise finished
// pieces while the key is still held overrides the three streaming calls; for the others
// they do what a recording without a stream needs.
class ISpeechTranscriber : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual ModelState state() const = 0;
    // Starts loading the model when it is not loaded or loading; returns at once.
    virtual void ensureLoaded() = 0;
    // Drops the loaded model and loads the one the settings name now. A load still running
    // finishes unheard.
    virtual void reload() = 0;
    // Recognition time of the latest dictation.
    virtual std::int64_t lastProcessingMs() const = 0;
    // Why the latest recognition gave no text although it had audio and a model; empty when
    // it succeeded or had nothing to do. Lets a caller tell a failure from silence.
    virtual const std::string& lastFailure() const = 0;
    // What loading the selected model fetches from the model hub the first time, in bytes;
    // none when the engine does not know.
    virtual std::optional<std::int64_t> downloadBytes() const { return std::nullopt; }

    // Recognises a whole recording (waiting for the model first) and calls `done` on the
    // main thread with the cleaned raw text, empty when nothing was recognised.
    virtual void transcribe(Samples audio, TextCallback done) = 0;

    // Starts recognising while recording; `samples` returns what was captured so far.
    // Engines without recognition during recording ignore it.
    virtual void startStreaming(std::function<Samples()> samples) { (void)samples; }
    // Recognises what the stream has not yet and calls `done` with the whole raw text. With
    // no stream running, this is transcribe() of the whole recording.
    virtual void finishStreaming(Samples finalSamples, TextCallback done) {
        transcribe(std::move(finalSamples), std::move(done));
    }
    // Abandons a running stream; safe when there is none.
    virtual void cancelStreaming() {}

signals:
    void stateChanged(const ModelState& state);
};

// The correction dictionary applied to recognised text.
class ICorrectionApplier {
public:
    virtual ~ICorrectionApplier() = default;
    virtual ApplyResult apply(const std::string& text) = 0;
};

// The dictation history.
class IHistoryStore {
public:
    virtual ~IHistoryStore() = default;
    // The new record's id, or none when it could not be stored. Waits for the database.
    virtual std::optional<std::int64_t> add(const TranscriptionRecord& record) = 0;
    // Stores the record without making the calling thread wait for the database, records in
    // the order asked; `stored` then runs once with the new id (none when it could not be
    // stored), on a thread of the store's: it must hand its result on itself. A record asked
    // for is stored even when the store is destroyed right after. The default stores at once,
    // on the calling thread.
    using StoredCallback = std::function<void(std::optional<std::int64_t> id)>;
    virtual void addInBackground(TranscriptionRecord record, StoredCallback stored) {
        stored(add(record));
    }
    // False when the update could not be stored.
    virtual bool updateFinal(std::int64_t id, const std::string& finalText) = 0;
    virtual HistoryStats stats() = 0;
    // False while the history is off (no database could be opened): its stats say nothing.
    virtual bool available() const { return true; }
};

// Where confirmations and rejections of dictionary entries are recorded.
class ICorrectionStore {
public:
    virtual ~ICorrectionStore() = default;
    // False when the change could not be stored.
    virtual bool recordConfirmation(const std::string& wrong, const std::string& right,
                                    const std::optional<std::string>& contextBefore) = 0;
    virtual bool recordRejection(const std::string& wrong, const std::string& right,
                                 const std::optional<std::string>& contextBefore) = 0;
};

// Pastes into the focused field of the frontmost application.
class ITextInserter {
public:
    virtual ~ITextInserter() = default;
    virtual void paste(const std::string& text, std::function<void(PasteOutcome)> done) = 0;
    // A dictation has begun and a paste will follow: whatever the paste can get ready now,
    // while the user speaks, it does. Main thread.
    virtual void prepare() {}
};

// Watches a field after a paste and learns the user's corrections.
class ITextChangeWatcher {
public:
    virtual ~ITextChangeWatcher() = default;
    virtual void startWatching(const std::string& pastedText,
                               const std::optional<std::string>& frontAppId) = 0;
    // Ends the current watch, learning what the user had changed so far. Safe when idle.
    virtual void stopWatching() = 0;
};

// The floating panels the controller drives.
class IHud {
public:
    virtual ~IHud() = default;
    virtual void showRecordingOverlay() = 0;
    virtual void hideRecordingOverlay() = 0;
    virtual void showLoadingIndicator() = 0;
    virtual void hideLoadingIndicator() = 0;
    virtual void showReady() = 0;
    virtual void showResult(const TranscriptionRecord& record) = 0;
};

// The pure post-processing steps after the dictionary, in chain order. An empty function
// is a step this build does not have; it is skipped.
struct TextSteps {
    using Step = std::function<std::string(const std::string&)>;
    Step normalizeNumbers;
    Step fixPunctuation;
    Step format;
    Step enhanceEmoji;
};

// The application's own steps (number normaliser, punctuation fixer, text formatter, emoji
// enhancer), ready for the controller.
TextSteps standardTextSteps();

// Turns one manual edit into learning signals: (raw, applied, final, autoApplied).
using LearnFromEdit = std::function<LearningSignals(
    const std::string& raw, const std::string& applied, const std::string& final,
    const std::vector<CorrectionTriple>& autoApplied)>;
