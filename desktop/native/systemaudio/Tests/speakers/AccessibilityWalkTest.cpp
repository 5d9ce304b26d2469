// The walk over an accessibility tree: which elements become records, the text rule, the
// limits (records, depth, deadline) and the web-area search.

#include <gtest/gtest.h>

#include <limits>

#include "speakers/AccessibilityWalk.h"
#include "speakers/SpeakerTestSupport.h"

namespace kelvora::test {
namespace {

using namespace std::chrono_literals;

std::string join(const std::vector<std::string>& nodes) {
    std::string out;
    for (const auto& n : nodes)
        out += (out.empty() ? "" : "\n") + n;
    return out;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::shared_ptr<SimNode> titled(std::string role, std::string title) {
    auto n = std::make_shared<SimNode>();
    n->attributes["AXRole"] = std::move(role);
    n->attributes["AXTitle"] = std::move(title);
    return n;
}

class WalkTest : public ::testing::Test {
  protected:
    std::shared_ptr<VirtualDispatch> d = VirtualDispatch::make();
    std::shared_ptr<SimAccessibility> ax = std::make_shared<SimAccessibility>(d);
    int nextPid = 100;

    // Whatever a test did, every handle went back.
    void TearDown() override { EXPECT_EQ(ax->liveHandles(), 0u); }

    // The one window of a fresh application whose window is `root`.
    Element windowOf(std::shared_ptr<SimNode> root) {
        SimApplication app;
        app.pid = nextPid++;
        app.windows = {std::move(root)};
        ax->addApplication(app);
        const Element a = ax->createApplication(app.pid);
        AXCopy c = ax->copyAttributeValue(a, "AXWindows");
        auto windows = takeElements(c.get());
        return std::move(windows.at(0));
    }

    Walk newWalk(std::chrono::nanoseconds limit = 300ms) {
        Walk w;
        w.accessibility = ax.get();
        w.clock = simWallClock(d, ax);
        w.deadline = w.clock() + limit;
        return w;
    }

    std::vector<std::string> walk(std::shared_ptr<SimNode> root) {
        const Element w = windowOf(std::move(root));
        Walk walk = newWalk();
        walk.visit(w, -1, 0);
        return walk.nodes;
    }

    std::string titleOf(const Element& e) {
        return textOf(ax->copyAttributeValue(e, "AXTitle").get());
    }
};

TEST_F(WalkTest, ElementsWithoutTextAreSkippedAndTheirChildrenHangOnTheNearestRecordedAncestor) {
    struct Case {
        const char* tree;
        const char* records;
    };
    const Case cases[] = {
        {R"({"AXRole":"AXWindow","AXTitle":"Room","children":[
              {"AXRole":"AXGroup","AXSubrole":"AXSplitGroup","children":[
                  {"AXRole":"AXButton","AXTitle":"Mute","AXValue":"on"},
                  {"AXRole":"AXStaticText","AXValue":"Ana \"A\"\n"}]},
              {"AXRole":"AXTextField","AXValue":"typed","children":[
                  {"AXRole":"AXStaticText","AXValue":"x","AXDOMIdentifier":"id1"}]},
              {"AXRole":"AXGroup","AXDOMClassList":["tile","speaking"],"children":[
                  {"AXRole":"AXImage","AXDescription":"Ben"}]}]})",
         R"([-1,"AXWindow","","Room","","","",""]
[0,"AXButton","","Mute","","","",""]
[0,"AXStaticText","","","","Ana \"A\"\n","",""]
[0,"AXStaticText","","","","x","","id1"]
[0,"AXGroup","","","","","tile speaking",""]
[4,"AXImage","","","Ben","","",""])"},
        // A skipped root leaves its descendants with the parent the walk started with.
        {R"({"AXRole":"AXWindow","AXSubrole":"AXStandardWindow","children":[
              {"AXRole":"AXGroup","children":[{"AXRole":"AXButton","AXTitle":"Leave"}]}]})",
         R"([-1,"AXButton","","Leave","","","",""])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join(walk(tree(c.tree))), c.records) << c.tree;
}

TEST_F(WalkTest, TextRuleKeepsUpTo240UserPerceivedCharactersAndDropsLongerTextsWhole) {
    const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up, skin tone
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string eAcute = "e\xCC\x81";  // e + combining acute
    struct Case {
        std::string text;
        bool kept;
    };
    const std::vector<Case> cases = {
        {repeat("a", 240), true},
        {repeat("a", 241), false},
        {repeat("a", 239) + thumbs, true},
        {repeat("a", 240) + thumbs, false},
        {repeat(family, 240), true},
        {repeat(family, 241), false},
        {repeat(eAcute, 240), true},
        {repeat("\r\n", 240), true},  // CR LF is one character
        {"", true},
    };
    for (const auto& c : cases) {
        const AXValue v = AXValue::makeText(c.text);
        EXPECT_EQ(textByRule(&v), c.kept ? c.text : "") << c.text.size() << " bytes";
    }

    // In a record: a too-long title is empty; alone it leaves the element unrecorded.
    auto root = tree(R"({"AXRole":"AXWindow","AXDescription":"call","children":[
        {"AXRole":"AXButton","AXTitle":"x"}]})");
    root->attributes["AXTitle"] = repeat("a", 241);
    root->children[0]->attributes["AXTitle"] = repeat("b", 241);
    root->children.push_back(titled("AXButton", repeat("c", 239) + thumbs));
    EXPECT_EQ(join(walk(root)), R"([-1,"AXWindow","","","call","","",""]
[0,"AXButton","",")" + repeat("c", 239) +
                                    thumbs + R"(","","","",""])");
}

TEST_F(WalkTest, ValuesOfAnyOtherKindCountAsEmpty) {
    struct Case {
        const char* attributes;  // members added to a button that has no other text
        const char* record;      // "" when nothing is recorded
    };
    const Case cases[] = {
        {R"("AXTitle":42)", ""},
        {R"("AXTitle":true,"AXDescription":["a"])", ""},
        {R"("AXTitle":null,"AXDescription":{"error":-25212})", ""},
        {R"("AXValue":"on")", ""},  // a value counts only for static text
        {R"("AXDOMClassList":["a","b"])", R"([-1,"AXButton","","","","","a b",""])"},
        {R"("AXDescription":" ","AXDOMClassList":[" a",""])",
         R"([-1,"AXButton","",""," ",""," a ",""])"},
        {R"("AXDOMClassList":[])", ""},
        {R"("AXDOMClassList":"a b")", ""},
        {R"("AXDOMClassList":["a",1])", ""},
        {R"("AXDOMClassList":{"error":-25205})", ""},
        {R"("AXDOMIdentifier":7,"AXSubrole":"AXToggle")", ""},
    };
    for (const auto& c : cases) {
        const std::string json = std::string(R"({"AXRole":"AXButton",)") + c.attributes + "}";
        EXPECT_EQ(join(walk(tree(json))), c.record) << c.attributes;
    }
}

TEST_F(WalkTest, AnAnswerThatIsNotSevenValuesCountsAsNoTextAndChildrenAreStillVisited) {
    for (const char* multiple : {"6", "8", "0", R"({"error":-25204})"}) {
        auto root = tree(std::string(R"({"AXRole":"AXWindow","AXTitle":"Room","multiple":)") +
                         multiple + R"(,"children":[{"AXRole":"AXButton","AXTitle":"Mute"}]})");
        EXPECT_EQ(join(walk(root)), R"([-1,"AXButton","","Mute","","","",""])") << multiple;
    }
}

TEST_F(WalkTest, ChildrenOfAnyOtherKindAreNone) {
    for (const char* kids : {R"("nope")", R"(["a"])", R"({"error":-25204})", "null", "[]"}) {
        auto root = tree(std::string(R"({"AXRole":"AXWindow","AXTitle":"Room","AXChildren":)") +
                         kids + "}");
        EXPECT_EQ(join(walk(root)), R"([-1,"AXWindow","","Room","","","",""])") << kids;
    }
}

TEST_F(WalkTest, StopsAtFourThousandRecords) {
    auto root = titled("AXWindow", "Room");
    for (int i = 0; i < 4100; ++i)
        root->children.push_back(titled("AXStaticText", std::to_string(i)));
    const auto nodes = walk(root);
    ASSERT_EQ(nodes.size(), 4000u);
    EXPECT_EQ(nodes[1], R"([0,"AXStaticText","","0","","","",""])");
    EXPECT_EQ(nodes[3999], R"([0,"AXStaticText","","3998","","","",""])");
}

TEST_F(WalkTest, RecordsDepthEightyAndNeverVisitsDepthEightyOne) {
    auto root = titled("AXWindow", "0");
    auto* at = root.get();
    for (int depth = 1; depth <= 82; ++depth) {
        at->children.push_back(titled("AXGroup", std::to_string(depth)));
        at = at->children.back().get();
        // A request to anything below depth 80 would show up as time spent.
        if (depth > 80) at->delay = NANOS_PER_SECOND;
    }
    const auto nodes = walk(root);
    ASSERT_EQ(nodes.size(), 81u);
    EXPECT_EQ(nodes[80], R"([79,"AXGroup","","80","","","",""])");
    EXPECT_EQ(ax->spentNanos(), 0u);
}

TEST_F(WalkTest, DeadlineReachedMidWalkKeepsTheRecordsMade) {
    // "one" takes 0.25 s per request: its visit starts in time and finishes both of its
    // requests (0.5 s in all); everything after it finds the deadline passed.
    auto root = tree(R"({"AXRole":"AXWindow","AXTitle":"Room","children":[
        {"AXRole":"AXGroup","AXTitle":"one","delay":0.25,"children":[
            {"AXRole":"AXButton","AXTitle":"one-a"}]},
        {"AXRole":"AXButton","AXTitle":"two"}]})");
    EXPECT_EQ(join(walk(root)), R"([-1,"AXWindow","","Room","","","",""]
[0,"AXGroup","","one","","","",""])");
    EXPECT_EQ(ax->spentNanos(), 500 * NANOS_PER_MILLI);

    // A walk whose deadline has already come records and asks nothing.
    const Element w = windowOf(tree(R"({"AXRole":"AXWindow","AXTitle":"Room"})"));
    Walk late = newWalk(0ms);
    late.visit(w, -1, 0);
    EXPECT_TRUE(late.nodes.empty());
    EXPECT_EQ(ax->spentNanos(), 500 * NANOS_PER_MILLI);
}

TEST_F(WalkTest, AVisitLimitCutsTheWalkAndTheNextLimitFollowsHowItWent) {
    // Visits count every element, recorded or not; the limit is no deadline.
    auto root = tree(R"({"AXRole":"AXWindow","AXTitle":"Room","children":[
        {"AXRole":"AXGroup","children":[{"AXRole":"AXButton","AXTitle":"a"}]},
        {"AXRole":"AXButton","AXTitle":"b"}]})");
    const Element w = windowOf(root);
    Walk limited = newWalk();
    limited.maxVisits = 3;
    limited.visit(w, -1, 0);
    EXPECT_EQ(join(limited.nodes), R"([-1,"AXWindow","","Room","","","",""]
[0,"AXButton","","a","","","",""])");
    EXPECT_EQ(limited.visits, 3u);
    EXPECT_FALSE(limited.timedOut);

    struct Case {
        std::string name;
        bool timedOut;
        std::size_t visits, maxVisits;
        std::chrono::milliseconds elapsed;
        std::size_t next;
    };
    const auto none = std::numeric_limits<std::size_t>::max();
    for (const auto& c : std::vector<Case>{
             {"cut by the deadline", true, 100, none, 300ms, 75},
             {"cut by the deadline under its limit", true, 8, 40, 300ms, 6},
             {"cut at once", true, 0, none, 300ms, 1},
             {"limit reached late", false, 40, 40, 200ms, 40},
             {"limit reached early", false, 40, 40, 100ms, 60},
             {"a small limit reached early", false, 1, 1, 1ms, 2},
             {"whole tree in time", false, 30, 40, 10ms, 40},
             {"whole tree, no limit", false, 30, none, 10ms, none},
             {"a limit of none reached late", false, 0, 0, 300ms, 1},
         }) {
        Walk walk;
        walk.timedOut = c.timedOut;
        walk.visits = c.visits;
        walk.maxVisits = c.maxVisits;
        EXPECT_EQ(nextVisitLimit(walk, c.elapsed, 300ms), c.next) << c.name;
    }
}

TEST_F(WalkTest, WebAreaIsTheFirstInBreadthFirstOrderWithinFourHundredElements) {
    {
        Element found = webArea(*ax, windowOf(tree(R"({"AXRole":"AXWebArea","AXTitle":"root"})")));
        ASSERT_TRUE(found);
        EXPECT_EQ(titleOf(found), "root");
    }
    {
        Element found = webArea(*ax, windowOf(tree(R"({"AXRole":"AXWindow","children":[
            {"AXRole":"AXGroup","children":[{"AXRole":"AXWebArea","AXTitle":"deep"}]},
            {"AXRole":"AXWebArea","AXTitle":"shallow"}]})")));
        ASSERT_TRUE(found);
        EXPECT_EQ(titleOf(found), "shallow");
    }
    EXPECT_FALSE(webArea(*ax, windowOf(tree(R"({"AXRole":"AXWindow","children":[
        {"AXRole":"AXGroup"}]})"))));
    // The root, then `fillers` groups, then the web area: the 400th element is found, the
    // 401st is not.
    for (const auto& [fillers, expectFound] : {std::pair{398, true}, std::pair{399, false}}) {
        auto root = tree(R"({"AXRole":"AXWindow"})");
        for (int i = 0; i < fillers; ++i)
            root->children.push_back(tree(R"({"AXRole":"AXGroup"})"));
        root->children.push_back(tree(R"({"AXRole":"AXWebArea","AXTitle":"meet"})"));
        EXPECT_EQ(static_cast<bool>(webArea(*ax, windowOf(root))), expectFound) << fillers;
    }
}

}  // namespace
}  // namespace kelvora::test
