#pragma once

// A fresh database with a correction store whose clock the test moves by hand.

#include "dictionary/CorrectionStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

struct DictionaryFixture {
    std::shared_ptr<Database> db = [] {
        auto opened = Database::open(testenv::freshDir("dictionary") / "data.db");
        EXPECT_TRUE(opened.ok());
        return opened.ok() ? opened.value() : nullptr;
    }();
    CorrectionEntry::Clock::time_point now =
        std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours(9);
    CorrectionStore store{db, [this] { return now; }};

    void tick() { now += std::chrono::seconds(1); }
};
