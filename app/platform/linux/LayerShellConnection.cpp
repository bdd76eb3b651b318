/*
 * Holds a Wayland client connection of its own, made by wl_display_connect, through which
 * layer-shell panels get their surfaces and pointer input. The constructor binds the compositor,
 * shared-memory, layer-shell and seat globals over two roundtrips, then watches the socket with a
 * QSocketNotifier whose activations run dispatch(). The Listeners turn registry, seat and pointer
 * callbacks into field updates, and into calls on the LayerShellSurface that owns the surface
 * under the pointer, which ownerOf() finds in the list registerSurface() fills. shared() keeps one
 * connection per value of WAYLAND_DISPLAY, and fail() marks a connection lost and emits lost()
 * once.
 */
#include "platform/linux/LayerShellConnection.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "platform/linux/LayerShellSurface.h"

#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What this code knows of each global; a newer compositor offers more, an older one less.
constexpr uint32_t kCompositorVersion = 4;  // wl_surface.damage_buffer
// Shared memory is bound at version 1 whatever the compositor offers; the other globals take the
// lower of their cap here and the offered version.
constexpr uint32_t kShmVersion = 1;
constexpr uint32_t kLayerShellVersion = 4;
constexpr uint32_t kSeatVersion = 5;

// Read on each shared() call, so a changed WAYLAND_DISPLAY leads to a new probe.
QByteArray waylandDisplayName() {
    return qgetenv("WAYLAND_DISPLAY");
}

}  // namespace

struct LayerShellConnection::Listeners {
    // data is the LayerShellConnection passed as user data when each listener was added.
    static LayerShellConnection* self(void* data) {
        return static_cast<LayerShellConnection*>(data);
    }

    // Binds only the first global of each interface; the null checks skip later ones, such as a
    // second seat. Binding the seat adds its listener, and its capabilities arrive in the next
    // roundtrip.
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        LayerShellConnection* c = self(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !c->compositor_) {
            c->compositorVersion_ = std::min(version, kCompositorVersion);
            c->compositor_ = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, c->compositorVersion_));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !c->shm_) {
            c->shm_ = static_cast<wl_shm*>(
                wl_registry_bind(registry, name, &wl_shm_interface, kShmVersion));
        } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 &&
                   !c->layerShell_) {
            c->layerShellVersion_ = std::min(version, kLayerShellVersion);
            c->layerShell_ = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(
                registry, name, &zwlr_layer_shell_v1_interface, c->layerShellVersion_));
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !c->seat_) {
            c->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface,
                                                              std::min(version, kSeatVersion)));
            wl_seat_add_listener(c->seat_, &seat, c);
        }
    }
    // Removals are ignored; the bound objects stay until the destructor.
    static void globalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener registry{.global = global, .global_remove = globalRemove};

    // Follows the seat's capabilities: a pointer is made when the capability appears and destroyed
    // when it goes. Destroying it also forgets the surface under it, so no later event is matched
    // to that surface.
    static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
        LayerShellConnection* c = self(data);
        const bool hasPointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
        if (hasPointer && !c->pointer_) {
            c->pointer_ = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(c->pointer_, &pointer, c);
        } else if (!hasPointer && c->pointer_) {
            wl_pointer_destroy(c->pointer_);
            c->pointer_ = nullptr;
            c->pointerSurface_ = nullptr;
        }
    }
    static void seatName(void*, wl_seat*, const char*) {}
    static constexpr wl_seat_listener seat{.capabilities = capabilities, .name = seatName};

    // Pointer events run the panels' own code (a click opens a window) inside libwayland's
    // dispatch, which is C: nothing may unwind through it.
    template <class Handler>
    static void toPanel(Handler handler) {
        common::guarded(handler, [](const std::string& what) {
            DebugLog::log("Panels: a pointer event failed — " + what);
        });
    }

    static QPointF point(wl_fixed_t x, wl_fixed_t y) {
        return {wl_fixed_to_double(x), wl_fixed_to_double(y)};
    }
    // Remembers the surface and position, because motion and button events name no surface and are
    // routed through pointerSurface_.
    static void enter(void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y) {
        LayerShellConnection* c = self(data);
        c->pointerSurface_ = surface;
        c->pointerPosition_ = point(x, y);
        if (LayerShellSurface* owner = c->ownerOf(surface)) {
            toPanel([&] { owner->pointerEntered(c->pointerPosition_); });
        }
    }
    // The owner is told before the surface is cleared, so it can still be found.
    static void leave(void* data, wl_pointer*, uint32_t, wl_surface* surface) {
        LayerShellConnection* c = self(data);
        if (LayerShellSurface* owner = c->ownerOf(surface)) {
            toPanel([&] { owner->pointerLeft(); });
        }
        c->pointerSurface_ = nullptr;
    }
    // The position is updated even over a surface that no panel owns.
    static void motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
        LayerShellConnection* c = self(data);
        c->pointerPosition_ = point(x, y);
        if (LayerShellSurface* owner = c->ownerOf(c->pointerSurface_)) {
            toPanel([&] { owner->pointerMoved(c->pointerPosition_); });
        }
    }
    // Only pressed versus released reaches the panel, as a bool; the serial and the time are
    // dropped.
    static void button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t code, uint32_t state) {
        LayerShellConnection* c = self(data);
        if (LayerShellSurface* owner = c->ownerOf(c->pointerSurface_)) {
            toPanel([&] { owner->pointerButton(code, state == WL_POINTER_BUTTON_STATE_PRESSED); });
        }
    }
    // libwayland calls listener slots without checking them for null, so each pointer event gets a
    // handler, even one that does nothing.
    static void axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
    static void frame(void*, wl_pointer*) {}
    static void axisSource(void*, wl_pointer*, uint32_t) {}
    static void axisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
    static void axisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
    static void axisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
    static constexpr wl_pointer_listener pointer{.enter = enter,
                                                 .leave = leave,
                                                 .motion = motion,
                                                 .button = button,
                                                 .axis = axis,
                                                 .frame = frame,
                                                 .axis_source = axisSource,
                                                 .axis_stop = axisStop,
                                                 .axis_discrete = axisDiscrete,
                                                 .axis_value120 = axisValue120};
};

// Any early return leaves problem_ set and notifier_ null, so available() stays false.
LayerShellConnection::LayerShellConnection() {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        problem_ = QStringLiteral("no Wayland display");
        return;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Listeners::registry, this);
    // The globals, then the seat's capabilities that binding the seat brought.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) {
        problem_ = QStringLiteral("the Wayland display did not answer");
        return;
    }
    // The layer shell is checked first, so its absence is the problem reported even when other
    // globals are missing too.
    if (!layerShell_) {
        problem_ = QStringLiteral("the compositor has no layer shell");
        return;
    }
    if (!compositor_ || !shm_) {
        problem_ = QStringLiteral("the compositor offers no surfaces or shared memory");
        return;
    }
    // The socket is watched only once every check has passed; each readable event runs dispatch().
    notifier_ =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(display_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &LayerShellConnection::dispatch);
}

// The notifier stops first, so no dispatch runs during teardown; then the surfaces go, then the
// protocol objects, then the display.
LayerShellConnection::~LayerShellConnection() {
    notifier_.reset();
    // The surfaces' objects belong to this display: they go before it does.
    for (LayerShellSurface* owner : std::vector<LayerShellSurface*>(surfaces_)) {
        owner->release();
    }
    surfaces_.clear();
    // A failed connect leaves nothing more to free.
    if (!display_) {
        return;
    }
    if (pointer_) {
        wl_pointer_destroy(pointer_);
    }
    if (seat_) {
        wl_seat_destroy(seat_);
    }
    if (layerShell_) {
        // The destroy request came with version 3; before it the object is only forgotten.
        if (layerShellVersion_ >= 3) {
            zwlr_layer_shell_v1_destroy(layerShell_);
        } else {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layerShell_));
        }
    }
    if (shm_) {
        wl_shm_destroy(shm_);
    }
    if (compositor_) {
        wl_compositor_destroy(compositor_);
    }
    if (registry_) {
        wl_registry_destroy(registry_);
    }
    wl_display_disconnect(display_);
}

namespace {
// Kept apart from the connection, because shared() drops a connection that is not available while
// callers still ask why.
QString sharedProblemText;
std::unique_ptr<LayerShellConnection> sharedConnection;

// Closed with the application, while its event loop's socket notifiers can still go.
void closeSharedConnection() {
    sharedConnection.reset();
}
}  // namespace

QString LayerShellConnection::sharedProblem() {
    return sharedProblemText;
}

// Returns the live connection, or null. A failed or lost connection is tried again only when
// WAYLAND_DISPLAY differs from the last probe. For example, with a lost connection and an
// unchanged display, this returns null with the loss saved as the problem; after the variable
// changes, the old connection is deleted later and a new one made.
LayerShellConnection* LayerShellConnection::shared() {
    std::unique_ptr<LayerShellConnection>& connection = sharedConnection;
    static QByteArray probedDisplay;
    static bool probed = false;
    const QByteArray display = waylandDisplayName();
    // A lost connection's reason is saved before the connection may be replaced.
    if (connection && !connection->available()) {
        sharedProblemText = connection->problem();
    }
    if (connection && connection->available()) {
        return connection.get();
    }
    // The same display as at the last probe gets no new attempt, whether that probe failed or the
    // connection was lost since.
    if (probed && display == probedDisplay) {
        return nullptr;
    }
    probed = true;
    probedDisplay = display;
    if (connection) {
        // Surfaces made on it hold it through a QPointer and stop when it goes.
        connection.release()->deleteLater();
    }
    if (display.isEmpty()) {
        sharedProblemText = QStringLiteral("no Wayland display");
        return nullptr;
    }
    connection = std::make_unique<LayerShellConnection>();
    // The static makes the post routine register once per process, however many connections are
    // made.
    static const bool closedWithTheApplication = [] {
        qAddPostRoutine(closeSharedConnection);
        return true;
    }();
    Q_UNUSED(closedWithTheApplication);
    sharedProblemText = connection->problem();
    if (!connection->available()) {
        // A compositor without the layer shell keeps no idle client of ours.
        connection.reset();
        return nullptr;
    }
    return connection.get();
}

// True only after a constructor that succeeded (notifier_ set) and no loss since.
bool LayerShellConnection::available() const {
    return notifier_ && !lost_;
}

void LayerShellConnection::flush() {
    if (!available()) {
        return;
    }
    // A full socket (EAGAIN) is left to the next flush; anything else is the end.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
}

// Called when the socket is readable, so the read inside dispatching finds data waiting.
void LayerShellConnection::dispatch() {
    if (!available()) {
        return;
    }
    if (wl_display_dispatch(display_) < 0) {
        // The error code is errno-style; zero means the compositor closed the connection without
        // giving one.
        const int code = wl_display_get_error(display_);
        fail(code ? QString::fromLocal8Bit(std::strerror(code))
                  : QStringLiteral("the compositor closed the connection"));
        return;
    }
    // Flushes after dispatching, so that requests made by the handlers go out now.
    flush();
}

// Only the first call counts: its reason is kept and later calls return at once. Disabling the
// notifier stops dispatch, and available() is false from here on.
void LayerShellConnection::fail(const QString& why) {
    if (lost_) {
        return;
    }
    lost_ = true;
    problem_ = QStringLiteral("the Wayland connection was lost: ") + why;
    notifier_->setEnabled(false);
    DebugLog::log("Panels: " + problem_.toStdString() + "; ordinary windows from now on");
    emit lost();
}

// No duplicate check; unregisterSurface() removes every entry for the owner.
void LayerShellConnection::registerSurface(LayerShellSurface* owner) {
    surfaces_.push_back(owner);
}

void LayerShellConnection::unregisterSurface(LayerShellSurface* owner) {
    std::erase(surfaces_, owner);
}

// Called for a surface that is going away, so that motion and button events no longer look for it.
void LayerShellConnection::forgetSurface(wl_surface* surface) {
    if (pointerSurface_ == surface) {
        pointerSurface_ = nullptr;
    }
}

// A linear search by wl_surface. It returns null for a null surface or one no panel owns, so
// events over such surfaces are dropped.
LayerShellSurface* LayerShellConnection::ownerOf(wl_surface* surface) const {
    if (!surface) {
        return nullptr;
    }
    for (LayerShellSurface* owner : surfaces_) {
        if (owner->wlSurface() == surface) {
            return owner;
        }
    }
    return nullptr;
}
