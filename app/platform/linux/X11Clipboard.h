#pragma once

// The clipboard through an X11 connection of Quillo's own, for a Wayland session whose
// compositor runs XWayland but whose clipboard Quillo cannot reach otherwise (no data-control
// tools, or a compositor without that protocol, as GNOME). The compositor bridges the X11
// CLIPBOARD selection to its Wayland clipboard, so this reaches Wayland applications too.
// Qt's clipboard would serve the same selection only while a Quillo window has the focus.
//
// Owning an X11 selection means answering every paste: a thread keeps a connection that owns
// CLIPBOARD (and PRIMARY on request) and serves TARGETS, TIMESTAMP and the content types
// (text as UTF8_STRING, text/plain;charset=utf-8 and text/plain). Reads go through a second
// connection, as any other application's would, so that a read of Quillo's own content is
// served by the thread while the reader waits; every write is read back this way. Content
// larger than one X request goes in parts (ICCCM's INCR) both ways, as copied images often
// do. Every wait, for the server, the owner or the thread, ends after kTimeoutMs. The Clipboard
// calls are for the main thread.

#include "platform/Clipboard.h"

#include <memory>

class X11Clipboard : public Clipboard {
public:
    // The longest wait for the selection's owner.
    static constexpr int kTimeoutMs = 2000;

    // Null when there is no X display (DISPLAY unset or unreachable).
    static std::unique_ptr<X11Clipboard> open();
    ~X11Clipboard() override;

    void setPlainText(const std::string& text) override;
    std::optional<std::string> plainText() override;
    std::vector<std::vector<std::string>> itemTypes() override;
    std::optional<std::string> data(std::size_t item, const std::string& type) override;
    void clear() override;
    bool writeItems(const std::vector<ClipboardItem>& items) override;
    bool setPrimarySelection(const std::string& text) override;
    // The owner's window and the time it took the clipboard (its TIMESTAMP answer): two short
    // round trips, one to the server and one to the owner.
    std::optional<std::string> changeStamp() override;

    struct Owner;
    struct Reader;

private:
    X11Clipboard(std::unique_ptr<Owner> owner, std::unique_ptr<Reader> reader);
    bool write(bool primary, const ClipboardItem& item);

    std::unique_ptr<Owner> owner_;
    std::unique_ptr<Reader> reader_;
};
