#include "core/AudioRecorder.h"

#include "core/DebugLog.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

AudioRecorder::AudioRecorder(AudioCaptureBackend& backend, AppSettings& settings, QObject* parent)
    : QObject(parent), backend_(backend), settings_(settings) {}

AudioRecorder::~AudioRecorder() {
    // The stream must end before the members its sink touches go away.
    stream_.reset();
}

void AudioRecorder::setLevelHandler(std::function<void(float)> onLevel) {
    onLevel_ = std::move(onLevel);
}

std::optional<std::string> AudioRecorder::start() {
    if (std::optional<AudioError> error = startRecording()) {
        return error->localizedDescription;
    }
    return std::nullopt;
}

AudioResult<std::string> AudioRecorder::chooseDevice() {
    const std::string stored = settings_.inputDeviceUID();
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
        DebugLog::log("Audio: input device " + stored + " is gone, recording from the default input");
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
    auto uid = chooseDevice();
    if (!uid) {
        DebugLog::log("Audio: start failed, code=" + std::to_string(uid.error().code) + " " +
                      uid.error().description);
        return uid.error();
    }
    {
        std::lock_guard guard(bufferMutex_);
        buffer_.clear();  // keeps its capacity for the next recording
    }
    auto stream = backend_.openCapture(*uid, [this](std::span<const float> samples) {
        process(samples);
    });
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
    if (!stream_) {
        return {};
    }
    stream_->drain(kDrainLimit);
    stream_.reset();
    std::lock_guard guard(bufferMutex_);
    return buffer_;
}

void AudioRecorder::cancel() {
    stream_.reset();
    std::lock_guard guard(bufferMutex_);
    buffer_.clear();
}

Samples AudioRecorder::currentSamples() const {
    std::lock_guard guard(bufferMutex_);
    return buffer_;
}
