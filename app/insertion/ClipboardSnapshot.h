#pragma once

// The user's clipboard as it was before a paste, so that it can be put back afterwards.
// Main thread (the clipboard is).

#include "platform/Pasteboard.h"

#include <optional>
#include <string>
#include <vector>

struct ClipboardSnapshot {
    // The plain text at capture time; none when the clipboard offered no text.
    std::optional<std::string> primaryString;
    // Every item with every type that yielded data, in the clipboard's order.
    std::vector<PasteboardItem> items;
    // True when there was nothing worth restoring.
    bool wasEmpty = true;

    // Nothing: restoring it leaves the clipboard cleared.
    static ClipboardSnapshot empty() { return {}; }

    // Reads the clipboard. Types whose owner no longer produces their data are left out.
    static ClipboardSnapshot capture(Pasteboard& pasteboard);

    // Clears the clipboard and writes the snapshot back. Never fails; the outcome is logged.
    void restore(Pasteboard& pasteboard) const;
};

// What the log may say about clipboard text: "none", or its length ("12 chars"). The text
// itself never reaches the log: it may be a password the user has just copied.
std::string describeClipboardText(const std::optional<std::string>& text);
