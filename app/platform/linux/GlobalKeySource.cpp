/*
 * Picks the first global key source that opens, in the order the header gives; on Wayland without
 * the portal, it wraps whatever it found so that the portal can take over later.
 */
#include "platform/linux/GlobalKeySource.h"

#include "Common/DebugLog.h"
#include "platform/linux/EvdevKeySource.h"
#include "platform/linux/PortalShortcutSource.h"
#include "platform/linux/SessionType.h"
#include "platform/linux/X11RawKeySource.h"

std::unique_ptr<GlobalKeySource> chooseGlobalKeySource() {
    std::unique_ptr<GlobalKeySource> source = EvdevKeySource::open();
    bool portalMissing = false;
    if (!source && currentSession().wayland()) {
        source = PortalShortcutSource::open();
        portalMissing = !source;
    }
    if (!source) {
        source = X11RawKeySource::open();
    }
    // The wrapper is made even when source is still null, and its reopen function calls the
    // portal's open() again.
    if (portalMissing) {
        source = std::make_unique<LatePortalShortcutSource>(
            std::move(source), [] { return PortalShortcutSource::open(); });
    }
    if (source) {
        DebugLog::log("Hotkey: global keys come from " + source->name());
    } else {
        DebugLog::log(
            "Hotkey: no global key source: no readable /dev/input keyboard, no global-shortcuts "
            "portal and no X11 display");
    }
    return source;
}
