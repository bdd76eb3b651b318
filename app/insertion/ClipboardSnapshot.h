#pragma once

// The user's clipboard as it was before a paste, so that it can be put back afterwards.
// Main thread (the clipboard is).

#include "platform/Clipboard.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ClipboardSnapshot {
    // The plain text at capture time; none when the clipboard offered no text.
    std::optional<std::string> primaryString;
    // Every item with every type that yielded data, in the clipboard's order.
    std::vector<ClipboardItem> items;
    // True when there was nothing worth restoring.
    bool wasEmpty = true;

    // Nothing: restoring it leaves the clipboard cleared.
    static ClipboardSnapshot empty() { return {}; }

    // Reads the clipboard. Types whose owner no longer produces their data are left out, and
    // so are those still unread once `budget` is spent (each read has its own time-out too).
    static ClipboardSnapshot capture(Clipboard& clipboard,
                                     std::chrono::milliseconds budget = kCaptureBudget);
    static constexpr std::chrono::milliseconds kCaptureBudget{3000};

    // Clears the clipboard and writes the snapshot back. Never fails; the outcome is logged.
    void restore(Clipboard& clipboard) const;
};

// A snapshot taken ahead of the paste, while the user is still speaking, so that the paste
// itself reads no more than the clipboard's change stamp. A copy the user makes in the
// meantime changes the stamp, and the paste then reads the clipboard again, as does a
// clipboard that has no stamp. Main thread.
class ClipboardSnapshotKeeper {
public:
    // Takes the snapshot now, with the clipboard's stamp; replaces one taken before.
    void prepare(Clipboard& clipboard);
    // The clipboard as it is now: the prepared snapshot when the stamp still matches, else
    // read now. A prepared snapshot serves one paste.
    ClipboardSnapshot take(Clipboard& clipboard);

private:
    std::optional<ClipboardSnapshot> prepared_;
    std::optional<std::string> stamp_;
};

// What the log may say about clipboard text: "none", or its length ("12 chars"). The text
// itself never reaches the log: it may be a password the user has just copied.
std::string describeClipboardText(const std::optional<std::string>& text);
