#pragma once

#include <string>

// The desktop clipboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Clears the clipboard and puts `text` (UTF-8) on it as plain text. Main thread.
    virtual void setPlainText(const std::string& text) = 0;
};
