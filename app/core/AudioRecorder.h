#pragma once

// Records the microphone while the hold-to-talk key is held. The sound server converts the
// chosen input to mono 32-bit float at 16000 samples per second; each delivered buffer is
// clamped, appended to the sample list and measured for the level meter.
//
// start(), stop() and cancel() run on the main thread; level reports arrive there too.
// start() returns at once: the sound server (up to three round trips: the device list, the
// default input, the stream) is asked on a worker thread, and the opened stream, or the
// failure, is handed back to the main thread. A recording stopped before its stream opened
// ends with what arrived so far; the late stream is closed. Buffers arrive on the backend's
// capture thread. currentSamples() may be called from any
// thread: the sample list is guarded by one mutex, held only to copy or append.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "platform/AudioCapture.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

class AudioRecorder : public QObject, public IAudioRecorder {
    Q_OBJECT

public:
    // How long stop() waits at most for speech still on its way through the sound server.
    static constexpr std::chrono::milliseconds kDrainLimit{500};

    // Both collaborators outlive the recorder.
    AudioRecorder(AudioCaptureBackend& backend, AppSettings& settings, QObject* parent = nullptr);
    ~AudioRecorder() override;

    void setLevelHandler(std::function<void(float level)> onLevel) override;
    void setFailureHandler(std::function<void(const std::string& message)> onFailure) override;
    // Always empty: failures reach the failure handler (see above).
    std::optional<std::string> start() override;
    // Collects what the server still holds of the recording (see kDrainLimit), then stops.
    Samples stop() override;
    void cancel() override;
    Samples currentSamples() const override;

    // start() done on the calling thread, with the typed error. No effect (and no error)
    // while already recording.
    std::optional<AudioError> startRecording();
    // Recording, or waiting for the stream of a recording that has not been stopped.
    bool isRecording() const { return stream_ != nullptr || (starting_ && wanted_); }
    // The stream is open and in the recorder's hands.
    bool capturing() const { return stream_ != nullptr; }

    // Buffer processing: clamp, append, level. Called by the capture stream on its thread;
    // public so that a benchmark can drive it without a sound server.
    void process(std::span<const float> samples);

private:
    // The uid to record from: the stored one if the server still has it, else the default
    // (empty). An error when the server cannot be asked or has no input at all.
    AudioResult<std::string> chooseDevice(const std::string& stored);
    // Runs on the worker: the device choice and the stream.
    AudioResult<std::unique_ptr<AudioCaptureStream>> open(const std::string& stored);
    // Back on the main thread with the worker's result.
    void finishStart(AudioResult<std::unique_ptr<AudioCaptureStream>> opened);

    AudioCaptureBackend& backend_;
    AppSettings& settings_;
    std::function<void(float)> onLevel_;
    std::function<void(const std::string&)> onFailure_;
    std::unique_ptr<AudioCaptureStream> stream_;
    std::thread starter_;    // the worker of the last start(); joined before the next one
    bool starting_ = false;  // a worker is opening a stream
    bool wanted_ = false;    // ...for a recording that has not been stopped or cancelled

    mutable std::mutex bufferMutex_;  // guards buffer_
    Samples buffer_;
};
