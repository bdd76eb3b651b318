#pragma once

#include "platform/FrontmostApplication.h"

// The active application on Wayland, where no window property names it: the application
// whose window the accessibility bus marks active. Its name stands in for the bundle
// identifier (a GTK or Qt program names itself there). An application that exposes nothing
// to the accessibility bus is never found, and then there is none. On the thread that talks
// to libatspi only (AtspiThread); other threads read AtspiThread::activeApplication.
class AtspiFrontmostApplication : public FrontmostApplication {
public:
    std::optional<ApplicationInfo> current() override;
};
