#include "transcription/ParakeetTranscriber.h"

#include "transcription/ProgressThrottle.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "core/OwnerThread.h"
#include "text/Unicode.h"
#include "transcription/Transcriber.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <syslog.h>
#include <chrono>
#include <string>
#include <type_traits>

namespace {

// An engine call on a pool thread; a throw becomes the engine's failure, so the dictation ends
// with its usual message instead of the process.
template <class Call>
auto guardedCall(Call call) -> std::invoke_result_t<Call&> {
    return common::guarded(call, [](const std::string& what) -> std::invoke_result_t<Call&> {
        return EngineFailure{"Parakeet failed: " + what};
    });
}

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double secondsSince1970() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

ParakeetTranscriber::ParakeetTranscriber(AppSettings& settings,
                                         std::shared_ptr<ParakeetEngine> engine, QObject* parent)
    : ParakeetTranscriber(settings, std::move(engine), Options{}, parent) {}

ParakeetTranscriber::ParakeetTranscriber(AppSettings& settings,
                                         std::shared_ptr<ParakeetEngine> engine, Options options,
                                         QObject* parent)
    : ISpeechTranscriber(parent),
      settings_(settings),
      engine_(std::move(engine)),
      options_(options),
      stream_(options.streamInterval, [this] { streamTick(); }) {
    // A superseded load may still be finishing beside the current one, a recognition and a
    // chunk of the next recording; the engine parallelises its own work.
    pool_.setMaxThreadCount(4);
}

ParakeetTranscriber::~ParakeetTranscriber() {
    loadStop_.request_stop();
    shutdown_.request_stop();
    stream_.dropTurn();
    pool_.waitForDone();
}

void ParakeetTranscriber::setState(ModelState state) {
    state_ = std::move(state);
    emit stateChanged(state_);
}

void ParakeetTranscriber::setLastProcessingMs(std::int64_t milliseconds) {
    lastProcessingMs_ = milliseconds;
    emit lastProcessingMsChanged(milliseconds);
}

void ParakeetTranscriber::ensureLoaded() {
    if (state_.kind == ModelState::Kind::ready || loading_) {
        return;
    }
    loading_ = true;
    // The load starts from the event loop, as a task of its own: a caller that asked for it
    // (a recognition in the error state) still sees the state it acted on.
    const std::uint64_t generation = ++generation_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == generation_) {
            load(generation);
        }
    });
}

void ParakeetTranscriber::reload() {
    manager_.reset();
    setState(ModelState::notLoaded());
    loadStop_.request_stop();
    loading_ = false;
    // Whatever the cancelled load still reports is addressed to a generation that is gone.
    ++generation_;
    // Chunks recognised by the old recogniser are not mixed with the new one's.
    if (stream_.running()) {
        dropStreamWork();
    }
    ensureLoaded();
    if (stream_.releaseWaiting()) {
        // A release was waiting for the chunk just dropped: the whole recording is recognised.
        continueFinish();
    }
}

void ParakeetTranscriber::load(std::uint64_t generation) {
    loadStop_ = std::stop_source();
    setState(ModelState::loading());
    DebugLog::log("Parakeet: load() begin (v3)");

    QPointer<ParakeetTranscriber> self(this);
    auto throttle = std::make_shared<ProgressThrottle>();
    ParakeetEngine::Progress progress = [this, self, generation,
                                         throttle](const DownloadStatus& reported) {
        if (reported.fraction >= 1.0 || !throttle->due(reported.fraction)) {
            return;
        }
        DownloadStatus status = reported;
        status.fraction = std::clamp(status.fraction, 0.0, 1.0);
        postIfCurrent(self, &ParakeetTranscriber::generation_, generation, [this, status] {
            if (state_.kind != ModelState::Kind::ready) {
                setState(ModelState::downloading(status));
            }
        });
    };
    std::function<void()> modelSetLoaded = [this, self, generation] {
        postIfCurrent(self, &ParakeetTranscriber::generation_, generation,
                      [this] { setState(ModelState::loading()); });
    };
    pool_.start([this, self, generation, engine = engine_, progress, modelSetLoaded,
                 stop = loadStop_.get_token()] {
        auto outcome = guardedCall([&] { return engine->load(progress, modelSetLoaded, stop); });
        postIfCurrent(
            self, &ParakeetTranscriber::generation_, generation,
            [this, outcome = std::move(outcome)]() mutable { finishLoad(std::move(outcome)); });
    });
}

void ParakeetTranscriber::finishLoad(EngineResult<std::shared_ptr<ParakeetRecognizer>> outcome) {
    loading_ = false;
    if (!outcome) {
        const std::string& description = outcome.error().description;
        DebugLog::log("Parakeet: load FAILED — " + description);
        setState(ModelState::error(description, outcome.error().failure));
        return;
    }
    manager_ = std::move(outcome).value();
    setState(ModelState::ready());
    settings_.setLastSuccessfulLoadAt(secondsSince1970());
    settings_.setLastSuccessfulModelId(kModelId);
    DebugLog::log("Parakeet: state=ready");
}

void ParakeetTranscriber::transcribe(Samples audio, TextCallback done) {
    // A tap or a failed recognition must not be stored with the previous dictation's time.
    setLastProcessingMs(0);
    lastFailure_.clear();
    ensureLoaded();
    awaitModel(std::move(audio), std::move(done));
}

void ParakeetTranscriber::awaitModel(Samples audio, TextCallback done) {
    switch (state_.kind) {
        case ModelState::Kind::error: {
            const std::string line = "Quillo Parakeet error: " + state_.message;
            syslog(LOG_ERR, "%s", line.c_str());
            done({});
            return;
        }
        case ModelState::Kind::ready:
            recognise(std::move(audio), std::move(done));
            return;
        default:
            QTimer::singleShot(kModelPollMs, this,
                               [this, audio = std::move(audio), done = std::move(done)]() mutable {
                                   awaitModel(std::move(audio), std::move(done));
                               });
            return;
    }
}

void ParakeetTranscriber::recognise(Samples audio, TextCallback done) {
    if (!manager_) {
        DebugLog::log("Parakeet: model not loaded");
        lastFailure_ =
            QCoreApplication::translate("Transcriber", "модель не загружена").toStdString();
        done({});
        return;
    }
    if (audio.size() < kMinimumSamples) {
        DebugLog::log("Parakeet: audio too short (" + std::to_string(audio.size()) + " samples)");
        done({});
        return;
    }
    const std::int64_t started = nowMs();
    QPointer<ParakeetTranscriber> self(this);
    pool_.start([this, self, recognizer = manager_, audio = std::move(audio),
                 done = std::move(done), started, stop = shutdown_.get_token(),
                 after = options_.afterRecognition]() mutable {
        auto outcome = guardedCall([&] { return recognizer->recognize(audio, stop); });
        postToOwner(
            self, [this, outcome = std::move(outcome), started, done = std::move(done)]() mutable {
                finishRecognition(std::move(outcome), started, std::move(done));
            });
        // The recording is let go first, so its memory goes back too.
        Samples().swap(audio);
        if (after) {
            common::guarded([&] { after(); }, [](const std::string&) {});
        }
    });
}

void ParakeetTranscriber::finishRecognition(EngineResult<std::string> outcome,
                                            std::int64_t startedMs, TextCallback done) {
    if (!outcome) {
        DebugLog::log("Parakeet: transcribe FAILED — " + outcome.error().description);
        lastFailure_ = outcome.error().description;
        done({});
        return;
    }
    setLastProcessingMs(nowMs() - startedMs);
    const Transcriber::Blocklist blocklist =
        Transcriber::parseBlocklist(settings_.hallucinationBlocklist());
    const std::string text = Transcriber::cleanRecognised(outcome.value(), blocklist);
    DebugLog::log("Parakeet: done in " + std::to_string(lastProcessingMs_) +
                  "ms, len=" + std::to_string(Unicode::characterCount(text)) +
                  ", cleaned=" + DebugLog::userText(Unicode::characterPrefix(text, 80)));
    done(text);
}

// ---- recognition while the key is held ----

void ParakeetTranscriber::startStreaming(std::function<Samples()> samples) {
    cancelStreaming();
    ensureLoaded();
    DebugLog::log("Parakeet: stream started");
    stream_.start(std::move(samples));
}

void ParakeetTranscriber::streamTick() {
    if (state_.kind != ModelState::Kind::ready || !manager_) {
        stream_.lookLater();
        return;
    }
    if (!held_) {
        held_ = manager_->hold();
        if (!held_) {
            DebugLog::log("Parakeet: the recogniser does not recognise while held");
            stream_.deactivate();
            return;
        }
    }
    Samples samples = stream_.samplesSoFar();
    const std::stop_token stop = stream_.beginTurn();
    QPointer<ParakeetTranscriber> self(this);
    pool_.start([self, held = held_, samples = std::move(samples),
                 generation = stream_.generation(), stop] {
        auto outcome = guardedCall([&] { return held->advance(samples, stop); });
        // Work for a stream that was cancelled, replaced or reloaded meanwhile is not kept.
        postToOwner(self, [self, generation, outcome = std::move(outcome)]() mutable {
            if (self->stream_.isCurrent(generation)) {
                self->finishTurn(std::move(outcome));
            }
        });
    });
}

void ParakeetTranscriber::finishTurn(EngineResult<std::size_t> outcome) {
    if (outcome) {
        if (*outcome != streamSettled_) {
            DebugLog::log("Parakeet: settled " + std::to_string(*outcome) + " samples while held");
        }
        streamSettled_ = *outcome;
    } else {
        // The release recognises whatever is left; a failing model is not asked again and
        // again meanwhile.
        DebugLog::log("Parakeet: recognition while held FAILED — " + outcome.error().description);
        stream_.deactivate();
    }
    if (stream_.endTurn()) {
        continueFinish();
    }
}

void ParakeetTranscriber::dropStreamWork() {
    stream_.dropTurn();
    held_.reset();
    streamSettled_ = 0;
    // The dropped chunk's answer would have scheduled the next look.
    if (stream_.active()) {
        stream_.lookLater();
    }
}

void ParakeetTranscriber::cancelStreaming() {
    const bool releaseWaits = stream_.cancel();
    held_.reset();
    streamSettled_ = 0;
    if (releaseWaits) {
        // A release already waits: it gets the whole recording recognised.
        continueFinish();
    }
}

void ParakeetTranscriber::finishStreaming(Samples finalSamples, TextCallback done) {
    if (!stream_.running()) {
        transcribe(std::move(finalSamples), std::move(done));
        return;
    }
    setLastProcessingMs(0);
    lastFailure_.clear();
    // A chunk being recognised now is awaited and kept (finishTurn continues from there).
    if (stream_.release(std::move(finalSamples), std::move(done))) {
        continueFinish();
    }
}

void ParakeetTranscriber::continueFinish() {
    StreamTurns::Release finish = stream_.takeRelease();
    std::shared_ptr<HeldRecognition> held = std::move(held_);
    const std::size_t settled = streamSettled_;
    held_.reset();
    streamSettled_ = 0;
    if (!held || state_.kind != ModelState::Kind::ready || !manager_ ||
        finish.finalSamples.size() < kMinimumSamples) {
        transcribe(std::move(finish.finalSamples), std::move(finish.done));
        return;
    }
    DebugLog::log("Parakeet: finishing — settled=" + std::to_string(settled) +
                  ", total=" + std::to_string(finish.finalSamples.size()) + " samples");
    QPointer<ParakeetTranscriber> self(this);
    pool_.start([self, held = std::move(held), audio = std::move(finish.finalSamples),
                 done = std::move(finish.done),
                 started = std::chrono::duration_cast<std::chrono::milliseconds>(
                               finish.at.time_since_epoch())
                               .count(),
                 stop = shutdown_.get_token(), after = options_.afterRecognition]() mutable {
        auto outcome = guardedCall([&] { return held->finish(audio, stop); });
        postToOwner(
            self, [self, outcome = std::move(outcome), started, done = std::move(done)]() mutable {
                self->finishRecognition(std::move(outcome), started, std::move(done));
            });
        // The recording and the recogniser's hold on it are let go first, so their memory
        // goes back too.
        Samples().swap(audio);
        held.reset();
        if (after) {
            common::guarded([&] { after(); }, [](const std::string&) {});
        }
    });
}
