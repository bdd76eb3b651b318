#include "platform/linux/AtspiThread.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"

#include <atspi/atspi.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

class NoFrontmost : public FrontmostApplication {
public:
    std::optional<ApplicationInfo> current() override { return std::nullopt; }
};

// Attaches `callback(data)` to `context` as a one-shot source. Any thread.
void attachOnce(GMainContext* context, gint priority, GSourceFunc callback, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
}

const char* const kActivationEvents[] = {"window:activate", "window:deactivate"};

}  // namespace

struct AtspiThread::Shared {
    // Created here rather than on the thread so that jobs can be attached to it at once. One
    // reference is never given back: libatspi keeps pointing at the context it was last set
    // up on, even after this thread has ended.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);

    std::mutex mutex;
    std::deque<std::function<void(Accessibility&)>> jobs;  // guarded
    bool stopping = false;                                 // guarded
    Accessibility* backend = nullptr;                      // guarded; lives on the thread
    std::optional<ApplicationInfo> active;                 // guarded
    bool refreshQueued = false;                            // guarded

    // The thread's own.
    FrontmostApplication* frontmost = nullptr;
    std::thread thread;

    ~Shared() { g_main_loop_unref(loop); }

    // Runs what is waiting, one job at a time; the others' sources then find nothing left.
    static gboolean runOne(gpointer data) {
        auto* shared = static_cast<Shared*>(data);
        for (;;) {
            std::function<void(Accessibility&)> job;
            Accessibility* backend = nullptr;
            {
                std::lock_guard lock(shared->mutex);
                if (shared->stopping || shared->jobs.empty() || !shared->backend) {
                    return G_SOURCE_REMOVE;
                }
                job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
                backend = shared->backend;
            }
            // libatspi's dispatch is C: nothing may unwind through it.
            common::guarded([&] { job(*backend); },
                            [](const std::string& what) {
                                DebugLog::log("Accessibility: a job failed — " + what);
                            });
        }
    }

    static gboolean quit(gpointer data) {
        g_main_loop_quit(static_cast<Shared*>(data)->loop);
        return G_SOURCE_REMOVE;
    }

    // Any thread.
    void queueRefresh() {
        {
            std::lock_guard lock(mutex);
            if (stopping || refreshQueued) {
                return;
            }
            refreshQueued = true;
        }
        attachOnce(context, G_PRIORITY_DEFAULT_IDLE, &Shared::refresh, this);
    }

    static gboolean refresh(gpointer data) {
        auto* shared = static_cast<Shared*>(data);
        {
            std::lock_guard lock(shared->mutex);
            shared->refreshQueued = false;
            if (shared->stopping || !shared->frontmost) {
                return G_SOURCE_REMOVE;
            }
        }
        std::optional<ApplicationInfo> active =
            common::guarded([&] { return shared->frontmost->current(); },
                            [](const std::string& what) -> std::optional<ApplicationInfo> {
                                DebugLog::log(
                                    "Accessibility: reading the active application "
                                    "failed — " +
                                    what);
                                return std::nullopt;
                            });
        std::lock_guard lock(shared->mutex);
        shared->active = std::move(active);
        return G_SOURCE_REMOVE;
    }

    // Runs inside libatspi's dispatch, possibly in the middle of another call: only note it.
    static void onActivation(AtspiEvent* event, void* data) {
        common::guarded([data] { static_cast<Shared*>(data)->queueRefresh(); },
                        [](const std::string&) {});  // the next activation asks again
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    void run(const Setup& setup) {
        g_main_context_push_thread_default(context);
        std::unique_ptr<FrontmostApplication> ownFrontmost =
            setup.frontmost ? setup.frontmost() : std::make_unique<NoFrontmost>();
        std::unique_ptr<Accessibility> ownBackend = setup.backend(*ownFrontmost);
        frontmost = setup.frontmost ? ownFrontmost.get() : nullptr;
        {
            std::lock_guard lock(mutex);
            backend = ownBackend.get();
            if (stopping) {
                backend->interrupt();
            }
        }
        // Jobs posted while the backend was being built are waiting for it.
        attachOnce(context, G_PRIORITY_DEFAULT, &Shared::runOne, this);

        AtspiEventListener* listener = nullptr;
        if (frontmost && setup.followActivation) {
            // 1: the backend has set libatspi up already.
            if (const int init = atspi_init(); init == 0 || init == 1) {
                listener = atspi_event_listener_new(&Shared::onActivation, this, nullptr);
                for (const char* event : kActivationEvents) {
                    atspi_event_listener_register(listener, event, nullptr);
                }
            }
        }
        if (frontmost) {
            queueRefresh();
        }

        g_main_loop_run(loop);

        if (listener) {
            for (const char* event : kActivationEvents) {
                atspi_event_listener_deregister(listener, event, nullptr);
            }
            g_object_unref(listener);
        }
        // What the jobs hold belongs to this thread's libatspi, so they end here.
        std::deque<std::function<void(Accessibility&)>> dropped;
        {
            std::lock_guard lock(mutex);
            dropped.swap(jobs);
            backend = nullptr;
        }
        dropped.clear();
        ownBackend.reset();
        frontmost = nullptr;
        ownFrontmost.reset();
        g_main_context_pop_thread_default(context);
    }
};

namespace {

class CachedActiveApplication : public FrontmostApplication {
public:
    explicit CachedActiveApplication(std::shared_ptr<AtspiThread::Shared> shared)
        : shared_(std::move(shared)) {}

    std::optional<ApplicationInfo> current() override {
        shared_->queueRefresh();
        std::lock_guard lock(shared_->mutex);
        return shared_->active;
    }

private:
    std::shared_ptr<AtspiThread::Shared> shared_;
};

}  // namespace

AtspiThread::AtspiThread(Setup setup) : shared_(std::make_shared<Shared>()) {
    shared_->thread =
        std::thread([shared = shared_.get(), setup = std::move(setup)] { shared->run(setup); });
}

AtspiThread::~AtspiThread() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        if (shared_->backend) {
            shared_->backend->interrupt();
        }
    }
    // A source rather than g_main_loop_quit, which the loop would miss if it has not started.
    attachOnce(shared_->context, G_PRIORITY_HIGH, &Shared::quit, shared_.get());
    shared_->thread.join();
}

void AtspiThread::post(std::function<void(Accessibility&)> job) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) {
            return;
        }
        shared_->jobs.push_back(std::move(job));
    }
    attachOnce(shared_->context, G_PRIORITY_DEFAULT, &Shared::runOne, shared_.get());
}

std::unique_ptr<FrontmostApplication> AtspiThread::activeApplication() {
    return std::make_unique<CachedActiveApplication>(shared_);
}

bool AtspiThread::onThread() const {
    return std::this_thread::get_id() == shared_->thread.get_id();
}
