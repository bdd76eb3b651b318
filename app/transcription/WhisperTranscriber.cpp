/*
 * Runs the Whisper engine for dictation. It loads the chosen model on a one-thread load pool, and
 * it recognises a finished recording, or successive pieces of a recording while the key is held,
 * on a one-thread decode pool. The cleaned text comes back on the main thread. Each load has a
 * generation number, and only the current one may change the state; StreamTurns numbers stream
 * turns the same way. Long audio is cut near a target length at its longest pause, and each piece
 * is decoded. A stream commits pieces up to an offset, and the release decodes only the rest of
 * the final recording before everything is joined and cleaned.
 */
#include "transcription/WhisperTranscriber.h"

#include "transcription/ModelFailureOf.h"
#include "transcription/ProgressThrottle.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "Sonabel/VoiceActivityDetector.h"
#include "core/OwnerThread.h"
#include "text/Unicode.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <syslog.h>

#include <algorithm>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds from `since` to now, on the monotonic clock, so changes to the wall clock do
// not skew processing times.
std::int64_t elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Joins with one space between parts and none before the first: {"a", "b"} gives "a b".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

// The engine's set-up for `name`: from the folder the download filled, or, without one, with
// the engine fetching the model itself.
sonabel::SonabelConfig loadConfig(const std::string& name,
                                  const std::optional<std::filesystem::path>& folder) {
    sonabel::SonabelConfig config;
    config.model = name;
    if (folder) {
        config.modelFolder = *folder;
        config.download = false;
    } else {
        config.download = true;
    }
    config.verbose = false;
    config.logLevel = corvane::Logging::LogLevel::error;
    config.prewarm = false;
    config.load = true;
    return config;
}

// Fractional seconds since the system clock's epoch, for the last-successful-load time stored in
// settings.
double nowSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

WhisperTranscriber::WhisperTranscriber(AppSettings& settings, std::shared_ptr<WhisperEngine> engine,
                                       QObject* parent)
    : WhisperTranscriber(settings, std::move(engine), Options{}, parent) {}

WhisperTranscriber::WhisperTranscriber(AppSettings& settings, std::shared_ptr<WhisperEngine> engine,
                                       Options options, QObject* parent)
    : ISpeechTranscriber(parent),
      settings_(settings),
      engine_(std::move(engine)),
      options_(options),
      stream_(options.streamInterval, [this] { streamTick(); }) {
    // One thread per pool: loads run one after another and so do decodes, so a stream piece and a
    // final recognition are never decoded at the same time.
    loadPool_.setMaxThreadCount(1);
    decodePool_.setMaxThreadCount(1);
}

WhisperTranscriber::~WhisperTranscriber() {
    // Stops are requested before the waits, so a running download, load or decode can end early
    // instead of running to completion while the destructor blocks.
    shutdown_.request_stop();
    loadStop_.request_stop();
    stream_.dropTurn();
    loadPool_.waitForDone();
    decodePool_.waitForDone();
}

void WhisperTranscriber::setState(ModelState state) {
    // An equal state emits nothing, so repeated progress or loading posts raise no extra signals.
    if (state == state_) {
        return;
    }
    state_ = std::move(state);
    emit stateChanged(state_);
}

void WhisperTranscriber::setLastProcessingMs(std::int64_t milliseconds) {
    lastProcessingMs_ = milliseconds;
    emit lastProcessingMsChanged(milliseconds);
}

// ---- loading ----

std::optional<std::int64_t> WhisperTranscriber::downloadBytes() const {
    // The approximate size of the chosen model's export, or none when the setting names no known
    // choice.
    const auto choice = whisperModelChoiceFromRaw(settings_.modelName());
    if (!choice) {
        return std::nullopt;
    }
    return whisperModelSource(*choice).approximateBytes;
}

void WhisperTranscriber::ensureLoaded() {
    // A ready model or a load already in flight makes this a no-op; each real start takes the next
    // generation.
    if (state_.kind == ModelState::Kind::ready || loading_) {
        return;
    }
    loading_ = true;
    load(++loadGeneration_);
}

void WhisperTranscriber::reloadIfModelChanged() {
    // Drops the pipeline and starts a new load whatever the model setting holds; the new load
    // reads the setting afresh.
    pipeline_.reset();
    setState(ModelState::notLoaded());
    // The superseded load's token is stopped, so its download or create can return early.
    loadStop_.request_stop();
    loading_ = false;
    // Whatever the superseded load still reports is ignored from here on.
    ++loadGeneration_;
    ensureLoaded();
}

void WhisperTranscriber::load(std::uint64_t generation) {
    setState(ModelState::loading());
    const std::string name = settings_.modelName();
    DebugLog::log("Transcriber: load() begin for model=" + name);
    // A new stop source for each load: the previous one may have been stopped by a reload, and
    // reusing it would stop this load at once.
    loadStop_ = std::stop_source();
    const std::stop_token stop = loadStop_.get_token();
    const std::shared_ptr<WhisperEngine> engine = engine_;
    QPointer<WhisperTranscriber> self(this);
    // Moves the state to the main thread, for the current load only.
    const auto post = [self, generation](auto change) {
        postIfCurrent(self, &WhisperTranscriber::loadGeneration_, generation, std::move(change));
    };
    loadPool_.start([engine, name, stop, post, self] {
        using Created = sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>>;
        // The pool thread's top: a throw ends the load with its message, not the process.
        Created created = common::guarded(
            [&]() -> Created {
                DebugLog::log("Transcriber: ensuring model downloaded…");
                // Fetches the choice's export into a local folder; a failure here is not final,
                // because the engine can still fetch the model itself.
                auto folder = engine->download(
                    name,
                    [post, self, throttle = std::make_shared<ProgressThrottle>()](
                        const DownloadStatus& status) {
                        // A finished fraction is not posted, because the loading state set right
                        // after the download takes over. Other reports pass only when the throttle
                        // lets them: a new whole percent, or the interval has elapsed.
                        if (status.fraction < 1 && throttle->due(status.fraction)) {
                            post([self, status] {
                                // Queued reports can arrive after a later ready state, and they
                                // must not move the state back to downloading.
                                if (self->state_.kind != ModelState::Kind::ready) {
                                    self->setState(ModelState::downloading(status));
                                }
                            });
                        }
                    },
                    stop);
                auto fallBack = [](const sonabel::WhisperError& failure) {
                    DebugLog::log("Transcriber: download-with-progress failed (" + failure.message +
                                  "); falling back to config-managed load");
                };
                std::optional<std::filesystem::path> downloaded;
                if (folder.ok()) {
                    downloaded = *folder;
                    DebugLog::log("Transcriber: building SonabelConfig (modelFolder=" +
                                  folder->filename().string() + ")");
                } else {
                    fallBack(folder.error());
                }
                // The state moves from downloading to loading before the slow create, on the main
                // thread and through the same generation check.
                post([self] { self->setState(ModelState::loading()); });
                DebugLog::log("Transcriber: calling Sonabel(config)…");
                auto created = engine->create(loadConfig(name, downloaded), stop);
                // A create that fails on the downloaded folder is tried once more with the engine
                // fetching the model itself; a failure without a folder is final.
                if (!created.ok() && downloaded) {
                    fallBack(created.error());
                    created = engine->create(loadConfig(name, std::nullopt), stop);
                }
                return created;
            },
            [](const std::string& what) -> Created {
                // An exception anywhere in download or create becomes an initialization error that
                // carries its message.
                return sonabel::WhisperError::make(sonabel::WhisperError::Kind::initializationError,
                                                   "Whisper failed: " + what);
            });
        // The outcome, success or failure, reaches finishLoad only while this load is still the
        // current one.
        post([self, created = std::move(created)]() mutable {
            self->finishLoad(std::move(created));
        });
    });
}

void WhisperTranscriber::finishLoad(
    sonabel::WhisperResult<std::shared_ptr<WhisperPipeline>> outcome) {
    // Cleared before the outcome is examined, so ensureLoaded can start a new attempt after a
    // failure as well.
    loading_ = false;
    const std::string name = settings_.modelName();
    if (!outcome.ok()) {
        const std::string description = outcome.error().message;
        DebugLog::log("Transcriber: Sonabel init FAILED — " + description);
        // The error state keeps the message and the failure kind taken from the hub error; while
        // that state holds, transcribe answers at once.
        setState(ModelState::error(description, modelFailureOf(outcome.error().hubError)));
        return;
    }
    DebugLog::log("Transcriber: Sonabel() returned successfully");
    pipeline_ = *outcome;
    // The prompt text is tokenised with a leading space, and ids at or above kPromptTokenLimit are
    // left out of the prompt tokens.
    if (auto ids = pipeline_->encode(std::string(" ") + kPunctuationPromptText)) {
        punctuationPromptTokens_.clear();
        for (int id : *ids) {
            if (id < kPromptTokenLimit) {
                punctuationPromptTokens_.push_back(id);
            }
        }
        DebugLog::log("Transcriber: punctuation prompt tokens=" +
                      std::to_string(punctuationPromptTokens_.size()));
    } else {
        DebugLog::log("Transcriber: no tokenizer (no punctuation prompt available)");
    }
    // Ready is published before the settings record the load; the recorded model name is read from
    // the settings at this moment.
    setState(ModelState::ready());
    settings_.setLastSuccessfulLoadAt(nowSince1970());
    settings_.setLastSuccessfulModelId(name);
    DebugLog::log("Transcriber: state=ready, model=" + name);
}

// ---- one recognition ----

sonabel::DecodingOptions WhisperTranscriber::decodingOptions(const std::string& language,
                                                             bool usePrompt,
                                                             const std::vector<int>& promptTokens) {
    sonabel::DecodingOptions o;
    o.verbose = false;
    o.task = sonabel::DecodingTask::transcribe;
    // "auto" is no Whisper language code: the engine detects the language instead of
    // decoding everything as English.
    if (language == "auto" || language.empty()) {
        // An empty language setting takes the same path as "auto".
        o.language.reset();
        o.detectLanguage = true;
    } else {
        o.language = language;
    }
    o.temperature = 0;
    o.temperatureIncrementOnFallback = 0.2f;
    o.temperatureFallbackCount = 3;
    o.sampleLength = 224;
    o.topK = 5;
    o.usePrefillPrompt = true;
    o.skipSpecialTokens = true;
    o.withoutTimestamps = true;
    o.wordTimestamps = false;
    o.maxInitialTimestamp.reset();
    o.maxWindowSeek.reset();
    o.clipTimestamps.clear();
    o.windowClipTime = 1.0f;
    if (usePrompt) {
        o.promptTokens = promptTokens;
    }
    o.prefixTokens.reset();
    o.suppressBlank = false;
    o.supressTokens.clear();
    // With the prompt, every quality threshold is cleared; without it, the fixed thresholds apply,
    // so recognise's retry without the prompt also decodes under them.
    if (usePrompt) {
        o.compressionRatioThreshold.reset();
        o.logProbThreshold.reset();
        o.firstTokenLogProbThreshold.reset();
        o.noSpeechThreshold.reset();
    } else {
        o.compressionRatioThreshold = 2.4f;
        o.logProbThreshold = -1.0f;
        o.firstTokenLogProbThreshold = -1.5f;
        o.noSpeechThreshold = 0.95f;
    }
    o.concurrentWorkerCount = 0;
    o.chunkingStrategy = sonabel::ChunkingStrategy::vad;
    return o;
}

bool WhisperTranscriber::promptWanted() const {
    // The prompt is used only when the setting asks for it and the loaded tokenizer gave at least
    // one usable id.
    return settings_.punctuationPrompt() && !punctuationPromptTokens_.empty();
}

WhisperTranscriber::PassInput WhisperTranscriber::passInput(bool usePrompt) const {
    // Gathers what a decode pass reads, namely the pipeline, language, prompt flag and ids, and
    // the parsed blocklist, so the pass on the worker works from this input alone.
    return {pipeline_, settings_.language(), usePrompt, punctuationPromptTokens_,
            Transcriber::parseBlocklist(settings_.hallucinationBlocklist())};
}

std::string WhisperTranscriber::decodePass(std::span<const float> samples, const PassInput& input,
                                           std::stop_token stop, std::string* failure) {
    const sonabel::DecodingOptions options =
        decodingOptions(input.language, input.usePrompt, input.promptTokens);
    // Long audio is cut into pieces at pauses; audio within the single-pass limit stays one piece.
    const auto pieces = preChunk(samples);
    DebugLog::log("Transcribe: decode pass samples=" + std::to_string(samples.size()) +
                  ", chunks=" + std::to_string(pieces.size()) +
                  ", usePrompt=" + (input.usePrompt ? "true" : "false"));
    std::vector<std::string> texts;
    std::size_t failed = 0;
    std::string lastError;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto [from, to] = pieces[i];
        std::span<const float> piece = samples.subspan(from, to - from);
        std::vector<float> padded;
        // A piece shorter than kShortPieceLength is copied and padded at its end with zeros up to
        // that length; the caller's samples stay unchanged.
        if (piece.size() < kShortPieceLength) {
            padded.assign(piece.begin(), piece.end());
            padded.resize(kShortPieceLength, 0.0f);
            piece = padded;
        }
        const std::string prefix =
            "Transcribe: chunk " + std::to_string(i + 1) + "/" + std::to_string(pieces.size());
        auto results = input.pipeline->transcribe(piece, options, stop);
        // A failed piece is logged and skipped, and the other pieces still contribute their text.
        if (!results.ok()) {
            DebugLog::log(prefix + " FAILED — " + results.error().message);
            failed += 1;
            lastError = results.error().message;
            continue;
        }
        const std::string pieceText = joined(*results);
        DebugLog::log(prefix + " samples=" + std::to_string(to - from) + " → " +
                      std::to_string(Unicode::characterCount(pieceText)) + " chars");
        if (std::string text = trimmed(pieceText); !text.empty()) {
            texts.push_back(std::move(text));
        }
    }
    // A failure is reported only when every piece failed: if one of three pieces succeeds, the
    // failure is empty and the text is what that piece gave.
    if (failure) {
        *failure = !pieces.empty() && failed == pieces.size() ? lastError : std::string();
    }
    // Cleaning runs on the joined text, so a sentence that spans a cut is judged as a whole.
    return Transcriber::cleanRecognised(joined(texts), input.blocklist);
}

void WhisperTranscriber::transcribe(Samples audio, TextCallback done) {
    // Cleared at the start, so a caller never sees the previous dictation's figures while this one
    // waits.
    setLastProcessingMs(0);
    lastFailure_.clear();
    // A failed model answers at once; the new attempt that ensureLoaded() starts serves the
    // next dictation, not this one.
    const ModelState before = state_;
    ensureLoaded();
    if (before.kind == ModelState::Kind::error) {
        const std::string line = "Quillo transcriber error: " + before.message;
        syslog(LOG_ERR, "%s", line.c_str());
        done({});
        return;
    }
    awaitModel(std::move(audio), std::move(done));
}

void WhisperTranscriber::awaitModel(Samples audio, TextCallback done) {
    // Checked at every poll, so a load that fails while a recording waits answers it with empty
    // text.
    if (state_.kind == ModelState::Kind::error) {
        const std::string line = "Quillo transcriber error: " + state_.message;
        syslog(LOG_ERR, "%s", line.c_str());
        done({});
        return;
    }
    if (state_.kind != ModelState::Kind::ready) {
        // Polling has no limit: the recording waits for as long as the model stays downloading or
        // loading.
        QTimer::singleShot(options_.modelPoll, this,
                           [this, audio = std::move(audio), done = std::move(done)]() mutable {
                               awaitModel(std::move(audio), std::move(done));
                           });
        return;
    }
    recognise(std::move(audio), std::move(done));
}

void WhisperTranscriber::recognise(Samples audio, TextCallback done) {
    if (!pipeline_) {
        DebugLog::log("Transcribe: model not loaded");
        // Without a pipeline, the answer is empty and lastFailure carries a translated message.
        lastFailure_ =
            QCoreApplication::translate("Transcriber", "модель не загружена").toStdString();
        done({});
        return;
    }
    // Shorter audio answers empty and sets no failure, as a tap rather than a failed recognition.
    if (audio.size() < kMinimumSamples) {
        DebugLog::log("Transcribe: audio too short (" + std::to_string(audio.size()) +
                      " samples, < 0.25s)");
        done({});
        return;
    }
    const auto start = Clock::now();
    const bool usePrompt = promptWanted();
    PassInput input = passInput(usePrompt);
    QPointer<WhisperTranscriber> self(this);
    // Only the destructor requests this stop; otherwise a started recognition runs to its end.
    const std::stop_token stop = shutdown_.get_token();
    decodePool_.start([self, input = std::move(input), audio = std::move(audio),
                       done = std::move(done), start, stop]() mutable {
        std::string failure;
        std::string text = common::guarded(
            [&] {
                std::string decoded = decodePass(audio, input, stop, &failure);
                // An empty answer with the prompt is retried once without it, and the failure then
                // describes that second pass.
                if (decoded.empty() && input.usePrompt) {
                    DebugLog::log(
                        "Transcribe: empty result WITH punctuation prompt — retrying "
                        "WITHOUT prompt");
                    input.usePrompt = false;
                    decoded = decodePass(audio, input, stop, &failure);
                }
                return decoded;
            },
            [&failure](const std::string& what) {
                failure = "Whisper failed: " + what;
                return std::string();
            });
        // The reported time runs from before the pool queue to here, so it covers waiting for the
        // worker and any retry.
        postToOwner(self, [self, text = std::move(text), failure = std::move(failure),
                           done = std::move(done), start] {
            self->lastFailure_ = failure;
            self->setLastProcessingMs(elapsedMs(start));
            DebugLog::log("Transcribe: done in " + std::to_string(self->lastProcessingMs_) +
                          "ms, len=" + std::to_string(Unicode::characterCount(text)) +
                          ", cleaned=" + DebugLog::userText(Unicode::characterPrefix(text, 80)));
            done(text);
        });
    });
}

// ---- cutting at pauses ----

std::size_t WhisperTranscriber::chooseCut(std::span<const float> samples, std::size_t start) {
    const std::size_t n = samples.size();
    // By default the piece is kPieceTarget samples long; a long enough pause in the search window
    // moves the cut to that pause's middle.
    std::size_t cut = start + kPieceTarget;
    const std::size_t lo = start + kPauseSearchFrom;
    const std::size_t hi = std::min(n, start + kPauseSearchTo);
    // When the audio ends before the search window begins, the default cut stands.
    if (lo < hi) {
        // Built once and shared by every call, so every cut uses the same detector settings.
        static const sonabel::EnergyVAD vad(16000, 0.1f, 0.0f, 0.02f);
        const auto activity = vad.voiceActivity(samples.subspan(lo, hi - lo));
        if (auto silence = sonabel::VoiceActivityDetector::findLongestSilence(activity)) {
            const auto [s0, s1] = *silence;
            // Only a silence longer than two frames moves the cut: frames 10 to 16 give middle
            // frame 13, and the cut lands at lo + 13 × kFrameSamples.
            if (s1 - s0 > 2) {
                cut = lo + static_cast<std::size_t>(s0 + (s1 - s0) / 2) * kFrameSamples;
            }
        }
    }
    // The cut lies at least one sample past `start`, so the chunk loop always advances, and never
    // past the end of the audio.
    return std::min(n, std::max(cut, start + 1));
}

std::vector<std::pair<std::size_t, std::size_t>> WhisperTranscriber::preChunk(
    std::span<const float> samples) {
    const std::size_t n = samples.size();
    if (n <= kSinglePassLimit) {
        return {{0, n}};
    }
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t start = 0;
    while (true) {
        // Once the rest fits in one pass it becomes the last piece; every earlier piece ends at a
        // chosen cut.
        if (n - start <= kSinglePassLimit) {
            pieces.emplace_back(start, n);
            break;
        }
        const std::size_t end = chooseCut(samples, start);
        pieces.emplace_back(start, end);
        // A cut clamped to the end of the audio also ends the loop.
        if (end == n) {
            break;
        }
        start = end;
    }
    return pieces;
}

// ---- recognition during recording ----

void WhisperTranscriber::startStreaming(std::function<Samples()> samples) {
    // A stream still running is cancelled first, and the members are reset, so a new recording
    // never inherits the old one's pieces or turn.
    cancelStreaming();
    // Loading starts now, so the model may be ready by the first look; looks before then are
    // rescheduled.
    ensureLoaded();
    streamPieces_.clear();
    streamCommittedOffset_ = 0;
    streamDecodeMs_ = 0;
    DebugLog::log("Stream: started");
    stream_.start(std::move(samples));
}

void WhisperTranscriber::streamTick() {
    // Until the model is ready, each look only schedules the next one.
    if (state_.kind != ModelState::Kind::ready || !pipeline_) {
        stream_.lookLater();
        return;
    }
    Samples samples = stream_.samplesSoFar();
    const std::size_t n = samples.size();
    const std::size_t c = streamCommittedOffset_;
    // A look waits until at least kPieceTarget samples lie past the committed offset; a buffer
    // shorter than the offset is waited out too.
    if (n < c || n - c < kPieceTarget) {
        stream_.lookLater();
        return;
    }
    // The piece ends at a pause chosen as for a finished recording and starts at the committed
    // offset.
    const std::size_t end = chooseCut(samples, c);
    Samples piece(samples.begin() + static_cast<long>(c), samples.begin() + static_cast<long>(end));
    const bool usePrompt = promptWanted();
    PassInput input = passInput(usePrompt);
    const std::stop_token stop = stream_.beginTurn();
    const std::uint64_t generation = stream_.generation();
    QPointer<WhisperTranscriber> self(this);
    decodePool_.start([self, input = std::move(input), piece = std::move(piece), generation, end,
                       stop]() mutable {
        const auto start = Clock::now();
        // A piece that throws is left out; the release recognises what was not taken.
        std::string text = common::guarded(
            [&] {
                std::string decoded = decodePass(piece, input, stop);
                // A stopped turn is not retried without the prompt.
                if (decoded.empty() && input.usePrompt && !stop.stop_requested()) {
                    input.usePrompt = false;
                    decoded = decodePass(piece, input, stop);
                }
                return decoded;
            },
            [](const std::string& what) {
                DebugLog::log("Transcribe: a piece failed while held — " + what);
                return std::string();
            });
        const std::int64_t ms = elapsedMs(start);
        // A cancelled turn's piece must not reach a later dictation.
        postToOwner(self, [self, generation, end, text = std::move(text), ms]() mutable {
            if (self->stream_.isCurrent(generation)) {
                self->finishTurn(end, std::move(text), ms);
            }
        });
    });
}

void WhisperTranscriber::finishTurn(std::size_t end, std::string text, std::int64_t elapsedMs) {
    // The decode times of all committed pieces add up into the processing time the release
    // reports.
    streamDecodeMs_ += elapsedMs;
    if (!text.empty()) {
        streamPieces_.push_back(text);
    }
    // The offset advances even when the piece gave no text, so its audio is not decoded again at
    // the release.
    streamCommittedOffset_ = end;
    DebugLog::log("Stream: committed chunk up to " + std::to_string(end) + " (" +
                  std::to_string(Unicode::characterCount(text)) +
                  " chars), pieces=" + std::to_string(streamPieces_.size()));
    // endTurn either schedules the next look or, when the key was released during this turn, hands
    // over to the finish.
    if (stream_.endTurn()) {
        continueFinish();
    }
}

void WhisperTranscriber::cancelStreaming() {
    // The turn is dropped and its generation moved on, so a piece still decoding is discarded when
    // it returns.
    const bool releaseWaits = stream_.cancel();
    streamPieces_.clear();
    streamCommittedOffset_ = 0;
    if (releaseWaits) {
        // A release already waits: it finishes with the whole recording as the tail.
        continueFinish();
    }
}

void WhisperTranscriber::finishStreaming(Samples finalSamples, TextCallback done) {
    setLastProcessingMs(0);
    // Without a running stream, the whole recording is recognised as transcribe does it.
    if (!stream_.running()) {
        transcribe(std::move(finalSamples), std::move(done));
        return;
    }
    // A piece being decoded now is awaited and kept (finishTurn continues from there).
    if (stream_.release(std::move(finalSamples), std::move(done))) {
        continueFinish();
    }
}

void WhisperTranscriber::continueFinish() {
    StreamTurns::Release finish = stream_.takeRelease();
    // The stream has ended with takeRelease, and its results are taken out and its members reset
    // before the tail is recognised.
    std::vector<std::string> pieces = streamPieces_;
    const std::int64_t decodeMs = streamDecodeMs_;
    const std::size_t c = streamCommittedOffset_;
    const std::size_t n = finish.finalSamples.size();
    const std::size_t committed = std::min(n, c);
    Samples tail;
    if (c < n) {
        tail.assign(finish.finalSamples.begin() + static_cast<long>(c), finish.finalSamples.end());
    }
    DebugLog::log("Stream: finishing — committed=" + std::to_string(committed) +
                  ", tail=" + std::to_string(tail.size()) +
                  " samples, pieces=" + std::to_string(pieces.size()));
    streamPieces_.clear();
    streamCommittedOffset_ = 0;
    streamDecodeMs_ = 0;
    // A tail of at least kMinimumSamples is recognised; a shorter one is dropped, as recognise
    // would answer it with empty text anyway.
    if (tail.size() > kMinimumSamples - 1) {
        const auto tailStart = Clock::now();
        // The tail goes through transcribe, so it waits for the model and retries without the
        // prompt like any recording; its time is measured from here.
        transcribe(std::move(tail), [this, pieces = std::move(pieces), decodeMs, tailStart,
                                     finish = std::move(finish)](std::string tailText) mutable {
            if (!tailText.empty()) {
                pieces.push_back(std::move(tailText));
            }
            completeFinish(std::move(pieces), decodeMs + elapsedMs(tailStart), std::move(finish));
        });
        return;
    }
    completeFinish(std::move(pieces), decodeMs, std::move(finish));
}

void WhisperTranscriber::completeFinish(std::vector<std::string> pieces, std::int64_t processingMs,
                                        StreamTurns::Release finish) {
    // The joined pieces are cleaned again as one text, so sentences formed across piece boundaries
    // are checked whole.
    const auto blocklist = Transcriber::parseBlocklist(settings_.hallucinationBlocklist());
    const std::string text = Transcriber::cleanRecognised(joined(pieces), blocklist);
    // The reported time is the pieces' decode times plus the tail's; the wall time since release
    // reaches only the log.
    setLastProcessingMs(processingMs);
    DebugLog::log("Stream: done — wall=" + std::to_string(elapsedMs(finish.at)) +
                  "ms compute=" + std::to_string(lastProcessingMs_) +
                  "ms, len=" + std::to_string(Unicode::characterCount(text)) +
                  ", cleaned=" + DebugLog::userText(Unicode::characterPrefix(text, 80)));
    finish.done(text);
}
