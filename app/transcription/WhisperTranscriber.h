#pragma once

// Drives the Whisper engine for the dictation controller: downloads and loads the chosen
// model on demand, publishes the model state, cuts long recordings into pieces of about
// 12 s at pauses, decodes each piece with the application's decoding options (with the
// punctuation prompt when it is on, retried without it when it gives nothing), removes
// hallucinated sentences, and records how long recognition took. While the key is held it
// can recognise finished pieces in the background, so that only the tail is left at release.
//
// Main thread only. Loading runs on a worker; decoding runs on one other worker, one piece
// at a time. Results come back to the main thread before they touch any state. Only the
// current load may write the state and the engine; only the current recognition turn may
// write the pieces and the offset (a turn cancelled by Esc or a new recording writes
// nothing).

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "transcription/StreamTurns.h"
#include "transcription/Transcriber.h"
#include "transcription/WhisperEngine.h"

#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

class WhisperTranscriber : public ISpeechTranscriber {
    Q_OBJECT

public:
    static constexpr const char* kPunctuationPromptText =
        "Привет, друзья! Как ваши дела? Всё хорошо — спасибо. Получаем точную транскрипцию с "
        "пунктуацией.";
    // 0.25 s: shorter audio is a tap, not speech.
    static constexpr std::size_t kMinimumSamples = 4000;
    static constexpr int kPromptTokenLimit = 50000;
    static constexpr std::size_t kSinglePassLimit = 208000;  // 13 s
    static constexpr std::size_t kPieceTarget = 192000;      // 12 s
    static constexpr std::size_t kPauseSearchFrom = 160000;  // 10 s after the piece start
    static constexpr std::size_t kPauseSearchTo = 224000;    // 14 s
    static constexpr std::size_t kFrameSamples = 1600;       // 0.1 s voice-activity frames
    // The engine decodes no window of a piece of 1 s or less; such pieces are padded with
    // silence to this length so that a short answer ("Да") is still recognised.
    static constexpr std::size_t kShortPieceLength = 17600;  // 1.1 s

    struct Options {
        std::chrono::milliseconds modelPoll{100};
        std::chrono::milliseconds streamInterval{800};
    };

    WhisperTranscriber(AppSettings& settings, std::shared_ptr<WhisperEngine> engine,
                       QObject* parent = nullptr);
    WhisperTranscriber(AppSettings& settings, std::shared_ptr<WhisperEngine> engine,
                       Options options, QObject* parent = nullptr);
    // Cancels running work and waits for the workers.
    ~WhisperTranscriber() override;

    ModelState state() const override { return state_; }
    std::int64_t lastProcessingMs() const override { return lastProcessingMs_; }
    const std::string& lastFailure() const override { return lastFailure_; }
    // The selected choice's size; none for a model name outside the choices.
    std::optional<std::int64_t> downloadBytes() const override;
    const std::vector<int>& punctuationPromptTokens() const { return punctuationPromptTokens_; }
    // Main thread. Whether a stream runs (from startStreaming to its finish or cancel), and
    // how many of its samples are recognised for good, in pieces the release will not decode
    // again (0 outside a stream).
    bool isStreaming() const { return stream_.running(); }
    std::size_t streamCommittedSamples() const { return streamCommittedOffset_; }

    void ensureLoaded() override;
    // Drops the loaded model and loads the one "modelName" names now. A load still running
    // for the previous choice finishes unheard.
    void reloadIfModelChanged();
    void reload() override { reloadIfModelChanged(); }
    // Recognises `audio` (waiting for the model first, without limit) and calls `done` on
    // the main thread with the cleaned text, empty when nothing was recognised.
    void transcribe(Samples audio, TextCallback done) override;

    void startStreaming(std::function<Samples()> samples) override;
    void finishStreaming(Samples finalSamples, TextCallback done) override;
    void cancelStreaming() override;

    // Piece boundaries [start, end) of a recording: whole up to 13 s, otherwise pieces of
    // about 12 s, each cut in the middle of the longest pause between 10 s and 14 s after its
    // start when that pause is longer than 0.2 s. Pure; any thread.
    static std::vector<std::pair<std::size_t, std::size_t>> preChunk(
        std::span<const float> samples);
    // Where a piece starting at `start` ends, as preChunk chooses it.
    static std::size_t chooseCut(std::span<const float> samples, std::size_t start);

    // The decoding options of one decode pass.
    static sonabel::DecodingOptions decodingOptions(const std::string& language, bool usePrompt,
                                                    const std::vector<int>& promptTokens);

signals:
    void lastProcessingMsChanged(std::int64_t milliseconds);

private:
    struct PassInput {
        std::shared_ptr<WhisperPipeline> pipeline;
        std::string language;
        bool usePrompt = false;
        std::vector<int> promptTokens;
        Transcriber::Blocklist blocklist;
    };

    void load(std::uint64_t generation);
    void finishLoad(sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> outcome);
    void awaitModel(Samples audio, TextCallback done);
    void recognise(Samples audio, TextCallback done);
    PassInput passInput(bool usePrompt) const;
    bool promptWanted() const;
    // The decode pass over every piece of `samples`; runs on the decode worker. When every
    // piece failed, `failure` (if given) receives the last error, else it is cleared.
    static std::string decodePass(std::span<const float> samples, const PassInput& input,
                                  std::stop_token stop, std::string* failure = nullptr);

    void streamTick();
    void finishTurn(std::size_t end, std::string text, std::int64_t elapsedMs);
    void continueFinish();
    void completeFinish(std::vector<std::string> pieces, std::int64_t processingMs,
                        StreamTurns::Release finish);

    void setState(ModelState state);
    void setLastProcessingMs(std::int64_t milliseconds);

    AppSettings& settings_;
    std::shared_ptr<WhisperEngine> engine_;
    Options options_;
    ModelState state_;
    std::int64_t lastProcessingMs_ = 0;
    std::string lastFailure_;
    std::shared_ptr<WhisperPipeline> pipeline_;
    std::vector<int> punctuationPromptTokens_;

    // The load task: running, which one is current, and how to stop it.
    bool loading_ = false;
    std::uint64_t loadGeneration_ = 0;
    std::stop_source loadStop_;

    // Recognition during recording.
    StreamTurns stream_;
    std::vector<std::string> streamPieces_;
    std::size_t streamCommittedOffset_ = 0;
    std::int64_t streamDecodeMs_ = 0;

    std::stop_source shutdown_;
    // Last members: destroyed first, so their threads end while everything else exists.
    QThreadPool loadPool_;
    QThreadPool decodePool_;
};
