/*
 * Renders a ModelState as a short log string; the download fraction gets two decimals (progress
 * 0.4217 gives "downloading(0.42)"), and the 48-byte buffer truncates rather than overflows.
 */
#include "core/ModelState.h"

#include <cstdio>

std::string describe(const ModelState& state) {
    switch (state.kind) {
        case ModelState::Kind::notLoaded:
            return "notLoaded";
        case ModelState::Kind::loading:
            return "loading";
        case ModelState::Kind::downloading: {
            char buffer[48];
            std::snprintf(buffer, sizeof buffer, "downloading(%.2f)", state.progress);
            return buffer;
        }
        case ModelState::Kind::ready:
            return "ready";
        case ModelState::Kind::error:
            return "error(" + state.message + ")";
    }
    return "unknown";
}
