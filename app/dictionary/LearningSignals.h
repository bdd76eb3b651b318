#pragma once

#include <optional>
#include <string>
#include <vector>

// A (wrong, right, context) triple as the dictionary stores it.
struct CorrectionTriple {
    std::string wrong;
    std::string right;
    std::optional<std::string> context;

    bool operator==(const CorrectionTriple&) const = default;
};

// What one manual edit teaches the dictionary, in order.
struct LearningSignals {
    std::vector<CorrectionTriple> confirmations;
    std::vector<CorrectionTriple> rejections;

    bool operator==(const LearningSignals&) const = default;
};
