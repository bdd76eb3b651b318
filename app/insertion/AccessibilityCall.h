#pragma once

// One accessibility step of a main-thread object: `work` runs with the backend where the
// backend lives, and `reply` gets its result back on the owner's thread. `work` must not touch
// the owner (it may run after the owner has gone); `reply` runs only while the owner exists.
// With a synchronous executor both run at once, one after the other, before this returns.

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "core/OwnerThread.h"
#include "platform/Accessibility.h"

#include <QPointer>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

// `work(ax)`; a step that throws answers as one that found nothing, so the caller's path for
// an unreadable field takes over instead of waiting for a reply that would never come.
template <class Work>
auto runAccessibilityStep(Work& work, Accessibility& ax) {
    using Answer = std::invoke_result_t<Work&, Accessibility&>;
    return common::guarded([&] { return work(ax); },
                           [](const std::string& what) {
                               DebugLog::log("Accessibility: a step failed — " + what);
                               return Answer{};
                           });
}

template <class Owner, class Work, class Reply>
void askAccessibility(AccessibilityExecutor& executor, Owner* owner, Work work, Reply reply) {
    if (executor.synchronous()) {
        executor.post(
            [&work, &reply](Accessibility& ax) { reply(runAccessibilityStep(work, ax)); });
        return;
    }
    QPointer<Owner> self(owner);
    executor.post([self, work, reply](Accessibility& ax) {
        postToOwner(self, [reply, result = runAccessibilityStep(work, ax)]() mutable {
            reply(std::move(result));
        });
    });
}

// As askAccessibility, and `reply` runs only while the owner's request counter `current`
// still holds the value it had when the step was asked for.
template <class Owner, class Work, class Reply>
void askAccessibilityIfCurrent(AccessibilityExecutor& executor, Owner* owner,
                               std::uint64_t Owner::*current, Work work, Reply reply) {
    const std::uint64_t generation = owner->*current;
    if (executor.synchronous()) {
        executor.post([&](Accessibility& ax) {
            auto result = runAccessibilityStep(work, ax);
            if (owner->*current == generation) {
                reply(std::move(result));
            }
        });
        return;
    }
    QPointer<Owner> self(owner);
    executor.post([self, current, generation, work, reply](Accessibility& ax) {
        postIfCurrent(self, current, generation,
                      [reply, result = runAccessibilityStep(work, ax)]() mutable {
                          reply(std::move(result));
                      });
    });
}
