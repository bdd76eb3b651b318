/*
 * Every fake holds a reference to the one Journal in ControllerRig and appends one exact string
 * per call. The test sets the fakes' answers through public fields. Asynchronous answers, such as
 * recognitions and pastes, wait in deques until the test invokes them. ControllerRig declares the
 * journal before the fakes so it is built first. make() then wires a TranscriberSelector and an
 * AppController over the fakes, or over the real components whose pointers were set beforehand.
 */
#pragma once

// Fakes of everything the dictation controller talks to. Each records what was asked of it
// in a shared journal (so a test can check the order across collaborators) and lets the test
// decide the answers, including when asynchronous answers arrive.

#include "core/AppController.h"
#include "fakes/FakePlatform.h"

#include <deque>
#include <string>
#include <vector>

// Entries keep call order. has() and count() match whole strings exactly, so a test must spell
// arguments as the fake formats them.
struct Journal {
    std::vector<std::string> entries;
    void add(std::string entry) { entries.push_back(std::move(entry)); }
    bool has(const std::string& entry) const {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
    std::size_t count(const std::string& entry) const {
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
    }
};

// start() returns the failure message when one is set and stays stopped. Otherwise it runs and
// returns nullopt.
class FakeRecorder : public IAudioRecorder {
public:
    explicit FakeRecorder(Journal& j) : j_(j) {}
    void setLevelHandler(std::function<void(float)> onLevel) override {
        onLevel_ = std::move(onLevel);
    }
    std::optional<std::string> start() override {
        j_.add("recorder.start");
        if (failure) {
            return failure;
        }
        running = true;
        return std::nullopt;
    }
    Samples stop() override {
        j_.add("recorder.stop");
        const bool wasRunning = running;
        running = false;
        // Only a running recorder hands back samples. A stop after cancel, failLate or a failed
        // start returns empty.
        return wasRunning ? samples : Samples{};
    }
    void cancel() override {
        j_.add("recorder.cancel");
        running = false;
    }
    Samples currentSamples() const override { return samples; }
    // Throws std::bad_function_call if the controller never set a level handler. The same holds
    // for failLate and serverChanged.
    void reportLevel(float level) { onLevel_(level); }
    void setFailureHandler(std::function<void(const std::string&)> onFailure) override {
        onFailure_ = std::move(onFailure);
    }
    // A start that returned empty failed later, as the sound server answered.
    void failLate(const std::string& message) {
        running = false;
        // running is cleared before the handler runs, so the controller sees a stopped recorder
        // when it reacts.
        onFailure_(message);
    }
    void setServerHandler(
        std::function<void(const std::optional<std::string>&)> onChange) override {
        onServer_ = std::move(onChange);
    }
    // The sound server went away (with what a press would meet) or came back (nullopt).
    void serverChanged(const std::optional<std::string>& lost) { onServer_(lost); }
    std::function<void(const std::optional<std::string>&)> onServer_;

    std::function<void(const std::string&)> onFailure_;
    std::optional<std::string> failure;
    Samples samples;
    bool running = false;

private:
    Journal& j_;
    std::function<void(float)> onLevel_;
};

class FakeHotkeys : public IHotkeyMonitor {
public:
    explicit FakeHotkeys(Journal& j) : j_(j) {}
    void setHandlers(std::function<void()> onPress, std::function<void()> onRelease) override {
        press = std::move(onPress);
        release = std::move(onRelease);
    }
    // tapOk lets a test refuse event-tap creation.
    bool canCreateEventTap() override { return tapOk; }
    void start(HotkeyKind kind) override {
        // The journal records the kind's raw value, for example "hotkeys.start(" + rawValue(kind)
        // + ")".
        j_.add("hotkeys.start(" + std::string(rawValue(kind)) + ")");
    }
    bool tapOk = true;
    // The controller's handlers are kept public so the test can press and release the hotkey by
    // calling them.
    std::function<void()> press;
    std::function<void()> release;

private:
    Journal& j_;
};

// A transcriber whose answers the test gives: recognitions wait in `pending` until the test
// calls them. Journal entries are prefixed with `name`.
class FakeTranscriber : public ISpeechTranscriber {
public:
    FakeTranscriber(Journal& j, std::string name) : j_(j), name_(std::move(name)) {}
    ModelState state() const override { return state_; }
    // Stores the state before emitting stateChanged, so a listener that calls state() sees the new
    // value.
    void setState(ModelState s) {
        state_ = std::move(s);
        emit stateChanged(state_);
    }
    void ensureLoaded() override { j_.add(name_ + ".ensureLoaded"); }
    void reload() override { j_.add(name_ + ".reload"); }
    std::int64_t lastProcessingMs() const override { return processingMs; }
    const std::string& lastFailure() const override { return failure; }
    // Only the sample count is journaled. The callback waits in pending, and nothing is recognised
    // until the test calls it.
    void transcribe(Samples audio, TextCallback done) override {
        j_.add(name_ + ".transcribe(" + std::to_string(audio.size()) + ")");
        pending.push_back(std::move(done));
    }

    std::int64_t processingMs = 0;
    std::string failure;
    std::deque<TextCallback> pending;

protected:
    Journal& j_;
    std::string name_;

private:
    ModelState state_;
};

// The Whisper engine also recognises while the key is held.
class FakeWhisper : public FakeTranscriber {
public:
    explicit FakeWhisper(Journal& j) : FakeTranscriber(j, "whisper") {}
    void startStreaming(std::function<Samples()> samples) override {
        j_.add("whisper.startStreaming");
        // The sample source is kept so a test can pull the audio the controller streams.
        streamingSamples = std::move(samples);
    }
    void finishStreaming(Samples finalSamples, TextCallback done) override {
        j_.add("whisper.finishStreaming(" + std::to_string(finalSamples.size()) + ")");
        // Finishing a stream queues its callback in the same pending deque as transcribe().
        pending.push_back(std::move(done));
    }
    void cancelStreaming() override { j_.add("whisper.cancelStreaming"); }

    std::function<Samples()> streamingSamples;
};

class FakeParakeet : public FakeTranscriber {
public:
    // Differs from the base fake only by its "parakeet" journal prefix.
    explicit FakeParakeet(Journal& j) : FakeTranscriber(j, "parakeet") {}
};

class FakeApplier : public ICorrectionApplier {
public:
    explicit FakeApplier(Journal& j) : j_(j) {}
    ApplyResult apply(const std::string& text) override {
        j_.add("applier.apply(" + text + ")");
        // Starts from the preset result, so its substitutions are reported, then sets the text to
        // the input plus suffix. Later steps' journal entries then show whether they got the
        // applier's output.
        ApplyResult r = result;
        r.text = text + suffix;
        return r;
    }
    std::string suffix;  // what the "dictionary" appends, to see the chain's order
    ApplyResult result;  // substitutions to report

private:
    Journal& j_;
};

class FakeHistory : public IHistoryStore {
public:
    explicit FakeHistory(Journal& j) : j_(j) {}
    std::optional<std::int64_t> add(const TranscriptionRecord& record) override {
        j_.add("history.add");
        added.push_back(record);
        // nextId is 7 by default, and a test may set it empty.
        return nextId;
    }
    bool updateFinal(std::int64_t id, const std::string& finalText) override {
        j_.add("history.updateFinal(" + std::to_string(id) + "," + finalText + ")");
        return updateSucceeds;
    }
    HistoryStats stats() override {
        j_.add("history.stats");
        return statsToReturn;
    }
    std::optional<std::int64_t> nextId = 7;
    bool updateSucceeds = true;
    HistoryStats statsToReturn;
    std::vector<TranscriptionRecord> added;

private:
    Journal& j_;
};

class FakeCorrections : public ICorrectionStore {
public:
    explicit FakeCorrections(Journal& j) : j_(j) {}
    bool recordConfirmation(const std::string& wrong, const std::string& right,
                            const std::optional<std::string>& context) override {
        // Formats as "confirm(wrong→right|context)", with "-" when there is no context. Rejections
        // use the same shape.
        j_.add("confirm(" + wrong + "→" + right + "|" + context.value_or("-") + ")");
        return succeeds;
    }
    bool recordRejection(const std::string& wrong, const std::string& right,
                         const std::optional<std::string>& context) override {
        j_.add("reject(" + wrong + "→" + right + "|" + context.value_or("-") + ")");
        return succeeds;
    }
    bool succeeds = true;

private:
    Journal& j_;
};

class FakeInserter : public ITextInserter {
public:
    explicit FakeInserter(Journal& j) : j_(j) {}
    // The outcome is decided by the test, which pops and calls the queued callback.
    void paste(const std::string& text, std::function<void(PasteOutcome)> done) override {
        j_.add("inserter.paste(" + text + ")");
        pending.push_back(std::move(done));
    }
    std::deque<std::function<void(PasteOutcome)>> pending;

private:
    Journal& j_;
};

class FakeWatcher : public ITextChangeWatcher {
public:
    explicit FakeWatcher(Journal& j) : j_(j) {}
    void startWatching(const std::string& pastedText,
                       const std::optional<std::string>& frontAppId) override {
        // A missing front application id is journaled as "none".
        j_.add("watcher.start(" + pastedText + "," + frontAppId.value_or("none") + ")");
    }
    void stopWatching() override { j_.add("watcher.stop"); }

private:
    Journal& j_;
};

class FakeHud : public IHud {
public:
    explicit FakeHud(Journal& j) : j_(j) {}
    void showRecordingOverlay() override { j_.add("hud.showRecordingOverlay"); }
    void hideRecordingOverlay() override { j_.add("hud.hideRecordingOverlay"); }
    void showLoadingIndicator() override { j_.add("hud.showLoadingIndicator"); }
    void hideLoadingIndicator() override { j_.add("hud.hideLoadingIndicator"); }
    void showReady() override { j_.add("hud.showReady"); }
    void showResult(const TranscriptionRecord& record) override {
        j_.add("hud.showResult(" + record.finalText + ")");
    }

private:
    Journal& j_;
};

class FakeMicrophone : public MicrophonePermission {
public:
    explicit FakeMicrophone(Journal& j) : j_(j) {}
    MicrophoneStatus status() override { return current; }
    // Always grants, and calls back before returning.
    void request(std::function<void(bool)> done) override {
        j_.add("microphone.request");
        done(true);
    }
    MicrophoneStatus current = MicrophoneStatus::authorized;

private:
    Journal& j_;
};

class FakeKeyMonitors : public KeyEventMonitors {
public:
    // One counter serves both maps, so tokens are unique across global and local monitors and
    // start at 1.
    Token addGlobalKeyDownMonitor(std::function<void(const KeyEvent&)> handler) override {
        globals[++next_] = std::move(handler);
        return next_;
    }
    Token addLocalKeyDownMonitor(std::function<bool(const KeyEvent&)> handler) override {
        locals[++next_] = std::move(handler);
        return next_;
    }
    // A token is erased from both maps, because the caller need not say which kind it was.
    void removeMonitor(Token token) override {
        globals.erase(token);
        locals.erase(token);
    }
    GlobalKeyAccess globalAccess() override { return access; }
    std::string globalSourceName() override { return sourceName; }
    // Delivers a key-down to every global monitor.
    void pressGlobally(std::uint32_t keysym) {
        // Iterates a copy, so a handler that adds or removes a monitor during delivery does not
        // disturb the loop. Delivery follows token order.
        auto copy = globals;
        for (auto& [token, handler] : copy) {
            handler(KeyEvent{keysym});
        }
    }
    // Delivers a key-down to the local monitors; true when one consumed it.
    bool pressLocally(std::uint32_t keysym) {
        auto copy = locals;
        bool consumed = false;
        for (auto& [token, handler] : copy) {
            // The handler is called before the ||, so every local monitor sees the key even after
            // an earlier one consumed it.
            consumed = handler(KeyEvent{keysym}) || consumed;
        }
        return consumed;
    }
    std::map<Token, std::function<void(const KeyEvent&)>> globals;
    std::map<Token, std::function<bool(const KeyEvent&)>> locals;
    GlobalKeyAccess access = GlobalKeyAccess::unavailable;
    std::string sourceName = "none";

private:
    Token next_ = 0;
};

class FakeClipboard : public MemoryClipboard {
public:
    explicit FakeClipboard(Journal& j) : j_(j) {}
    void setPlainText(const std::string& text) override {
        j_.add("clipboard.set(" + text + ")");
        // Journals first, then stores the text through the in-memory clipboard so it can be read
        // back.
        MemoryClipboard::setPlainText(text);
    }

private:
    Journal& j_;
};

class FakeFrontmost : public FrontmostApplication {
public:
    std::optional<ApplicationInfo> current() override { return app; }
    // Setting app to nullopt makes current() report no frontmost application.
    std::optional<ApplicationInfo> app = ApplicationInfo{"gedit", 4242, "org.gnome.gedit"};
};

// All the fakes together, with a controller over them.
struct ControllerRig {
    Journal journal;
    FakeRecorder recorder{journal};
    FakeWhisper whisper{journal};
    FakeParakeet parakeet{journal};
    FakeApplier applier{journal};
    FakeInserter inserter{journal};
    FakeHistory history{journal};
    FakeCorrections corrections{journal};
    FakeHotkeys hotkeys{journal};
    FakeWatcher watcher{journal};
    FakeHud hud{journal};
    FakeMicrophone microphone{journal};
    FakeKeyMonitors keyMonitors;
    FakeClipboard clipboard{journal};
    FakeFrontmost frontmost;
    std::unique_ptr<AppSettings> settings;
    TextSteps steps;
    LearnFromEdit learn;
    std::unique_ptr<TranscriberSelector> engines;
    std::unique_ptr<AppController> controller;

    // Real components a test puts in place of the recording fakes; set before make().
    ICorrectionApplier* realApplier = nullptr;
    IHistoryStore* realHistory = nullptr;
    ICorrectionStore* realCorrections = nullptr;
    ITextChangeWatcher* realWatcher = nullptr;
    ISpeechTranscriber* realWhisper = nullptr;
    IHud* realHud = nullptr;
    IHotkeyMonitor* realHotkeys = nullptr;
    IAudioRecorder* realRecorder = nullptr;

    // Settings come from the given file, so each test can start from its own file.
    explicit ControllerRig(const QString& settingsFile)
        : settings(std::make_unique<AppSettings>(settingsFile)) {}

    // `realInserter`, when given, pastes instead of the recording fake; `realParakeet`
    // recognises instead of the Parakeet fake.
    AppController& make(ITextInserter* realInserter = nullptr,
                        ISpeechTranscriber* realParakeet = nullptr) {
        // A real Whisper engine or Parakeet engine, when given, replaces its fake in the selector
        // the controller consults.
        engines =
            std::make_unique<TranscriberSelector>(*settings, realWhisper ? *realWhisper : whisper,
                                                  realParakeet ? *realParakeet : parakeet);
        // Each collaborator is the real component when its pointer is non-null, and the recording
        // fake otherwise. Microphone, key monitors, clipboard and frontmost application are always
        // fakes.
        controller = std::make_unique<AppController>(AppController::Collaborators{
            .recorder = realRecorder ? *realRecorder : recorder,
            .engines = *engines,
            .applier = realApplier ? *realApplier : applier,
            .inserter = realInserter ? *realInserter : inserter,
            .history = realHistory ? *realHistory : history,
            .corrections = realCorrections ? *realCorrections : corrections,
            .settings = *settings,
            .hotkeys = realHotkeys ? *realHotkeys : hotkeys,
            .watcher = realWatcher ? *realWatcher : watcher,
            .hud = realHud ? *realHud : hud,
            .microphone = microphone,
            .keyMonitors = keyMonitors,
            .clipboard = clipboard,
            .frontmost = frontmost,
            .textSteps = steps,
            .learnFromEdit = learn,
        });
        return *controller;
    }

    // The recognitions waiting on the fake of the engine the settings select now.
    std::deque<TextCallback>& pendingRecognitions() {
        // Compares addresses with the Parakeet fake. Any other selected engine, including a real
        // Parakeet engine, maps to the Whisper fake's queue.
        return &engines->selected() == &parakeet ? parakeet.pending : whisper.pending;
    }
};
