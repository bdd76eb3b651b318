#pragma once

// `quillo show [TAB]`, `quillo start`, `quillo stop`, `quillo toggle`, `quillo cancel`: each
// calls the running Quillo over the session bus, for a desktop shortcut or a script. Needs no
// display. Silent on success (status 0); otherwise one line on standard error, with status 2
// for a wrong command line and 1 when no Quillo runs or the call failed.

#include <string_view>

// Whether `word` (the first argument) names one of these commands.
bool isBusCommand(std::string_view word);

int runBusCommand(int argc, char** argv);
