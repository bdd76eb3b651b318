#include "core/AudioRecorder.h"

#include "Common/DebugLog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

AudioRecorder::AudioRecorder(AudioCaptureBackend& backend, AppSettings& settings, QObject* parent)
    : QObject(parent), backend_(backend), settings_(settings) {}

AudioRecorder::~AudioRecorder() {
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

void AudioRecorder::setLevelHandler(std::function<void(float)> onLevel) {
    onLevel_ = std::move(onLevel);
}

std::optional<std::string> AudioRecorder::start() {
    if (stream_) {
        return std::nullopt;
    }
    {
        std::lock_guard guard(bufferMutex_);
        buffer_.clear();  // keeps its capacity for the next recording
    }
    wanted_ = true;
    if (starting_) {
        return std::nullopt;  // the stream on its way serves this recording
    }
    if (starter_.joinable()) {
        starter_.join();  // it has handed its result over already
    }
    starting_ = true;
    // The settings are read here: they belong to the main thread.
    starter_ = std::thread([this, stored = settings_.inputDeviceUID()] {
        auto opened =
            std::make_shared<AudioResult<std::unique_ptr<AudioCaptureStream>>>(open(stored));
        QMetaObject::invokeMethod(
            this, [this, opened] { finishStart(std::move(*opened)); }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

AudioResult<std::unique_ptr<AudioCaptureStream>> AudioRecorder::open(const std::string& stored) {
    auto uid = chooseDevice(stored);
    if (!uid) {
        return uid.error();
    }
    return backend_.openCapture(*uid, [this](std::span<const float> samples) { process(samples); });
}

void AudioRecorder::finishStart(AudioResult<std::unique_ptr<AudioCaptureStream>> opened) {
    starting_ = false;
    if (!wanted_) {
        return;  // stopped or cancelled meanwhile: the stream, if any, closes here
    }
    if (!opened) {
        wanted_ = false;
        DebugLog::log("Audio: start failed, code=" + std::to_string(opened.error().code) + " " +
                      opened.error().description);
        if (onFailure_) {
            onFailure_(opened.error().localizedDescription);
        }
        return;
    }
    stream_ = std::move(*opened);
}

AudioResult<std::string> AudioRecorder::chooseDevice(const std::string& stored) {
    if (!stored.empty()) {
        auto devices = backend_.inputDevices();
        if (!devices) {
            return devices.error();
        }
        for (const AudioInputDevice& device : *devices) {
            if (device.uid == stored) {
                return stored;
            }
        }
        DebugLog::log("Audio: input device " + stored +
                      " is gone, recording from the default input");
    }
    auto fallback = backend_.defaultInput();
    if (!fallback) {
        return fallback.error();
    }
    if (!fallback->has_value()) {
        return AudioError::noActiveInputFound();
    }
    return std::string();
}

std::optional<AudioError> AudioRecorder::startRecording() {
    if (stream_) {
        return std::nullopt;
    }
    auto uid = chooseDevice(settings_.inputDeviceUID());
    if (!uid) {
        DebugLog::log("Audio: start failed, code=" + std::to_string(uid.error().code) + " " +
                      uid.error().description);
        return uid.error();
    }
    {
        std::lock_guard guard(bufferMutex_);
        buffer_.clear();  // keeps its capacity for the next recording
    }
    auto stream =
        backend_.openCapture(*uid, [this](std::span<const float> samples) { process(samples); });
    if (!stream) {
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
    stream_->drain(kDrainLimit);
    stream_.reset();
    std::lock_guard guard(bufferMutex_);
    return buffer_;
}

void AudioRecorder::cancel() {
    wanted_ = false;
    stream_.reset();
    std::lock_guard guard(bufferMutex_);
    buffer_.clear();
}

Samples AudioRecorder::currentSamples() const {
    std::lock_guard guard(bufferMutex_);
    return buffer_;
}
