#pragma once

#include <string>

// Whether a graphical session is reachable: an X display that accepts a connection, or a
// Wayland socket. Qt aborts the process when it finds neither, so this is asked first.
// On failure `reason` says what is missing.
bool graphicalDisplayAvailable(std::string& reason);

// Held while the QGuiApplication is constructed. A display can be reachable and still not
// served: the Wayland platform plugin is not installed, or the compositor refuses the
// connection. Qt then reports a fatal error and aborts; while a guard is held that error
// instead prints one line, "Quillo: нет графического дисплея (…)", with what Qt said about the
// plugins it tried, and ends the process with status 1. Qt's warnings meanwhile go into that
// line rather than to standard error (a successful start drops them). Main thread, before any other
// thread runs.
class PlatformStartGuard {
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;
};

// The line printed when no graphical display serves Quillo; `reason` in parentheses.
std::string noDisplayMessage(const std::string& reason);
