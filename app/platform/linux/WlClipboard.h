#pragma once

#include "platform/Clipboard.h"

#include <QByteArray>
#include <QStringList>

// The Wayland clipboard through the compositor's data-control protocol, which the
// wl-clipboard tools speak (`wl-copy` serves what Quillo puts there from a process of its own;
// `wl-paste` reads). A Wayland client may set the clipboard through its toolkit only while one
// of its windows has the keyboard focus, and Quillo pastes into another application's window,
// so the toolkit's clipboard cannot serve here. Main thread; each call waits for its tool
// (a few milliseconds, at most `kToolTimeoutMs`).
//
// wl-copy offers one content type per write: an item of several types is written as its plain
// text when it has some (the type most pastes ask for), else as its first type, and the other
// types are dropped (logged). Every write is read back; a write whose read-back differs counts
// as failed.
class WlClipboard : public Clipboard {
public:
    static constexpr int kToolTimeoutMs = 2000;

    // Whether both tools are installed.
    static bool toolsInstalled();

    void setPlainText(const std::string& text) override;
    std::optional<std::string> plainText() override;
    std::vector<std::vector<std::string>> itemTypes() override;
    std::optional<std::string> data(std::size_t item, const std::string& type) override;
    void clear() override;
    bool writeItems(const std::vector<ClipboardItem>& items) override;
    bool setPrimarySelection(const std::string& text) override;

private:
    bool copy(const std::string& type, const std::string& bytes, bool primary);
};
