#pragma once

// The real accessibility backend as the application runs it: on its own thread, asked through
// jobs. For desktop tests on X11.

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/AtspiThread.h"
#include "platform/linux/X11FrontmostApplication.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

namespace testenv {

inline std::unique_ptr<AtspiThread> atspiThreadOnX11() {
    return std::make_unique<AtspiThread>(AtspiThread::Setup{
        .backend = [](FrontmostApplication& active) -> std::unique_ptr<Accessibility> {
            return std::make_unique<AtspiAccessibility>(active);
        },
        .frontmost = [] { return std::make_unique<X11FrontmostApplication>(); },
        .followActivation = true,
    });
}

// The process of the object that has the focus, asked on the accessibility thread; none when
// nothing has it, or when the thread gives no answer within `limit`.
inline std::optional<std::int64_t> focusedProcess(
    AccessibilityExecutor& executor, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto answer = std::make_shared<std::promise<std::optional<std::int64_t>>>();
    std::future<std::optional<std::int64_t>> result = answer->get_future();
    executor.post([answer](Accessibility& ax) {
        AxResult<AxElement> focused = ax.focusedElement();
        answer->set_value(focused ? ax.processId(*focused).optional() : std::nullopt);
    });
    if (result.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    return result.get();
}

}  // namespace testenv
