// The AT-SPI backend and the active-window reader against real GTK and Qt applications on a
// private desktop with the accessibility bus on. What the field holds is checked through the
// application's own report, not through the backend under test.

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testenv::TextFieldApp;
using ::testing::AnyOf;
using ::testing::Not;

namespace {

// The mode string is handed to TextFieldApp and chooses which widget of that toolkit gets focus.
struct FieldCase {
    const char* name;
    TextFieldApp::Toolkit toolkit;
    const char* mode;
};

// The focused object as soon as the backend sees it (focus events travel asynchronously).
AxResult<AxElement> waitForFocus(AtspiAccessibility& ax, std::int64_t pid) {
    // Starts as noValue so the caller gets a failing status if the first focusedElement() call
    // never runs.
    AxResult<AxElement> focused = AxStatus::noValue;
    testenv::waitUntil([&] {
        focused = ax.focusedElement();
        // A focused element from another process, such as a window left from the previous case,
        // does not count, so polling goes on until the focus belongs to pid.
        return focused.ok() && ax.processId(*focused).optional() == pid;
    });
    return focused;
}

}  // namespace

TEST(AtspiAccessibility, ReadsAndFillsTheFocusedFieldOfGtkAndQtApplications) {
    X11FrontmostApplication frontmost;
    AtspiAccessibility ax(frontmost);
    // Without a bus connection every later call would fail, so the test stops here. Trust is only
    // expected, not required.
    ASSERT_TRUE(ax.connected());
    EXPECT_TRUE(ax.isTrusted());

    const FieldCase cases[] = {
        {"GTK single line", TextFieldApp::Toolkit::gtk, "entry"},
        {"GTK multi-line", TextFieldApp::Toolkit::gtk, "textview"},
        {"Qt single line", TextFieldApp::Toolkit::qt, "lineedit"},
        {"Qt multi-line", TextFieldApp::Toolkit::qt, "textedit"},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case launches its own application, which is torn down at the end of the iteration,
        // so the next case waits for a new focus.
        TextFieldApp app(testenv::sharedDesktop(),
                         {.toolkit = c.toolkit, .mode = c.mode, .text = "Было: "});
        const std::string dictated = "Привет, мир 👋";
        ASSERT_TRUE(app.ok()) << app.error();

        AxResult<AxElement> focused = waitForFocus(ax, app.pid());
        ASSERT_TRUE(focused.ok()) << toString(focused.status());
        // The toolkits report single-line and multi-line fields under different roles, so either
        // role name is accepted.
        EXPECT_THAT(ax.role(*focused).optional().value_or("?"), AnyOf("text", "entry"));
        EXPECT_EQ(ax.value(*focused).optional(), "Было: ");
        EXPECT_EQ(ax.isValueSettable(*focused).optional(), true);
        if (c.toolkit == TextFieldApp::Toolkit::gtk) {
            EXPECT_EQ(ax.toolkitName(*focused).optional(), "gtk");
        }

        // Cyrillic and a character outside the basic plane: toolkits count lengths differently.
        EXPECT_EQ(ax.replaceSelection(*focused, dictated), AxStatus::success);
        // The insertion lands after the initial "Было: ", so the caret starts at the end of the
        // text. The application's own report must match before the backend's reading is compared.
        EXPECT_TRUE(app.waitForText("Было: " + dictated)) << app.text();
        EXPECT_EQ(ax.value(*focused).optional(), "Было: " + dictated);

        // The window manager marks the new window active on its own schedule.
        std::optional<ApplicationInfo> front;
        // Polls until the active window's process is this case's application. A window from an
        // earlier case can still be active for a while.
        testenv::waitUntil([&] {
            front = frontmost.current();
            return front && front->processId == app.pid();
        });
        ASSERT_TRUE(front.has_value());
        EXPECT_EQ(front->processId, app.pid());
        EXPECT_FALSE(front->appId.empty());
        EXPECT_FALSE(front->name.empty());
    }
}

TEST(AtspiAccessibility, AFocusedButtonHasNoSettableText) {
    X11FrontmostApplication frontmost;
    AtspiAccessibility ax(frontmost);
    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "button", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();

    AxResult<AxElement> focused = waitForFocus(ax, app.pid());
    ASSERT_TRUE(focused.ok()) << toString(focused.status());
    // A button does take focus but has no settable value. The insertion only has to fail, with
    // whichever status the backend picks.
    EXPECT_EQ(ax.role(*focused).optional(), "push button");
    EXPECT_EQ(ax.isValueSettable(*focused).optional(), false);
    EXPECT_NE(ax.replaceSelection(*focused, "x"), AxStatus::success);
}

TEST(AtspiAccessibility, FollowsTheFocusFromOneApplicationToAnotherAndNoticesAQuit) {
    X11FrontmostApplication frontmost;
    AtspiAccessibility ax(frontmost);
    TextFieldApp first(testenv::sharedDesktop(),
                       {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "entry", .text = "один"});
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = std::make_unique<TextFieldApp>(
        testenv::sharedDesktop(),
        TextFieldApp::Options{
            .toolkit = TextFieldApp::Toolkit::qt, .mode = "lineedit", .text = "два"});
    ASSERT_TRUE(second->ok()) << second->error();

    // The application started last gets focus first; activate() later hands it back to the first
    // one.
    AxResult<AxElement> inSecond = waitForFocus(ax, second->pid());
    ASSERT_TRUE(inSecond.ok());
    EXPECT_EQ(ax.value(*inSecond).optional(), "два");

    ASSERT_TRUE(first.activate());
    AxResult<AxElement> inFirst = waitForFocus(ax, first.pid());
    ASSERT_TRUE(inFirst.ok());
    EXPECT_EQ(ax.value(*inFirst).optional(), "один");
    EXPECT_FALSE(ax.sameElement(*inFirst, *inSecond));
    // Element identity holds across separate queries: a fresh focusedElement() result matches the
    // element found earlier.
    EXPECT_TRUE(ax.sameElement(*inFirst, *ax.focusedElement()));

    // The active application's element by process id reaches the same field.
    AxResult<AxElement> app = ax.applicationElement(first.pid());
    ASSERT_TRUE(app.ok());
    AxResult<AxElement> viaApp = ax.focusedElementIn(*app);
    ASSERT_TRUE(viaApp.ok()) << toString(viaApp.status());
    EXPECT_TRUE(ax.sameElement(*viaApp, *inFirst));

    // Destroying the wrapper quits the second application. Its element stops answering only once
    // the bus notices, hence the wait.
    second.reset();
    EXPECT_TRUE(testenv::waitUntil([&] { return !ax.value(*inSecond).ok(); }));
    EXPECT_THAT(ax.value(*inSecond).status(), Not(AxStatus::success));
}

TEST(AtspiAccessibility, AnInterruptedBackendGivesUpItsTreeWalks) {
    X11FrontmostApplication frontmost;
    AtspiAccessibility ax(frontmost);
    TextFieldApp app(testenv::sharedDesktop(),
                     {.toolkit = TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
    ASSERT_TRUE(app.ok()) << app.error();
    ASSERT_TRUE(waitForFocus(ax, app.pid()).ok());
    AxResult<AxElement> application = ax.applicationElement(app.pid());
    ASSERT_TRUE(application.ok()) << toString(application.status());
    // The walk succeeds here, so its failure after interrupt() can only come from the
    // interruption, not from the tree.
    ASSERT_TRUE(ax.focusedElementIn(*application).ok());

    ax.interrupt();
    EXPECT_EQ(ax.focusedElementIn(*application).status(), AxStatus::cannotComplete);
}
