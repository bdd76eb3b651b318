// The Parakeet transcriber's state machine, waiting and cleanup, on a fake engine whose
// loads the test releases one at a time.

#include "core/AppSettings.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"
#include "transcription/ParakeetTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Recognition while held on a fake: every advance waits at a gate the test opens (or for
// its stop), then settles all it was given; finish answers "<text> after <settled>".
class FakeHeld : public HeldRecognition {
public:
    // Fakes for the transcriber's load and recognition engines let the tests decide exactly when
    // each step happens. FakeEngine hands out queued Plans, one per load in start order, and each
    // load blocks until the test calls release(). The load then replays the plan's progress and
    // returns a failure or a FakeRecognizer. A FakeRecognizer answers whole-recording requests
    // from set text. It can also hand out FakeHeld recognitions that share one Gate, so the test
    // can block, count and stop streaming advances. The Parakeet fixture wires these into a fresh
    // transcriber and records every state change as text.
    struct Gate {
        std::mutex mutex;
        // It is the _any variant because only condition_variable_any has the wait overload that
        // takes a std::stop_token.
        std::condition_variable_any changed;
        // Open by default, so advances pass straight through until a test closes the gate.
        bool open = true;
        // Number of advances blocked at the gate right now; tests poll it to know a chunk is in
        // progress.
        int waiting = 0;
        // Running count of advances that ended because their stop was requested while the gate was
        // closed.
        int stopped = 0;
    };
    FakeHeld(std::string text, std::shared_ptr<Gate> gate)
        : text_(std::move(text)), gate_(std::move(gate)) {}

    // Marks itself waiting and notifies, so a test polling waitingAtGate sees it. It then blocks
    // until the gate opens or the stop is requested, whichever comes first.
    EngineResult<std::size_t> advance(const std::vector<float>& samplesSoFar,
                                      std::stop_token stop) override {
        std::unique_lock lock(gate_->mutex);
        ++gate_->waiting;
        gate_->changed.notify_all();
        // This overload returns the predicate's value, so it is false only when the stop came
        // while the gate was still closed.
        const bool opened = gate_->changed.wait(lock, stop, [&] { return gate_->open; });
        --gate_->waiting;
        if (!opened) {
            ++gate_->stopped;
            return EngineFailure{"Recognition was cancelled"};
        }
        advances.push_back(samplesSoFar.size());
        // The advance settles everything it was given; finish later reports this count.
        settled_ = samplesSoFar.size();
        return settled_;
    }
    // The stop token is ignored. With 64000 samples settled, the answer is the text followed by "
    // after 64000", or " after 0" if no advance succeeded.
    EngineResult<std::string> finish(const std::vector<float>& samples, std::stop_token) override {
        std::lock_guard lock(gate_->mutex);
        finishes.push_back(samples.size());
        return text_ + " after " + std::to_string(settled_);
    }

    // Guarded by the gate's mutex.
    std::vector<std::size_t> advances;
    std::vector<std::size_t> finishes;

private:
    std::string text_;
    std::shared_ptr<Gate> gate_;
    std::size_t settled_ = 0;
};

class FakeRecognizer : public ParakeetRecognizer {
public:
    // With holds false, hold() returns null, which is how a test gets a recogniser that cannot
    // recognise while held.
    explicit FakeRecognizer(std::string text, bool holds = false)
        : text_(std::move(text)), holds_(holds) {}
    std::shared_ptr<HeldRecognition> hold() override {
        if (!holds_) {
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        // Every hold makes a new recognition on the same gate. Its index in helds follows the
        // order of the hold calls, which is what advancesOf and finishesOf index by.
        helds.push_back(std::make_shared<FakeHeld>(text_, gate));
        return helds.back();
    }
    std::vector<std::shared_ptr<FakeHeld>> heldRecordings() {
        std::lock_guard lock(mutex_);
        return helds;
    }
    // No notify is needed: a blocked waiter would only find the predicate still false. Advances
    // that start after this block.
    void closeGate() {
        std::lock_guard lock(gate->mutex);
        gate->open = false;
    }
    void openGate() {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    }
    int waitingAtGate() {
        std::lock_guard lock(gate->mutex);
        return gate->waiting;
    }
    int stoppedAtGate() {
        std::lock_guard lock(gate->mutex);
        return gate->stopped;
    }
    // Takes the gate mutex because advances and finishes are guarded by it. heldRecordings then
    // takes mutex_, always in that order.
    std::vector<std::size_t> advancesOf(std::size_t held) {
        std::lock_guard lock(gate->mutex);
        return heldRecordings().at(held)->advances;
    }
    std::vector<std::size_t> finishesOf(std::size_t held) {
        std::lock_guard lock(gate->mutex);
        return heldRecordings().at(held)->finishes;
    }

    std::shared_ptr<FakeHeld::Gate> gate = std::make_shared<FakeHeld::Gate>();

    // The stop token is ignored. Every call records its sample count, including failing or
    // throwing calls, and a set throw wins over a set failure.
    EngineResult<std::string> recognize(const std::vector<float>& samples,
                                        std::stop_token) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(samples.size());
        if (throws_) {
            throw std::runtime_error(*throws_);
        }
        if (failure_) {
            return EngineFailure{*failure_};
        }
        return text_;
    }
    // The next recognitions throw instead of answering.
    void throwWith(std::string what) {
        std::lock_guard lock(mutex_);
        throws_ = std::move(what);
    }
    void fail(std::string description) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(description);
    }
    void answer(std::string text) {
        std::lock_guard lock(mutex_);
        failure_.reset();
        throws_.reset();
        text_ = std::move(text);
    }
    std::vector<std::size_t> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    bool holds_ = false;
    std::vector<std::shared_ptr<FakeHeld>> helds;
    std::optional<std::string> failure_;
    std::optional<std::string> throws_;
    std::vector<std::size_t> calls_;
};

// Each load waits until the test releases it, then reports its progress and returns its
// outcome (a recogniser or a failure), whether or not it was cancelled meanwhile.
class FakeEngine : public ParakeetEngine {
public:
    // The progress fractions are reported in order, before the outcome. If failure is set,
    // recognizer is not used. A null recognizer on success becomes one that answers "".
    struct Plan {
        std::vector<double> progress;
        std::optional<std::string> failure;
        std::shared_ptr<FakeRecognizer> recognizer;
    };

    // Plans queue first in, first out. A load that finds the queue empty gets an empty Plan and so
    // succeeds with an empty-text recogniser.
    void plan(Plan p) {
        std::lock_guard lock(mutex_);
        plans_.push_back(std::move(p));
    }
    // Releases count up rather than pairing with waiting loads. Load n runs once there have been
    // n+1 releases, so a release made before a load starts is kept for it.
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // An index for a load that has not started yet reads as not cancelled.
    bool cancelled(int index) {
        std::lock_guard lock(mutex_);
        return index < static_cast<int>(stops_.size()) &&
               stops_[static_cast<std::size_t>(index)].stop_requested();
    }

    EngineResult<std::shared_ptr<ParakeetRecognizer>> load(
        const Progress& progress, const std::function<void()>& modelSetLoaded,
        std::stop_token stop) override {
        Plan p;
        {
            std::unique_lock lock(mutex_);
            // The index is taken in start order, so releases free the loads in the order they
            // began.
            const int index = started_++;
            stops_.push_back(stop);
            p = plans_.empty() ? Plan{} : plans_.front();
            if (!plans_.empty()) {
                plans_.pop_front();
            }
            // The wait ignores the stop token: a cancelled load still runs to its planned outcome,
            // which is what the superseding tests rely on.
            changed_.wait(lock, [&] { return released_ > index; });
        }
        // Progress is reported outside the mutex, so the callback can call back into this engine
        // without deadlock.
        for (double fraction : p.progress) {
            progress(fraction);
        }
        if (p.failure) {
            return EngineFailure{*p.failure};
        }
        // modelSetLoaded is called only on success, after all progress reports.
        modelSetLoaded();
        return std::shared_ptr<ParakeetRecognizer>(
            p.recognizer ? p.recognizer : std::make_shared<FakeRecognizer>(""));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Plan> plans_;
    std::vector<std::stop_token> stops_;
    int started_ = 0;
    int released_ = 0;
};

class Parakeet : public ::testing::Test {
protected:
    // Each test gets its own settings file in a fresh folder, so recorded model ids and load times
    // do not leak between tests.
    void SetUp() override {
        settingsFile_ = testenv::freshDir("settings") / "Quillo.conf";
        settings_ = std::make_unique<AppSettings>(QString::fromStdString(settingsFile_.string()));
        engine_ = std::make_shared<FakeEngine>();
        transcriber_ = std::make_unique<ParakeetTranscriber>(
            *settings_, engine_, ParakeetTranscriber::Options{std::chrono::milliseconds(10)});
        // Only changes are recorded, so states_ never holds the initial notLoaded state.
        QObject::connect(transcriber_.get(), &ISpeechTranscriber::stateChanged,
                         [this](const ModelState& s) { states_.push_back(describe(s)); });
    }
    void TearDown() override {
        // Loads still waiting for their release must end before the transcriber can.
        for (int i = 0; i < 8; ++i) {
            // Eight releases are more than any test here starts loads, so every load still blocked
            // in FakeEngine::load can return.
            engine_->release();
        }
        transcriber_.reset();
    }

    // A failed wait here is an EXPECT and not an ASSERT, so the caller goes on with a transcriber
    // that may not be ready.
    std::shared_ptr<FakeRecognizer> loadReady(const std::string& text = "", bool holds = false) {
        auto recognizer = std::make_shared<FakeRecognizer>(text, holds);
        engine_->plan({{}, std::nullopt, recognizer});
        transcriber_->ensureLoaded();
        engine_->release();
        EXPECT_TRUE(
            testenv::waitUntil([&] { return transcriber_->state() == ModelState::ready(); }));
        return recognizer;
    }

    // Waits until every load but `stillRunning` has handed its answer over, and that answer
    // has been delivered. A load's worker holds the engine until it has posted its answer, so
    // the answers are queued once only the test, the transcriber and the running loads hold it.
    void awaitFinishedLoads(long stillRunning) {
        // The two holders are engine_ and the transcriber's own copy. Each load still running adds
        // one, so awaitFinishedLoads(1) waits for a count of 3.
        ASSERT_TRUE(testenv::waitUntil([&] { return engine_.use_count() == 2 + stillRunning; }))
            << engine_.use_count();
        // Loads that finished have only queued their answers; running the queued events delivers
        // them before the caller checks state.
        testenv::runQueuedEvents();
    }

    // Runs one transcription to its answer.
    std::optional<std::string> transcribe(Samples audio) {
        std::optional<std::string> answer;
        transcriber_->transcribe(std::move(audio),
                                 [&](std::string text) { answer = std::move(text); });
        // A timed-out wait leaves the answer empty, so the caller's comparison fails instead of
        // hanging.
        testenv::waitUntil([&] { return answer.has_value(); });
        return answer;
    }

    // Releases the key on a stream and waits for the text.
    std::optional<std::string> finish(Samples audio) {
        std::optional<std::string> answer;
        transcriber_->finishStreaming(std::move(audio),
                                      [&](std::string text) { answer = std::move(text); });
        testenv::waitUntil([&] { return answer.has_value(); });
        return answer;
    }

    std::filesystem::path settingsFile_;
    std::unique_ptr<AppSettings> settings_;
    std::shared_ptr<FakeEngine> engine_;
    std::unique_ptr<ParakeetTranscriber> transcriber_;
    std::vector<std::string> states_;
};

}  // namespace

TEST_F(Parakeet, LoadGoesThroughDownloadingToReady) {
    // The reports 0, 0.25 and 0.5 become downloading states, but the 1.0 report does not.
    engine_->plan({{0.0, 0.25, 0.5, 1.0}, std::nullopt, nullptr});
    EXPECT_EQ(transcriber_->state(), ModelState::notLoaded());
    transcriber_->ensureLoaded();
    // One started load below shows that this second call did nothing.
    transcriber_->ensureLoaded();  // a second call while loading starts nothing
    engine_->release();
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->state() == ModelState::ready(); }));
    EXPECT_EQ(engine_->started(), 1);
    // Reports of 1 are not shown: the load itself says when it is done.
    EXPECT_THAT(states_, ElementsAre("loading", "downloading(0.00)", "downloading(0.25)",
                                     "downloading(0.50)", "loading", "ready"));
    // A successful load records its model id and load time in the settings.
    EXPECT_EQ(settings_->lastSuccessfulModelId(), "parakeet-tdt-0.6b-v3");
    EXPECT_GT(settings_->lastSuccessfulLoadAt(), 1.7e9);
}

TEST_F(Parakeet, FailedLoadIsAnErrorAndTheNextRequestTriesAgain) {
    testenv::LogCapture log;
    // The load reports 0.1 before failing; the test checks only the final error and the log line.
    engine_->plan({{0.1}, std::string("Failed to download ASR models: offline"), nullptr});
    transcriber_->ensureLoaded();
    engine_->release();
    ASSERT_TRUE(
        testenv::waitUntil([&] { return transcriber_->state().kind == ModelState::Kind::error; }));
    EXPECT_EQ(transcriber_->state(), ModelState::error("Failed to download ASR models: offline"));
    EXPECT_TRUE(log.contains(std::string(testenv::supportlines::kParakeetLoadFailed) +
                             "Failed to download ASR models: offline"));

    // A recognition asked for in the error state answers at once, after starting a new load.
    std::optional<std::string> answer;
    // The answer is checked at once, with no wait, so it must be given before transcribe returns.
    transcriber_->transcribe(Samples(16000, 0.0f),
                             [&](std::string text) { answer = std::move(text); });
    EXPECT_EQ(answer, "");
    // This second load has no plan and stays blocked until TearDown releases it.
    EXPECT_TRUE(testenv::waitUntil([&] { return engine_->started() == 2; }));
    EXPECT_EQ(transcriber_->state(), ModelState::loading());
}

TEST_F(Parakeet, ASupersededLoadWritesNothing) {
    auto stale = std::make_shared<FakeRecognizer>("stale");
    auto fresh = std::make_shared<FakeRecognizer>("fresh");
    engine_->plan({{0.3}, std::string("stale failure"), nullptr});
    engine_->plan({{}, std::nullopt, fresh});
    // Plans go out in start order: load 0 fails, load 1 succeeds, and the third plan waits for
    // load 2 in the second half.
    engine_->plan({{0.9}, std::nullopt, stale});

    transcriber_->ensureLoaded();  // load 0: will fail late
    ASSERT_TRUE(testenv::waitUntil([&] { return engine_->started() == 1; }));
    transcriber_->reload();  // load 1: the current one
    ASSERT_TRUE(testenv::waitUntil([&] { return engine_->started() == 2; }));
    // Reload requests a stop on the load it replaces.
    EXPECT_TRUE(engine_->cancelled(0));

    // Releases free loads by index, so this one lets load 0 finish first.
    engine_->release();  // load 0 fails now, after it was superseded
    engine_->release();  // load 1 succeeds
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->state() == ModelState::ready(); }));
    ASSERT_NO_FATAL_FAILURE(awaitFinishedLoads(0));
    EXPECT_EQ(transcriber_->state(), ModelState::ready()) << "the stale failure must not land";
    // No "downloading(0.30)" and no error appear, so load 0's progress and its failure were both
    // dropped.
    EXPECT_THAT(states_, ElementsAre("loading", "notLoaded", "loading", "loading", "ready"));
    EXPECT_EQ(transcribe(Samples(8000, 0.0f)), "fresh");

    // A reload superseded by a second one: the success of the first must not install its
    // recogniser either.
    states_.clear();
    transcriber_->reload();  // load 2 (stale recogniser), superseded below
    ASSERT_TRUE(testenv::waitUntil([&] { return engine_->started() == 3; }));
    engine_->plan({{}, std::nullopt, fresh});
    transcriber_->reload();  // load 3
    // This release frees load 2 only, with its 0.9 progress and stale recogniser; load 3 still
    // waits.
    engine_->release();
    // This waits for a use count of 3, which means load 2's answer has been delivered while load 3
    // is still waiting.
    ASSERT_NO_FATAL_FAILURE(awaitFinishedLoads(1));  // load 3 waits for its release
    EXPECT_EQ(transcriber_->state(), ModelState::loading())
        << "load 2's progress or success leaked";
    // This frees load 3, which installs the fresh recogniser.
    engine_->release();
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->state() == ModelState::ready(); }));
    EXPECT_EQ(transcribe(Samples(8000, 0.0f)), "fresh");
}

TEST_F(Parakeet, RecognitionWaitsForTheModelThenCleansTheText) {
    // The cleanup trims both ends and collapses each run of whitespace to one space, as the
    // expected text below shows.
    auto recognizer = std::make_shared<FakeRecognizer>("  Привет,  мир.   Как дела?\n");
    engine_->plan({{0.5}, std::nullopt, recognizer});
    std::optional<std::string> answer;
    transcriber_->transcribe(Samples(16000, 0.1f),
                             [&](std::string text) { answer = std::move(text); });
    // The request starts the load; an answer given without waiting for it would be queued
    // before the load begins.
    ASSERT_TRUE(testenv::waitUntil([&] { return engine_->started() == 1; }));
    // Running the queued events shows that no answer was posted while the model was loading.
    testenv::runQueuedEvents();
    EXPECT_FALSE(answer.has_value()) << "must wait while the model loads";
    EXPECT_THAT(recognizer->calls(), IsEmpty());

    engine_->release();
    ASSERT_TRUE(testenv::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "Привет, мир. Как дела?");
    // The recogniser ran once, on the full 16000 samples.
    EXPECT_THAT(recognizer->calls(), ElementsAre(16000u));
}

TEST_F(Parakeet, BlocklistedSentencesAreRemoved) {
    auto recognizer = loadReady();
    struct Case {
        const char* recognised;
        const char* text;
    };
    // Removal works on whole sentences. A listed sentence alone leaves "", and one after another
    // sentence leaves the first sentence. The same words inside a longer sentence stay.
    const Case cases[] = {
        {"Продолжение следует.", ""},
        {"Хорошо. Спасибо за просмотр!", "Хорошо."},
        {"Я сказал спасибо за просмотр фильма.", "Я сказал спасибо за просмотр фильма."},
    };
    for (const Case& c : cases) {
        recognizer->answer(c.recognised);
        EXPECT_EQ(transcribe(Samples(8000, 0.0f)), c.text) << c.recognised;
    }
}

TEST_F(Parakeet, ShortAudioAndFailuresGiveNothingAndNoStaleProcessingTime) {
    auto recognizer = loadReady("раз два");
    ASSERT_EQ(transcribe(Samples(8000, 0.0f)), "раз два");
    std::vector<std::int64_t> published;
    QObject::connect(transcriber_.get(), &ParakeetTranscriber::lastProcessingMsChanged,
                     [&](std::int64_t ms) { published.push_back(ms); });

    testenv::LogCapture log;
    // 3200 samples are too short to reach the recogniser, while 8000 are long enough. The short
    // request also resets the processing time to 0.
    EXPECT_EQ(transcribe(Samples(3200, 0.0f)), "");
    EXPECT_EQ(transcriber_->lastProcessingMs(), 0);
    EXPECT_EQ(transcriber_->lastFailure(), "");
    EXPECT_THAT(recognizer->calls(), ElementsAre(8000u));

    // The failure stays set for every later recognition until answer() is called.
    recognizer->fail("ASR processing failed: boom");
    EXPECT_EQ(transcribe(Samples(8000, 0.0f)), "");
    EXPECT_TRUE(log.contains(std::string(testenv::supportlines::kParakeetTranscribeFailed) +
                             "ASR processing failed: boom"));
    EXPECT_EQ(transcriber_->lastProcessingMs(), 0);
    EXPECT_EQ(transcriber_->lastFailure(), "ASR processing failed: boom");
    // The 0 must also be announced through lastProcessingMsChanged, not only stored.
    EXPECT_THAT(published, Contains(0));

    // The next recognition that works forgets the failure.
    recognizer->answer("три");
    EXPECT_EQ(transcribe(Samples(8000, 0.0f)), "три");
    EXPECT_EQ(transcriber_->lastFailure(), "");

    // An engine that throws on the pool thread ends the dictation like a failure, not the
    // program.
    recognizer->throwWith("std::bad_alloc");
    EXPECT_EQ(transcribe(Samples(8000, 0.0f)), "");
    // A thrown exception's text gets the prefix "Parakeet failed: " in lastFailure.
    EXPECT_EQ(transcriber_->lastFailure(), "Parakeet failed: std::bad_alloc");
    // answer() clears the throw, so recognition works again.
    recognizer->answer("четыре");
    EXPECT_EQ(transcribe(Samples(8000, 0.0f)), "четыре");
}

TEST_F(Parakeet, ReleaseWaitsForTheChunkInProgressAndKeepsIt) {
    auto recognizer = loadReady("текст", true);
    std::size_t available = 0;
    // Each look grows the recording by 32000 samples, so the settled count below passes 64000
    // after two looks.
    transcriber_->startStreaming([&] {
        available += 32000;
        return Samples(available, 0.0f);
    });
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->streamSettledSamples() >= 64000; }));
    // The gate is closed only after two chunks have settled, so the next advance blocks
    // mid-stream.
    recognizer->closeGate();
    ASSERT_TRUE(testenv::waitUntil([&] { return recognizer->waitingAtGate() == 1; }));
    // The blocked advance has already looked, so available is exactly what it was given.
    const std::size_t looked = available;

    std::optional<std::string> text;
    // The release brings 8000 more samples than the blocked chunk saw.
    transcriber_->finishStreaming(Samples(looked + 8000, 0.0f),
                                  [&](std::string t) { text = std::move(t); });
    testenv::runQueuedEvents();
    EXPECT_FALSE(text.has_value()) << "the release waits for the chunk being recognised";
    recognizer->openGate();
    ASSERT_TRUE(testenv::waitUntil([&] { return text.has_value(); }));
    // finish reports what the blocked advance settled, so the answer ends in looked rather than in
    // zero or in the full length.
    EXPECT_EQ(*text, "текст after " + std::to_string(looked)) << "the chunk's work was kept";
    EXPECT_THAT(recognizer->finishesOf(0), ElementsAre(looked + 8000));
    EXPECT_THAT(recognizer->calls(), IsEmpty()) << "the whole recording was not recognised again";
    EXPECT_FALSE(transcriber_->isStreaming());
    // Finishing ends the stream and resets the settled count.
    EXPECT_EQ(transcriber_->streamSettledSamples(), 0u);
}

// Esc and a new press while a chunk runs: the chunk is stopped, and nothing it gives reaches
// the new recording.
TEST_F(Parakeet, CancelledStreamKeepsNothing) {
    auto recognizer = loadReady("текст", true);
    // The gate is closed before the stream starts, so its first advance blocks.
    recognizer->closeGate();
    transcriber_->startStreaming([] { return Samples(300000, 0.0f); });
    ASSERT_TRUE(testenv::waitUntil([&] { return recognizer->waitingAtGate() == 1; }));

    transcriber_->cancelStreaming();  // Esc
    ASSERT_TRUE(testenv::waitUntil([&] { return recognizer->stoppedAtGate() == 1; }));
    EXPECT_FALSE(transcriber_->isStreaming());
    // With no stream, finish goes to recognize, which answers the plain text with no " after"
    // part.
    EXPECT_EQ(finish(Samples(16000, 0.0f)), "текст") << "with no stream, the whole is recognised";

    // A new press while the first stream's chunk still runs.
    transcriber_->startStreaming([] { return Samples(300000, 0.0f); });
    ASSERT_TRUE(testenv::waitUntil([&] { return recognizer->waitingAtGate() == 1; }));
    // A second start replaces the first stream; the first stream's blocked advance is stopped,
    // which brings the stopped count to 2.
    transcriber_->startStreaming([] { return Samples(48000, 0.0f); });
    ASSERT_TRUE(testenv::waitUntil([&] { return recognizer->stoppedAtGate() == 2; }));
    recognizer->openGate();
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->streamSettledSamples() == 48000; }));
    // The replaced stream's chunk lets go of its recognition once it has handed its answer on
    // (then only the fake's list and this look hold it); what it handed on is delivered next.
    ASSERT_TRUE(
        testenv::waitUntil([&] { return recognizer->heldRecordings().at(1).use_count() == 2; }));
    testenv::runQueuedEvents();
    EXPECT_EQ(transcriber_->streamSettledSamples(), 48000u) << "an old chunk's answer landed";
    EXPECT_EQ(finish(Samples(50000, 0.0f)), "текст after 48000");
    // There are three recognitions: 0 was cancelled, 1 was replaced, and 2 is the one that was
    // finished.
    ASSERT_EQ(recognizer->heldRecordings().size(), 3u);
    EXPECT_THAT(recognizer->finishesOf(0), IsEmpty());
    EXPECT_THAT(recognizer->finishesOf(1), IsEmpty());
    EXPECT_THAT(recognizer->finishesOf(2), ElementsAre(50000u));
}

TEST_F(Parakeet, ReloadDropsTheStreamWork) {
    auto old = loadReady("старая", true);
    // The source always gives the same 300000 samples, and the stream keeps advancing over them.
    transcriber_->startStreaming([] { return Samples(300000, 0.0f); });
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->streamSettledSamples() == 300000; }));
    old->closeGate();
    ASSERT_TRUE(testenv::waitUntil([&] { return old->waitingAtGate() == 1; }));

    auto fresh = std::make_shared<FakeRecognizer>("новая", true);
    engine_->plan({{}, std::nullopt, fresh});
    transcriber_->reload();
    // Reload stops the old recogniser's blocked advance and clears the settled count, but the
    // recording continues.
    ASSERT_TRUE(testenv::waitUntil([&] { return old->stoppedAtGate() == 1; }));
    EXPECT_EQ(transcriber_->streamSettledSamples(), 0u);
    EXPECT_TRUE(transcriber_->isStreaming()) << "the recording goes on";
    engine_->release();
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->state() == ModelState::ready(); }));
    // The stream begins again with the new recogniser.
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->streamSettledSamples() == 300000; }));
    EXPECT_EQ(finish(Samples(310000, 0.0f)), "новая after 300000");
    EXPECT_THAT(old->finishesOf(0), IsEmpty());

    // A release that waits for a chunk when the reload comes: the new model recognises the
    // whole recording.
    transcriber_->startStreaming([] { return Samples(300000, 0.0f); });
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->streamSettledSamples() == 300000; }));
    fresh->closeGate();
    ASSERT_TRUE(testenv::waitUntil([&] { return fresh->waitingAtGate() == 1; }));
    std::optional<std::string> text;
    // This release is queued behind a chunk blocked at the closed gate when the reload below
    // arrives.
    transcriber_->finishStreaming(Samples(320000, 0.0f),
                                  [&](std::string t) { text = std::move(t); });
    auto newest = std::make_shared<FakeRecognizer>("третья", true);
    engine_->plan({{}, std::nullopt, newest});
    transcriber_->reload();
    engine_->release();
    ASSERT_TRUE(testenv::waitUntil([&] { return text.has_value(); }));
    // The answer is the newest recogniser's plain text, because it recognised the whole 320000
    // samples and not a held recognition.
    EXPECT_EQ(*text, "третья");
    EXPECT_THAT(newest->calls(), ElementsAre(320000u));
    // Opening the old gate lets any advance still waiting there return before TearDown.
    fresh->openGate();
}

TEST_F(Parakeet, ARecognizerThatCannotHoldRecognisesAtRelease) {
    auto recognizer = loadReady("целиком");
    testenv::LogCapture log;
    int looks = 0;
    transcriber_->startStreaming([&] {
        ++looks;
        return Samples(300000, 0.0f);
    });
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return log.contains("Parakeet: the recogniser does not recognise while held"); }));
    EXPECT_EQ(looks, 0) << "nothing to look at for a recogniser without held recognition";
    // At release, the whole recording goes to recognize once.
    EXPECT_EQ(finish(Samples(300000, 0.0f)), "целиком");
    EXPECT_THAT(recognizer->calls(), ElementsAre(300000u));
}

// What a recognition freed goes back to the system once per recording, on the worker after
// the text is handed over, never on the main thread and not after each look while held.
TEST_F(Parakeet, FreedMemoryGoesBackOnceAfterEachRecordingOffTheMainThread) {
    std::mutex mutex;
    std::vector<std::thread::id> calls;
    const auto callCount = [&] {
        std::lock_guard lock(mutex);
        return calls.size();
    };
    // The second option is called each time freed memory is returned; it records the calling
    // thread so the test can compare it with the main thread.
    transcriber_ = std::make_unique<ParakeetTranscriber>(
        *settings_, engine_,
        ParakeetTranscriber::Options{std::chrono::milliseconds(10), [&] {
                                         std::lock_guard lock(mutex);
                                         calls.push_back(std::this_thread::get_id());
                                     }});
    loadReady("текст", true);

    ASSERT_TRUE(transcribe(Samples(16000, 0.1f)).has_value());
    // A plain transcription counts once.
    ASSERT_TRUE(testenv::waitUntil([&] { return callCount() == 1; }));

    std::size_t available = 0;
    transcriber_->startStreaming([&] {
        available += 32000;
        return Samples(available, 0.0f);
    });
    ASSERT_TRUE(testenv::waitUntil([&] { return transcriber_->streamSettledSamples() >= 64000; }));
    // Advances while streaming return nothing, so the count stays at 1.
    EXPECT_EQ(callCount(), 1u) << "the looks while the key is held hand nothing back";
    ASSERT_TRUE(finish(Samples(available + 8000, 0.0f)).has_value());
    // Finishing the recording counts once more.
    ASSERT_TRUE(testenv::waitUntil([&] { return callCount() == 2; }));

    transcriber_.reset();
    // Destroying the transcriber adds no call, and the count can be read without the lock because
    // it is no longer running.
    EXPECT_EQ(calls.size(), 2u);
    for (const std::thread::id& caller : calls) {
        // None of the calls may have run on the test's own thread.
        EXPECT_NE(caller, std::this_thread::get_id());
    }
}
