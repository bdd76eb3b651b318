// When the hold key cannot reach other applications, Quillo says so and offers the shortcut.

#include "core/ShortcutFallback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ShortcutFallback, NeededExactlyWhenNoSourceReachesOtherApplications) {
    struct Case {
        GlobalKeyAccess access;
        bool wayland;
        bool needed;
    };
    for (const Case& c :
         {Case{GlobalKeyAccess::full, false, false}, Case{GlobalKeyAccess::full, true, false},
          // X11 seen through XWayland: only keys typed into X11 windows arrive.
          Case{GlobalKeyAccess::degraded, true, true},
          Case{GlobalKeyAccess::degraded, false, false},
          Case{GlobalKeyAccess::unavailable, true, true},
          Case{GlobalKeyAccess::unavailable, false, true}}) {
        SCOPED_TRACE(::testing::Message()
                     << "access " << static_cast<int>(c.access) << " wayland " << c.wayland);
        const ShortcutFallback fallback = ShortcutFallback::assess(c.access, c.wayland);
        EXPECT_EQ(fallback.needed, c.needed);
        if (c.needed) {
            EXPECT_THAT(fallback.advice(), HasSubstr("«quillo toggle»"));
            EXPECT_THAT(fallback.logLine(), StartsWith("Hotkey: "));
        } else {
            EXPECT_EQ(fallback.advice(), "");
            EXPECT_EQ(fallback.logLine(), "");
        }
    }
}
