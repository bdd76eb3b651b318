#pragma once

// Records the microphone while the hold-to-talk key is held. The sound server converts the
// chosen input to mono 32-bit float at 16000 samples per second; each delivered buffer is
// clamped, appended to the sample list and measured for the level meter.
//
// start(), stop() and cancel() run on the main thread; level reports arrive there too.
// start() returns at once: the stream is asked of the sound server on a worker thread (one
// round trip; a second only when the stored device is gone and the default is used), and the
// opened stream, or the failure, is handed back to the main thread. Nothing is captured
// before the press: no stream is open while idle, so the desktop shows no microphone in use.
// A recording stopped before its stream opened ends with what arrived so far; the late stream
// is closed. A stream that ends by itself (the server went away, the device was unplugged)
// ends the recording: the failure handler hears why, on the main thread, and the samples
// captured until then stay readable. Buffers arrive on the backend's capture thread.
// currentSamples() may be called from any thread: the sample list is guarded by one mutex,
// held only to copy or append.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "platform/AudioCapture.h"

#include <QObject>

#include <cstdint>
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
    // Starts watching the sound server through the backend (see IAudioRecorder).
    void setServerHandler(
        std::function<void(const std::optional<std::string>& lost)> onChange) override;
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
    // Main thread: empties the buffer for a new recording and marks it wanted; false while a
    // stream is already open, which then serves the recording as it is.
    bool beginRecording();
    // Runs on the worker: the stream from the stored device, or from the default when the
    // stored one is gone. `generation` names the recording its failure reports belong to.
    AudioResult<std::unique_ptr<AudioCaptureStream>> open(const std::string& stored,
                                                          std::uint64_t generation);
    // Back on the main thread with the worker's result.
    void finishStart(AudioResult<std::unique_ptr<AudioCaptureStream>> opened);
    // Main thread: the stream of recording `generation` ended by itself.
    void streamEnded(std::uint64_t generation, const AudioError& error);
    void reportFailure(const AudioError& error);

    AudioCaptureBackend& backend_;
    AppSettings& settings_;
    std::function<void(float)> onLevel_;
    std::function<void(const std::string&)> onFailure_;
    std::function<void(const std::optional<std::string>&)> onServer_;
    bool watching_ = false;  // the backend reports the server's comings and goings
    std::unique_ptr<AudioCaptureStream> stream_;
    std::thread starter_;           // the worker of the last start(); joined before the next one
    bool starting_ = false;         // a worker is opening a stream
    bool wanted_ = false;           // ...for a recording that has not been stopped or cancelled
    std::uint64_t generation_ = 0;  // counts the starts
    std::optional<AudioError> brokenMeanwhile_;  // the stream ended before its hand-over

    mutable std::mutex bufferMutex_;  // guards buffer_
    Samples buffer_;
};
