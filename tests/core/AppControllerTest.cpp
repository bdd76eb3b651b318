/*
 * Tests AppController by driving it through a ControllerRig of fakes. The fakes are a hotkey
 * source, a recorder holding canned samples, engines whose recognitions wait in queues, an
 * inserter whose pastes wait for an outcome, a history store, and a journal that logs every call.
 * The fixture helpers step one dictation through its states: record presses and releases,
 * recognise answers the oldest recognition, and answerPaste answers the oldest paste. Tests then
 * check the resulting state, the journal's order and the settings counters. The controller is
 * built on its first use, so settings and fake fields must be set before then to affect
 * construction.
 */
#include "core/AppController.h"
#include "fakes/ControllerFakes.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using State = AppController::State;
namespace supportlines = testenv::supportlines;

namespace {

// Gives the path of Quillo.conf inside the directory testenv::freshDir("settings") returns. The
// fixture and every rig a test builds for itself each call it again.
QString freshSettingsFile() {
    return QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string());
}

class AppControllerTest : public ::testing::Test {
protected:
    AppControllerTest() : rig(freshSettingsFile()) {}

    // Builds the controller lazily through rig.make() on the first call and returns the same one
    // afterwards. After rig.controller.reset(), the next call builds a new controller over the
    // same fakes and settings.
    AppController& controller() { return rig.controller ? *rig.controller : rig.make(); }
    AppSettings& settings() { return *rig.settings; }

    void press() { rig.hotkeys.press(); }
    void release() { rig.hotkeys.release(); }

    // Press, capture the given samples, release.
    void record(Samples samples) {
        // The samples are handed to the fake recorder before the press, so the stop at release
        // yields exactly these. The ASSERTs below abort only this helper on failure, not the
        // calling test.
        rig.recorder.samples = std::move(samples);
        press();
        ASSERT_EQ(controller().state().kind, State::Kind::recording);
        release();
        ASSERT_EQ(controller().state(), State::transcribing());
    }

    // Answers the oldest pending recognition of the engine in use with `text`.
    void recognise(const std::string& text) {
        // These are the pending recognitions of whichever engine the dictation uses. Taking the
        // front answers them first in, first out.
        auto& pending = rig.pendingRecognitions();
        ASSERT_FALSE(pending.empty()) << "no recognition was started";
        auto done = std::move(pending.front());
        pending.pop_front();
        done(text);
        // The answer may reach the controller through queued events, so this waits rather than
        // checking at once. Leaving transcribing means complete, idle or error.
        ASSERT_TRUE(testenv::waitUntil(
            [&] { return controller().state().kind != State::Kind::transcribing; }));
    }

    void answerPaste(PasteOutcome outcome) {
        ASSERT_FALSE(rig.inserter.pending.empty()) << "nothing was pasted";
        auto done = std::move(rig.inserter.pending.front());
        rig.inserter.pending.pop_front();
        done(outcome);
        // Waits until the controller has taken in the outcome. The queued events that follow let
        // the history store and the controller's reaction to it run before the test checks them.
        ASSERT_TRUE(testenv::waitUntil([&] { return controller().lastPasteOutcome() == outcome; }));
        // The record is stored after the paste, and the controller hears of it later still.
        testenv::runQueuedEvents();
    }

    ControllerRig rig;
    testenv::LogCapture log;
};

// Alternates +amplitude and −amplitude, so peak and rms both equal the amplitude and every sample
// is nonzero. For example, tone(4, 0.5f) gives 0.5, −0.5, 0.5, −0.5.
Samples tone(std::size_t n, float amplitude) {
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = (i % 2 == 0) ? amplitude : -amplitude;
    }
    return s;
}

}  // namespace

// ---- Press ----

TEST_F(AppControllerTest, PressInIdleStartsRecording) {
    // Called only to build the controller before the press.
    controller();
    press();
    EXPECT_EQ(controller().state(), State::recording(0));
    EXPECT_TRUE(rig.journal.has("recorder.start"));
    EXPECT_TRUE(rig.journal.has("hud.showRecordingOverlay"));
    // While recording, one global and one local key monitor are installed; the Esc tests below use
    // them.
    EXPECT_EQ(rig.keyMonitors.globals.size(), 1u);
    EXPECT_EQ(rig.keyMonitors.locals.size(), 1u);
}

TEST_F(AppControllerTest, PressOutsideIdleChangesNothing) {
    controller();
    record(tone(1600, 0.5f));  // now transcribing
    auto before = rig.journal.entries;
    press();
    EXPECT_EQ(controller().state(), State::transcribing());
    // An unchanged journal means the press caused no call at all on any fake.
    EXPECT_EQ(rig.journal.entries, before);
    // The monitors were removed at release, so a press while transcribing or complete installs
    // none.
    EXPECT_EQ(rig.keyMonitors.globals.size(), 0u);

    recognise("текст");
    ASSERT_EQ(controller().state(), State::complete());
    before = rig.journal.entries;
    press();
    EXPECT_EQ(controller().state(), State::complete());
    EXPECT_EQ(rig.journal.entries, before);
    EXPECT_EQ(rig.keyMonitors.globals.size(), 0u);
}

TEST_F(AppControllerTest, PressWhileRecordingChangesNothing) {
    controller();
    press();
    press();
    EXPECT_EQ(rig.journal.count("recorder.start"), 1u);
    EXPECT_EQ(controller().state(), State::recording(0));
}

TEST_F(AppControllerTest, MicrophonePermissionGatesThePress) {
    struct Case {
        MicrophoneStatus status;
        bool asks;
        State after;
    };
    // The text a refused press shows for denied and restricted access.
    const State refused = State::error(
        "Нет доступа к микрофону: разреши запись звука в настройках системы, затем нажми "
        "клавишу снова.");
    // Only notDetermined asks for permission, and it stays idle while asking. Denied and
    // restricted go straight to the error without asking.
    for (const Case& c : {Case{MicrophoneStatus::notDetermined, true, State::idle()},
                          Case{MicrophoneStatus::denied, false, refused},
                          Case{MicrophoneStatus::restricted, false, refused}}) {
        // Each case builds its own rig, since the microphone status has to be set before make()
        // builds the controller.
        ControllerRig r(freshSettingsFile());
        r.microphone.current = c.status;
        AppController& ctl = r.make();
        r.hotkeys.press();
        // A refused press is never silent: the user is told what to do.
        EXPECT_EQ(ctl.state(), c.after) << static_cast<int>(c.status);
        EXPECT_FALSE(r.journal.has("recorder.start"));
        EXPECT_EQ(r.journal.has("microphone.request"), c.asks) << static_cast<int>(c.status);
    }
}

// "Denied" is asked again on every press: once access is back, the next press records.
TEST_F(AppControllerTest, APressAfterAccessCameBackRecords) {
    rig.microphone.current = MicrophoneStatus::denied;
    controller();
    // This local capture shadows the fixture's log, so only messages from here on are read.
    testenv::LogCapture log;
    press();
    ASSERT_EQ(controller().state().kind, State::Kind::error);
    EXPECT_THAT(log.messages(), Contains("App: press refused, microphone access denied"));

    // Access is checked again at this press. If the refusal had been cached, this press would stay
    // in error.
    rig.microphone.current = MicrophoneStatus::authorized;
    press();
    EXPECT_EQ(controller().state(), State::recording(0));
    EXPECT_EQ(rig.journal.count("recorder.start"), 1u);
}

TEST_F(AppControllerTest, RecorderFailureBecomesErrorAndANewPressRetries) {
    rig.recorder.failure = "Микрофон не найден";
    controller();
    press();
    EXPECT_EQ(controller().state(), State::error("Микрофон не найден"));
    EXPECT_FALSE(rig.journal.has("hud.showRecordingOverlay"));
    // A failed start leaves no Esc monitor behind.
    EXPECT_TRUE(rig.keyMonitors.globals.empty());

    // The microphone came back: the next press records.
    rig.recorder.failure.reset();
    press();
    EXPECT_EQ(controller().state(), State::recording(0));
}

// The recorder asks the sound server off the main thread; a failure it finds after the press
// ends the recording as a failure at the press would.
TEST_F(AppControllerTest, ARecorderFailureFoundAfterThePressBecomesError) {
    controller();
    press();
    ASSERT_EQ(controller().state().kind, State::Kind::recording);
    // The failure arrives while the state is recording; it hides the overlay and removes both
    // monitors as a refused press would.
    rig.recorder.failLate("Доступ к микрофону запрещён звуковым сервером.");
    EXPECT_EQ(controller().state(), State::error("Доступ к микрофону запрещён звуковым сервером."));
    EXPECT_TRUE(rig.journal.has("hud.hideRecordingOverlay"));
    EXPECT_TRUE(rig.keyMonitors.globals.empty());
    EXPECT_TRUE(rig.keyMonitors.locals.empty());
    // The release that follows finds no recording, and the next press records.
    release();
    EXPECT_EQ(controller().state().kind, State::Kind::error);
    press();
    EXPECT_EQ(controller().state(), State::recording(0));
}

// The sound server's comings and goings are the controller's to tell, whatever it is doing;
// only a press it refused is answered when it is back.
TEST_F(AppControllerTest, TheSoundServerGoingAndComingBackIsToldAndClearsTheErrorItCaused) {
    const std::string gone = "Звуковой сервер недоступен: запусти PulseAudio.";
    struct Case {
        std::string name;
        std::function<void()> before;  // what the controller does when the server goes
        State afterReturn;
    };
    const std::vector<Case> cases = {
        {"idle", [] {}, State::idle()},
        {"refused press",
         [&] {
             rig.recorder.failure = gone;
             press();
             rig.recorder.failure.reset();
         },
         State::idle()},
        {"other error",
         [&] {
             rig.recorder.failure = "Микрофон недоступен: подключи микрофон.";
             press();
             rig.recorder.failure.reset();
         },
         State::error("Микрофон недоступен: подключи микрофон.")},
    };
    // The cases share the fixture's rig and fakes; only the controller is rebuilt for each one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.controller.reset();
        rig.make();
        int told = 0;
        QObject::connect(&controller(), &AppController::soundServerProblemChanged, [&] { ++told; });
        c.before();
        testenv::LogCapture log;
        // The second identical report must not signal again, which is why told stays at 1.
        rig.recorder.serverChanged(gone);
        rig.recorder.serverChanged(gone);
        EXPECT_EQ(controller().soundServerProblem(), gone);
        EXPECT_EQ(told, 1);
        rig.recorder.serverChanged(std::nullopt);
        EXPECT_EQ(controller().soundServerProblem(), std::nullopt);
        EXPECT_EQ(told, 2);
        // Only the error that the server's absence caused is cleared back to idle on return. An
        // unrelated error stays.
        EXPECT_EQ(controller().state(), c.afterReturn);
        EXPECT_THAT(log.messages(), Contains(StartsWith("App: the sound server went away")));
        EXPECT_THAT(log.messages(), Contains("App: the sound server is back"));
    }
}

TEST_F(AppControllerTest, PressLoadsTheSelectedEngine) {
    struct Case {
        std::string engine;
        std::string expected;
    };
    for (const Case& c :
         {Case{"parakeet", "parakeet.ensureLoaded"}, Case{"sonabel", "whisper.ensureLoaded"},
          Case{"something-else", "whisper.ensureLoaded"}}) {
        ControllerRig r(freshSettingsFile());
        r.settings->setSttEngineRaw(c.engine);
        r.make();
        r.hotkeys.press();
        EXPECT_TRUE(r.journal.has(c.expected)) << c.engine;
        // Exactly one engine is loaded per press.
        EXPECT_EQ(
            r.journal.count("parakeet.ensureLoaded") + r.journal.count("whisper.ensureLoaded"), 1u);
    }
}

TEST_F(AppControllerTest, StreamingStartsOnlyForWhisperWithEagerTranscription) {
    struct Case {
        std::string engine;
        bool eager;
        bool streams;
    };
    // Streaming needs both the whisper engine and eager transcription; parakeet never streams even
    // when eager transcription is set.
    for (const Case& c : {Case{"sonabel", true, true}, Case{"sonabel", false, false},
                          Case{"parakeet", true, false}}) {
        ControllerRig r(freshSettingsFile());
        r.settings->setSttEngineRaw(c.engine);
        r.settings->setEagerTranscription(c.eager);
        r.recorder.samples = tone(320, 0.1f);
        r.make();
        r.hotkeys.press();
        EXPECT_EQ(r.journal.has("whisper.startStreaming"), c.streams) << c.engine << c.eager;
        if (c.streams) {
            // All 320 canned samples are visible to the stream while the controller lives.
            EXPECT_EQ(r.whisper.streamingSamples().size(), 320u);
            // The sample source holds the controller weakly.
            r.controller.reset();
            EXPECT_TRUE(r.whisper.streamingSamples().empty());
        }
    }
}

TEST_F(AppControllerTest, LevelReportsUpdateOnlyARecording) {
    controller();
    QSignalSpy states(&controller(), &AppController::stateChanged);
    QSignalSpy levels(&controller(), &AppController::levelChanged);
    rig.recorder.reportLevel(0.3f);
    EXPECT_EQ(controller().state(), State::idle());
    EXPECT_EQ(levels.size(), 0);
    press();
    // The press is the only state change; the level reports below must add none.
    ASSERT_EQ(states.size(), 1);
    rig.recorder.reportLevel(0.42f);
    rig.recorder.reportLevel(0.5f);
    EXPECT_EQ(controller().state(), State::recording(0.5f));
    // Level reports come many times a second; whoever shows only the state's case (the tray)
    // must not be woken by them.
    EXPECT_EQ(states.size(), 1);
    ASSERT_EQ(levels.size(), 2);
    EXPECT_FLOAT_EQ(levels[0][0].toFloat(), 0.42f);
    EXPECT_FLOAT_EQ(levels[1][0].toFloat(), 0.5f);
}

TEST_F(AppControllerTest, ADictationStaysWithTheEngineItStartedOn) {
    settings().setSttEngine(STTEngine::sonabel);
    // The two engines report different processing times, so the stored 40 shows which engine
    // produced the result.
    rig.whisper.processingMs = 40;
    rig.parakeet.processingMs = 900;
    controller();
    rig.recorder.samples = tone(800, 0.1f);
    press();
    ASSERT_TRUE(rig.journal.has("whisper.startStreaming"));
    // The engine is switched while the key is held: the stream that runs must still finish.
    settings().setSttEngine(STTEngine::parakeet);
    // The release finishes the whisper stream the press started, even though the setting now says
    // parakeet.
    release();
    EXPECT_TRUE(rig.journal.has("whisper.finishStreaming(800)"));
    EXPECT_FALSE(rig.journal.has("parakeet.transcribe(800)"));
    ASSERT_EQ(rig.whisper.pending.size(), 1u);
    rig.whisper.pending.front()("текст");
    rig.whisper.pending.pop_front();
    ASSERT_TRUE(testenv::waitUntil([&] { return controller().lastResult().has_value(); }));
    EXPECT_EQ(controller().lastResult()->processingMs, 40);

    // The next dictation takes the new choice, and Esc cancels that engine's work.
    ASSERT_TRUE(testenv::waitUntil([&] { return controller().state() == State::idle(); }));
    // This dictation starts after the switch, so it loads parakeet.
    press();
    EXPECT_TRUE(rig.journal.has("parakeet.ensureLoaded"));
    // Switching back mid-recording must not redirect the cancel to whisper: the cancel goes to the
    // engine this dictation started on.
    settings().setSttEngine(STTEngine::sonabel);
    rig.journal.entries.clear();
    controller().cancelDictation();
    EXPECT_FALSE(rig.journal.has("whisper.cancelStreaming"));
}

// ---- Release ----

TEST_F(AppControllerTest, ReleaseWithoutRecordingBails) {
    controller();
    release();
    EXPECT_EQ(controller().state(), State::idle());
    EXPECT_FALSE(rig.journal.has("recorder.stop"));
    EXPECT_FALSE(rig.journal.has("hud.hideRecordingOverlay"));
    EXPECT_TRUE(rig.parakeet.pending.empty());
}

// Sixteen thousand samples log as duration 1.00 s here, and 24000 samples store as 1.5 s further
// down.
TEST_F(AppControllerTest, ReleaseLogsSignalStatisticsAndHandsSamplesToParakeet) {
    controller();
    Samples samples = tone(16000, 0.25f);
    // Zeroing the first 4000 of the 16000 samples leaves 75 percent nonzero, while the peak stays
    // 0.25.
    std::fill(samples.begin(), samples.begin() + 4000, 0.0f);  // a quarter silent
    rig.recorder.samples = samples;
    press();
    log.mark();
    release();
    EXPECT_EQ(controller().state(), State::transcribing());
    EXPECT_TRUE(rig.journal.has("parakeet.transcribe(16000)"));
    EXPECT_TRUE(rig.keyMonitors.globals.empty());
    EXPECT_TRUE(rig.keyMonitors.locals.empty());
    EXPECT_EQ(rig.journal.count("hud.showRecordingOverlay"), 2u);
    // rms = sqrt(12000 × 0.0625 / 16000) = 0.2165
    EXPECT_THAT(log.messages(),
                Contains(std::string(supportlines::kReleaseSignal) +
                         "16000 duration=1.00s peak=0.2500 rms=0.2165 nonZeroPct=75"));
}

TEST_F(AppControllerTest, ReleaseWithNoSamplesLogsZerosNotNaN) {
    controller();
    press();
    // With the recorder stopped, release gets no samples. The statistics must then log zeros, not
    // the NaN that dividing by zero samples would give.
    rig.recorder.running = false;  // the recorder died: stop() yields nothing
    log.mark();
    release();
    EXPECT_THAT(log.messages(), Contains(std::string(supportlines::kReleaseSignal) +
                                         "0 duration=0.00s peak=0.0000 rms=0.0000 nonZeroPct=0"));
    EXPECT_EQ(controller().state(), State::transcribing());
}

TEST_F(AppControllerTest, WhisperEngineFinishesTheStream) {
    settings().setSttEngineRaw("sonabel");
    controller();
    // The release finishes the whisper stream; parakeet is given nothing.
    record(tone(800, 0.1f));
    EXPECT_TRUE(rig.journal.has("whisper.finishStreaming(800)"));
    EXPECT_FALSE(rig.journal.has("parakeet.transcribe(800)"));
}

// ---- Finalize ----

TEST_F(AppControllerTest, FinalizeRunsTheChainInOrderAndStoresTheRecord) {
    // Each fake step appends a tag, so the final text shows the order the steps ran in: the
    // dictionary applier first, then numbers, punctuation, format and emoji.
    rig.applier.suffix = "+dict";
    rig.steps.normalizeNumbers = [](const std::string& t) { return t + "+num"; };
    rig.steps.fixPunctuation = [](const std::string& t) { return t + "+punct"; };
    rig.steps.format = [](const std::string& t) { return t + "+format"; };
    rig.steps.enhanceEmoji = [](const std::string& t) { return t + "+emoji"; };
    settings().setAutoFormat(true);
    settings().setAutoEmoji(true);
    rig.parakeet.processingMs = 321;
    controller();
    record(tone(24000, 0.2f));
    recognise("привет");

    const std::string final = "привет+dict+num+punct+format+emoji";
    // Nothing is stored before the paste has ended.
    EXPECT_TRUE(rig.history.added.empty());
    ASSERT_TRUE(controller().lastResult());
    EXPECT_EQ(controller().lastResult()->id, std::nullopt);
    answerPaste(PasteOutcome::pasted);
    ASSERT_EQ(rig.history.added.size(), 1u);
    const TranscriptionRecord& stored = rig.history.added[0];
    EXPECT_EQ(stored.rawText, "привет");
    EXPECT_EQ(stored.appliedText, final);
    EXPECT_EQ(stored.finalText, final);
    EXPECT_DOUBLE_EQ(stored.durationSeconds, 1.5);
    EXPECT_EQ(stored.processingMs, 321);
    // The stored record keeps no id itself; only lastResult takes the id the history returned.
    EXPECT_EQ(stored.id, std::nullopt);
    ASSERT_TRUE(controller().lastResult());
    EXPECT_EQ(controller().lastResult()->id, 7);
    EXPECT_EQ(controller().state(), State::complete());
    EXPECT_TRUE(rig.journal.has("hud.hideRecordingOverlay"));
    EXPECT_TRUE(rig.journal.has("inserter.paste(" + final + ")"));

    EXPECT_EQ(settings().lifetimeRecordsCount(), 1);
    // Characters are counted, not bytes. "привет" (6) plus "+dict" (5), "+num" (4), "+punct" (6),
    // "+format" (7) and "+emoji" (6) makes 34, whereas UTF-8 bytes would make 40.
    EXPECT_EQ(settings().lifetimeCharactersCount(), 34);
    EXPECT_DOUBLE_EQ(settings().lifetimeAudioSeconds(), 1.5);
    EXPECT_EQ(settings().lifetimeProcessingMs(), 321);
    // firstRecordAt is in seconds since the epoch and is set at the first stored dictation when it
    // was still unset.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(settings().firstRecordAt(), now, 5.0);
}

TEST_F(AppControllerTest, EachStepIsSkippedWhenItsSettingIsOff) {
    rig.steps.normalizeNumbers = [](const std::string& t) { return t + "+num"; };
    rig.steps.fixPunctuation = [](const std::string& t) { return t + "+punct"; };
    rig.steps.format = [](const std::string& t) { return t + "+format"; };
    rig.steps.enhanceEmoji = [](const std::string& t) { return t + "+emoji"; };
    // With numbers and format off, only the punctuation and emoji tags reach the final text.
    settings().setNormalizeNumbers(false);
    settings().setFixPunctuation(true);
    settings().setAutoFormat(false);
    settings().setAutoEmoji(true);
    controller();
    record(tone(160, 0.2f));
    recognise("a");
    answerPaste(PasteOutcome::pasted);
    EXPECT_EQ(rig.history.added.at(0).finalText, "a+punct+emoji");
}

TEST_F(AppControllerTest, TheApplicationsOwnStepsRunInChainOrder) {
    // These are the application's real steps rather than tagging fakes, so the expected text is
    // their combined output.
    rig.steps = standardTextSteps();
    settings().setAutoFormat(true);
    settings().setAutoEmoji(true);
    controller();
    record(tone(160, 0.2f));
    recognise("Где ты был. Сначала 2 тысячи, потом 3 тысячи, затем спасибо");
    answerPaste(PasteOutcome::pasted);
    EXPECT_EQ(rig.history.added.at(0).finalText,
              "Где ты был?\n1. 2000\n2. 3000\n3. спасибо \U0001F64F");
}

TEST_F(AppControllerTest, RecognitionTextIsCutTo80CharactersInTheLog) {
    controller();
    record(tone(160, 0.2f));
    log.mark();
    // Each "ё" is two bytes in UTF-8. The logged count of 100 and the cut at 80 are both in
    // characters.
    std::string longText;
    for (int i = 0; i < 100; ++i) {
        longText += "ё";
    }
    recognise(longText);
    std::string eighty;
    for (int i = 0; i < 80; ++i) {
        eighty += "ё";
    }
    EXPECT_THAT(log.messages(),
                Contains(std::string(supportlines::kTranscribeFinished) + "100 text=" + eighty));
}

TEST_F(AppControllerTest, FirstRecordTimeIsSetOnlyOnce) {
    // A time already set must not be overwritten by a later dictation.
    settings().setFirstRecordAt(1000.0);
    controller();
    record(tone(160, 0.2f));
    recognise("x");
    EXPECT_DOUBLE_EQ(settings().firstRecordAt(), 1000.0);
}

TEST_F(AppControllerTest, SubstitutionCountersAddOnlyWhatWasApplied) {
    // Adding the three applied substitutions takes the total from 10 to 13. Only the entry whose
    // last field is true adds to the fuzzy count, taking it from 4 to 5.
    rig.applier.result.substitutions = {{"a", "b", std::nullopt, 0, false},
                                        {"c", "d", std::nullopt, 2, true},
                                        {"e", "f", std::string("ctx"), 4, false}};
    settings().setTotalSubstitutions(10);
    settings().setFuzzySubstitutions(4);
    controller();
    record(tone(160, 0.2f));
    recognise("a c e");
    EXPECT_EQ(settings().totalSubstitutions(), 13);
    EXPECT_EQ(settings().fuzzySubstitutions(), 5);
    EXPECT_EQ(controller().lastSubstitutions(), rig.applier.result.substitutions);

    rig.applier.result.substitutions.clear();
    // The controller must first be back in idle, since a press while complete is ignored.
    ASSERT_TRUE(testenv::waitUntil([&] { return controller().state() == State::idle(); }));
    record(tone(160, 0.2f));
    // With nothing applied, both counters stay as they were, and lastSubstitutions reflects only
    // the latest dictation.
    recognise("x");
    EXPECT_EQ(settings().totalSubstitutions(), 13);
    EXPECT_EQ(settings().fuzzySubstitutions(), 5);
    EXPECT_THAT(controller().lastSubstitutions(), IsEmpty());
}

TEST_F(AppControllerTest, StorageFailureKeepsTheDictationGoing) {
    // A history that returns no id stands for a failed store. The paste, the counters and
    // lastResult still go on, with no id.
    rig.history.nextId = std::nullopt;
    controller();
    record(tone(160, 0.2f));
    recognise("текст");
    EXPECT_TRUE(rig.journal.has("inserter.paste(текст)"));
    answerPaste(PasteOutcome::pasted);
    EXPECT_EQ(rig.history.added.size(), 1u);
    ASSERT_TRUE(controller().lastResult());
    EXPECT_EQ(controller().lastResult()->id, std::nullopt);
    EXPECT_EQ(settings().lifetimeRecordsCount(), 1);
}

TEST_F(AppControllerTest, EmptyFinalTextIsStoredAndCountedButNotPasted) {
    controller();
    record(tone(160, 0.2f));
    // An empty final text is stored and counted, but nothing is pasted, put on the clipboard or
    // shown, and the state still returns to idle.
    recognise("");
    EXPECT_EQ(controller().lastPasteOutcome(), PasteOutcome::skipped);
    EXPECT_EQ(rig.history.added.size(), 1u);
    EXPECT_EQ(settings().lifetimeRecordsCount(), 1);
    EXPECT_TRUE(rig.inserter.pending.empty());
    EXPECT_FALSE(rig.journal.has("hud.showResult()"));
    EXPECT_FALSE(rig.journal.has("clipboard.set()"));
    EXPECT_TRUE(testenv::waitUntil([&] { return controller().state() == State::idle(); }));
}

TEST_F(AppControllerTest, AutoPasteOffPutsTextOnTheClipboard) {
    // With auto-paste off, the outcome is skipped, the text goes to the clipboard and the result
    // panel shows it.
    settings().setAutoPaste(false);
    controller();
    record(tone(160, 0.2f));
    recognise("текст");
    EXPECT_EQ(controller().lastPasteOutcome(), PasteOutcome::skipped);
    EXPECT_TRUE(rig.journal.has("clipboard.set(текст)"));
    ASSERT_TRUE(testenv::waitUntil([&] { return rig.journal.has("hud.showResult(текст)"); }));
    EXPECT_EQ(rig.history.added.size(), 1u);
    EXPECT_TRUE(rig.inserter.pending.empty());
    EXPECT_FALSE(rig.journal.has("inserter.paste(текст)"));
}

TEST_F(AppControllerTest, EachPasteOutcomeDecidesBetweenWatcherAndResultHud) {
    struct Case {
        PasteOutcome outcome;
        bool watches;
    };
    for (const Case& c :
         {Case{PasteOutcome::pasted, true}, Case{PasteOutcome::pastedNoAutoLearn, false},
          Case{PasteOutcome::clipboardOnly, false}, Case{PasteOutcome::failed, false}}) {
        SCOPED_TRACE(std::string(toString(c.outcome)));
        rig.journal.entries.clear();
        // The cases share one controller, so each waits for the previous dictation's return to
        // idle.
        ASSERT_TRUE(testenv::waitUntil([&] { return controller().state() == State::idle(); }));
        record(tone(160, 0.2f));
        recognise("текст");
        EXPECT_EQ(controller().lastPasteOutcome(), PasteOutcome::pending);
        EXPECT_FALSE(rig.journal.has("history.add"));
        answerPaste(c.outcome);
        EXPECT_EQ(rig.journal.has("watcher.start(текст,org.gnome.gedit)"), c.watches);
        EXPECT_EQ(rig.journal.has("hud.showResult(текст)"), !c.watches);
        // Stored once whatever the outcome; the panel, whose editor saves into the stored
        // record, comes after the storing.
        EXPECT_EQ(rig.journal.count("history.add"), 1u);
        const auto& e = rig.journal.entries;
        // The panel's editor saves into the stored record, so the store must come before the panel
        // is shown.
        EXPECT_LT(std::find(e.begin(), e.end(), "history.add"),
                  std::find(e.begin(), e.end(), "hud.showResult(текст)"));
        EXPECT_EQ(controller().lastResult()->id, 7);
    }
}

TEST_F(AppControllerTest, ANewPasteEndsTheWatchOfTheOldOneBeforeItTypes) {
    controller();
    record(tone(160, 0.2f));
    recognise("первый");
    answerPaste(PasteOutcome::pasted);
    ASSERT_TRUE(rig.journal.has("watcher.start(первый,org.gnome.gedit)"));
    ASSERT_TRUE(testenv::waitUntil([&] { return controller().state() == State::idle(); }));
    rig.journal.entries.clear();

    record(tone(160, 0.2f));
    recognise("второй");
    const auto& e = rig.journal.entries;
    const auto stop = std::find(e.begin(), e.end(), "watcher.stop");
    const auto paste = std::find(e.begin(), e.end(), "inserter.paste(второй)");
    ASSERT_NE(paste, e.end());
    // If there were no watcher.stop at all, stop would be the end iterator and this check would
    // fail, so it also proves the stop happened.
    EXPECT_LT(stop, paste) << "the old watch was still running while the new text was pasted";
}

TEST_F(AppControllerTest, WatcherGetsNoBundleWhenNothingIsFrontmost) {
    // With no frontmost application, the watcher is started with "none" as the bundle.
    rig.frontmost.app.reset();
    controller();
    record(tone(160, 0.2f));
    recognise("текст");
    answerPaste(PasteOutcome::pasted);
    EXPECT_TRUE(rig.journal.has("watcher.start(текст,none)"));
}

TEST_F(AppControllerTest, ReturnsToIdleHalfASecondAfterComplete) {
    controller();
    record(tone(160, 0.2f));
    recognise("текст");
    EXPECT_EQ(controller().state(), State::complete());
    QElapsedTimer sinceComplete;
    sinceComplete.start();
    // A press while complete is ignored, so the recorder was started only once.
    press();  // too early: ignored
    EXPECT_EQ(rig.journal.count("recorder.start"), 1u);
    ASSERT_TRUE(testenv::waitUntil([&] { return controller().state() == State::idle(); },
                                   std::chrono::seconds(2)));
    // A timer may fire a few percent early; a jump to idle right away is what this guards.
    EXPECT_GE(sinceComplete.elapsed(), 400);
    press();
    EXPECT_EQ(controller().state(), State::recording(0));
}

TEST_F(AppControllerTest, ALateRecognitionAfterTheControllerIsGoneDoesNothing) {
    controller();
    record(tone(160, 0.2f));
    // The recognition callback is kept past the controller's life; calling it then must store
    // nothing.
    auto done = std::move(rig.parakeet.pending.front());
    rig.controller.reset();
    done("текст");
    testenv::runQueuedEvents();
    EXPECT_TRUE(rig.history.added.empty());
}

TEST_F(AppControllerTest, ALatePasteAfterTheControllerIsGoneDoesNothing) {
    controller();
    record(tone(160, 0.2f));
    recognise("текст");
    auto done = std::move(rig.inserter.pending.front());
    rig.controller.reset();
    // The late outcome starts no watcher, yet the record is still stored, so storing does not
    // depend on the controller being alive.
    done(PasteOutcome::pasted);
    testenv::runQueuedEvents();
    EXPECT_FALSE(rig.journal.has("watcher.start(текст,org.gnome.gedit)"));
    // The dictation is not lost from the history for that.
    EXPECT_EQ(rig.history.added.size(), 1u);
}

// ---- Esc ----

TEST_F(AppControllerTest, GlobalEscWhileRecordingCancels) {
    settings().setSttEngineRaw("sonabel");
    controller();
    press();
    // A global Esc only schedules the cancel, hence the wait. The cancel then stops the recorder
    // and the stream, hides the overlay and removes both monitors.
    rig.keyMonitors.pressGlobally(kKeysymEscape);
    // The global monitor only schedules the cancel.
    EXPECT_EQ(controller().state().kind, State::Kind::recording);
    ASSERT_TRUE(testenv::waitUntil([&] { return controller().state() == State::idle(); }));
    EXPECT_TRUE(rig.journal.has("recorder.cancel"));
    EXPECT_TRUE(rig.journal.has("whisper.cancelStreaming"));
    EXPECT_TRUE(rig.journal.has("hud.hideRecordingOverlay"));
    EXPECT_TRUE(rig.keyMonitors.globals.empty());
    EXPECT_TRUE(rig.keyMonitors.locals.empty());
    // Nothing was recognised or stored.
    EXPECT_TRUE(rig.whisper.pending.empty());
    EXPECT_TRUE(rig.history.added.empty());
}

TEST_F(AppControllerTest, LocalMonitorConsumesEscAndPassesOtherKeys) {
    controller();
    press();
    // pressLocally returns whether the monitor consumed the key. Other keys pass through and leave
    // the recording running.
    EXPECT_FALSE(rig.keyMonitors.pressLocally(0x0061));  // "a"
    EXPECT_EQ(controller().state().kind, State::Kind::recording);
    EXPECT_TRUE(rig.keyMonitors.pressLocally(kKeysymEscape));
    EXPECT_EQ(controller().state(), State::idle());
}

TEST_F(AppControllerTest, EscWhileTranscribingDoesNotStopRecognition) {
    controller();
    record(tone(160, 0.2f));
    // Esc is ignored once recording has ended; the recognition and its paste still complete and
    // get stored.
    controller().cancelDictation();
    EXPECT_EQ(controller().state(), State::transcribing());
    EXPECT_FALSE(rig.journal.has("recorder.cancel"));
    recognise("текст");
    answerPaste(PasteOutcome::pasted);
    EXPECT_EQ(rig.history.added.size(), 1u);
}

TEST_F(AppControllerTest, EscWhileIdleDoesNothing) {
    controller();
    controller().cancelDictation();
    EXPECT_EQ(controller().state(), State::idle());
    EXPECT_FALSE(rig.journal.has("recorder.cancel"));
}

// ---- Start-up ----

TEST_F(AppControllerTest, BootstrapDecidesOnboardingAndHotkeys) {
    struct Case {
        bool onboardingDone;
        bool tapOk;
        MicrophoneStatus mic;
        bool startsHotkeys;
        bool needsOnboarding;
    };
    // The hotkeys start whenever the tap works. Onboarding is needed unless it was done, the tap
    // works and the microphone is authorized; any one missing is enough.
    const Case cases[] = {
        {true, true, MicrophoneStatus::authorized, true, false},
        {true, false, MicrophoneStatus::authorized, false, true},
        {true, true, MicrophoneStatus::denied, true, true},
        {false, true, MicrophoneStatus::authorized, true, true},
        {false, false, MicrophoneStatus::notDetermined, false, true},
        {true, false, MicrophoneStatus::denied, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.onboardingDone << c.tapOk << static_cast<int>(c.mic));
        ControllerRig r(freshSettingsFile());
        r.settings->setOnboardingDone(c.onboardingDone);
        r.hotkeys.tapOk = c.tapOk;
        r.microphone.current = c.mic;
        log.mark();
        AppController& ctl = r.make();
        ctl.bootstrap();
        EXPECT_EQ(r.journal.has("hotkeys.start(fn)"), c.startsHotkeys);
        EXPECT_EQ(ctl.onboardingNeeded(), c.needsOnboarding);
        // Builds the bootstrap log line the controller is expected to write for this case's
        // values.
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "%stapOk=%s mic=%d onboardingDone=%s eagerLoad=false",
                      supportlines::kBootstrap, c.tapOk ? "true" : "false", static_cast<int>(c.mic),
                      c.onboardingDone ? "true" : "false");
        EXPECT_THAT(log.messages(), Contains(std::string(expected)));
    }
}

TEST_F(AppControllerTest, HotkeySettingChoosesTheKind) {
    struct Case {
        std::string stored;
        std::string started;
    };
    for (const Case& c :
         {Case{"rightOption", "hotkeys.start(rightOption)"},
          Case{"capsLock", "hotkeys.start(capsLock)"}, Case{"fn", "hotkeys.start(fn)"},
          Case{"leftShift", "hotkeys.start(fn)"}}) {
        ControllerRig r(freshSettingsFile());
        r.settings->setOnboardingDone(true);
        r.settings->setHotkeyRaw(c.stored);
        r.make().bootstrap();
        EXPECT_TRUE(r.journal.has(c.started)) << c.stored;
    }
}

TEST_F(AppControllerTest, EagerLoadPreloadsTheSelectedEngine) {
    // With eager load on, bootstrap loads only the selected engine.
    settings().setEagerLoad(true);
    settings().setSttEngineRaw("sonabel");
    controller().bootstrap();
    EXPECT_TRUE(rig.journal.has("whisper.ensureLoaded"));
    EXPECT_FALSE(rig.journal.has("parakeet.ensureLoaded"));
}

TEST_F(AppControllerTest, LifetimeBackfillRunsOnceFromTheHistory) {
    const auto first = TranscriptionRecord::Clock::time_point(std::chrono::seconds(1'700'000'000));
    // The history's stats fill the lifetime counters and firstRecordAt on the first bootstrap, and
    // mark the backfill as done.
    rig.history.statsToReturn = {12, 3400, 95.5, 8800, first, first};
    controller().bootstrap();
    EXPECT_EQ(settings().lifetimeRecordsCount(), 12);
    EXPECT_EQ(settings().lifetimeCharactersCount(), 3400);
    EXPECT_DOUBLE_EQ(settings().lifetimeAudioSeconds(), 95.5);
    EXPECT_EQ(settings().lifetimeProcessingMs(), 8800);
    EXPECT_DOUBLE_EQ(settings().firstRecordAt(), 1'700'000'000.0);
    EXPECT_TRUE(settings().lifetimeStatsMigrated());

    // A later launch never reads the history for it again.
    settings().setLifetimeRecordsCount(13);
    settings().sync();
    // A second rig reads the same settings file, as a later launch would. The migrated flag stops
    // it from asking the history again, so the 13 set above survives.
    ControllerRig later(settings().store().fileName());
    later.history.statsToReturn = {1, 1, 1, 1, first, first};
    later.make().bootstrap();
    EXPECT_FALSE(later.journal.has("history.stats"));
    EXPECT_EQ(later.settings->lifetimeRecordsCount(), 13);
}

TEST_F(AppControllerTest, EmptyHistoryStillMarksTheBackfillDone) {
    // The history is asked even when empty. The flag is set anyway, and the counters stay at zero.
    controller().bootstrap();
    EXPECT_TRUE(rig.journal.has("history.stats"));
    EXPECT_TRUE(settings().lifetimeStatsMigrated());
    EXPECT_EQ(settings().lifetimeRecordsCount(), 0);
    EXPECT_EQ(settings().lifetimeCharactersCount(), 0);
    EXPECT_DOUBLE_EQ(settings().firstRecordAt(), 0.0);
}

TEST_F(AppControllerTest, DismissOnboardingStartsHotkeysAndShowsReadyLater) {
    settings().setHotkeyRaw("capsLock");
    controller();
    // Dismissing marks onboarding done and starts the stored hotkey kind at once. The ready HUD
    // comes only later, which is why it is absent right after.
    controller().dismissOnboarding();
    EXPECT_TRUE(settings().onboardingDone());
    EXPECT_FALSE(controller().onboardingNeeded());
    EXPECT_TRUE(rig.journal.has("hotkeys.start(capsLock)"));
    EXPECT_FALSE(rig.journal.has("hud.showReady"));
    EXPECT_TRUE(testenv::waitUntil([&] { return rig.journal.has("hud.showReady"); }));
}

// ---- Loading indicator ----

TEST_F(AppControllerTest, LoadingRuleFollowsOnlyTheSelectedEngine) {
    // The indicator is shown at construction, possibly through queued events, hence the wait
    // before the journal is cleared.
    controller();  // Parakeet selected, state notLoaded
    ASSERT_TRUE(testenv::waitUntil([&] { return rig.journal.has("hud.showLoadingIndicator"); }));
    rig.journal.entries.clear();

    // Not the selected engine: an indicator change it caused would come first below.
    rig.whisper.setState(ModelState::ready());
    rig.parakeet.setState(ModelState::downloading(0.4));
    rig.parakeet.setState(ModelState::ready());
    ASSERT_TRUE(testenv::waitUntil([&] { return rig.journal.entries.size() == 2; }));
    EXPECT_THAT(rig.journal.entries,
                ElementsAre("hud.showLoadingIndicator", "hud.hideLoadingIndicator"));
}

TEST_F(AppControllerTest, ReadyEngineAtStartHidesTheIndicator) {
    // The engine is ready before the controller exists, so construction only hides the indicator.
    rig.parakeet.setState(ModelState::ready());
    controller();
    ASSERT_TRUE(testenv::waitUntil([&] { return !rig.journal.entries.empty(); }));
    EXPECT_THAT(rig.journal.entries, ElementsAre("hud.hideLoadingIndicator"));
}

// ---- Manual edit ----

TEST_F(AppControllerTest, CommitEditStoresAndFeedsTheDictionaryInOrder) {
    // The fake learner checks what commitEdit hands it. It returns two corrections to confirm and
    // one to reject.
    rig.learn = [](const std::string& raw, const std::string& applied, const std::string& final,
                   const std::vector<CorrectionTriple>& autoApplied) {
        EXPECT_EQ(raw, "raw");
        EXPECT_EQ(applied, "applied");
        EXPECT_EQ(final, "Квиллоу и Гитхаб");
        EXPECT_EQ(autoApplied.size(), 2u);
        return LearningSignals{{{"гит хаб", "Гитхаб", std::nullopt}, {"x", "y", std::string("c")}},
                               {{"квилло", "Квилло", std::nullopt}}};
    };
    controller();
    // A substitution counts as surviving when its replacement is still in the final text, compared
    // without regard to case. "КВИЛЛОУ" survives in "Квиллоу и Гитхаб"; "Проверка" does not.
    const std::vector<AppliedSubstitution> autoApplied = {
        {"квило", "КВИЛЛОУ", std::nullopt, 0, false},       // survives (case-insensitively)
        {"тест", "Проверка", std::string("это"), 3, true},  // edited away
    };
    controller().commitEdit(7, "raw", "applied", "Квиллоу и Гитхаб", autoApplied);
    // The order is the history update first, then the surviving auto-applied substitutions
    // confirmed, then the learner's confirmations, then its rejections. The edited-away
    // substitution gets no entry.
    EXPECT_THAT(
        rig.journal.entries,
        ElementsAre("history.updateFinal(7,Квиллоу и Гитхаб)", "confirm(квило→КВИЛЛОУ|-)",
                    "confirm(гит хаб→Гитхаб|-)", "confirm(x→y|c)", "reject(квилло→Квилло|-)"));
}

TEST_F(AppControllerTest, CommitEditOfTheLatestDictationUpdatesTheLastResult) {
    rig.history.nextId = 7;
    controller();
    record(tone(160, 0.2f));
    recognise("текст");
    answerPaste(PasteOutcome::pasted);
    ASSERT_TRUE(controller().lastResult().has_value());
    QSignalSpy changed(&controller(), &AppController::lastResultChanged);

    // Id 3 is not the last result's id, so lastResult stays unchanged and no signal fires.
    controller().commitEdit(3, "старое", "старое", "другая запись", {});
    EXPECT_EQ(controller().lastResult()->finalText, "текст")
        << "an older record is not the last result";
    EXPECT_EQ(changed.size(), 0);

    // Editing the latest record changes only its final text, and signals once.
    controller().commitEdit(7, "текст", "текст", "исправленный текст", {});
    EXPECT_EQ(controller().lastResult()->finalText, "исправленный текст");
    EXPECT_EQ(controller().lastResult()->appliedText, "текст");
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(AppControllerTest, CommitEditGoesOnAfterStorageErrors) {
    // A failing history update and failing correction store must not stop the later steps; all
    // three calls are still made in order.
    rig.history.updateSucceeds = false;
    rig.corrections.succeeds = false;
    rig.learn = [](auto&&...) {
        return LearningSignals{{{"a", "b", std::nullopt}}, {{"c", "d", std::nullopt}}};
    };
    controller().commitEdit(1, "a", "a", "b", {});
    EXPECT_THAT(rig.journal.entries,
                ElementsAre("history.updateFinal(1,b)", "confirm(a→b|-)", "reject(c→d|-)"));
}
