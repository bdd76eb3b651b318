#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One clipboard item: its content types with their bytes, in the order the owner offers them.
using ClipboardItem = std::vector<std::pair<std::string, std::string>>;

// The content type of plain text (UTF-8).
inline constexpr const char* kPlainTextType = "text/plain";

// The desktop clipboard. Main thread: on X11 the clipboard is a conversation with its owner,
// and while Quillo owns it the event loop must run for other applications to read it.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Clears the clipboard and puts `text` (UTF-8) on it as plain text.
    virtual void setPlainText(const std::string& text) = 0;

    // The clipboard's plain text; none when it offers no text.
    virtual std::optional<std::string> plainText() = 0;
    // The content types each item declares, in the owner's order. Protocol-only types (the
    // X11 TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS and the like) are not content and are
    // left out. Empty when the clipboard holds nothing.
    virtual std::vector<std::vector<std::string>> itemTypes() = 0;
    // The bytes of one type of one item; none when the owner yields nothing for it.
    virtual std::optional<std::string> data(std::size_t item, const std::string& type) = 0;

    virtual void clear() = 0;
    // Replaces the clipboard content with these items in one write; false when the clipboard
    // could not be taken.
    virtual bool writeItems(const std::vector<ClipboardItem>& items) = 0;

    // A token that is cheap to get and differs whenever the content may have changed since an
    // earlier call (another copy, a new owner); none when this backend cannot tell cheaply.
    // Equal tokens mean the same content, so a snapshot taken with one need not be read again.
    virtual std::optional<std::string> changeStamp() { return std::nullopt; }

    // Puts `text` into the primary selection (what a middle click or Shift-Insert pastes in
    // some applications). False where the desktop has no primary selection.
    virtual bool setPrimarySelection(const std::string& text) = 0;
};
