#pragma once

#include "platform/Accessibility.h"
#include "platform/FrontmostApplication.h"

#include <functional>
#include <memory>

// The one thread that talks to the accessibility bus. libatspi is not thread-safe and answers
// only while someone turns the GLib main context it was set up on; a tree walk may take
// seconds when an application is slow. So the backend is built, used and destroyed on this
// thread, which turns a GLib context of its own (its thread default, made before the backend
// is built), and everything else hands it jobs (AccessibilityExecutor).
//
// The thread also answers "which application is active" for the main thread, where asking
// AT-SPI directly would block: from a copy it keeps fresh on window-activation events and on
// every question asked (activeApplication). A question is answered from the copy at once, so
// the answer may be one look old.
//
// Destroying the thread makes a walk in progress give up, drops the jobs still waiting, and
// joins: at most one slow call of a hung application later.
class AtspiThread : public AccessibilityExecutor {
public:
    using BackendFactory = std::function<std::unique_ptr<Accessibility>(FrontmostApplication&)>;
    using FrontmostFactory = std::function<std::unique_ptr<FrontmostApplication>()>;

    struct Setup {
        // Runs on the new thread, after `frontmost`; what it builds is used there only.
        BackendFactory backend;
        // Which application is active, for the backend and for activeApplication; runs on
        // the new thread. Without it, no application is ever active.
        FrontmostFactory frontmost;
        // Whether to look at the active application again on AT-SPI's window-activation
        // events (the backend must be one that sets libatspi up).
        bool followActivation = false;
    };

    explicit AtspiThread(Setup setup);
    ~AtspiThread() override;
    AtspiThread(const AtspiThread&) = delete;
    AtspiThread& operator=(const AtspiThread&) = delete;

    void post(std::function<void(Accessibility&)> job) override;
    bool synchronous() const override { return false; }

    // The active application as this thread last saw it, for any other thread; each question
    // asks the thread to look again. None until it has looked once.
    std::unique_ptr<FrontmostApplication> activeApplication();

    // Whether the caller runs on this thread.
    bool onThread() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
