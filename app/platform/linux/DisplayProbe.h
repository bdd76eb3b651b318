#pragma once

#include <string>

// Whether a graphical session is reachable: an X display that accepts a connection, or a
// Wayland socket. Qt aborts the process when it finds neither, so this is asked first.
// On failure `reason` says what is missing.
bool graphicalDisplayAvailable(std::string& reason);
