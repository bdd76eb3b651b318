#pragma once

#include "platform/KeyPoster.h"

#include <thread>

// Key chords through the XTest extension of the X server. Each chord is posted from a job
// thread of its own on a connection of its own, so the waits between events never hold up
// the main thread.
class XTestKeyPoster : public KeyPoster {
public:
    ~XTestKeyPoster() override;
    bool available() override;
    bool postChord(KeyChord chord, int delayMs, int gapMs) override;

private:
    std::jthread job_;
};
