// The watcher loop on virtual time: what each tick writes, byte for byte and one write per
// line, and how the watcher ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "core/Unicode.h"
#include "platform/sim/SimProcesses.h"
#include "speakers/SpeakerTestSupport.h"
#include "speakers/SpeakerWatcher.h"
#include "speakers/WebAccessibility.h"
#include "support/ChildProcess.h"

namespace kelvora::test {
namespace {

const std::string kAxTrue = "{\"event\":\"ax\",\"trusted\":true}\n";
const std::string kAxFalse = "{\"event\":\"ax\",\"trusted\":false}\n";

using Writes = std::vector<std::string>;

std::string readLine(const std::string& pids) {
    return "{\"event\":\"read\",\"pids\":[" + pids + "]}\n";
}
std::string noWindows(const std::string& app, int pid) {
    return "{\"event\":\"snapshot\",\"app\":\"" + app + "\",\"pid\":" + std::to_string(pid) +
           ",\"windows\":[]}\n";
}

const char* kZoomWindows = R"([{"AXRole":"AXWindow","AXTitle":"Zoom"},
                               {"AXRole":"AXWindow","AXTitle":"Zoom Meeting"}])";
const std::string kZoomLine =
    R"({"event":"snapshot","app":"zoom","pid":812,"windows":[{"title":"Zoom Meeting","nodes":[[-1,"AXWindow","","Zoom Meeting","","","",""]]}]})"
    "\n";
const char* kMeetWindows = R"([{"AXRole":"AXWindow","AXTitle":"Meet - abc-defg-hij","children":[
    {"AXRole":"AXGroup","children":[{"AXRole":"AXWebArea","AXTitle":"Meet","children":[
        {"AXRole":"AXButton","AXDescription":"Turn off microphone"},
        {"AXRole":"AXStaticText","AXValue":"Ana Lima","AXDOMClassList":["zWGUib"]}]}]}]}])";
const std::string kMeetLine =
    R"({"event":"snapshot","app":"meet","pid":900,"windows":[{"title":"Meet - abc-defg-hij","nodes":[[-1,"AXWebArea","","Meet","","","",""],[0,"AXButton","","","Turn off microphone","","",""],[0,"AXStaticText","","","","Ana Lima","zWGUib",""]]}]})"
    "\n";

std::string app(int pid, const std::string& bundle, const std::string& windows = "[]") {
    return R"({"pid":)" + std::to_string(pid) + R"(,"bundle":")" + bundle + R"(","windows":)" +
           windows + "}";
}

class WatcherTest : public ::testing::Test {
  protected:
    std::shared_ptr<VirtualDispatch> d = VirtualDispatch::make();
    std::shared_ptr<SimProcesses> processes = std::make_shared<SimProcesses>();
    std::shared_ptr<SimAccessibility> ax;
    Platform platform;
    MessageOutput out;
    CapturedEvents err;
    SpeakerWatcherSources sources;
    bool started = false;

    // `accessibility`: the scenario section; `seam`: what the watcher talks to instead of the
    // simulation itself.
    void start(const std::string& accessibility, bool withSeam = true,
               std::shared_ptr<Accessibility> seam = nullptr) {
        enabledBrowsers().clear();
        processes->setOwnParent(4242);
        ax = simFrom(R"({"accessibility":)" + accessibility + "}", d);
        platform.dispatch = d;
        platform.processes = processes;
        platform.accessibility = withSeam ? ax : unavailableAccessibility();
        if (seam) platform.accessibility = std::move(seam);
        SpeakerWatcherOptions options;
        options.outputFd = out.fd();
        options.wallClock = simWallClock(d, ax);
        sources = startSpeakerWatcher(platform, options);
    }
    void TearDown() override { enabledBrowsers().clear(); }

    // Runs the next tick (the first one is due at once) and returns its writes.
    Writes tick() {
        if (!started) {
            d->runReady();
            started = true;
        } else {
            d->advance(SPEAKER_TICK_INTERVAL);
        }
        EXPECT_EQ(ax->liveHandles(), 0u) << "element handles not released";
        return out.writes();
    }

    std::size_t switchOffRequests(std::int32_t pid) const {
        std::size_t n = 0;
        for (const auto& r : ax->requests())
            n += r.op == SimRequest::Op::write && r.pid == pid && r.value == false;
        return n;
    }
};

TEST_F(WatcherTest, WithoutPermissionTheFirstTickWritesAxFalseOnBothStreamsThenNothing) {
    for (bool withSeam : {true, false}) {  // no seam at all behaves as never trusted
        WatcherTest::TearDown();
        d = VirtualDispatch::make();
        started = false;
        out.writes();
        const std::size_t errBefore = err.text().size();
        start(
            "{\"trusted\":false,\"applications\":[" + app(812, "us.zoom.xos", kZoomWindows) + "]}",
            withSeam);
        EXPECT_EQ(tick(), Writes{kAxFalse});
        EXPECT_EQ(err.text().substr(errBefore), kAxFalse);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(tick(), Writes{});
        EXPECT_EQ(err.text().substr(errBefore), kAxFalse);
        EXPECT_TRUE(ax->requests().empty());
    }
}

TEST_F(WatcherTest, WithNoMeetingApplicationEachTickWritesAnEmptyReadLine) {
    start(R"({"applications":[{"pid":12,"bundle":"com.apple.finder"},{"pid":13}]})");
    EXPECT_EQ(tick(), (Writes{kAxTrue, readLine("")}));
    EXPECT_EQ(tick(), Writes{readLine("")});
    EXPECT_EQ(tick(), Writes{readLine("")});
    EXPECT_EQ(err.text(), kAxTrue);
}

TEST_F(WatcherTest, ZoomMeetingWindowLine) {
    start("{\"applications\":[" + app(812, "us.zoom.xos", kZoomWindows) + "]}");
    EXPECT_EQ(tick(), (Writes{kAxTrue, kZoomLine, readLine("812")}));
}

TEST_F(WatcherTest, MeetWindowIsReadFromItsWebAreaAfterSwitchingTheBrowserOn) {
    start("{\"applications\":[" + app(900, "com.google.Chrome", kMeetWindows) + "]}");
    EXPECT_EQ(tick(), (Writes{kAxTrue, kMeetLine, readLine("900")}));
    EXPECT_TRUE(ax->manualAccessibility(900).value);
    EXPECT_EQ(enabledBrowsers(), (std::set<std::int32_t>{900}));
    EXPECT_EQ(tick(), Writes{readLine("900")});
}

TEST_F(WatcherTest, ABrowserWithoutAMeetWindowIsReportedOnceAndNeverTouched) {
    start("{\"applications\":[" +
          app(900, "com.google.Chrome",
              R"([{"AXRole":"AXWindow","AXTitle":"Inbox - Mail","children":[
                   {"AXRole":"AXWebArea","AXTitle":"Inbox"}]},
                  {"AXRole":"AXWindow","AXTitle":"Meet-abc"}])") +
          "]}");
    EXPECT_EQ(tick(), (Writes{kAxTrue, noWindows("meet", 900), readLine("900")}));
    EXPECT_EQ(tick(), Writes{readLine("900")});
    for (const auto& r : ax->requests())
        EXPECT_NE(r.attribute, "AXManualAccessibility");
}

TEST_F(WatcherTest, OnlyChangedReadingsAreWrittenAndNormalisationIsNoChange) {
    start("{}");
    auto window = tree(R"({"AXRole":"AXWindow","AXTitle":"Weekly sync","children":[
        {"AXRole":"AXStaticText","AXValue":"Jos\u00e9"}]})");
    SimApplication teams;
    teams.pid = 640;
    teams.bundle = "com.microsoft.teams2";
    teams.windows = {window};
    ax->addApplication(teams);
    const auto line = [](const std::string& text) {
        return R"({"event":"snapshot","app":"teams","pid":640,"windows":[{"title":"Weekly sync","nodes":[[-1,"AXWindow","","Weekly sync","","","",""],[0,"AXStaticText","","","",")" +
               text + R"(","",""]]}]})" + "\n";
    };
    EXPECT_EQ(tick(), (Writes{kAxTrue, line("Jos\xC3\xA9"), readLine("640")}));
    EXPECT_EQ(tick(), Writes{readLine("640")});
    window->children[0]->attributes["AXValue"] = "Jose\xCC\x81";  // the same text, decomposed
    EXPECT_EQ(tick(), Writes{readLine("640")});
    window->children[0]->attributes["AXValue"] = "Ana";
    EXPECT_EQ(tick(), (Writes{line("Ana"), readLine("640")}));
}

TEST_F(WatcherTest, AnApplicationThatQuitsGetsOneLineWithoutWindows) {
    start(
        "{\"applications\":[" + app(812, "us.zoom.xos", kZoomWindows) + "," +
        app(640, "com.microsoft.teams2", R"([{"AXRole":"AXWindow","AXTitle":"Chat | General"}])") +
        "]}");
    EXPECT_EQ(tick(), (Writes{kAxTrue, kZoomLine, noWindows("teams", 640), readLine("640,812")}));
    ax->quit(640);  // its last line had no windows already: it still gets the goodbye line
    EXPECT_EQ(tick(), (Writes{noWindows("teams", 640), readLine("812")}));
    ax->quit(812);
    EXPECT_EQ(tick(), (Writes{noWindows("zoom", 812), readLine("")}));
    EXPECT_EQ(tick(), Writes{readLine("")});

    // Found running again: reported afresh.
    SimApplication zoom;
    zoom.pid = 812;
    zoom.bundle = "us.zoom.xos";
    zoom.windows = {tree(R"({"AXRole":"AXWindow","AXTitle":"Zoom Meeting"})")};
    ax->addApplication(zoom);
    EXPECT_EQ(tick(), (Writes{kZoomLine, readLine("812")}));
}

// The simulation, with the application's process ending as its several-attribute request
// is asked for the `endAfter`-th time.
class EndingAccessibility final : public Accessibility {
  public:
    std::shared_ptr<SimAccessibility> sim;  // set once the test has made it
    std::int32_t pid = 0;
    int endAfter = -1;  // -1: never

    bool isProcessTrusted() override { return sim->isProcessTrusted(); }
    std::vector<RunningApplication> runningApplications() override {
        return sim->runningApplications();
    }
    Element createApplication(std::int32_t p) override { return sim->createApplication(p); }
    AXResult setMessagingTimeout(const Element& e, float seconds) override {
        return sim->setMessagingTimeout(e, seconds);
    }
    AXCopy copyAttributeValue(const Element& e, std::string_view attribute) override {
        return sim->copyAttributeValue(e, attribute);
    }
    AXCopy copyMultipleAttributeValues(const Element& e,
                                       const std::vector<std::string>& attributes) override {
        if (endAfter >= 0 && endAfter-- == 0) sim->quit(pid);
        return sim->copyMultipleAttributeValues(e, attributes);
    }
    AXResult setAttributeValue(const Element& e, std::string_view attribute,
                               const AXValue& value) override {
        return sim->setAttributeValue(e, attribute, value);
    }
    bool applicationEnded(std::int32_t p) override { return sim->applicationEnded(p); }

  protected:
    void release(ElementHandle) noexcept override {}  // the handles are the simulation's
};

TEST_F(WatcherTest, AnApplicationThatEndsWhileItIsReadIsNotReportedFromWhatWasRead) {
    auto seam = std::make_shared<EndingAccessibility>();
    seam->pid = 812;
    start("{\"applications\":[" +
              app(812, "us.zoom.xos", R"([{"AXRole":"AXWindow","AXTitle":"Zoom Meeting","children":[
                   {"AXRole":"AXStaticText","AXValue":"Ana"},
                   {"AXRole":"AXStaticText","AXValue":"Bea"}]}])") +
              "]}",
          true, seam);
    seam->sim = ax;
    const std::string whole =
        R"({"event":"snapshot","app":"zoom","pid":812,"windows":[{"title":"Zoom Meeting","nodes":[[-1,"AXWindow","","Zoom Meeting","","","",""],[0,"AXStaticText","","","","Ana","",""],[0,"AXStaticText","","","","Bea","",""]]}]})"
        "\n";
    EXPECT_EQ(tick(), (Writes{kAxTrue, whole, readLine("812")}));
    // It ends as its second element is read: what was read of it (only its window) is no
    // reading of it; the next tick reports it gone.
    seam->endAfter = 1;
    EXPECT_EQ(tick(), Writes{readLine("812")});
    EXPECT_EQ(tick(), (Writes{noWindows("zoom", 812), readLine("")}));
}

TEST_F(WatcherTest, AWalkKeepsToItsLastCutSoAnUnchangedTreeReadsTheSameAtAnySpeed) {
    // Ten participants behind a meeting window; each costs two requests of `delay`, so the
    // 0.3 s deadline alone would reach more or fewer of them as the application answers faster
    // or slower, and each tick would write a new line for a tree that did not change.
    start("{\"applications\":[]}");
    auto window = tree(R"({"AXRole":"AXWindow","AXTitle":"Zoom Meeting"})");
    for (int i = 0; i < 10; ++i)
        window->children.push_back(
            tree(R"({"AXRole":"AXStaticText","AXTitle":"P)" + std::to_string(i) + R"("})"));
    SimApplication zoom;
    zoom.pid = 812;
    zoom.bundle = "us.zoom.xos";
    zoom.windows = {window};
    ax->addApplication(zoom);
    constexpr std::size_t unchanged = 99;
    // The participants in the tick's snapshot line; `unchanged` when it wrote none.
    const auto readAt = [&](int delayMs) {
        for (auto& c : window->children)
            c->delay = delayMs * NANOS_PER_MILLI;
        for (const auto& w : tick()) {
            if (w.find("\"snapshot\"") == std::string::npos) continue;
            std::size_t n = 0;
            for (auto at = w.find("\"P"); at != std::string::npos; at = w.find("\"P", at + 1))
                ++n;
            return n;
        }
        return unchanged;
    };
    EXPECT_EQ(readAt(40), 4u);         // cut by the deadline
    EXPECT_EQ(readAt(30), 3u);         // three quarters of those visits, ahead of the deadline
    EXPECT_EQ(readAt(50), unchanged);  // slower or faster: the same cut
    EXPECT_EQ(readAt(35), unchanged);
    EXPECT_EQ(readAt(5), unchanged);  // done in less than half the time ...
    EXPECT_EQ(readAt(5), 5u);         // ... the next walk may go half as far again
}

TEST_F(WatcherTest, SnapshotsFollowTheRunningOrderAndReadLinesSortPids) {
    start("{\"applications\":[" + app(900, "com.google.Chrome") + "," +
          app(12, "com.apple.finder") + "," + app(640, "com.microsoft.teams") + "," +
          app(812, "us.zoom.xos") + "," + app(77, "com.microsoft.teams2") + "]}");
    EXPECT_EQ(tick(),
              (Writes{kAxTrue, noWindows("meet", 900), noWindows("teams", 640),
                      noWindows("zoom", 812), noWindows("teams", 77), readLine("77,640,812,900")}));
}

TEST_F(WatcherTest, PermissionLostAndRegainedReportsEveryApplicationAfresh) {
    start("{\"applications\":[" + app(812, "us.zoom.xos", kZoomWindows) + "," +
          app(640, "com.microsoft.teams2") + "," + app(900, "com.google.Chrome") + "]}");
    EXPECT_EQ(tick(), (Writes{kAxTrue, kZoomLine, noWindows("teams", 640), noWindows("meet", 900),
                              readLine("640,812,900")}));
    ax->setTrusted(false);
    EXPECT_EQ(tick(), Writes{kAxFalse});
    ax->quit(900);  // gone while we could not look: never reported gone
    EXPECT_EQ(tick(), Writes{});
    ax->setTrusted(true);
    EXPECT_EQ(tick(), (Writes{kAxTrue, kZoomLine, noWindows("teams", 640), readLine("640,812")}));
    EXPECT_EQ(err.text(), kAxTrue + kAxFalse + kAxTrue);
}

TEST_F(WatcherTest, ApplicationsThatCannotBeReadAreReportedWithWhatCouldBeRead) {
    // Zoom's windows cannot be listed; Teams' meeting window answers too slowly for the
    // messaging timeout, so its title counts as empty (a meeting window for Teams) and
    // nothing in it can be read.
    start("{\"applications\":[" + app(812, "us.zoom.xos", R"({"error":-25204})") + "," +
          app(640, "com.microsoft.teams2",
              R"([{"AXRole":"AXWindow","AXTitle":"Weekly sync","delay":0.3,"children":[
                   {"AXRole":"AXStaticText","AXValue":"Ana"}]}])") +
          "]}");
    EXPECT_EQ(
        tick(),
        (Writes{
            kAxTrue, noWindows("zoom", 812),
            R"({"event":"snapshot","app":"teams","pid":640,"windows":[{"title":"","nodes":[]}]})"
            "\n",
            readLine("640,812")}));
}

TEST_F(WatcherTest, ParentLossSigtermAndSigintSwitchBrowsersOffAndExitZeroWithoutALine) {
    for (const int how : {0, SIGTERM, SIGINT}) {  // 0: the parent goes
        WatcherTest::TearDown();
        d = VirtualDispatch::make();
        started = false;
        start("{\"applications\":[" + app(900, "com.google.Chrome", kMeetWindows) + "]}");
        tick();
        ASSERT_EQ(enabledBrowsers(), (std::set<std::int32_t>{900})) << how;
        try {
            if (how == 0) {
                processes->setOwnParent(1);
                d->advance(SPEAKER_TICK_INTERVAL);
            } else {
                EXPECT_TRUE(d->isIgnored(how));
                d->raise(how);
                d->runReady();
            }
            ADD_FAILURE() << "still running after " << how;
        } catch (const SimulatedExit& e) {
            EXPECT_EQ(e.status, 0) << how;
        }
        EXPECT_EQ(out.writes(), Writes{}) << how;
        EXPECT_EQ(switchOffRequests(900), 1u) << how;
        EXPECT_FALSE(ax->manualAccessibility(900).value) << how;
        EXPECT_TRUE(enabledBrowsers().empty());
        EXPECT_EQ(ax->liveHandles(), 0u);
    }
}

TEST_F(WatcherTest, ASignalHeldSinceTheEntryEndsTheWatcherOnceItRuns) {
    d->holdSignal(SIGTERM);
    d->raise(SIGTERM);
    start("{\"applications\":[]}");
    try {
        d->advance(SPEAKER_TICK_INTERVAL);
        ADD_FAILURE() << "still running";
    } catch (const SimulatedExit& e) {
        EXPECT_EQ(e.status, 0);
    }
}

TEST_F(WatcherTest, QuitBrowsersArePrunedOnlyByTrustedTicks) {
    for (const bool trustedWhenItQuits : {true, false}) {
        WatcherTest::TearDown();
        d = VirtualDispatch::make();
        started = false;
        start("{\"applications\":[" + app(900, "com.google.Chrome", kMeetWindows) + "]}");
        tick();
        if (!trustedWhenItQuits) ax->setTrusted(false);
        ax->quit(900);
        tick();
        tick();
        out.writes();
        try {
            d->raise(SIGTERM);
            d->runReady();
            ADD_FAILURE() << "still running";
        } catch (const SimulatedExit& e) {
            EXPECT_EQ(e.status, 0);
        }
        // A pruned browser gets no request at all; an unpruned one still gets the switch-off
        // (which fails here, as nothing works while untrusted).
        EXPECT_EQ(switchOffRequests(900), trustedWhenItQuits ? 0u : 1u) << trustedWhenItQuits;
    }
}

TEST(SameLine, AgreesWithCanonicalEquivalenceOfTheWholeLines) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"[\"Jos\xC3\xA9\"]", "[\"Jose\xCC\x81\"]", true},
        {"e\xCC\x81", "\xC3\xA9", true},
        {"xa\xCC\xA3\xCC\x87y", "xa\xCC\x87\xCC\xA3y", true},  // marks of different classes reorder
        {"xa\xCC\x81\xCC\x80y", "xa\xCC\x80\xCC\x81y", false},   // same class: order matters
        {"[\xE1\x84\x80\xE1\x85\xA1]", "[\xEA\xB0\x80]", true},  // Hangul jamo compose
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"e", "e\xCC\x81", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameLine(c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ(sameLine(c.b, c.a), c.same) << c.b << " | " << c.a;
    }

    // Random lines from pieces that interact under normalisation, each against a variant
    // with one piece replaced: the shortcut must agree with comparing the whole lines.
    const std::vector<std::string> pieces = {"a",
                                             "e",
                                             "\"",
                                             ",",
                                             "\xCC\x81",
                                             "\xCC\xA3",
                                             "\xCC\x87",
                                             "\xC3\xA9",
                                             "\xE1\xBA\xA1",
                                             "\xE1\x84\x80",
                                             "\xE1\x85\xA1",
                                             "\xEA\xB0\x80",
                                             "\xE2\x82",
                                             "\xEF\xAC\x81",
                                             " "};
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::size_t equalButDifferent = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::size_t> parts(1 + rng() % 12);
        for (auto& p : parts)
            p = pick(rng);
        auto variant = parts;
        variant[rng() % variant.size()] = pick(rng);
        if (rng() % 4 == 0) variant.push_back(pick(rng));
        std::string a, b;
        for (auto p : parts)
            a += pieces[p];
        for (auto p : variant)
            b += pieces[p];
        const bool expected = canonicallyEqual(a, b);
        ASSERT_EQ(sameLine(a, b), expected) << a << " | " << b;
        equalButDifferent += expected && a != b;
    }
    EXPECT_GT(equalButDifferent, 0u);  // the variants did exercise normalisation
}

}  // namespace
}  // namespace kelvora::test
