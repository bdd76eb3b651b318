/*
 * Schedules a stream's looks and tracks its one turn and its waiting release; the flags set here
 * decide whether endTurn schedules the next look or hands the release back to the transcriber.
 */
#include "transcription/StreamTurns.h"

StreamTurns::StreamTurns(std::chrono::milliseconds interval, std::function<void()> look)
    : look_(std::move(look)), interval_(interval) {
    // Single shot, so a look is armed again only through lookLater; a turn longer than the
    // interval delays the next look instead of queuing several.
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (active_ && !turnRunning_) {
            look_();
        }
    });
}

void StreamTurns::start(std::function<Samples()> samples) {
    running_ = true;
    active_ = true;
    samples_ = std::move(samples);
    lookLater();
}

void StreamTurns::lookLater() {
    timer_.start(interval_);
}

void StreamTurns::deactivate() {
    active_ = false;
    timer_.stop();
}

std::stop_token StreamTurns::beginTurn() {
    turnRunning_ = true;
    // A fresh source per turn, so the stop requested for a dropped turn never reaches the next
    // one.
    turnStop_ = std::stop_source();
    return turnStop_.get_token();
}

bool StreamTurns::endTurn() {
    turnRunning_ = false;
    if (release_) {
        return true;
    }
    if (active_) {
        lookLater();
    }
    return false;
}

void StreamTurns::dropTurn() {
    if (turnRunning_) {
        turnStop_.request_stop();
    }
    turnRunning_ = false;
    ++generation_;
}

bool StreamTurns::release(Samples finalSamples, TextCallback done) {
    release_ = Release{std::move(finalSamples), std::move(done), std::chrono::steady_clock::now()};
    deactivate();
    return !turnRunning_;
}

StreamTurns::Release StreamTurns::takeRelease() {
    Release release = std::move(*release_);
    release_.reset();
    end();
    return release;
}

bool StreamTurns::cancel() {
    deactivate();
    dropTurn();
    end();
    // The release is kept: a release that waited for the dropped turn must still be taken and
    // finished.
    return release_.has_value();
}

void StreamTurns::end() {
    running_ = false;
    active_ = false;
    timer_.stop();
    samples_ = nullptr;
}
