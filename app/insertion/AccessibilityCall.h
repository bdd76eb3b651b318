#pragma once

// One accessibility step of a main-thread object: `work` runs with the backend where the
// backend lives, and `reply` gets its result back on the owner's thread. `work` must not touch
// the owner (it may run after the owner has gone); `reply` runs only while the owner exists.
// With a synchronous executor both run at once, one after the other, before this returns.

#include "core/OwnerThread.h"
#include "platform/Accessibility.h"

#include <QPointer>

#include <cstdint>
#include <utility>

template <class Owner, class Work, class Reply>
void askAccessibility(AccessibilityExecutor& executor, Owner* owner, Work work, Reply reply) {
    if (executor.synchronous()) {
        executor.post([&work, &reply](Accessibility& ax) { reply(work(ax)); });
        return;
    }
    QPointer<Owner> self(owner);
    executor.post([self, work, reply](Accessibility& ax) {
        postToOwner(self, [reply, result = work(ax)]() mutable { reply(std::move(result)); });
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
            auto result = work(ax);
            if (owner->*current == generation) {
                reply(std::move(result));
            }
        });
        return;
    }
    QPointer<Owner> self(owner);
    executor.post([self, current, generation, work, reply](Accessibility& ax) {
        postIfCurrent(self, current, generation,
                      [reply, result = work(ax)]() mutable { reply(std::move(result)); });
    });
}
