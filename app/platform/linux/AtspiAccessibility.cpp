#include "platform/linux/AtspiAccessibility.h"

#include "Common/DebugLog.h"

#include <QAbstractEventDispatcher>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTimer>

#include <atspi/atspi.h>

#include <atomic>
#include <deque>
#include <memory>

namespace {

// Long enough for a busy application, short enough that a hung one does not freeze Quillo.
constexpr int kCallTimeoutMs = 1500;
constexpr int kStartupTimeoutMs = 3000;
// The walk to a focused descendant stops after this many objects (a huge table, say).
constexpr int kMaxWalkedObjects = 3000;

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() { g_clear_error(&error); }
    GError** operator&() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

// libatspi reports failures as text; sort them into the statuses callers log.
AxStatus statusOf(const GError* error) {
    if (!error || !error->message) {
        return AxStatus::cannotComplete;
    }
    const QString message = QString::fromUtf8(error->message).toLower();
    if (message.contains("no longer exists") || message.contains("disposed") ||
        message.contains("unknownobject") || message.contains("unknown object")) {
        return AxStatus::invalidElement;
    }
    if (message.contains("unknownmethod") || message.contains("unknown method") ||
        message.contains("unknowninterface") || message.contains("no such interface") ||
        message.contains("not supported")) {
        return AxStatus::notSupported;
    }
    return AxStatus::cannotComplete;
}

// A handle may be dropped on any thread (a result travels to the main thread and ends there),
// but libatspi's objects belong to the thread that turns its context: the reference is given
// back there.
class AtspiObjectRef : public AxElement::Object {
public:
    // Takes over one reference; made on the thread that talks to libatspi.
    explicit AtspiObjectRef(AtspiAccessible* accessible)
        : accessible_(accessible), context_(g_main_context_ref_thread_default()) {}
    ~AtspiObjectRef() override {
        // Runs at once on the context's own thread, else when that thread next turns it.
        g_main_context_invoke(
            context_,
            [](gpointer object) -> gboolean {
                g_object_unref(object);
                return G_SOURCE_REMOVE;
            },
            accessible_);
        g_main_context_unref(context_);
    }
    AtspiAccessible* get() const { return accessible_; }

private:
    AtspiAccessible* accessible_;
    GMainContext* context_;
};

// Takes over one reference.
AxElement wrap(AtspiAccessible* accessible) {
    return AxElement(std::make_shared<AtspiObjectRef>(accessible));
}

AtspiAccessible* unwrap(const AxElement& element) {
    auto* ref = dynamic_cast<AtspiObjectRef*>(element.object());
    return ref ? ref->get() : nullptr;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    Owned<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

bool isDefunct(AtspiAccessible* accessible) {
    return hasState(accessible, ATSPI_STATE_DEFUNCT);
}

std::int64_t processOf(AtspiAccessible* accessible) {
    ErrorSlot error;
    const guint pid = atspi_accessible_get_process_id(accessible, &error);
    return error ? 0 : static_cast<std::int64_t>(pid);
}

std::vector<Owned<AtspiAccessible>> childrenOf(AtspiAccessible* accessible) {
    std::vector<Owned<AtspiAccessible>> out;
    ErrorSlot error;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    for (gint i = 0; !error && i < count; ++i) {
        ErrorSlot childError;
        if (AtspiAccessible* child =
                atspi_accessible_get_child_at_index(accessible, i, &childError)) {
            out.emplace_back(child);
        }
    }
    return out;
}

gint codePoints(const std::string& text) {
    return static_cast<gint>(g_utf8_strlen(text.c_str(), -1));
}

// Offsets and lengths mean different things to different toolkits. The ATK bridge (GTK 3,
// Firefox, Chromium, LibreOffice, all of which name their toolkit) and GTK 4 count offsets in
// characters and read an insertion's length in bytes; Qt, which names no toolkit, counts both
// in UTF-16 units and pads a length longer than the text with garbage. A wrong guess shortens
// the text, which the caller's read-back notices. An element does not always answer for its
// toolkit (a GTK 4 text view did not), its application does; one that names no toolkit at all
// is taken for Qt.
std::string toolkitName(AtspiAccessible* accessible) {
    ErrorSlot error;
    gchar* toolkit = atspi_accessible_get_toolkit_name(accessible, &error);
    std::string name = toolkit ? toolkit : "";
    g_free(toolkit);
    return name;
}

bool countsLikeQt(AtspiAccessible* accessible) {
    std::string name = toolkitName(accessible);
    if (name.empty()) {
        ErrorSlot error;
        if (AtspiAccessible* application = atspi_accessible_get_application(accessible, &error)) {
            name = toolkitName(application);
            g_object_unref(application);
        }
    }
    return name.empty() || g_ascii_strcasecmp(name.c_str(), "qt") == 0;
}

gint utf16Units(const std::string& text) {
    gint units = 0;
    for (const gchar* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    }
    return units;
}

}  // namespace

struct AtspiAccessibility::State {
    bool connected = false;
    std::atomic<bool> interrupted{false};
    AtspiEventListener* listener = nullptr;
    AtspiAccessible* lastFocused = nullptr;  // one reference held
    QTimer glibPump;

    static void onFocus(AtspiEvent* event, void* data) {
        auto* state = static_cast<State*>(data);
        if (event->source && event->detail1 == 1) {
            AtspiAccessible* previous = state->lastFocused;
            state->lastFocused = static_cast<AtspiAccessible*>(g_object_ref(event->source));
            if (previous) {
                g_object_unref(previous);
            }
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // A new reference to the object last seen gaining the focus, if any.
    AtspiAccessible* takeLastFocused() const {
        return lastFocused ? static_cast<AtspiAccessible*>(g_object_ref(lastFocused)) : nullptr;
    }
};

AtspiAccessibility::AtspiAccessibility(FrontmostApplication& frontmost)
    : state_(std::make_unique<State>()), frontmost_(frontmost) {
    atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
    // 0: connected now; 1: libatspi was already set up in this process. It is never shut
    // down: libatspi keeps process-wide state that another instance would find again.
    const int init = atspi_init();
    state_->connected = init == 0 || init == 1;
    if (!state_->connected) {
        DebugLog::log("Accessibility: cannot reach the AT-SPI bus");
        return;
    }
    // Replies and events arrive on the context of the thread that builds the backend; an
    // earlier backend in this process may have set libatspi up on another thread's.
    atspi_set_main_context(g_main_context_get_thread_default() ? g_main_context_get_thread_default()
                                                               : g_main_context_default());
    state_->listener = atspi_event_listener_new(&State::onFocus, state_.get(), nullptr);
    ErrorSlot error;
    if (!atspi_event_listener_register(state_->listener, "object:state-changed:focused", &error)) {
        DebugLog::log("Accessibility: focus events unavailable, falling back to tree walks");
    }
    // A thread of its own turns its context itself (AtspiThread); only a Qt thread whose loop
    // is not GLib's needs the pump.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && !dispatcher->inherits("QEventDispatcherGlib")) {
        // Qt is not turning the GLib context, so events and replies would wait forever.
        QObject::connect(&state_->glibPump, &QTimer::timeout, [] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        });
        state_->glibPump.start(20);
    }
}

AtspiAccessibility::~AtspiAccessibility() {
    if (state_->listener) {
        atspi_event_listener_deregister(state_->listener, "object:state-changed:focused", nullptr);
        g_object_unref(state_->listener);
    }
    if (state_->lastFocused) {
        g_object_unref(state_->lastFocused);
    }
}

bool AtspiAccessibility::connected() const {
    return state_->connected;
}

void AtspiAccessibility::interrupt() {
    state_->interrupted = true;
}

bool AtspiAccessibility::isTrusted() {
    QDBusInterface properties("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
    properties.setTimeout(kStartupTimeoutMs);
    QDBusReply<QDBusVariant> reply = properties.call("Get", "org.a11y.Status", "IsEnabled");
    return reply.isValid() && reply.value().variant().toBool();
}

bool AtspiAccessibility::requestTrust() {
    QDBusInterface properties("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
    properties.setTimeout(kStartupTimeoutMs);
    properties.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(true)));
    return isTrusted();
}

AxResult<AxElement> AtspiAccessibility::focusedElement() {
    if (!state_->connected) {
        return AxStatus::apiDisabled;
    }
    const std::optional<ApplicationInfo> front = frontmost_.current();
    const std::int64_t frontPid = front ? front->processId : 0;

    if (Owned<AtspiAccessible> seen{state_->takeLastFocused()}) {
        // A focus event can be stale: the object lost the focus without telling, or another
        // application is in front now.
        if (!isDefunct(seen.get()) && hasState(seen.get(), ATSPI_STATE_FOCUSED) &&
            (frontPid <= 0 || processOf(seen.get()) == frontPid)) {
            return wrap(seen.release());
        }
    }

    if (frontPid > 0) {
        AxResult<AxElement> app = applicationElement(frontPid);
        if (!app) {
            return app.status();
        }
        return focusedElementIn(*app);
    }
    // No active window known: the application whose window is active.
    Owned<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return AxStatus::apiDisabled;
    }
    for (Owned<AtspiAccessible>& app : childrenOf(desktop.get())) {
        for (Owned<AtspiAccessible>& window : childrenOf(app.get())) {
            if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
                return focusedElementIn(wrap(app.release()));
            }
        }
    }
    return AxStatus::noValue;
}

AxResult<AxElement> AtspiAccessibility::applicationElement(std::int64_t pid) {
    if (!state_->connected) {
        return AxStatus::apiDisabled;
    }
    Owned<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return AxStatus::apiDisabled;
    }
    for (Owned<AtspiAccessible>& app : childrenOf(desktop.get())) {
        if (processOf(app.get()) == pid) {
            return wrap(app.release());
        }
    }
    return AxStatus::noValue;
}

AxResult<AxElement> AtspiAccessibility::focusedElementIn(const AxElement& application) {
    AtspiAccessible* root = unwrap(application);
    if (!root) {
        return AxStatus::invalidElement;
    }
    if (isDefunct(root)) {
        return AxStatus::invalidElement;
    }
    // Breadth first, the active window's subtree before the others.
    std::deque<Owned<AtspiAccessible>> queue;
    std::vector<Owned<AtspiAccessible>> inactive;
    for (Owned<AtspiAccessible>& window : childrenOf(root)) {
        if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
            queue.push_back(std::move(window));
        } else {
            inactive.push_back(std::move(window));
        }
    }
    for (Owned<AtspiAccessible>& window : inactive) {
        queue.push_back(std::move(window));
    }
    int walked = 0;
    while (!queue.empty() && walked < kMaxWalkedObjects) {
        if (state_->interrupted) {
            return AxStatus::cannotComplete;
        }
        Owned<AtspiAccessible> node = std::move(queue.front());
        queue.pop_front();
        ++walked;
        if (hasState(node.get(), ATSPI_STATE_FOCUSED)) {
            return wrap(node.release());
        }
        // The cells of a big table or list are not worth a call each.
        if (hasState(node.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) {
            continue;
        }
        for (Owned<AtspiAccessible>& child : childrenOf(node.get())) {
            queue.push_back(std::move(child));
        }
    }
    return AxStatus::noValue;
}

AxResult<std::string> AtspiAccessibility::role(const AxElement& element) {
    AtspiAccessible* a = unwrap(element);
    if (!a) {
        return AxStatus::invalidElement;
    }
    ErrorSlot error;
    gchar* name = atspi_accessible_get_role_name(a, &error);
    if (!name) {
        return statusOf(error.error);
    }
    std::string out(name);
    g_free(name);
    return out;
}

AxResult<std::string> AtspiAccessibility::value(const AxElement& element) {
    AtspiAccessible* a = unwrap(element);
    if (!a) {
        return AxStatus::invalidElement;
    }
    Owned<AtspiText> text(atspi_accessible_get_text_iface(a));
    if (!text) {
        return isDefunct(a) ? AxStatus::invalidElement : AxStatus::notSupported;
    }
    ErrorSlot countError;
    const gint count = atspi_text_get_character_count(text.get(), &countError);
    if (countError) {
        return statusOf(countError.error);
    }
    ErrorSlot error;
    gchar* content = atspi_text_get_text(text.get(), 0, count, &error);
    if (error || !content) {
        g_free(content);
        return statusOf(error.error);
    }
    std::string out(content);
    g_free(content);
    return out;
}

AxResult<bool> AtspiAccessibility::isValueSettable(const AxElement& element) {
    AtspiAccessible* a = unwrap(element);
    if (!a) {
        return AxStatus::invalidElement;
    }
    if (isDefunct(a)) {
        return AxStatus::invalidElement;
    }
    Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
    return editable != nullptr && hasState(a, ATSPI_STATE_EDITABLE);
}

AxResult<std::vector<AxElement>> AtspiAccessibility::children(const AxElement& element) {
    AtspiAccessible* a = unwrap(element);
    if (!a) {
        return AxStatus::invalidElement;
    }
    ErrorSlot error;
    const gint count = atspi_accessible_get_child_count(a, &error);
    if (error) {
        return statusOf(error.error);
    }
    std::vector<AxElement> out;
    for (gint i = 0; i < count; ++i) {
        ErrorSlot childError;
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &childError)) {
            out.push_back(wrap(child));
        }
    }
    return out;
}

AxStatus AtspiAccessibility::replaceSelection(const AxElement& element, const std::string& insert) {
    AtspiAccessible* a = unwrap(element);
    if (!a) {
        return AxStatus::invalidElement;
    }
    Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
    Owned<AtspiText> text(atspi_accessible_get_text_iface(a));
    if (!editable || !text) {
        return isDefunct(a) ? AxStatus::invalidElement : AxStatus::notSupported;
    }

    gint position = -1;
    ErrorSlot selectionError;
    if (atspi_text_get_n_selections(text.get(), &selectionError) > 0) {
        ErrorSlot rangeError;
        if (AtspiRange* range = atspi_text_get_selection(text.get(), 0, &rangeError)) {
            const gint start = range->start_offset;
            const gint end = range->end_offset;
            g_free(range);
            if (start < end) {
                ErrorSlot deleteError;
                if (!atspi_editable_text_delete_text(editable.get(), start, end, &deleteError)) {
                    return statusOf(deleteError.error);
                }
                position = start;
            }
        }
    }
    if (position < 0) {
        ErrorSlot caretError;
        position = atspi_text_get_caret_offset(text.get(), &caretError);
        if (caretError || position < 0) {
            ErrorSlot countError;
            position = atspi_text_get_character_count(text.get(), &countError);
            if (countError) {
                return statusOf(countError.error);
            }
        }
    }

    const bool qtCounting = countsLikeQt(a);
    const gint length = qtCounting ? utf16Units(insert) : static_cast<gint>(insert.size());
    ErrorSlot insertError;
    if (!atspi_editable_text_insert_text(editable.get(), position, insert.c_str(), length,
                                         &insertError)) {
        return insertError ? statusOf(insertError.error) : AxStatus::cannotComplete;
    }
    // Leave the caret behind the text, where typing it would have left it.
    atspi_text_set_caret_offset(text.get(), position + (qtCounting ? length : codePoints(insert)),
                                nullptr);
    return AxStatus::success;
}

AxResult<std::int64_t> AtspiAccessibility::processId(const AxElement& element) {
    AtspiAccessible* a = unwrap(element);
    if (!a) {
        return AxStatus::invalidElement;
    }
    ErrorSlot error;
    const guint pid = atspi_accessible_get_process_id(a, &error);
    if (error) {
        return statusOf(error.error);
    }
    return static_cast<std::int64_t>(pid);
}

AxResult<std::string> AtspiAccessibility::toolkitName(const AxElement& element) {
    AtspiAccessible* a = unwrap(element);
    if (!a) {
        return AxStatus::invalidElement;
    }
    ErrorSlot error;
    gchar* name = atspi_accessible_get_toolkit_name(a, &error);
    if (!name) {
        return error ? statusOf(error.error) : AxStatus::noValue;
    }
    std::string out(name);
    g_free(name);
    return out;
}

bool AtspiAccessibility::sameElement(const AxElement& first, const AxElement& second) {
    AtspiAccessible* a = unwrap(first);
    AtspiAccessible* b = unwrap(second);
    if (!a || !b) {
        return false;
    }
    if (a == b) {
        return true;
    }
    const AtspiObject* x = ATSPI_OBJECT(a);
    const AtspiObject* y = ATSPI_OBJECT(b);
    return x->app && y->app && x->path && y->path &&
           g_strcmp0(x->app->bus_name, y->app->bus_name) == 0 && g_strcmp0(x->path, y->path) == 0;
}
