#pragma once

#include "platform/Clipboard.h"

#include <QMetaObject>

#include <cstdint>

// The desktop clipboard through QClipboard, with every content type the owner offers.
// Needs a QGuiApplication; main thread.
//
// On Wayland, while no Quillo window has the focus, plainText() knows nothing (none): the
// compositor ignores the writes then, and Qt would report its own text back all the same.
//
// X11 has one item per clipboard. A type whose bytes come back empty counts as yielding
// nothing: Qt does not tell an empty value from a failed conversion.
class QtClipboard : public Clipboard {
public:
    QtClipboard();
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    void setPlainText(const std::string& text) override;
    std::optional<std::string> plainText() override;
    std::vector<std::vector<std::string>> itemTypes() override;
    std::optional<std::string> data(std::size_t item, const std::string& type) override;
    void clear() override;
    bool writeItems(const std::vector<ClipboardItem>& items) override;
    bool setPrimarySelection(const std::string& text) override;
    // Counts Qt's change notices of the clipboard (on X11 they come for every owner's copy);
    // none on Wayland while reads know nothing.
    std::optional<std::string> changeStamp() override;

private:
    QMetaObject::Connection changes_;
    std::uint64_t changeCount_ = 0;
};
