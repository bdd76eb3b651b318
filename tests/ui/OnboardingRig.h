#pragma once

// What the tests of the onboarding window share: the window over the controller's fakes and the
// system checks a test gives it (real ones on a private bus, or answers the test sets). Main
// thread.

#include "core/AppController.h"
#include "fakes/ControllerFakes.h"
#include "support/ShownWindow.h"
#include "support/TestEnvironment.h"
#include "ui/OnboardingWindow.h"
#include "ui/SystemStatus.h"

#include <memory>
#include <utility>

struct OnboardingRig {
    explicit OnboardingRig(std::shared_ptr<SystemProbe> probe)
        : rig(QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())),
          system(std::move(probe)) {
        rig.keyMonitors.access = GlobalKeyAccess::full;
        rig.keyMonitors.sourceName = "X11 XInput2";
    }

    // Builds the window and shows it; `exposed` says whether the window manager mapped it.
    // Events are sent to the widgets and pictures grabbed from them, so a test goes on either
    // way, but a mapped window is what a user has.
    OnboardingWindow& show() {
        rig.make();
        rig.controller->bootstrap();
        window = std::make_unique<OnboardingWindow>(OnboardingWindow::Services{
            .controller = *rig.controller,
            .settings = *rig.settings,
            .engines = *rig.engines,
            .hotkeys = rig.hotkeys,
            .keyMonitors = rig.keyMonitors,
            .system = system,
        });
        window->resize(600, 640);
        exposed = testenv::showUntilExposed(window.get());
        return *window;
    }

    // Whether the first round of checks has come back.
    bool settled() {
        return testenv::waitUntil([&] { return !system.checking(); });
    }

    ControllerRig rig;
    SystemStatus system;
    std::unique_ptr<OnboardingWindow> window;
    bool exposed = false;
};
