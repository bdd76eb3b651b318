#pragma once

// The sound server through libpulse (PulseAudio itself, or PipeWire's pulse server). One
// connection, made on first use and made again after the server went away; every call waits
// at most `timeout` for the server, so a missing or stuck server is an error, never a hang.
// Never spawns a server of its own. Calls may come from any thread; capture buffers arrive
// on libpulse's own loop thread.

#include "platform/AudioCapture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class PulseAudioServer : public AudioCaptureBackend {
public:
    explicit PulseAudioServer(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    ~PulseAudioServer() override;
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Monitors of output devices are left out: they record what is played, not a microphone.
    AudioResult<std::vector<AudioInputDevice>> inputDevices() override;
    AudioResult<std::optional<AudioInputDevice>> defaultInput() override;
    AudioResult<std::unique_ptr<AudioCaptureStream>> openCapture(
        const std::string& uid, SampleSink sink, FailureSink onFailure = {}) override;
    // Connects in the background, when not connected yet, so that a server that goes away
    // while nothing records is noticed. A server that is not there at all is not reported:
    // only the loss of one that was, and its return.
    void watchServer(PresenceSink sink) override;

    // How many times the server was asked for since it was last lost (0 while it is there).
    int reconnectAttempts() const { return reconnectAttempts_.load(); }

    struct Connection;

private:
    AudioResult<std::shared_ptr<Connection>> connection();
    // The reconnecting thread's body.
    void reconnectWhenLost();

    std::chrono::milliseconds timeout_;
    std::mutex mutex_;  // guards connection_
    std::shared_ptr<Connection> connection_;

    // Tells the presence sink, on the reconnecting thread.
    void tell(const std::optional<AudioError>& lost);

    std::mutex presenceMutex_;  // guards presence_, held while it runs
    PresenceSink presence_;

    std::mutex lostMutex_;  // guards lost_, connectWanted_ and stopping_
    std::condition_variable lostChanged_;
    bool lost_ = false;
    bool connectWanted_ = false;  // a watcher came: connect now, without a press
    bool stopping_ = false;
    std::atomic<int> reconnectAttempts_ = 0;
    std::thread reconnector_;
};
