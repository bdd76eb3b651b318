#include "insertion/ClipboardSnapshot.h"

#include "Common/DebugLog.h"
#include "text/Unicode.h"

std::string describeClipboardText(const std::optional<std::string>& text) {
    if (!text) {
        return "none";
    }
    return std::to_string(Unicode::characterCount(*text)) + " chars";
}

ClipboardSnapshot ClipboardSnapshot::capture(Pasteboard& pasteboard) {
    ClipboardSnapshot snapshot;
    snapshot.primaryString = pasteboard.plainText();

    const std::vector<std::vector<std::string>> declared = pasteboard.itemTypes();
    if (declared.empty()) {
        snapshot.wasEmpty = !snapshot.primaryString.has_value();
        DebugLog::log("Clipboard: capture — empty (primaryString=" +
                      describeClipboardText(snapshot.primaryString) + ")");
        return snapshot;
    }
    for (std::size_t i = 0; i < declared.size(); ++i) {
        PasteboardItem item;
        for (const std::string& type : declared[i]) {
            if (std::optional<std::string> bytes = pasteboard.data(i, type)) {
                item.emplace_back(type, std::move(*bytes));
            }
        }
        snapshot.items.push_back(std::move(item));
    }
    snapshot.wasEmpty = false;
    DebugLog::log("Clipboard: capture — " + std::to_string(snapshot.items.size()) +
                  " item(s), primaryString=" + describeClipboardText(snapshot.primaryString));
    return snapshot;
}

void ClipboardSnapshot::restore(Pasteboard& pasteboard) const {
    pasteboard.clear();
    if (wasEmpty) {
        DebugLog::log("Clipboard: restore — was empty, leaving cleared");
        return;
    }
    if (!items.empty()) {
        const bool ok = pasteboard.writeItems(items);
        DebugLog::log("Clipboard: restore — writeObjects(" + std::to_string(items.size()) +
                      " items) ok=" + (ok ? "true" : "false") +
                      ", now=" + describeClipboardText(pasteboard.plainText()));
        return;
    }
    if (primaryString) {
        pasteboard.setPlainText(*primaryString);
        DebugLog::log("Clipboard: restore — string fallback ok, now=" +
                      describeClipboardText(primaryString));
        return;
    }
    DebugLog::log("Clipboard: restore — no string and no items; cleared");
}
