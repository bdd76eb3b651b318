#pragma once

// A test suite on one private session bus with the mocked desktop portal, for the tests of
// Quillo's RemoteDesktop session: the restore token kept in a string as the settings keep it,
// and posters made and answered as Quillo makes them.

#include "platform/linux/PortalKeyPoster.h"
#include "support/DesktopPortal.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>

namespace testenv {

class PortalSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new PortalBus(); }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(bus_->up());
        portal().setConsent("grant");
    }

    static DesktopPortal& portal() { return bus_->portal(); }

    // Where the poster keeps its restore token: the settings, here a string.
    PortalKeyPoster::TokenStore store() {
        return {.load = [this] { return token; }, .save = [this](const QString& t) { token = t; }};
    }

    // A poster whose session has been answered (granted or refused), with the clipboard asked
    // for when `withClipboard`.
    std::unique_ptr<PortalKeyPoster> answered(bool withClipboard = false) {
        auto poster = PortalKeyPoster::open(store(), withClipboard);
        EXPECT_TRUE(poster) << "the portal's RemoteDesktop interface must be found";
        if (poster) {
            poster->begin();
            EXPECT_TRUE(testenv::waitUntil(
                [&] { return poster->consent() != PortalKeyPoster::Consent::pending; }));
        }
        return poster;
    }

    QString token;

private:
    static inline PortalBus* bus_ = nullptr;
};

}  // namespace testenv
