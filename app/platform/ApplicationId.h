#pragma once

// Quillo's one name on the desktop: the desktop entry's file name (without ".desktop"), the
// icon's name, the session-bus name, and the id under which the portals know Quillo. The
// files installed from data/ carry the same name, and a desktop matches them by it, so it
// never changes between versions.
inline constexpr char kApplicationId[] = "io.github.quillo.Quillo";
