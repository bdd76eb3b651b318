#pragma once

// Table-driven checks for the text steps: each case's input must come out as its output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct TextCase {
    std::string in;
    std::string out;
};

template <typename Step>
void expectEachMaps(Step step, const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        EXPECT_EQ(step(c.in), c.out) << "input: «" << c.in << "»";
    }
}
