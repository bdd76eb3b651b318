#pragma once

// Drives the Parakeet engine for the dictation controller: loads the model set on demand
// (fetching it first when missing), publishes the model state, and turns one recording into
// cleaned raw text. It does not recognise while the key is held: the whole recording is
// recognised after release.
//
// Main thread only. Loading and recognition run on the transcriber's own worker threads;
// their results and progress reports come back to the main thread before they touch any
// state. Only the most recent load may write the state: a load that reload() superseded
// finishes unheard.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "transcription/ParakeetEngine.h"

#include <QThreadPool>

#include <cstdint>
#include <memory>
#include <stop_token>

class ParakeetTranscriber : public ISpeechTranscriber {
    Q_OBJECT

public:
    static constexpr const char* kModelId = "parakeet-tdt-0.6b-v3";
    // 0.25 s: shorter recordings are taps, not speech.
    static constexpr std::size_t kMinimumSamples = 4000;
    static constexpr int kModelPollMs = 100;

    ParakeetTranscriber(AppSettings& settings, std::shared_ptr<ParakeetEngine> engine,
                        QObject* parent = nullptr);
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

    AppSettings& settings_;
    std::shared_ptr<ParakeetEngine> engine_;
    ModelState state_;
    std::int64_t lastProcessingMs_ = 0;
    std::string lastFailure_;
    std::shared_ptr<ParakeetRecognizer> manager_;
    // A load is running; `generation_` names the current one.
    bool loading_ = false;
    std::uint64_t generation_ = 0;
    std::stop_source loadStop_;
    std::stop_source shutdown_;
    // Last member: destroyed first, so its threads end while everything else still exists.
    QThreadPool pool_;
};
