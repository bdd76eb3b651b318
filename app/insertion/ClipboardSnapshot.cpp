/*
 * Captures the clipboard's plain text and every item's typed data into a ClipboardSnapshot, and
 * writes it back after a paste. ClipboardSnapshotKeeper lets the capture happen early: prepare()
 * stores a snapshot together with the clipboard's change stamp, and take() hands that snapshot out
 * once if the stamp has not changed, otherwise it captures again. Log lines describe clipboard
 * text only by its character count.
 */
#include "insertion/ClipboardSnapshot.h"

#include "Common/DebugLog.h"
#include "text/Unicode.h"

#include <utility>

std::string describeClipboardText(const std::optional<std::string>& text) {
    if (!text) {
        return "none";
    }
    return std::to_string(Unicode::characterCount(*text)) + " chars";
}

ClipboardSnapshot ClipboardSnapshot::capture(Clipboard& clipboard,
                                             std::chrono::milliseconds budget) {
    // One deadline covers the whole capture: once it passes, each type still unread is counted as
    // skipped instead of read, but the loop keeps going, so every item is still pushed, possibly
    // empty, and item positions stay aligned with the clipboard's.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::size_t skipped = 0;
    ClipboardSnapshot snapshot;
    snapshot.primaryString = clipboard.plainText();

    const std::vector<std::vector<std::string>> declared = clipboard.itemTypes();
    if (declared.empty()) {
        // With no items declared, the snapshot counts as empty only when there is also no plain
        // text; text alone is put back by the string fallback in restore().
        snapshot.wasEmpty = !snapshot.primaryString.has_value();
        DebugLog::log("Clipboard: capture — empty (primaryString=" +
                      describeClipboardText(snapshot.primaryString) + ")");
        return snapshot;
    }
    for (std::size_t i = 0; i < declared.size(); ++i) {
        ClipboardItem item;
        for (const std::string& type : declared[i]) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ++skipped;
                continue;
            }
            // A type that yields no data is dropped silently and is not counted in skipped.
            if (std::optional<std::string> bytes = clipboard.data(i, type)) {
                item.emplace_back(type, std::move(*bytes));
            }
        }
        snapshot.items.push_back(std::move(item));
    }
    snapshot.wasEmpty = false;
    if (skipped > 0) {
        DebugLog::log("Clipboard: capture — " + std::to_string(skipped) +
                      " type(s) left out, the clipboard's owner was too slow");
    }
    DebugLog::log("Clipboard: capture — " + std::to_string(snapshot.items.size()) +
                  " item(s), primaryString=" + describeClipboardText(snapshot.primaryString));
    return snapshot;
}

void ClipboardSnapshotKeeper::prepare(Clipboard& clipboard) {
    // The stamp is taken before the capture, so a copy made while capture() is still reading also
    // changes it, and take() then reads again.
    stamp_ = clipboard.changeStamp();
    prepared_ = ClipboardSnapshot::capture(clipboard);
}

ClipboardSnapshot ClipboardSnapshotKeeper::take(Clipboard& clipboard) {
    // Both are cleared whatever happens next, so a prepared snapshot serves at most one paste;
    // without a stamp, the clipboard is always read again.
    std::optional<ClipboardSnapshot> prepared = std::exchange(prepared_, std::nullopt);
    const std::optional<std::string> stamp = std::exchange(stamp_, std::nullopt);
    if (prepared && stamp) {
        if (clipboard.changeStamp() == stamp) {
            DebugLog::log("Clipboard: unchanged since the dictation began — snapshot kept");
            return std::move(*prepared);
        }
        DebugLog::log("Clipboard: changed during the dictation — read again");
    }
    return ClipboardSnapshot::capture(clipboard);
}

void ClipboardSnapshot::restore(Clipboard& clipboard) const {
    clipboard.clear();
    if (wasEmpty) {
        DebugLog::log("Clipboard: restore — was empty, leaving cleared");
        return;
    }
    // Items take precedence; the plain text is written only when no items were captured.
    if (!items.empty()) {
        const bool ok = clipboard.writeItems(items);
        DebugLog::log("Clipboard: restore — writeObjects(" + std::to_string(items.size()) +
                      " items) ok=" + (ok ? "true" : "false") +
                      ", now=" + describeClipboardText(clipboard.plainText()));
        return;
    }
    if (primaryString) {
        clipboard.setPlainText(*primaryString);
        DebugLog::log("Clipboard: restore — string fallback ok, now=" +
                      describeClipboardText(primaryString));
        return;
    }
    DebugLog::log("Clipboard: restore — no string and no items; cleared");
}
