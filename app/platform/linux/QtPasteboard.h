#pragma once

#include "platform/Pasteboard.h"

// The desktop clipboard through QClipboard. Needs a QGuiApplication.
class QtPasteboard : public Pasteboard {
public:
    void setPlainText(const std::string& text) override;
};
