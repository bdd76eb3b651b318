#pragma once

// The platform pieces a paste uses, chosen once at start by the session Quillo runs in:
//   X11                 XTest chords, the X11 clipboard (Qt), the active window's application;
//   Wayland on wlroots  chords through the virtual keyboard (wtype), the data-control
//                       clipboard (wl-copy, wl-paste), the application AT-SPI marks active;
//   GNOME, KDE          chords through the RemoteDesktop portal (the desktop asks the user
//                       once), and the clipboard through the same session's Clipboard portal
//                       once the desktop grants it; a portal missing at start is looked for
//                       again (LatePortalKeyPoster), and until it comes the choice below stands;
//   other Wayland       as wlroots where its tools work, else Quillo's own virtual keyboard
//                       (uinput) where /dev/uinput is writable, else XTest, which reaches X11
//                       windows through XWayland only.
// Where the user chose the virtual keyboard (the setting "keyPostingPath" is "uinput") and
// /dev/uinput is writable, it presses the keys in every session, X11 and Wayland alike, and no
// RemoteDesktop portal session is made (so no consent dialog, and no portal clipboard); where
// it cannot be made, the automatic choice above stands and the log says why.
// On Wayland, the clipboard without the portal: the data-control tools (wl-copy, wl-paste),
// else Quillo's own X11 connection through XWayland, else Qt's clipboard (which serves only
// while a Quillo window has the focus). GNOME offers no data-control protocol, so there the
// X11 connection comes before the tools.
// Each choice and the reason for it go to the debug log, so that a report names the path a
// paste took.

#include "platform/Clipboard.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeyPoster.h"
#include "platform/KeyValueSettings.h"
#include "platform/ProcessRunner.h"
#include "platform/linux/SessionType.h"
#include "platform/linux/UinputKeyPoster.h"

#include <memory>
#include <string>

class PortalClipboard;
class LatePortalKeyPoster;
class PortalKeyPoster;

struct InsertionBackends {
    // The child-process key tool of the paste's third tier, or none where it would only repeat
    // the chords the key poster already sends.
    enum class KeyTool { none, xdotool, wtype };

    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<KeyPoster> keys;
    std::unique_ptr<FrontmostApplication> frontmost;
    KeyTool keyTool = KeyTool::xdotool;
    // The key poster's short name for the paste log's tier lines: "XTest", "wtype", "uinput".
    std::string keyPosterName;
    // For the log and the settings page: "XTest, then xdotool", "wtype (virtual keyboard)", …
    std::string keyPath;
    // The clipboard chosen at start; with the portal clipboard, the one used until (or unless)
    // the desktop grants it.
    std::string clipboardPath;
    // The portal behind `keys` where there is one, for the consent the settings page and
    // onboarding show (PortalKeyPoster::consentText, consentChanged); else null.
    PortalKeyPoster* portalKeys = nullptr;
    // `keys` when the RemoteDesktop portal was missing at start and is looked for again
    // (LatePortalKeyPoster::portal, portalChanged), else null.
    LatePortalKeyPoster* latePortalKeys = nullptr;
    // `clipboard` when it is the portal clipboard (PortalClipboard::pathChanged), else null.
    PortalClipboard* portalClipboard = nullptr;

    // The clipboard in use now.
    std::string currentClipboardPath() const;
    // The RemoteDesktop portal that keys go through now: the one chosen at start, or one found
    // since; null when there is none.
    PortalKeyPoster* currentPortalKeys() const;
};

// The names of the Wayland clipboard paths, as the log and the settings page tell them apart.
inline constexpr const char* kDataControlClipboard = "data-control (wl-copy, wl-paste)";
inline constexpr const char* kXWaylandClipboard =
    "the X11 clipboard through XWayland (Quillo's own X11 connection)";

// The settings key of the RemoteDesktop portal's restore token.
inline constexpr const char* kRemoteDesktopTokenKey = "remoteDesktopRestoreToken";

// The settings key of the user's choice of key poster, and its stored values.
inline constexpr const char* kKeyPostingPathKey = "keyPostingPath";
inline constexpr const char* kKeyPostingAuto = "auto";
inline constexpr const char* kKeyPostingUinput = "uinput";
// `keyPath` when Quillo's own virtual keyboard presses the keys.
inline constexpr const char* kUinputKeyPath = "uinput (Quillo's own virtual keyboard)";

// Main thread, after the QGuiApplication exists. `processes` and `settings` (where the portal's
// restore token is kept) must outlive the result. `uinput` is how the virtual keyboard reaches
// the kernel (a test's fake device file).
InsertionBackends chooseInsertionBackends(const SessionType& session, ProcessRunner& processes,
                                          KeyValueSettings& settings,
                                          const UinputCalls& uinput = UinputCalls::kernel());
