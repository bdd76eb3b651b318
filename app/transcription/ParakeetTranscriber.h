#pragma once

// Drives the Parakeet engine for the dictation controller: loads the model set on demand
// (fetching it first when missing), publishes the model state, and turns one recording into
// cleaned raw text. While the key is held it can recognise the chunks of the recording that
// no later audio can change, so that the release leaves only the last chunk (at most one
// window) to recognise, however long the dictation. A recording of up to one window is
// recognised after release: its single pass encodes the whole of it at once, so no part of
// it can be done before its end is known without changing the text.
//
// Main thread only. Loading and recognition run on the transcriber's own worker threads;
// their results and progress reports come back to the main thread before they touch any
// state. Only the most recent load may write the state: a load that reload() superseded
// finishes unheard. Only the current stream may keep what its chunks gave: Esc, a new
// recording or a reload drops the stream's work, and a chunk still running for it is
// stopped and finishes unheard.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "transcription/ParakeetEngine.h"
#include "transcription/StreamTurns.h"

#include "ModelRuntime/Model.h"

#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class ParakeetTranscriber : public ISpeechTranscriber {
    Q_OBJECT

public:
    static constexpr const char* kModelId = "parakeet-tdt-0.6b-v3";
    // 0.25 s: shorter recordings are taps, not speech.
    static constexpr std::size_t kMinimumSamples = 4000;
    static constexpr int kModelPollMs = 100;

    struct Options {
        // How often a stream looks at the samples captured so far.
        std::chrono::milliseconds streamInterval{800};
        // Called on the worker once a recording's text has been handed to the main thread:
        // what the recognition freed goes back to the system, so the memory a long-lived
        // Quillo holds between dictations does not depend on the dictations before.
        std::function<void()> afterRecognition = modelruntime::returnFreedMemory;
    };

    ParakeetTranscriber(AppSettings& settings, std::shared_ptr<ParakeetEngine> engine,
                        QObject* parent = nullptr);
    ParakeetTranscriber(AppSettings& settings, std::shared_ptr<ParakeetEngine> engine,
                        Options options, QObject* parent = nullptr);
    // Cancels a running load or recognition and waits for its thread.
    ~ParakeetTranscriber() override;

    ModelState state() const override { return state_; }
    std::int64_t lastProcessingMs() const override { return lastProcessingMs_; }
    const std::string& lastFailure() const override { return lastFailure_; }
    std::optional<std::int64_t> downloadBytes() const override { return engine_->downloadBytes(); }

    // Starts loading unless the model is ready or a load is running; returns at once.
    void ensureLoaded() override;
    // Forgets the loaded recogniser and loads again.
    void reload() override;
    // Waits for the model (polling every 100 ms, without limit), recognises, removes
    // blocklisted sentences and extra spaces, and calls `done` with the text (empty when
    // nothing could be recognised) on the main thread. Never fails.
    void transcribe(Samples audio, TextCallback done) override;

    // Recognition while the key is held. finishStreaming waits for a chunk still running,
    // then recognises what is left; the time it reports is the wait after release.
    void startStreaming(std::function<Samples()> samples) override;
    void finishStreaming(Samples finalSamples, TextCallback done) override;
    void cancelStreaming() override;
    // Whether a stream runs (from startStreaming to its finish or cancel), and how many of
    // its samples are recognised for good (0 outside a stream).
    bool isStreaming() const { return stream_.running(); }
    std::size_t streamSettledSamples() const { return streamSettled_; }

signals:
    void lastProcessingMsChanged(std::int64_t milliseconds);

private:
    void load(std::uint64_t generation);
    void finishLoad(EngineResult<std::shared_ptr<ParakeetRecognizer>> outcome);
    void awaitModel(Samples audio, TextCallback done);
    void recognise(Samples audio, TextCallback done);
    void finishRecognition(EngineResult<std::string> outcome, std::int64_t startedMs,
                           TextCallback done);
    void setState(ModelState state);
    void setLastProcessingMs(std::int64_t milliseconds);

    void streamTick();
    void finishTurn(EngineResult<std::size_t> outcome);
    // Forgets what the stream recognised so far and stops the chunk running for it; the
    // stream itself goes on.
    void dropStreamWork();
    void continueFinish();

    AppSettings& settings_;
    std::shared_ptr<ParakeetEngine> engine_;
    Options options_;
    ModelState state_;
    std::int64_t lastProcessingMs_ = 0;
    std::string lastFailure_;
    std::shared_ptr<ParakeetRecognizer> manager_;
    // A load is running; `generation_` names the current one.
    bool loading_ = false;
    std::uint64_t generation_ = 0;
    std::stop_source loadStop_;

    // Recognition while the key is held.
    StreamTurns stream_;
    // The stream's work, made by the recogniser that was current when it began.
    std::shared_ptr<HeldRecognition> held_;
    std::size_t streamSettled_ = 0;

    std::stop_source shutdown_;
    // Last member: destroyed first, so its threads end while everything else still exists.
    QThreadPool pool_;
};
