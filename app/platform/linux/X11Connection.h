#pragma once

// A private Xlib connection with a few property readers. Xlib's default error handler ends
// the process on errors that are ordinary here (a window closed between two calls), so
// opening one installs a handler that ignores them; callers check the results instead.

#include <memory>
#include <optional>
#include <string>

// Xlib's Display, declared here so that Xlib's macros stay out of the headers that use this.
struct _XDisplay;

namespace x11 {

// Xlib's XID types (Window, Atom).
using WindowId = unsigned long;
using AtomId = unsigned long;

struct DisplayCloser {
    void operator()(_XDisplay* display) const;
};
using DisplayHandle = std::unique_ptr<_XDisplay, DisplayCloser>;

// Connects to $DISPLAY; null when there is no X server.
DisplayHandle openDisplay();

// A 32-bit property of one item (a WINDOW or CARDINAL); none when absent.
std::optional<unsigned long> cardinalProperty(_XDisplay* display, WindowId window, const char* name,
                                              AtomId type);
// A text property (UTF8_STRING or STRING); none when absent.
std::optional<std::string> textProperty(_XDisplay* display, WindowId window, const char* name);

}  // namespace x11
