/*
 * Asks a Wayland compositor directly which global interfaces it announces. probe connects,
 * registers announce on the registry with a local WaylandGlobals as listener data, and runs one
 * round trip so every current global lands in its set. It then returns that set while the
 * unique_ptr deleters destroy the registry and disconnect, in reverse order of creation.
 */
#include "platform/linux/WaylandGlobals.h"

#include <wayland-client.h>

#include <memory>

namespace {

// Registry callback: the listener data is the WaylandGlobals being filled, and only the interface
// name is kept; a name announced twice is stored once by the set.
void announce(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    static_cast<WaylandGlobals*>(data)->interfaces.insert(interface);
}

// Removals are ignored: the connection ends right after the one round trip.
void withdraw(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kListener = {announce, withdraw};

struct DisplayClose {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

struct RegistryDestroy {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};

}  // namespace

std::optional<WaylandGlobals> WaylandGlobals::probe(const std::string& display) {
    std::unique_ptr<wl_display, DisplayClose> connection(
        wl_display_connect(display.empty() ? nullptr : display.c_str()));
    if (!connection) {
        return std::nullopt;
    }
    WaylandGlobals globals;
    std::unique_ptr<wl_registry, RegistryDestroy> registry(
        wl_display_get_registry(connection.get()));
    if (!registry || wl_registry_add_listener(registry.get(), &kListener, &globals) != 0) {
        return std::nullopt;
    }
    // One round trip: every global that exists now has been announced when it returns.
    if (wl_display_roundtrip(connection.get()) < 0) {
        return std::nullopt;
    }
    return globals;
}
