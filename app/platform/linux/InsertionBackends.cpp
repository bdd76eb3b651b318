#include "platform/linux/InsertionBackends.h"

#include "Common/DebugLog.h"
#include "platform/linux/AtspiFrontmostApplication.h"
#include "platform/linux/PortalKeyPoster.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/WlClipboardPasteboard.h"
#include "platform/linux/WtypeKeyPoster.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyPoster.h"

InsertionBackends chooseInsertionBackends(const SessionType& session, ProcessRunner& processes,
                                          QSettings& settings) {
    InsertionBackends b;
    if (!session.wayland()) {
        b.pasteboard = std::make_unique<QtPasteboard>();
        b.keys = std::make_unique<XTestKeyPoster>();
        b.frontmost = std::make_unique<X11FrontmostApplication>();
        b.keyTool = InsertionBackends::KeyTool::xdotool;
        b.keyPosterName = "XTest";
        b.keyPath = "XTest, then xdotool";
        b.clipboardPath = "X11 clipboard";
    } else {
        b.frontmost = std::make_unique<AtspiFrontmostApplication>();
        if (WlClipboardPasteboard::toolsInstalled()) {
            b.pasteboard = std::make_unique<WlClipboardPasteboard>();
            b.clipboardPath = "data-control (wl-copy, wl-paste)";
        } else {
            // Qt's own Wayland clipboard takes writes only while a Quillo window has the focus;
            // through XWayland it still reaches X11 applications.
            b.pasteboard = std::make_unique<QtPasteboard>();
            b.clipboardPath =
                "Qt's clipboard (wl-clipboard not installed; pastes may find the old content)";
        }
        const bool portalDesktop = session.compositor == SessionType::Compositor::gnome ||
                                   session.compositor == SessionType::Compositor::kde;
        std::unique_ptr<PortalKeyPoster> portal;
        if (session.compositor != SessionType::Compositor::wlroots) {
            portal = PortalKeyPoster::open({
                .load = [&settings] { return settings.value(kRemoteDesktopTokenKey).toString(); },
                .save =
                    [&settings](const QString& token) {
                        settings.setValue(kRemoteDesktopTokenKey, token);
                    },
            });
        }
        if (portal) {
            b.portalKeys = portal.get();
            b.portalKeys->begin();
            b.keys = std::move(portal);
            b.keyPosterName = "RemoteDesktop portal";
            b.keyTool = InsertionBackends::KeyTool::none;
            b.keyPath = "the RemoteDesktop portal (evdev key codes)";
        } else if (processes.isInstalled("wtype") && !portalDesktop) {
            b.keys = std::make_unique<WtypeKeyPoster>(processes);
            b.keyTool = InsertionBackends::KeyTool::none;
            b.keyPosterName = "wtype";
            b.keyPath = "wtype (virtual keyboard)";
        } else {
            b.keys = std::make_unique<XTestKeyPoster>();
            b.keyPosterName = "XTest";
            b.keyTool = session.xwayland ? InsertionBackends::KeyTool::xdotool
                                         : InsertionBackends::KeyTool::none;
            b.keyPath = session.xwayland ? "XTest through XWayland (X11 windows only)"
                                         : "none (no virtual keyboard tool and no X display)";
        }
    }
    DebugLog::log("Paste: session " + session.describe() + "; keys through " + b.keyPath);
    DebugLog::log("Clipboard: using " + b.clipboardPath);
    return b;
}
