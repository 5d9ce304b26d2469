// The simulated accessibility seam: what scenarios can say, and that it behaves like the
// platform where the watcher depends on it (timeouts, trust, values by kind, handles).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "speakers/SpeakerTestSupport.h"
#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

std::vector<std::string> running(SimAccessibility& ax) {
    std::vector<std::string> out;
    for (const auto& a : ax.runningApplications())
        out.push_back(std::to_string(a.processIdentifier) + ":" + a.bundleIdentifier.value_or("-"));
    return out;
}

std::vector<Element> windows(SimAccessibility& ax, const Element& app) {
    AXCopy c = ax.copyAttributeValue(app, "AXWindows");
    return takeElements(c.get());
}

TEST(SimAccessibility, TrustAndRunningApplicationsFollowTheScenarioClock) {
    auto d = VirtualDispatch::make();
    auto ax = simFrom(R"({"accessibility":{
        "trusted":[{"at":0.5,"value":true},{"at":2,"value":false}],
        "applications":[
          {"pid":812,"bundle":"us.zoom.xos"},
          {"pid":640,"bundle":"com.microsoft.teams2","from":1,"until":2},
          {"pid":7}]}})",
                      d);
    EXPECT_FALSE(ax->isProcessTrusted());  // before the first point
    EXPECT_EQ(running(*ax), (std::vector<std::string>{"812:us.zoom.xos", "7:-"}));
    d->advance(NANOS_PER_SECOND);
    EXPECT_TRUE(ax->isProcessTrusted());
    EXPECT_EQ(running(*ax),
              (std::vector<std::string>{"812:us.zoom.xos", "640:com.microsoft.teams2", "7:-"}));
    d->advance(NANOS_PER_SECOND);
    EXPECT_FALSE(ax->isProcessTrusted());
    EXPECT_EQ(running(*ax), (std::vector<std::string>{"812:us.zoom.xos", "7:-"}));
}

TEST(SimAccessibility, ValuesComeBackByKind) {
    auto d = VirtualDispatch::make();
    auto ax = std::make_shared<SimAccessibility>(d);
    SimApplication app;
    app.pid = 1;
    app.windows = {tree(R"({"AXTitle":"t","AXValue":3.5,"AXEnabled":true,"AXDescription":null,
        "AXDOMClassList":["a","b"],"AXHelp":{"error":-25204},"children":[{"AXRole":"AXButton"}]})")};
    ax->addApplication(app);
    {
        const Element a = ax->createApplication(1);
        auto w = windows(*ax, a);
        ASSERT_EQ(w.size(), 1u);
        const Element& win = w[0];
        EXPECT_EQ(textOf(ax->copyAttributeValue(win, "AXTitle").get()), "t");
        EXPECT_EQ(ax->copyAttributeValue(win, "AXValue").get()->kind, AXValue::Kind::number);
        EXPECT_TRUE(isTrue(ax->copyAttributeValue(win, "AXEnabled").get()));
        const AXCopy nullAnswer = ax->copyAttributeValue(win, "AXDescription");
        EXPECT_EQ(nullAnswer.result, axerr::success);
        EXPECT_EQ(nullAnswer.get(), nullptr);
        EXPECT_EQ(textsOf(ax->copyAttributeValue(win, "AXDOMClassList").get()),
                  (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(ax->copyAttributeValue(win, "AXHelp").result, axerr::cannotComplete);
        EXPECT_EQ(ax->copyAttributeValue(win, "AXSubrole").result, axerr::noValue);
        EXPECT_EQ(children(*ax, win).size(), 1u);

        AXCopy many = ax->copyMultipleAttributeValues(win, {"AXTitle", "AXHelp", "AXSubrole"});
        ASSERT_NE(many.get(), nullptr);
        ASSERT_EQ(many.get()->items.size(), 3u);
        EXPECT_EQ(textOf(&many.get()->items[0]), "t");
        EXPECT_EQ(many.get()->items[1].kind, AXValue::Kind::other);
        EXPECT_EQ(many.get()->items[2].kind, AXValue::Kind::other);
        EXPECT_GE(ax->liveHandles(), 2u);
    }
    EXPECT_EQ(ax->liveHandles(), 0u);
    EXPECT_GE(ax->handlesCreated(), 3u);
}

TEST(SimAccessibility, RequestsOutlastingTheMessagingTimeoutFailAfterIt) {
    auto d = VirtualDispatch::make();
    auto ax = std::make_shared<SimAccessibility>(d);
    SimApplication app;
    app.pid = 1;
    app.windows = {
        tree(R"({"AXTitle":"slow","delay":0.4,"children":[{"AXTitle":"kid","delay":0.1}]})")};
    ax->addApplication(app);

    const Element patient = ax->createApplication(1);  // no timeout: waits as long as it takes
    auto w = windows(*ax, patient);
    EXPECT_EQ(textOf(ax->copyAttributeValue(w.at(0), "AXTitle").get()), "slow");
    EXPECT_EQ(ax->spentNanos(), 400 * NANOS_PER_MILLI);

    const Element hasty = ax->createApplication(1);
    ax->setMessagingTimeout(hasty, 0.25f);
    auto hw = windows(*ax, hasty);  // elements read through it carry its timeout
    EXPECT_EQ(ax->copyAttributeValue(hw.at(0), "AXTitle").result, axerr::cannotComplete);
    EXPECT_EQ(ax->copyMultipleAttributeValues(hw.at(0), {"AXTitle"}).result, axerr::cannotComplete);
    EXPECT_EQ(ax->spentNanos(), 900 * NANOS_PER_MILLI);

    // A fast child read through the patient window answers within any timeout.
    auto kids = children(*ax, w.at(0));
    ax->setMessagingTimeout(kids.at(0), 0.25f);
    EXPECT_EQ(textOf(ax->copyAttributeValue(kids.at(0), "AXTitle").get()), "kid");
}

TEST(SimAccessibility, UntrustedOrGoneMeansEveryRequestFails) {
    auto d = VirtualDispatch::make();
    auto ax = std::make_shared<SimAccessibility>(d);
    SimApplication app;
    app.pid = 1;
    app.windows = {tree(R"({"AXTitle":"w"})")};
    ax->addApplication(app);
    const Element a = ax->createApplication(1);
    auto w = windows(*ax, a);
    ASSERT_EQ(w.size(), 1u);

    ax->setTrusted(false);
    EXPECT_EQ(ax->copyAttributeValue(w[0], "AXTitle").result, axerr::apiDisabled);
    EXPECT_EQ(ax->setAttributeValue(a, "AXManualAccessibility", AXValue::makeBoolean(true)),
              axerr::apiDisabled);
    ax->setTrusted(true);
    ax->quit(1);
    EXPECT_TRUE(ax->runningApplications().empty());
    EXPECT_EQ(ax->copyAttributeValue(w[0], "AXTitle").result, axerr::invalidElement);
    EXPECT_EQ(ax->copyAttributeValue(a, "AXWindows").result, axerr::cannotComplete);
}

TEST(SimAccessibility, ManualAccessibilitySwitchAndWriteLog) {
    TempFile log("");
    auto d = VirtualDispatch::make();
    auto ax = simFrom(R"({"accessibility":{"writeLog":")" + log.path() + R"(","applications":[
        {"pid":900,"bundle":"com.google.Chrome","manualAccessibility":{"value":true}},
        {"pid":901,"bundle":"com.brave.Browser","manualAccessibility":{"readable":false,"settable":false}}]}})",
                      d);
    const Element chrome = ax->createApplication(900);
    const Element brave = ax->createApplication(901);
    EXPECT_TRUE(isTrue(ax->copyAttributeValue(chrome, "AXManualAccessibility").get()));
    EXPECT_EQ(ax->copyAttributeValue(brave, "AXManualAccessibility").result,
              axerr::attributeUnsupported);
    EXPECT_EQ(ax->setAttributeValue(chrome, "AXManualAccessibility", AXValue::makeBoolean(false)),
              axerr::success);
    EXPECT_FALSE(ax->manualAccessibility(900).value);
    EXPECT_EQ(ax->setAttributeValue(brave, "AXManualAccessibility", AXValue::makeBoolean(true)),
              axerr::attributeUnsupported);
    EXPECT_EQ(ax->setAttributeValue(chrome, "AXManualAccessibility", AXValue::makeText("yes")),
              axerr::illegalArgument);

    std::ifstream in(log.path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(
        text.str(),
        "{\"pid\":900,\"attribute\":\"AXManualAccessibility\",\"value\":false,\"result\":0}\n"
        "{\"pid\":901,\"attribute\":\"AXManualAccessibility\",\"value\":true,\"result\":-25205}\n"
        "{\"pid\":900,\"attribute\":\"AXManualAccessibility\",\"value\":null,\"result\":-25201}\n");
}

TEST(SimAccessibility, ScenarioErrorsSayWhatAndWhere) {
    struct Case {
        std::string section;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"trusted":"yes"})", "s: /accessibility/trusted: expected true, false or an array"},
        {R"({"trusted":[{"at":2,"value":true},{"at":1,"value":false}]})",
         "s: /accessibility/trusted/1/at: times must not go backwards"},
        {R"({"apps":[]})", "s: /accessibility: unknown member \"apps\""},
        {R"({"applications":[{"bundle":"x"}]})",
         "s: /accessibility/applications/0: missing member \"pid\""},
        {R"({"applications":[{"pid":1,"from":2,"until":1}]})",
         "s: /accessibility/applications/0/until: must come after \"from\""},
        {R"({"applications":[{"pid":1,"windows":[{"AXTitle":{"value":1}}]}]})",
         "s: /accessibility/applications/0/windows/0/AXTitle: unknown member \"value\""},
        {R"({"applications":[{"pid":1,"windows":[{"AXTitle":"t","title":"t"}]}]})",
         "s: /accessibility/applications/0/windows/0/title: unknown member \"title\""},
        {R"({"applications":[{"pid":1,"windows":[{"children":[{}],"AXChildren":[]}]}]})",
         "s: /accessibility/applications/0/windows/0: give either \"children\" or"},
        {R"({"applications":[{"pid":1,"windows":[{"AXDOMClassList":[{"error":1}]}]}]})",
         "s: /accessibility/applications/0/windows/0/AXDOMClassList/0: expected a string"},
        {R"({"applications":[{"pid":1,"windows":[{"multiple":-1}]}]})",
         "s: /accessibility/applications/0/windows/0/multiple: expected a whole number from 0"},
        {R"({"applications":[{"pid":1,"windows":{"error":0}}]})",
         "s: /accessibility/applications/0/windows/error: an error code is not 0"},
        {R"({"applications":[{"pid":1,"manualAccessibility":{}},{"pid":1,"manualAccessibility":{}}]})",
         "s: /accessibility/applications/1/manualAccessibility: given more than once for pid 1"},
    };
    auto d = VirtualDispatch::make();
    for (const auto& c : cases) {
        try {
            SimAccessibility ax(*Scenario::parse(R"({"accessibility":)" + c.section + "}", "s"), d);
            ADD_FAILURE() << "accepted: " << c.section;
        } catch (const ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace kelvora::test
