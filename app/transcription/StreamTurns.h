#pragma once

// Recognition while the key is held, as both transcribers run it: a look at the samples
// captured so far every `interval` while the stream is active, at most one turn of work on a
// worker at a time, a release that waits for a running turn, and a generation that tells the
// answer of a turn cancelled or replaced meanwhile from a current one. What a turn does and
// how the release finishes are the transcriber's own. Main thread.

#include "core/DictationServices.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

class StreamTurns {
public:
    // A release that came while the stream ran.
    struct Release {
        Samples finalSamples;
        TextCallback done;
        std::chrono::steady_clock::time_point at;
    };

    // `look` runs at each look while the stream is active and no turn is running.
    StreamTurns(std::chrono::milliseconds interval, std::function<void()> look);

    // A new stream over `samples`; looks begin after one interval.
    void start(std::function<Samples()> samples);
    // From start until the release is taken or the stream is cancelled.
    bool running() const { return running_; }
    // Looks go on: running, not released, not stopped after a failure.
    bool active() const { return active_; }
    Samples samplesSoFar() const { return samples_ ? samples_() : Samples{}; }
    void lookLater();
    // No more looks; the release still finishes.
    void deactivate();

    // A turn begins: its answer is current while `isCurrent(generation())` holds.
    std::stop_token beginTurn();
    std::uint64_t generation() const { return generation_; }
    bool isCurrent(std::uint64_t generation) const { return generation == generation_; }
    bool turnRunning() const { return turnRunning_; }
    // The current turn's answer is in. True when a release waits for it (take it with
    // takeRelease); otherwise the next look is scheduled while the stream is active.
    bool endTurn();
    // The running turn is stopped and its answer will not be current; the stream goes on.
    void dropTurn();

    // The key was released: true when it can be finished now, false while a turn runs
    // (endTurn then says so).
    bool release(Samples finalSamples, TextCallback done);
    bool releaseWaiting() const { return release_.has_value(); }
    // The waiting release; the stream ends with it.
    Release takeRelease();
    // Ends the stream, dropping its turn. True when a release was waiting for that turn: it
    // must still be finished (takeRelease).
    bool cancel();

private:
    void end();

    std::function<void()> look_;
    std::chrono::milliseconds interval_;
    std::function<Samples()> samples_;
    bool running_ = false;
    bool active_ = false;
    std::uint64_t generation_ = 0;
    bool turnRunning_ = false;
    std::stop_source turnStop_;
    std::optional<Release> release_;
    QTimer timer_;
};
