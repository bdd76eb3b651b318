#pragma once

// Showing a test window on the shared X11 test desktop. openbox, just started, now and then
// leaves the first window it is asked to map unmapped (seen about one run in three on a loaded
// machine); a user would show it again too. Header only; needs Qt Widgets; main thread.

#include <QTest>
#include <QWidget>

namespace testenv {

// Shows `window` and waits until it is exposed, showing it again up to twice more.
inline bool showUntilExposed(QWidget* window, int timeoutMs = 3000) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            window->hide();
        }
        window->show();
        if (QTest::qWaitForWindowExposed(window, timeoutMs)) {
            return true;
        }
    }
    return false;
}

}  // namespace testenv
