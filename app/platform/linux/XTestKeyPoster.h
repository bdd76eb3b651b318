#pragma once

#include "platform/KeyPoster.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Key chords through the XTest extension of the X server. Each chord is posted by one job
// thread, on a connection of its own, one chord after another in the order they were asked
// for, so that the waits between events never hold up the main thread and the main thread
// never waits for an earlier chord to finish.
class XTestKeyPoster : public KeyPoster {
public:
    XTestKeyPoster();
    // Posts what is still queued, then stops the job thread.
    ~XTestKeyPoster() override;
    XTestKeyPoster(const XTestKeyPoster&) = delete;
    XTestKeyPoster& operator=(const XTestKeyPoster&) = delete;

    bool available() override;
    bool postChord(KeyChord chord, int delayMs, int gapMs) override;
    bool tapUnboundKey() override;

private:
    void schedule(std::function<void()> job);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};
