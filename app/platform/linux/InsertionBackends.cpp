/*
 * Builds the clipboard, key poster and frontmost-application reader a paste uses, judged by the
 * session type, the installed tools, the key-posting setting and what the compositor offers.
 * chooseInsertionBackends() first tries the user's uinput choice, then branches on X11 versus
 * Wayland. On Wayland, waylandClipboard() picks the clipboard, which the portal clipboard may then
 * wrap; key posting falls through the portal, the chosen uinput device, wtype, Quillo's own uinput
 * device and XTest. A portal missing at start wraps the chosen poster in a LatePortalKeyPoster.
 * The raw pointers in the result point into objects that its unique_ptrs own.
 */
#include "platform/linux/InsertionBackends.h"

#include "Common/DebugLog.h"
#include "platform/linux/AtspiFrontmostApplication.h"
#include "platform/linux/PortalClipboard.h"
#include "platform/linux/PortalKeyPoster.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/WlClipboard.h"
#include "platform/linux/WtypeKeyPoster.h"
#include "platform/linux/X11Clipboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyPoster.h"

namespace {

// A clipboard and its log name travel together, so the name goes along when the portal clipboard
// wraps this clipboard.
struct ClipboardChoice {
    std::unique_ptr<Clipboard> clipboard;
    std::string path;
};

// The Wayland clipboard without the portal.
ClipboardChoice waylandClipboard(const SessionType& session) {
    // Without the compositor's data-control protocol (GNOME has none) the tools reach no
    // clipboard at all: every write would fail.
    const bool tools = WlClipboard::toolsInstalled() && session.offersDataControl();
    // The tools are used only when they are installed and the compositor has data-control.
    if (tools) {
        return {std::make_unique<WlClipboard>(), kDataControlClipboard};
    }
    // Tried only where XWayland runs, and only if the X11 connection opens.
    if (session.xwayland) {
        if (auto x11 = X11Clipboard::open()) {
            return {std::move(x11), kXWaylandClipboard};
        }
    }
    // Qt's own Wayland clipboard takes writes only while a Quillo window has the focus.
    return {std::make_unique<QtClipboard>(),
            "Qt's clipboard (no wl-clipboard and no XWayland; pastes may find the old content)"};
}

// Quillo's own virtual keyboard, or null (logged) where /dev/uinput cannot make one.
std::unique_ptr<UinputKeyPoster> ownKeyboard(const UinputCalls& uinput) {
    // The device is made and probed; on failure it is discarded and null is returned.
    auto own = std::make_unique<UinputKeyPoster>(uinput);
    return own->available() ? std::move(own) : nullptr;
}

// Sets the poster, its name, its path and the tool together, so they always agree. xdotool stays
// as the third tier on X11 and on Wayland with XWayland; pure Wayland gets none.
void useOwnKeyboard(InsertionBackends& b, std::unique_ptr<UinputKeyPoster> own,
                    const SessionType& session) {
    b.keys = std::move(own);
    b.keyPosterName = "uinput";
    b.keyPath = kUinputKeyPath;
    // xdotool reaches X11 windows on its own way (XTest), should the device's chords go astray.
    b.keyTool = !session.wayland() || session.xwayland ? InsertionBackends::KeyTool::xdotool
                                                       : InsertionBackends::KeyTool::none;
}

}  // namespace

// The portal clipboard reports its own path, which changes once the desktop grants it; otherwise
// this is the path chosen at start.
std::string InsertionBackends::currentClipboardPath() const {
    return portalClipboard ? portalClipboard->path() : clipboardPath;
}

// A portal from start comes first; otherwise it is the one the late poster has found since, if
// any.
PortalKeyPoster* InsertionBackends::currentPortalKeys() const {
    if (portalKeys) {
        return portalKeys;
    }
    return latePortalKeys ? latePortalKeys->portal() : nullptr;
}

InsertionBackends chooseInsertionBackends(const SessionType& session, ProcessRunner& processes,
                                          KeyValueSettings& settings, const UinputCalls& uinput) {
    InsertionBackends b;
    std::unique_ptr<UinputKeyPoster> chosen;
    bool ownTried = false;
    // Only the stored value "uinput" forces the virtual keyboard; "auto", any other value or no
    // value leaves the automatic choice.
    if (settings.value(kKeyPostingPathKey, kKeyPostingAuto).toString() == kKeyPostingUinput) {
        // Marks uinput as tried, so the automatic fallback further down never makes a second
        // device once this one has failed.
        ownTried = true;
        auto own = std::make_unique<UinputKeyPoster>(uinput);
        if (own->available()) {
            chosen = std::move(own);
        } else {
            DebugLog::log(
                "Paste: the virtual keyboard was chosen in the settings but cannot "
                "be made (" +
                own->failure() + "); choosing the way automatically");
        }
    }
    // X11: Qt's clipboard and XTest, unless uinput was chosen and works.
    if (!session.wayland()) {
        b.clipboard = std::make_unique<QtClipboard>();
        b.frontmost = std::make_unique<X11FrontmostApplication>();
        b.clipboardPath = "X11 clipboard";
        if (chosen) {
            useOwnKeyboard(b, std::move(chosen), session);
        } else {
            b.keys = std::make_unique<XTestKeyPoster>();
            b.keyTool = InsertionBackends::KeyTool::xdotool;
            b.keyPosterName = "XTest";
            b.keyPath = "XTest, then xdotool";
        }
    } else {
        b.frontmost = std::make_unique<AtspiFrontmostApplication>();
        ClipboardChoice clipboard = waylandClipboard(session);
        b.clipboardPath = clipboard.path;
        // On GNOME and KDE, wtype is never chosen, even when the portal did not open.
        const bool portalDesktop = session.compositor == SessionType::Compositor::gnome ||
                                   session.compositor == SessionType::Compositor::kde;
        // Both lambdas hold settings by reference, which is why settings must outlive the result;
        // the late reopen copies this store and so still refers to settings.
        const PortalKeyPoster::TokenStore tokens{
            .load = [&settings] { return settings.value(kRemoteDesktopTokenKey).toString(); },
            .save = [&settings](
                        const QString& token) { settings.setValue(kRemoteDesktopTokenKey, token); },
        };
        std::unique_ptr<PortalKeyPoster> portal;
        // With the user's own choice made, no portal session: it would ask for the keyboard.
        const bool portalWanted = !chosen && session.compositor != SessionType::Compositor::wlroots;
        if (portalWanted) {
            portal = PortalKeyPoster::open(tokens, true);
        }
        // The portal clipboard takes the fallback clipboard and its path in, so a paste uses them
        // until the desktop grants the Clipboard portal.
        if (portal && portal->clipboardOffered()) {
            auto portalClipboard = std::make_unique<PortalClipboard>(
                *portal, std::move(clipboard.clipboard), clipboard.path);
            b.portalClipboard = portalClipboard.get();
            b.clipboard = std::move(portalClipboard);
        } else {
            b.clipboard = std::move(clipboard.clipboard);
        }
        if (portal) {
            // The raw pointer is taken before ownership moves into keys. begin() runs only for a
            // portal opened at start.
            b.portalKeys = portal.get();
            b.portalKeys->begin();
            b.keys = std::move(portal);
            b.keyPosterName = "RemoteDesktop portal";
            b.keyTool = InsertionBackends::KeyTool::none;
            b.keyPath = "the RemoteDesktop portal (evdev key codes)";
        } else if (chosen) {
            useOwnKeyboard(b, std::move(chosen), session);
        } else if (processes.isInstalled("wtype") && !portalDesktop &&
                   session.offersVirtualKeyboard()) {
            // Chosen only when wtype is installed, the desktop is neither GNOME nor KDE, and the
            // compositor offers a virtual keyboard.
            b.keys = std::make_unique<WtypeKeyPoster>(processes);
            b.keyTool = InsertionBackends::KeyTool::none;
            b.keyPosterName = "wtype";
            b.keyPath = "wtype (virtual keyboard)";
        } else if (auto own = ownTried ? nullptr : ownKeyboard(uinput)) {
            // Reaches Wayland windows too, where XTest would reach X11 windows only.
            useOwnKeyboard(b, std::move(own), session);
        } else {
            // Last resort, reached when no uinput device could be used: XTest. Under XWayland it
            // reaches X11 windows, with xdotool as the third tier; without XWayland nothing posts
            // the keys.
            b.keys = std::make_unique<XTestKeyPoster>();
            b.keyPosterName = "XTest";
            b.keyTool = session.xwayland ? InsertionBackends::KeyTool::xdotool
                                         : InsertionBackends::KeyTool::none;
            b.keyPath = session.xwayland ? "XTest through XWayland (X11 windows only)"
                                         : "none (no virtual keyboard tool and no X display)";
        }
        // Whatever poster was chosen above goes inside the late wrapper, which keeps the path and
        // opens the portal again with the same tokens.
        if (portalWanted && !portal) {
            // The clipboard stays the one chosen now: a portal clipboard is asked for only
            // with the session made at start.
            auto late = std::make_unique<LatePortalKeyPoster>(
                std::move(b.keys), b.keyPath, [tokens] { return PortalKeyPoster::open(tokens); });
            b.latePortalKeys = late.get();
            b.keys = std::move(late);
        }
    }
    DebugLog::log("Paste: session " + session.describe() + "; keys through " + b.keyPath);
    if (session.wayland()) {
        // globals is null when the compositor could not be asked, and the log then says so.
        DebugLog::log(
            session.globals
                ? std::string("Paste: the compositor offers data-control: ") +
                      (session.globals->dataControl() ? "yes" : "no") +
                      ", virtual keyboard: " + (session.globals->virtualKeyboard() ? "yes" : "no")
                : std::string("Paste: the compositor could not be asked what it offers"));
    }
    DebugLog::log("Clipboard: using " + b.clipboardPath +
                  (b.portalClipboard ? " until the desktop grants the Clipboard portal" : ""));
    return b;
}
