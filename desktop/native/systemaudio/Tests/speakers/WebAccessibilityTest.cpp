// The web-accessibility switch: on only where it was off, recorded only when our write
// worked, off again at the end for exactly the browsers we switched on.

#include <gtest/gtest.h>

#include "speakers/SpeakerTestSupport.h"
#include "speakers/WebAccessibility.h"

namespace kelvora::test {
namespace {

using Op = SimRequest::Op;

// The requests as short texts: "read 900 AXManualAccessibility -> 0", "write 900 ... false -> 0".
std::vector<std::string> manualRequests(const SimAccessibility& ax) {
    std::vector<std::string> out;
    for (const auto& r : ax.requests()) {
        if (r.attribute != "AXManualAccessibility") continue;
        std::string s = (r.op == Op::read ? "read " : "write ") + std::to_string(r.pid);
        if (r.value) s += *r.value ? " true" : " false";
        out.push_back(s + " -> " + std::to_string(r.result));
    }
    return out;
}

class WebAccessibilityTest : public ::testing::Test {
  protected:
    std::shared_ptr<VirtualDispatch> d = VirtualDispatch::make();
    std::shared_ptr<SimAccessibility> ax = std::make_shared<SimAccessibility>(d);

    void SetUp() override {
        enabledBrowsers().clear();
        for (std::int32_t pid : {900, 901}) {
            SimApplication app;
            app.pid = pid;
            app.bundle = "com.google.Chrome";
            ax->addApplication(app);
        }
    }
    void TearDown() override {
        enabledBrowsers().clear();
        EXPECT_EQ(ax->liveHandles(), 0u);
    }

    void enable(std::int32_t pid) {
        const Element app = ax->createApplication(pid);
        enableWebAccessibility(*ax, app, pid);
    }
};

TEST_F(WebAccessibilityTest, SwitchesOnOnceAndOffAtTheEnd) {
    enable(900);
    enable(900);  // recorded: no further request
    EXPECT_EQ(enabledBrowsers(), (std::set<std::int32_t>{900}));
    EXPECT_TRUE(ax->manualAccessibility(900).value);
    restoreWebAccessibility(ax.get());
    EXPECT_TRUE(enabledBrowsers().empty());
    EXPECT_FALSE(ax->manualAccessibility(900).value);
    EXPECT_EQ(manualRequests(*ax), (std::vector<std::string>{"read 900 -> 0", "write 900 true -> 0",
                                                             "write 900 false -> 0"}));
}

TEST_F(WebAccessibilityTest, ABrowserAlreadySwitchedOnIsNeverWrittenTo) {
    ax->manualAccessibility(900).value = true;
    enable(900);
    enable(900);
    restoreWebAccessibility(ax.get());
    EXPECT_TRUE(ax->manualAccessibility(900).value);
    EXPECT_EQ(manualRequests(*ax), (std::vector<std::string>{"read 900 -> 0", "read 900 -> 0"}));
}

TEST_F(WebAccessibilityTest, AFailedReadCountsAsOffAndAFailedWriteIsRetriedNextTime) {
    ax->manualAccessibility(900).readable = false;
    ax->manualAccessibility(900).settable = false;
    enable(900);
    EXPECT_TRUE(enabledBrowsers().empty());
    ax->manualAccessibility(900).settable = true;
    enable(900);
    enable(900);
    EXPECT_EQ(enabledBrowsers(), (std::set<std::int32_t>{900}));
    EXPECT_EQ(manualRequests(*ax),
              (std::vector<std::string>{"read 900 -> -25205", "write 900 true -> -25205",
                                        "read 900 -> -25205", "write 900 true -> 0"}));
}

TEST_F(WebAccessibilityTest, PruningForgetsBrowsersThatAreGoneSoTheEndLeavesThemAlone) {
    enable(900);
    enable(901);
    ax->quit(900);
    pruneEnabledBrowsers({901, 812});
    EXPECT_EQ(enabledBrowsers(), (std::set<std::int32_t>{901}));
    ax->clearRequests();
    restoreWebAccessibility(ax.get());
    EXPECT_EQ(manualRequests(*ax), (std::vector<std::string>{"write 901 false -> 0"}));
}

TEST_F(WebAccessibilityTest, WithoutAnAccessibilitySeamTheEndOnlyForgets) {
    enabledBrowsers().insert(900);
    restoreWebAccessibility(nullptr);
    EXPECT_TRUE(enabledBrowsers().empty());
}

}  // namespace
}  // namespace kelvora::test
