// The accessibility result type, and the fake that the paste and watcher tests stand on:
// insertion must behave like a real field (caret, selection) or those tests prove nothing.

#include "fakes/FakeAccessibility.h"

#include <gtest/gtest.h>

TEST(AxResult, CarriesEitherAValueOrTheReasonForNone) {
    AxResult<std::string> good = std::string("entry");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, "entry");
    EXPECT_EQ(good.status(), AxStatus::success);

    AxResult<std::string> bad = AxStatus::notSupported;
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.status(), AxStatus::notSupported);
    EXPECT_FALSE(bad.optional().has_value());
    EXPECT_EQ(toString(bad.status()), "notSupported");
}

// Each case starts from "abcdef" and inserts "X". With neither caret nor selection the text is
// appended, giving "abcdefX". A caret of 2 splits after "ab", giving "abXcdef". The selection {1,
// 4} replaces "bcd", so begin is inclusive and end exclusive, giving "aXef".
TEST(FakeAccessibility, InsertionReplacesTheSelectionOrGoesAtTheCaret) {
    struct Case {
        const char* name;
        std::optional<std::size_t> caret;
        std::optional<std::pair<std::size_t, std::size_t>> selection;
        const char* expected;
    };
    const Case cases[] = {
        {"end by default", std::nullopt, std::nullopt, "abcdefX"},
        {"at the caret", 2, std::nullopt, "abXcdef"},
        {"over the selection", 2, std::pair<std::size_t, std::size_t>{1, 4}, "aXef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake and node for each case, so one case's caret or selection cannot leak into
        // the next.
        FakeAccessibility ax;
        auto field = FakeAxNode::make("text", "abcdef", true);
        field->caret = c.caret;
        field->selection = c.selection;
        EXPECT_EQ(ax.replaceSelection(FakeAccessibility::element(field), "X"), AxStatus::success);
        EXPECT_EQ(*ax.value(FakeAccessibility::element(field)), c.expected);
    }
}

TEST(FakeAccessibility, CallsFailAsTheRealServiceDoes) {
    FakeAccessibility ax;
    auto field = FakeAxNode::make("entry", "x", true);
    const AxElement e = FakeAccessibility::element(field);

    // A fresh fake has nothing focused, so focusedElement() reports noValue instead of an element.
    EXPECT_EQ(ax.focusedElement().status(), AxStatus::noValue);
    EXPECT_EQ(ax.value(AxElement()).status(), AxStatus::invalidElement);
    EXPECT_EQ(ax.value(FakeAccessibility::element(FakeAxNode::make("push button"))).status(),
              AxStatus::notSupported);

    // With ignore, the call still reports success while the text stays "x", like a field that
    // accepts the request and drops it.
    field->onInsert = FakeAxNode::OnInsert::ignore;
    EXPECT_EQ(ax.replaceSelection(e, "y"), AxStatus::success);
    EXPECT_EQ(*ax.value(e), "x");

    field->gone = true;
    EXPECT_EQ(ax.role(e).status(), AxStatus::invalidElement);
    // gone is cleared first, so the untrusted flag is the only cause left for the apiDisabled
    // results below.
    field->gone = false;
    ax.trusted = false;
    EXPECT_EQ(ax.role(e).status(), AxStatus::apiDisabled);
    EXPECT_EQ(ax.focusedElement().status(), AxStatus::apiDisabled);
}
