// A desktop portal without the Clipboard interface (xdg-desktop-portal before 1.17): the
// RemoteDesktop session still carries the keys, and the clipboard goes the next way.

#include "core/AppSettings.h"
#include "platform/linux/InsertionBackends.h"
#include "platform/linux/PortalKeyPoster.h"
#include "platform/linux/QtProcessRunner.h"
#include "support/DesktopPortal.h"
#include "support/SupportLogLines.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

using ::testing::IsEmpty;

namespace {

TEST(PortalClipboardFallback, APortalWithoutTheClipboardLeavesItToTheNextPath) {
    testenv::PortalBus bus({"--no-clipboard"});
    ASSERT_TRUE(bus.up());
    // The desktop's X server stands for XWayland.
    setenv("DISPLAY", bus.desktop().display().toUtf8().constData(), 1);

    struct Case {
        const char* name;
        SessionType::Compositor compositor;
        std::string path;
    };
    const Case cases[] = {
        // KDE offers data-control, whose tools are installed here.
        {"KDE", SessionType::Compositor::kde, kDataControlClipboard},
        // GNOME does not: Quillo's own X11 connection through XWayland.
        {"GNOME", SessionType::Compositor::gnome, kXWaylandClipboard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionType session;
        session.kind = SessionType::Kind::wayland;
        session.compositor = c.compositor;
        session.xwayland = true;
        QtProcessRunner processes;
        AppSettings settings(
            QString::fromStdString((testenv::freshDir("fallback") / "Quillo.conf").string()));
        testenv::LogCapture log;
        InsertionBackends backends = chooseInsertionBackends(session, processes, settings.store());

        ASSERT_TRUE(backends.portalKeys) << "the keys still go through the portal";
        EXPECT_FALSE(backends.portalKeys->clipboardOffered());
        EXPECT_EQ(backends.portalClipboard, nullptr);
        EXPECT_EQ(backends.currentClipboardPath(), c.path);
        EXPECT_TRUE(log.contains(std::string(testenv::supportlines::kClipboardPath) + c.path));
        ASSERT_TRUE(testenv::waitUntil([&] { return backends.portalKeys->available(); }));
        EXPECT_FALSE(backends.portalKeys->clipboardEnabled());
        EXPECT_THAT(bus.portal().callsOf("RequestClipboard"), IsEmpty())
            << "a portal without the interface is not asked";
    }
}

}  // namespace
