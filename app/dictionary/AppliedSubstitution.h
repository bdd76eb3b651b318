#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One dictionary replacement made in a recognised text.
struct AppliedSubstitution {
    std::string wrong;                   // the entry's wrong side, lower-cased
    std::string right;                   // the entry's right side as stored
    std::optional<std::string> context;  // the entry's contextBefore
    std::int64_t positionInOutput = 0;   // token index of the replacement in the output
    bool fuzzy = false;

    bool operator==(const AppliedSubstitution&) const = default;
};

// What the dictionary made of one text: the rewritten text and the replacements, left to right.
struct ApplyResult {
    std::string text;
    std::vector<AppliedSubstitution> substitutions;

    bool operator==(const ApplyResult&) const = default;
};
