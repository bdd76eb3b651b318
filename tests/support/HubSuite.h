#pragma once

// A test suite whose tests share one local model hub, started once for the suite: starting
// the hub's server for every test would cost more than most tests themselves. Header only;
// main thread.

#include "support/LocalModelHub.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace testenv {

// `Suite` is the deriving fixture, so that each suite has a hub of its own.
template <class Suite>
class HubSuite : public ::testing::Test {
protected:
    // A fresh folder `name` for the suite's repositories, with the variables that would send
    // a hub client elsewhere unset. Fill it, then startHub().
    static const std::filesystem::path& newHubRoot(const std::string& name) {
        LocalModelHub::clearClientVariables();
        hubRoot_ = std::make_unique<std::filesystem::path>(freshDir(name));
        return *hubRoot_;
    }

    // Serves the folder and points this process's hub clients at it.
    static void startHub() {
        hub_ = std::make_unique<LocalModelHub>(*hubRoot_);
        ASSERT_TRUE(hub_->ok()) << "the local model hub did not start";
        setenv("REGISTRY_URL", hub_->url().c_str(), 1);
    }

    static void TearDownTestSuite() {
        hub_.reset();
        hubRoot_.reset();
    }

    static inline std::unique_ptr<std::filesystem::path> hubRoot_;
    static inline std::unique_ptr<LocalModelHub> hub_;
};

}  // namespace testenv
