// The application and role tables that the paste and the edit watch share.

#include "insertion/InsertionPolicy.h"

#include <gtest/gtest.h>

// Each application id is checked against all three lookups, so a change to one table shows up here
// as a mismatch in one column of its case.
TEST(InsertionPolicy, ApplicationsAreSortedOnceForBothUses) {
    struct Case {
        const char* appId;
        // Only the "some-shell" case sets a toolkit, and that toolkit alone makes an id that no
        // table lists skip the insert.
        std::optional<std::string> toolkit;
        bool skipsInsert;
        // Every unwatched case also skips the insert, but not the other way round: the browser ids
        // skip the insert yet stay watched.
        bool unwatched;
        bool terminal;
    };
    const Case cases[] = {
        {"org.gnome.gedit", std::nullopt, false, false, false},
        {"com.slack.Slack", std::nullopt, true, true, false},  // Linux ids ignore case
        {"code-oss", std::nullopt, true, true, false},
        {"com.electron.someapp", std::nullopt, true, true, false},
        {"COM.ELECTRON.someapp", std::nullopt, false, false, false},  // foreign ids are exact
        // Browsers expose their fields' text: not written through, but still watched.
        {"google-chrome", std::nullopt, true, false, false},
        {"org.chromium.Chromium", std::nullopt, true, false, false},
        {"some-shell", std::string("Chromium"), true, false, false},
        {"org.gnome.Terminal", std::nullopt, false, false, true},
        {"kitty", std::nullopt, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appId);
        EXPECT_EQ(InsertionPolicy::skipsAccessibilityInsert(c.appId, c.toolkit), c.skipsInsert);
        EXPECT_EQ(InsertionPolicy::isUnwatched(c.appId), c.unwatched);
        EXPECT_EQ(InsertionPolicy::isTerminal(c.appId), c.terminal);
    }
}

// Each role falls into one of three groups: text field, non-text, or neither. No case here expects
// both flags to be true.
TEST(InsertionPolicy, RolesAreTextFieldsNonTextOrNeither) {
    struct Case {
        const char* role;
        bool textField;
        bool nonText;
    };
    // "password text" and "panel" expect false for both lookups, so they stay in the middle group.
    const Case cases[] = {
        {"entry", true, false},          {"text", true, false},
        {"combo box", true, false},      {"editbar", true, false},
        {"document text", true, false},  {"push button", false, true},
        {"label", false, true},          {"popup menu", false, true},
        {"scroll bar", false, true},     {"panel", false, false},
        {"password text", false, false}, {"Entry", false, false},  // roles are compared exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        EXPECT_EQ(InsertionPolicy::isTextFieldRole(c.role), c.textField);
        EXPECT_EQ(InsertionPolicy::isNonTextRole(c.role), c.nonText);
    }
}
