#include "core/AudioRecorder.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

AudioRecorder::AudioRecorder(AudioCaptureBackend& backend, AppSettings& settings, QObject* parent)
    : QObject(parent), backend_(backend), settings_(settings) {}

AudioRecorder::~AudioRecorder() {
    if (watching_) {
        // From here on the backend posts nothing more; what it posted is dropped below.
        backend_.watchServer({});
    }
    if (starter_.joinable()) {
        starter_.join();
    }
    // A stream the worker opened but whose hand-over has not run yet is closed here, while
    // the members its sink touches still exist.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // The stream must end before the members its sink touches go away.
    stream_.reset();
}

void AudioRecorder::setFailureHandler(std::function<void(const std::string&)> onFailure) {
    onFailure_ = std::move(onFailure);
}

void AudioRecorder::setServerHandler(
    std::function<void(const std::optional<std::string>&)> onChange) {
    onServer_ = std::move(onChange);
    if (watching_ || !onServer_) {
        return;
    }
    watching_ = true;
    // Runs on the backend's thread; the handler belongs to the main thread.
    backend_.watchServer([this](const std::optional<AudioError>& lost) {
        std::optional<std::string> message;
        if (lost) {
            message = lost->localizedDescription;
        }
        QMetaObject::invokeMethod(
            this,
            [this, message] {
                if (onServer_) {
                    onServer_(message);
                }
            },
            Qt::QueuedConnection);
    });
}

void AudioRecorder::setLevelHandler(std::function<void(float)> onLevel) {
    onLevel_ = std::move(onLevel);
}

bool AudioRecorder::beginRecording() {
    if (stream_) {
        return false;
    }
    {
        std::lock_guard guard(bufferMutex_);
        buffer_.clear();  // keeps its capacity for the next recording
    }
    wanted_ = true;
    brokenMeanwhile_.reset();
    return true;
}

std::optional<std::string> AudioRecorder::start() {
    if (!beginRecording()) {
        return std::nullopt;
    }
    if (starting_) {
        return std::nullopt;  // the stream on its way serves this recording
    }
    if (starter_.joinable()) {
        starter_.join();  // it has handed its result over already
    }
    starting_ = true;
    const std::uint64_t generation = ++generation_;
    // The settings are read here: they belong to the main thread.
    starter_ = std::thread([this, generation, stored = settings_.inputDeviceUID()] {
        using Opened = AudioResult<std::unique_ptr<AudioCaptureStream>>;
        auto opened = std::make_shared<Opened>(common::guarded(
            [&] { return open(stored, generation); },
            [](const std::string& what) -> Opened { return AudioError::brokenInside(what); }));
        QMetaObject::invokeMethod(
            this, [this, opened] { finishStart(std::move(*opened)); }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

AudioResult<std::unique_ptr<AudioCaptureStream>> AudioRecorder::open(const std::string& stored,
                                                                     std::uint64_t generation) {
    auto sink = [this](std::span<const float> samples) { process(samples); };
    // Runs on the capture thread; the recording it ends belongs to the main thread.
    auto onFailure = [this, generation](const AudioError& error) {
        QMetaObject::invokeMethod(
            this, [this, generation, error] { streamEnded(generation, error); },
            Qt::QueuedConnection);
    };
    // One round trip when the device is there: the server itself says when it is not,
    // instead of a device list asked for ahead of every press.
    auto opened = backend_.openCapture(stored, sink, onFailure);
    if (!opened && opened.error().code == AudioError::noSuchDevice && !stored.empty()) {
        DebugLog::log("Audio: input device " + stored +
                      " is gone, recording from the default input");
        opened = backend_.openCapture({}, sink, onFailure);
    }
    return opened;
}

void AudioRecorder::reportFailure(const AudioError& error) {
    DebugLog::log("Audio: start failed, code=" + std::to_string(error.code) + " " +
                  error.description);
    if (onFailure_) {
        onFailure_(error.localizedDescription);
    }
}

void AudioRecorder::finishStart(AudioResult<std::unique_ptr<AudioCaptureStream>> opened) {
    starting_ = false;
    if (!wanted_) {
        return;  // stopped or cancelled meanwhile: the stream, if any, closes here
    }
    if (!opened) {
        wanted_ = false;
        reportFailure(opened.error());
        return;
    }
    if (brokenMeanwhile_) {
        // The stream ended between its opening and this hand-over.
        wanted_ = false;
        const AudioError error = *brokenMeanwhile_;
        brokenMeanwhile_.reset();
        reportFailure(error);
        return;
    }
    stream_ = std::move(*opened);
}

void AudioRecorder::streamEnded(std::uint64_t generation, const AudioError& error) {
    if (generation != generation_ || !wanted_) {
        return;  // a stream of an earlier recording, or one already stopped
    }
    if (starting_) {
        brokenMeanwhile_ = error;
        return;
    }
    if (!stream_) {
        return;
    }
    // What was captured stays readable until the next start(); the owner decides whether a
    // cut recording is worth keeping.
    stream_.reset();
    wanted_ = false;
    DebugLog::log("Audio: recording ended by the sound server, code=" + std::to_string(error.code) +
                  " " + error.description);
    if (onFailure_) {
        onFailure_(error.localizedDescription);
    }
}

std::optional<AudioError> AudioRecorder::startRecording() {
    if (!beginRecording()) {
        return std::nullopt;
    }
    auto stream = open(settings_.inputDeviceUID(), ++generation_);
    if (!stream) {
        wanted_ = false;
        DebugLog::log("Audio: start failed, code=" + std::to_string(stream.error().code) + " " +
                      stream.error().description);
        return stream.error();
    }
    stream_ = std::move(*stream);
    return std::nullopt;
}

void AudioRecorder::process(std::span<const float> samples) {
    if (samples.empty()) {
        return;
    }
    double sumSquares = 0;
    {
        std::lock_guard guard(bufferMutex_);
        const std::size_t offset = buffer_.size();
        buffer_.resize(offset + samples.size());
        float* out = buffer_.data() + offset;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The server's resampler overshoots on loud peaks; the recognisers expect [-1, 1].
            const float s = std::clamp(samples[i], -1.0f, 1.0f);
            out[i] = s;
            sumSquares += static_cast<double>(s) * s;
        }
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(samples.size()));
    const float level = static_cast<float>(std::min(rms * 4.0, 1.0));
    // Queued to the main thread with the recorder as context, so a report still on its way
    // when the recorder goes is dropped; the capture thread never waits for the interface.
    QMetaObject::invokeMethod(
        this,
        [this, level] {
            if (onLevel_ && isRecording()) {
                onLevel_(level);
            }
        },
        Qt::QueuedConnection);
}

Samples AudioRecorder::stop() {
    if (starting_ && wanted_) {
        // Nothing to drain: the stream has not reached this thread yet.
        wanted_ = false;
        std::lock_guard guard(bufferMutex_);
        return buffer_;
    }
    if (!stream_) {
        return {};
    }
    wanted_ = false;
    stream_->drain(kDrainLimit);
    stream_.reset();
    std::lock_guard guard(bufferMutex_);
    return buffer_;
}

void AudioRecorder::cancel() {
    wanted_ = false;
    brokenMeanwhile_.reset();
    stream_.reset();
    std::lock_guard guard(bufferMutex_);
    buffer_.clear();
}

Samples AudioRecorder::currentSamples() const {
    std::lock_guard guard(bufferMutex_);
    return buffer_;
}
