#include "platform/linux/PulseAudioServer.h"

#include "Common/DebugLog.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Device names Quillo gives where the server gives none, in the interface language.
std::string unnamedDevice() {
    return QCoreApplication::translate("PulseAudioServer", "Безымянное устройство").toStdString();
}
std::string systemMicrophone() {
    return QCoreApplication::translate("PulseAudioServer", "Системный микрофон").toStdString();
}

// About 20 ms of 16 kHz mono float: small enough for a lively level meter, large enough
// that the loop thread wakes only fifty times a second.
constexpr std::uint32_t kFragmentBytes = 320 * sizeof(float);

// Holds the loop lock for a scope. Must not be taken on the loop thread itself.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Waits, with the loop lock held, until `done` holds or the deadline passes. The callbacks
// only change plain fields, so polling with the lock dropped in between is enough, and it
// needs no time event on the server's side to end a wait. A local server answers within a
// fraction of a millisecond, and a press waits for one such answer: the first polls are
// short, later ones back off to a millisecond.
template <typename Done>
bool waitLocked(pa_threaded_mainloop* loop, Clock::time_point deadline, Done done) {
    auto pause = std::chrono::microseconds(50);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(pause);
        pa_threaded_mainloop_lock(loop);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
    return true;
}

// Every callback libpulse makes into this file goes through here: an exception must not
// unwind into C. Returns false when `body` threw; the caller turns that into its own error.
template <typename Body>
bool guarded(const char* where, Body body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        DebugLog::log(std::string("Audio: exception in ") + where + ": " + e.what());
    } catch (...) {
        DebugLog::log(std::string("Audio: unknown exception in ") + where);
    }
    return false;
}

std::string errorText(pa_context* context) {
    return pa_strerror(pa_context_errno(context));
}

}  // namespace

struct PulseAudioServer::Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Told, on the loop thread, when a context that was ready fails or ends.
    std::function<void()> onLost;
    bool wasReady = false;  // loop lock held

    static void onState(pa_context* context, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        guarded("the context state callback", [&] {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                self->wasReady = true;
            } else if (self->wasReady && !PA_CONTEXT_IS_GOOD(state)) {
                self->wasReady = false;
                if (self->onLost) {
                    self->onLost();
                }
            }
        });
    }

    ~Connection() {
        if (!loop) {
            return;
        }
        if (context) {
            LoopLock lock(loop);
            pa_context_set_state_callback(context, nullptr, nullptr);
            onLost = nullptr;
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    bool ready() {
        LoopLock lock(loop);
        return pa_context_get_state(context) == PA_CONTEXT_READY;
    }

    // Runs one introspection operation to its end; false when the server did not finish it.
    template <typename Start>
    bool run(Clock::time_point deadline, Start start) {
        pa_operation* op = start();
        if (!op) {
            return false;
        }
        const bool finished = waitLocked(loop, deadline, [&] {
            return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   pa_context_get_state(context) != PA_CONTEXT_READY;
        });
        if (!finished) {
            pa_operation_cancel(op);
        }
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return finished && done;
    }
};

namespace {

struct SourceList {
    std::vector<AudioInputDevice> devices;
    std::vector<bool> isMonitor;
};

void collectSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    if (eol || !info) {
        return;
    }
    auto* list = static_cast<SourceList*>(userdata);
    if (info->sample_spec.channels == 0) {
        return;
    }
    // A device that could not be stored is left out; the list says so in the log.
    guarded("the source list callback", [&] {
        AudioInputDevice device;
        device.deviceID = info->index;
        device.uid = info->name ? info->name : "";
        device.name = info->description && *info->description ? info->description : unnamedDevice();
        list->devices.push_back(std::move(device));
        list->isMonitor.push_back(info->monitor_of_sink != PA_INVALID_INDEX);
    });
}

void collectDefaultName(pa_context*, const pa_server_info* info, void* userdata) {
    auto* name = static_cast<std::optional<std::string>*>(userdata);
    if (info && info->default_source_name) {
        guarded("the server info callback",
                [&] { *name = std::string(info->default_source_name); });
    }
}

// Every source of the server, monitors included, with their kinds.
AudioResult<SourceList> listSources(PulseAudioServer::Connection& c, Clock::time_point deadline) {
    SourceList list;
    LoopLock lock(c.loop);
    const bool ok = c.run(
        deadline, [&] { return pa_context_get_source_info_list(c.context, collectSource, &list); });
    if (!ok) {
        return AudioError::soundServerMissing("listing sources: " + errorText(c.context));
    }
    return list;
}

class PulseCaptureStream : public AudioCaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<PulseAudioServer::Connection> connection,
                       AudioCaptureBackend::SampleSink sink,
                       AudioCaptureBackend::FailureSink onFailure)
        : connection_(std::move(connection)),
          sink_(std::move(sink)),
          onFailure_(std::move(onFailure)) {}

    ~PulseCaptureStream() override {
        if (!stream_) {
            return;
        }
        // Callbacks run with the loop lock held, so once it is ours none is running and
        // none will run for this stream again.
        LoopLock lock(connection_->loop);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    void drain(std::chrono::milliseconds limit) override {
        if (!stream_) {
            return;
        }
        const auto deadline = Clock::now() + limit;
        LoopLock lock(connection_->loop);
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return;
        }
        pa_operation* op = pa_stream_update_timing_info(stream_, nullptr, nullptr);
        if (!op) {
            return;
        }
        waitLocked(connection_->loop, deadline, [&] {
            return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
                   pa_stream_get_state(stream_) != PA_STREAM_READY;
        });
        pa_operation_unref(op);
        pa_usec_t latencyUs = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &latencyUs, &negative) < 0 || negative) {
            return;
        }
        const std::uint64_t target =
            delivered_ +
            latencyUs * static_cast<std::uint64_t>(AudioCaptureBackend::kCaptureRate) / 1'000'000;
        waitLocked(connection_->loop, deadline, [&] {
            return delivered_ >= target || pa_stream_get_state(stream_) != PA_STREAM_READY;
        });
    }

    // Creates and connects the stream; the loop lock is held by the caller. The server
    // attaches the stream to the source as it answers, so it hears only what comes after:
    // nothing captured before the call can reach the sink.
    std::optional<AudioError> connectLocked(const std::string& uid, Clock::time_point deadline) {
        pa_context* context = connection_->context;
        uid_ = uid.empty() ? "the default source" : uid;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 16000, 1};
        const QByteArray name =
            QCoreApplication::translate("PulseAudioServer", "Диктовка Quillo").toUtf8();
        stream_ = pa_stream_new(context, name.constData(), &spec, nullptr);
        if (!stream_) {
            return AudioError::formatRefused(errorText(context));
        }
        pa_stream_set_read_callback(stream_, &PulseCaptureStream::onReadable, this);
        pa_stream_set_state_callback(stream_, &PulseCaptureStream::onState, this);

        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes);  // every field "server's choice"
        attributes.fragsize = kFragmentBytes;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, uid.empty() ? nullptr : uid.c_str(), &attributes,
                                     flags) < 0) {
            return failure(pa_context_errno(context));
        }
        const bool settled = waitLocked(connection_->loop, deadline, [&] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
                   state == PA_STREAM_TERMINATED;
        });
        if (!settled) {
            return AudioError::soundServerMissing("the capture stream was not answered in time");
        }
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            const int serverError = pa_context_errno(context);
            if (serverError == PA_ERR_NOENTITY) {
                return uid.empty() ? AudioError::noActiveInputFound()
                                   : AudioError::deviceMissing(uid);
            }
            return failure(serverError);
        }
        live_ = true;
        return std::nullopt;
    }

private:
    static AudioError failure(int serverError) {
        if (serverError == PA_ERR_ACCESS) {
            return AudioError::captureDenied(pa_strerror(serverError));
        }
        if (serverError == PA_ERR_NOTSUPPORTED || serverError == PA_ERR_INVALID) {
            return AudioError::formatRefused(pa_strerror(serverError));
        }
        return AudioError::streamFailed(serverError, pa_strerror(serverError));
    }

    static void onReadable(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            // A hole (data lost by the server) carries no samples; it is skipped.
            bool delivered = true;
            if (data && !self->broken_) {
                delivered = guarded("the capture sink", [&] { self->deliver(data, bytes); });
            }
            pa_stream_drop(stream);
            if (!delivered) {
                // The sink cannot take more: nothing further is delivered, and its owner
                // hears why instead of a recording that silently stops growing.
                self->broken_ = true;
                self->fail(AudioError::brokenInside("the sample sink threw"));
                return;
            }
        }
    }

    // Tells the owner once that this stream is over.
    void fail(const AudioError& error) {
        if (!live_) {
            return;
        }
        live_ = false;
        DebugLog::log("Audio: capture stream ended: " + error.description);
        if (onFailure_) {
            guarded("the capture failure handler", [&] { onFailure_(error); });
        }
    }

    void deliver(const void* data, std::size_t bytes) {
        const std::size_t count = bytes / sizeof(float);
        delivered_ += count;
        if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
            sink_(std::span<const float>(static_cast<const float*>(data), count));
            return;
        }
        scratch_.resize(count);
        std::memcpy(scratch_.data(), data, count * sizeof(float));
        sink_(scratch_);
    }

    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) {
            return;
        }
        guarded("the capture state callback", [&] {
            pa_context* context = pa_stream_get_context(stream);
            const int serverError = pa_context_errno(context);
            const std::string detail =
                std::string("the capture stream ended: ") + pa_strerror(serverError);
            // A dead context takes its streams with it: that is the server going away.
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                serverError == PA_ERR_CONNECTIONTERMINATED) {
                self->fail(AudioError::soundServerMissing(detail));
            } else if (serverError == PA_ERR_NOENTITY || serverError == PA_ERR_KILLED) {
                self->fail(AudioError::deviceMissing(self->uid_));
            } else {
                self->fail(AudioError::streamFailed(serverError, detail));
            }
        });
    }

    std::shared_ptr<PulseAudioServer::Connection> connection_;
    AudioCaptureBackend::SampleSink sink_;
    AudioCaptureBackend::FailureSink onFailure_;
    std::string uid_;
    bool live_ = false;    // connected and not yet reported as ended; loop lock held
    bool broken_ = false;  // the sink threw; loop lock held
    pa_stream* stream_ = nullptr;
    std::uint64_t delivered_ = 0;  // samples handed to the sink; loop lock held
    std::vector<float> scratch_;
};

}  // namespace

PulseAudioServer::PulseAudioServer(std::chrono::milliseconds timeout)
    : timeout_(timeout), reconnector_([this] { reconnectWhenLost(); }) {}

PulseAudioServer::~PulseAudioServer() {
    {
        std::lock_guard guard(lostMutex_);
        stopping_ = true;
    }
    lostChanged_.notify_all();
    reconnector_.join();
    // The connection goes before the members its loss handler touches.
    std::lock_guard guard(mutex_);
    connection_.reset();
}

void PulseAudioServer::watchServer(PresenceSink sink) {
    const bool watching = static_cast<bool>(sink);
    {
        std::lock_guard guard(presenceMutex_);
        presence_ = std::move(sink);
    }
    if (watching) {
        {
            std::lock_guard guard(lostMutex_);
            connectWanted_ = true;
        }
        lostChanged_.notify_all();
    }
}

void PulseAudioServer::tell(const std::optional<AudioError>& lost) {
    std::lock_guard guard(presenceMutex_);
    if (presence_) {
        guarded("the sound server presence handler", [&] { presence_(lost); });
    }
}

void PulseAudioServer::reconnectWhenLost() {
    std::unique_lock lock(lostMutex_);
    while (!stopping_) {
        lostChanged_.wait(lock, [&] { return stopping_ || lost_ || connectWanted_; });
        if (stopping_) {
            return;
        }
        if (!lost_) {
            // Only a connection that exists can be seen to drop.
            connectWanted_ = false;
            lock.unlock();
            const auto first = connection();
            lock.lock();
            DebugLog::log(first ? std::string("Audio: watching the sound server")
                                : "Audio: no sound server to watch yet (" +
                                      first.error().description + ")");
            continue;
        }
        lost_ = false;
        DebugLog::log("Audio: the sound server went away; reconnecting in the background");
        lock.unlock();
        tell(AudioError::soundServerMissing("the connection to the sound server dropped"));
        lock.lock();
        // The server may be restarting (a crash, an update, a session change): try soon, then
        // less and less often, so a server that stays away costs next to nothing.
        auto delay = std::chrono::milliseconds(250);
        int attempts = 0;
        while (!stopping_) {
            lock.unlock();
            const bool back = connection().ok();
            lock.lock();
            reconnectAttempts_ = ++attempts;
            if (back) {
                DebugLog::log("Audio: the sound server is back after " + std::to_string(attempts) +
                              " attempt(s)");
                reconnectAttempts_ = 0;
                lock.unlock();
                tell(std::nullopt);
                lock.lock();
                break;
            }
            lostChanged_.wait_for(lock, delay, [&] { return stopping_; });
            delay = std::min(delay * 2, std::chrono::milliseconds(5000));
        }
    }
}

AudioResult<std::shared_ptr<PulseAudioServer::Connection>> PulseAudioServer::connection() {
    std::lock_guard guard(mutex_);
    if (connection_ && connection_->ready()) {
        return connection_;
    }
    connection_.reset();

    auto c = std::make_shared<Connection>();
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop) {
        return AudioError::soundServerMissing("no event loop for the sound server");
    }
    c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Quillo");
    if (!c->context) {
        return AudioError::soundServerMissing("no sound server context");
    }
    if (pa_threaded_mainloop_start(c->loop) < 0) {
        return AudioError::soundServerMissing("the sound server's event loop did not start");
    }
    LoopLock lock(c->loop);
    // Never start a server of our own: without one, the user must hear why nothing records.
    if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return AudioError::soundServerMissing(errorText(c->context));
    }
    const bool settled = waitLocked(c->loop, Clock::now() + timeout_, [&] {
        const pa_context_state_t state = pa_context_get_state(c->context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) {
        return AudioError::soundServerMissing("the sound server did not answer in time");
    }
    if (pa_context_get_state(c->context) != PA_CONTEXT_READY) {
        if (pa_context_errno(c->context) == PA_ERR_ACCESS) {
            return AudioError::captureDenied(errorText(c->context));
        }
        return AudioError::soundServerMissing(errorText(c->context));
    }
    // Runs on the loop thread with its lock held: it must not wait for mutex_, which a caller
    // of connection() may hold while it waits for that same loop lock.
    c->onLost = [this] {
        {
            std::lock_guard guard(lostMutex_);
            lost_ = true;
        }
        lostChanged_.notify_all();
    };
    pa_context_set_state_callback(c->context, &Connection::onState, c.get());
    c->wasReady = true;
    connection_ = c;
    return c;
}

AudioResult<std::vector<AudioInputDevice>> PulseAudioServer::inputDevices() {
    auto c = connection();
    if (!c) {
        return c.error();
    }
    auto sources = listSources(**c, Clock::now() + timeout_);
    if (!sources) {
        return sources.error();
    }
    std::vector<AudioInputDevice> devices;
    for (std::size_t i = 0; i < sources->devices.size(); ++i) {
        if (!sources->isMonitor[i]) {
            devices.push_back(std::move(sources->devices[i]));
        }
    }
    return devices;
}

AudioResult<std::optional<AudioInputDevice>> PulseAudioServer::defaultInput() {
    auto c = connection();
    if (!c) {
        return c.error();
    }
    Connection& connection = **c;
    const auto deadline = Clock::now() + timeout_;
    std::optional<std::string> defaultName;
    {
        LoopLock lock(connection.loop);
        const bool ok = connection.run(deadline, [&] {
            return pa_context_get_server_info(connection.context, collectDefaultName, &defaultName);
        });
        if (!ok) {
            return AudioError::soundServerMissing("asking for the default source: " +
                                                  errorText(connection.context));
        }
    }
    if (!defaultName || defaultName->empty()) {
        return std::optional<AudioInputDevice>();
    }
    // The default may be any source the user picked, a monitor included.
    auto sources = listSources(connection, deadline);
    if (!sources) {
        return sources.error();
    }
    for (AudioInputDevice& device : sources->devices) {
        if (device.uid == *defaultName) {
            if (device.name == unnamedDevice()) {
                device.name = systemMicrophone();
            }
            return std::optional<AudioInputDevice>(std::move(device));
        }
    }
    return std::optional<AudioInputDevice>();
}

AudioResult<std::unique_ptr<AudioCaptureStream>> PulseAudioServer::openCapture(
    const std::string& uid, SampleSink sink, FailureSink onFailure) {
    auto c = connection();
    if (!c) {
        return c.error();
    }
    auto stream = std::make_unique<PulseCaptureStream>(*c, std::move(sink), std::move(onFailure));
    std::optional<AudioError> failure;
    {
        LoopLock lock((*c)->loop);
        failure = stream->connectLocked(uid, Clock::now() + timeout_);
    }
    if (failure) {
        return *failure;
    }
    return std::unique_ptr<AudioCaptureStream>(std::move(stream));
}
