/*
 * Sorts each model state into in transition or settled, and names each one in lower case.
 * describe's switch covers every enumerator, so "unknown" comes only from a value cast from
 * outside the enumeration.
 */
#include "CorvaneCore/ModelState.h"

namespace corvane {

// The four -ing states are busy and the four settled ones are not.
bool isBusy(ModelState state) {
    switch (state) {
        case ModelState::unloading:
        case ModelState::loading:
        case ModelState::prewarming:
        case ModelState::downloading:
            return true;
        default:
            return false;
    }
}

std::string_view describe(ModelState state) {
    switch (state) {
        case ModelState::unloading:
            return "unloading";
        case ModelState::unloaded:
            return "unloaded";
        case ModelState::loading:
            return "loading";
        case ModelState::loaded:
            return "loaded";
        case ModelState::prewarming:
            return "prewarming";
        case ModelState::prewarmed:
            return "prewarmed";
        case ModelState::downloading:
            return "downloading";
        case ModelState::downloaded:
            return "downloaded";
    }
    return "unknown";
}

}  // namespace corvane
