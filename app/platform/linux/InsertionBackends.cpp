#include "platform/linux/InsertionBackends.h"

#include "Common/DebugLog.h"
#include "platform/linux/AtspiFrontmostApplication.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/WlClipboardPasteboard.h"
#include "platform/linux/WtypeKeyPoster.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyPoster.h"

InsertionBackends chooseInsertionBackends(const SessionType& session, ProcessRunner& processes) {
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
            b.clipboardPath = "Qt's clipboard (wl-clipboard not installed; pastes may find the old content)";
        }
        if (processes.isInstalled("wtype") &&
            session.compositor != SessionType::Compositor::gnome &&
            session.compositor != SessionType::Compositor::kde) {
            b.keys = std::make_unique<WtypeKeyPoster>(processes);
            b.keyTool = InsertionBackends::KeyTool::none;
            b.keyPosterName = "wtype";
            b.keyPath = "wtype (virtual keyboard)";
        } else {
            b.keys = std::make_unique<XTestKeyPoster>();
            b.keyPosterName = "XTest";
            b.keyTool = session.xwayland ? InsertionBackends::KeyTool::xdotool : InsertionBackends::KeyTool::none;
            b.keyPath = session.xwayland ? "XTest through XWayland (X11 windows only)"
                                         : "none (no virtual keyboard tool and no X display)";
        }
    }
    DebugLog::log("Paste: session " + session.describe() + "; keys through " + b.keyPath);
    DebugLog::log("Clipboard: using " + b.clipboardPath);
    return b;
}
