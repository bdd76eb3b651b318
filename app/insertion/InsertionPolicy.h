#pragma once

// What the paste and the edit watch know about other applications and about accessibility
// roles, in one place: every list is kept once, and where the two uses need different entries
// they take two sets derived from the same lists (the reasons are given beside them).
//
// Application ids are the frontmost application's desktop-file id or window class; on Linux
// they are compared without regard to case. Roles are AT-SPI role names, compared exactly.
// Pure functions, callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace InsertionPolicy {

// Roles of fields that hold the user's text: single line, multi-line, editable combo box,
// toolbar entry, editable document.
bool isTextFieldRole(std::string_view role);

// Roles that never hold the user's text, though some carry a value (a slider, a check box):
// a focus there is no place to paste, and such an element is never watched for edits.
bool isNonTextRole(std::string_view role);

// Applications built on Electron. Their accessibility tree takes no text insertion reliably
// and exposes no text values, so both the accessibility paste and the edit watch skip them.
bool isElectronApp(std::string_view appId);

// Whether the paste must not write through the accessibility service: Electron applications
// and every Chromium-based browser (also when only its toolkit, `toolkit`, says Chromium).
// Browsers differ from Electron applications in that their fields do expose their text, so
// they are still watched for edits (isUnwatched is false for them).
bool skipsAccessibilityInsert(std::string_view appId, const std::optional<std::string>& toolkit);

// Whether the edit watch is refused for this application.
bool isUnwatched(std::string_view appId);

// Terminal emulators: they take Control-Shift-V, as Control-V is a control character there.
bool isTerminal(std::string_view appId);

}  // namespace InsertionPolicy
