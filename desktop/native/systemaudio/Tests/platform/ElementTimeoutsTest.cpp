#include "platform/ElementTimeouts.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

constexpr ElementHandle kApp = 0x1000;
constexpr ElementHandle kWindow = 0x2000;

TEST(ElementTimeouts, ElementsReadThroughATimedElementGetItsTimeoutOnce) {
    ElementTimeouts t;
    EXPECT_EQ(t.adopt(kApp, std::nullopt), std::nullopt);
    t.set(kApp, 0.25f);
    EXPECT_EQ(t.timeoutOf(kApp), 0.25f);

    // Read through the application: the window must be given the timeout.
    EXPECT_EQ(t.adopt(kWindow, t.timeoutOf(kApp)), 0.25f);
    EXPECT_EQ(t.timeoutOf(kWindow), 0.25f);
    // The same object handed out again already carries it: nothing more to set.
    EXPECT_EQ(t.adopt(kWindow, t.timeoutOf(kApp)), std::nullopt);
    // Read through an element without a timeout: nothing to set either.
    EXPECT_EQ(t.adopt(0x3000, std::nullopt), std::nullopt);
    EXPECT_EQ(t.timeoutOf(0x3000), std::nullopt);
}

TEST(ElementTimeouts, ZeroOrLessGoesBackToTheDefault) {
    ElementTimeouts t;
    t.adopt(kApp, std::nullopt);
    t.set(kApp, 0.25f);
    t.set(kApp, 0);
    EXPECT_EQ(t.timeoutOf(kApp), std::nullopt);
    t.set(kApp, 0.25f);
    t.set(kApp, -1);
    EXPECT_EQ(t.timeoutOf(kApp), std::nullopt);
}

TEST(ElementTimeouts, EntriesLastAsLongAsTheirOwners) {
    ElementTimeouts t;
    t.adopt(kWindow, 0.25f);
    t.adopt(kWindow, 0.25f);
    t.release(kWindow);
    EXPECT_EQ(t.timeoutOf(kWindow), 0.25f);  // still held once
    t.release(kWindow);
    EXPECT_EQ(t.tracked(), 0u);
    EXPECT_EQ(t.timeoutOf(kWindow), std::nullopt);

    // A new object at a reused address starts without the old one's timeout.
    EXPECT_EQ(t.adopt(kWindow, std::nullopt), std::nullopt);
    EXPECT_EQ(t.timeoutOf(kWindow), std::nullopt);

    // Handles we never held change nothing.
    t.set(0x9000, 0.25f);
    t.release(0x9000);
    EXPECT_EQ(t.tracked(), 1u);
}

}  // namespace
}  // namespace kelvora
