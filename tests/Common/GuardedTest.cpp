// An exception at a thread's top or in a C callback becomes the caller's error value.

#include "Common/Guarded.h"
#include "Common/Result.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Outcome = common::Result<int, std::string>;

Outcome failWith(std::string description) {
    return "guarded: " + description;
}

}  // namespace

TEST(Guarded, ThrowBecomesTheErrorValue) {
    struct Case {
        const char* name;
        std::function<Outcome()> body;
        bool ok;
        std::string expected;
    };
    for (const Case& c : {
             Case{"value", [] { return Outcome(7); }, true, ""},
             Case{"error value", [] { return Outcome(std::string("refused")); }, false, "refused"},
             Case{"std exception", []() -> Outcome { throw std::runtime_error("no model"); }, false,
                  "guarded: no model"},
             Case{"allocation", []() -> Outcome { throw std::bad_alloc(); }, false,
                  "guarded: std::bad_alloc"},
             Case{"not an exception class", []() -> Outcome { throw 42; }, false,
                  "guarded: unknown exception"},
         }) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = common::guarded(c.body, failWith);
        ASSERT_EQ(outcome.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*outcome, 7);
        } else {
            EXPECT_EQ(outcome.error(), c.expected);
        }
    }
}

// Without the guard the throw would reach the thread's top and end the test program.
TEST(Guarded, WorkerThreadSurvivesAThrow) {
    std::string reported;
    std::thread worker([&] {
        common::guarded([]() -> void { throw std::logic_error("worker broke"); },
                        [&](std::string description) { reported = std::move(description); });
    });
    worker.join();
    EXPECT_EQ(reported, "worker broke");
}
