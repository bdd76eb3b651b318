/*
 * Finds the active application by walking the AT-SPI desktop's applications and, within each, its
 * windows, stopping at the first window whose state set holds ACTIVE. It reports that window's
 * application by name and process id. Failed calls clear their error and are passed over, so an
 * unreachable child or window only narrows the search.
 */
#include "platform/linux/AtspiFrontmostApplication.h"

#include <atspi/atspi.h>

#include <memory>

namespace {

// Deleter shared by accessibles and state sets; a null pointer is left alone.
struct Unref {
    void operator()(void* object) const {
        if (object) {
            g_object_unref(object);
        }
    }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

bool isActive(AtspiAccessible* window) {
    std::unique_ptr<AtspiStateSet, Unref> states(atspi_accessible_get_state_set(window));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE);
}

// Empty when the call fails or no name comes back.
std::string nameOf(AtspiAccessible* accessible) {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(accessible, &error);
    g_clear_error(&error);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

}  // namespace

std::optional<ApplicationInfo> AtspiFrontmostApplication::current() {
    // Set up once per process whoever comes first; 1 means it already was.
    if (const int init = atspi_init(); init != 0 && init != 1) {
        return std::nullopt;
    }
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) {
        return std::nullopt;
    }
    GError* error = nullptr;
    // A failed count that is zero or negative skips the loop.
    const gint apps = atspi_accessible_get_child_count(desktop.get(), &error);
    g_clear_error(&error);
    for (gint a = 0; a < apps; ++a) {
        Accessible app(atspi_accessible_get_child_at_index(desktop.get(), a, &error));
        g_clear_error(&error);
        if (!app) {
            continue;
        }
        const gint windows = atspi_accessible_get_child_count(app.get(), &error);
        g_clear_error(&error);
        for (gint w = 0; w < windows; ++w) {
            Accessible window(atspi_accessible_get_child_at_index(app.get(), w, &error));
            g_clear_error(&error);
            if (!window || !isActive(window.get())) {
                continue;
            }
            ApplicationInfo info;
            info.name = nameOf(app.get());
            // The name doubles as the identifier, so two applications with one name share it.
            info.appId = info.name;
            info.processId =
                static_cast<std::int64_t>(atspi_accessible_get_process_id(app.get(), &error));
            g_clear_error(&error);
            return info;
        }
    }
    return std::nullopt;
}
