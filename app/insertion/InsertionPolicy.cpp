/*
 * Classifies accessibility roles and application ids for the insertion code. Roles are matched
 * whole and case-sensitively against fixed lists. Application ids are matched by prefix:
 * case-sensitively for the foreign Electron ids, and ignoring ASCII case for the Linux ids, the
 * browser ids and the terminal ids. skipsAccessibilityInsert() also uses the toolkit name, so an
 * unlisted Chromium-based application is still caught.
 */
#include "insertion/InsertionPolicy.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// A role must equal an entry exactly, case included, through listed().
constexpr std::array<std::string_view, 5> kTextFieldRoles = {"entry", "text", "combo box",
                                                             "editbar", "document text"};

constexpr std::array<std::string_view, 23> kNonTextRoles = {
    "push button",
    "toggle button",
    "push button menu",
    "image",
    "icon",
    "link",
    "check box",
    "radio button",
    "menu item",
    "check menu item",
    "radio menu item",
    "menu",
    "popup menu",
    "menu bar",
    "slider",
    "scroll bar",
    "spin button",
    "progress bar",
    "level bar",
    "label",
    "static",
    "page tab list",
    "tool bar",
};

// The identifiers Electron applications carry on the other desktop platform, compared
// exactly, in case a port keeps them; "com.electron." covers applications packaged with
// Electron's default identifier.
constexpr std::array<std::string_view, 9> kElectronForeignIds = {
    "com.tinyspeck.slackmacgap",
    "com.microsoft.VSCode",
    "com.todesktop.230313mzl4w4u92",
    "com.hnc.Discord",
    "notion.id",
    "com.figma.Desktop",
    "com.linear",
    "com.electron.",
    "com.github.Electron",
};

// Their Linux desktop-file ids and window classes.
constexpr std::array<std::string_view, 14> kElectronIds = {
    "slack",          "com.slack.slack",
    "code",           "com.visualstudio.code",
    "vscodium",       "com.vscodium.codium",
    "cursor",         "discord",
    "com.discordapp", "notion",
    "figma-linux",    "io.github.figma_linux",
    "linear",         "electron",
};

// Matched by prefix ignoring case, so "Google-Chrome" and "chromium-browser" both count.
constexpr std::array<std::string_view, 10> kChromiumBrowserIds = {
    "chromium",       "org.chromium.chromium",
    "google-chrome",  "com.google.chrome",
    "brave-browser",  "com.brave.browser",
    "microsoft-edge", "com.microsoft.edge",
    "vivaldi",        "opera",
};

// Every application built on Chromium reports this toolkit, whatever it is called.
constexpr std::string_view kChromiumToolkit = "Chromium";

// Because matching is by prefix, variants such as "xterm-256color" or a suffixed "konsole" also
// count as terminals.
constexpr std::array<std::string_view, 26> kTerminalIds = {
    "xterm",
    "uxterm",
    "gnome-terminal",
    "org.gnome.terminal",
    "org.gnome.console",
    "kgx",
    "konsole",
    "org.kde.konsole",
    "xfce4-terminal",
    "terminator",
    "tilix",
    "com.gexperts.tilix",
    "alacritty",
    "kitty",
    "foot",
    "wezterm",
    "org.wezfurlong.wezterm",
    "urxvt",
    "rxvt",
    "st-256color",
    "lxterminal",
    "mate-terminal",
    "qterminal",
    "terminology",
    "guake",
    "tilda",
};

// Whole-string, case-sensitive comparison; no prefixes or case folding here.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// std::tolower is given unsigned char values, hence the casts; a prefix longer than the text never
// matches.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

template <std::size_t N>
bool startsWithAny(const std::array<std::string_view, N>& prefixes, std::string_view text) {
    // substr clamps to the text's length, so a prefix longer than the text compares unequal
    // instead of throwing.
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return text.substr(0, p.size()) == p; });
}

template <std::size_t N>
bool startsWithAnyIgnoringCase(const std::array<std::string_view, N>& prefixes,
                               std::string_view text) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return startsWithIgnoringCase(text, p); });
}

}  // namespace

namespace InsertionPolicy {

bool isTextFieldRole(std::string_view role) {
    return listed(kTextFieldRoles, role);
}

bool isNonTextRole(std::string_view role) {
    return listed(kNonTextRoles, role);
}

bool isElectronApp(std::string_view appId) {
    // The foreign ids are compared case-sensitively: "com.electron." matches "com.electron.myapp"
    // but not "COM.ELECTRON.myapp", while the Linux ids ignore case.
    return startsWithAny(kElectronForeignIds, appId) ||
           startsWithAnyIgnoringCase(kElectronIds, appId);
}

bool skipsAccessibilityInsert(std::string_view appId, const std::optional<std::string>& toolkit) {
    // The toolkit must equal "Chromium" exactly; when no toolkit is reported, only the id lists
    // decide.
    return isElectronApp(appId) || startsWithAnyIgnoringCase(kChromiumBrowserIds, appId) ||
           (toolkit && *toolkit == kChromiumToolkit);
}

// Exactly the Electron set: browsers and other applications with a Chromium toolkit are still
// watched.
bool isUnwatched(std::string_view appId) {
    return isElectronApp(appId);
}

bool isTerminal(std::string_view appId) {
    return startsWithAnyIgnoringCase(kTerminalIds, appId);
}

}  // namespace InsertionPolicy
