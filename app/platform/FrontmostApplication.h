#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ApplicationInfo {
    std::string name;
    std::int64_t processId = 0;
    // The desktop-file id where the window names one, else its WM_CLASS.
    std::string appId;

    bool operator==(const ApplicationInfo&) const = default;
};

// The application whose window is active.
class FrontmostApplication {
public:
    virtual ~FrontmostApplication() = default;

    // None when no application is active (or the desktop cannot tell). Main thread.
    virtual std::optional<ApplicationInfo> current() = 0;
};
