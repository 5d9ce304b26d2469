// The meeting-window listing: which windows are listed and how the line is written, the
// error line, and the wait for one asynchronous screen-capture answer.

#include "windows/MeetingSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/threaded/ThreadDispatch.h"
#include "windows/WindowsTestSupport.h"

namespace kelvora {
namespace {

using test::runMode;
using test::simScreen;

ShareableWindow window(std::uint32_t id, std::optional<std::string> bundle,
                       std::optional<std::string> title, WindowFrame frame = {0, 0, 800, 600},
                       bool onScreen = true) {
    ShareableWindow w;
    w.windowID = id;
    if (bundle) w.owningApplication = OwningApplication{*bundle};
    w.title = std::move(title);
    w.frame = frame;
    w.isOnScreen = onScreen;
    return w;
}

const std::string kEmpty = "{\"event\":\"windows\",\"windows\":[]}\n";

TEST(WindowsLine, ListsMeetingWindowsOnlyAndWritesThemExactly) {
    struct Case {
        const char* what;
        ShareableWindow w;
        std::string entry;  // empty: left out
    };
    const std::vector<Case> cases = {
        {"zoom", window(812, "us.zoom.xos", "Zoom Meeting", {0, 38, 1280, 762}),
         R"({"id":812,"bundleId":"us.zoom.xos","title":"Zoom Meeting","x":0,"y":38,"width":1280,"height":762})"},
        {"case differs from the prefix, kept as reported",
         window(5, "com.google.Chrome", "Meet", {10, 20, 30, 40}),
         R"({"id":5,"bundleId":"com.google.Chrome","title":"Meet","x":10,"y":20,"width":30,"height":40})"},
        {"upper-case teams2", window(6, "COM.MICROSOFT.TEAMS2", "T", {0, 0, 1, 1}),
         R"({"id":6,"bundleId":"COM.MICROSOFT.TEAMS2","title":"T","x":0,"y":0,"width":1,"height":1})"},
        {"any continuation of a prefix", window(7, "com.microsoft.teamsxyz", "T", {0, 0, 1, 1}),
         R"({"id":7,"bundleId":"com.microsoft.teamsxyz","title":"T","x":0,"y":0,"width":1,"height":1})"},
        {"chrome canary", window(8, "com.google.Chrome.canary", "", {0, 0, 1, 1}),
         R"({"id":8,"bundleId":"com.google.Chrome.canary","title":"","x":0,"y":0,"width":1,"height":1})"},
        {"no title", window(9, "com.brave.Browser", std::nullopt, {0, 0, 2, 2}),
         R"({"id":9,"bundleId":"com.brave.Browser","title":"","x":0,"y":0,"width":2,"height":2})"},
        {"title needing escapes",
         window(10, "us.zoom.xos", "a\"b\\c\nd\re\tf\x01g/\xC3\xA9", {0, 0, 2, 2}),
         R"({"id":10,"bundleId":"us.zoom.xos","title":"a\"b\\c\nd\re\tf\u0001g/)"
         "\xC3\xA9"
         R"(","x":0,"y":0,"width":2,"height":2})"},
        {"fractions cut toward zero", window(11, "us.zoom.xos", "F", {-0.5, 37.9, 1280.99, 0.4}),
         R"({"id":11,"bundleId":"us.zoom.xos","title":"F","x":0,"y":37,"width":1280,"height":0})"},
        {"secondary display to the left", window(12, "us.zoom.xos", "F", {-1920.7, -3, 5, 5}),
         R"({"id":12,"bundleId":"us.zoom.xos","title":"F","x":-1920,"y":-3,"width":5,"height":5})"},
        {"negative size reads as its magnitude", window(13, "us.zoom.xos", "F", {0, 0, -300, -2}),
         R"({"id":13,"bundleId":"us.zoom.xos","title":"F","x":0,"y":0,"width":300,"height":2})"},
        {"largest id", window(4294967295u, "us.zoom.xos", "F", {0, 0, 1, 1}),
         R"({"id":4294967295,"bundleId":"us.zoom.xos","title":"F","x":0,"y":0,"width":1,"height":1})"},
        {"safari", window(20, "com.apple.Safari", "Meet"), ""},
        {"firefox", window(21, "org.mozilla.firefox", "Meet"), ""},
        {"shorter than a prefix", window(22, "us.zoom", "Zoom"), ""},
        {"prefix in the middle", window(23, "x.us.zoom.xos", "Zoom"), ""},
        {"no owning application", window(24, std::nullopt, "Zoom Meeting"), ""},
        {"off screen", window(25, "us.zoom.xos", "Zoom", {0, 0, 800, 600}, false), ""},
    };
    for (const auto& c : cases) {
        const std::string expected =
            c.entry.empty() ? kEmpty : "{\"event\":\"windows\",\"windows\":[" + c.entry + "]}\n";
        EXPECT_EQ(windowsLine(ShareableContent{{c.w}}), expected) << c.what;
    }
}

TEST(WindowsLine, KeepsThePlatformOrderAndSeparatesEntries) {
    const ShareableContent content{{
        window(3, "com.vivaldi.Vivaldi", "b", {1, 2, 3, 4}),
        window(4, "com.apple.finder", "x"),
        window(1, "company.thebrowser.Browser", "a", {5, 6, 7, 8}),
    }};
    EXPECT_EQ(windowsLine(content),
              "{\"event\":\"windows\",\"windows\":["
              "{\"id\":3,\"bundleId\":\"com.vivaldi.Vivaldi\",\"title\":\"b\",\"x\":1,\"y\":2,"
              "\"width\":3,\"height\":4},"
              "{\"id\":1,\"bundleId\":\"company.thebrowser.Browser\",\"title\":\"a\",\"x\":5,"
              "\"y\":6,\"width\":7,\"height\":8}]}\n");
}

TEST(MeetingBundles, EveryPrefixMatchesCaseInsensitively) {
    for (std::string_view prefix : snapshotBundles) {
        std::string upper(prefix);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(isMeetingBundle(upper + ".Beta")) << prefix;
        EXPECT_FALSE(isMeetingBundle(prefix.substr(1))) << prefix;
    }
    EXPECT_TRUE(isMeetingBundle("com.microsoft.edgemac.Dev"));
    EXPECT_TRUE(isMeetingBundle("com.operasoftware.OperaGX"));
    EXPECT_FALSE(isMeetingBundle(""));
    EXPECT_FALSE(isMeetingBundle("org.mozilla.firefox"));
}

TEST(TruncatePoints, CutsTowardZeroAndHoldsTheRange) {
    EXPECT_EQ(truncatePoints(-0.5), 0);
    EXPECT_EQ(truncatePoints(37.9), 37);
    EXPECT_EQ(truncatePoints(-37.9), -37);
    EXPECT_EQ(truncatePoints(1e300), INT64_MAX);
    EXPECT_EQ(truncatePoints(-1e300), INT64_MIN);
    EXPECT_EQ(truncatePoints(INFINITY), INT64_MAX);
    EXPECT_EQ(truncatePoints(NAN), 0);
}

TEST(MeetingWindowsMode, WritesOneLineAndEnds) {
    struct Case {
        const char* what;
        std::string scenario;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"no screen section", "{}", 0, kEmpty},
        {"only other applications",
         R"({"screen":{"windows":[{"id":1,"bundleId":"com.apple.Safari","title":"Meet",
             "frame":{"width":10,"height":10}}]}})",
         0, kEmpty},
        {"a zoom window",
         R"({"screen":{"windows":[{"id":812,"bundleId":"us.zoom.xos","title":"Zoom Meeting",
             "frame":{"x":0,"y":38,"width":1280,"height":762}}]}})",
         0,
         "{\"event\":\"windows\",\"windows\":[{\"id\":812,\"bundleId\":\"us.zoom.xos\",\"title\":"
         "\"Zoom Meeting\",\"x\":0,\"y\":38,\"width\":1280,\"height\":762}]}\n"},
        {"screen recording refused",
         R"({"screen":{"permission":false,"windows":[{"id":812,"bundleId":"us.zoom.xos",
             "title":"Zoom","frame":{"width":10,"height":10}}]}})",
         1, "{\"event\":\"error\",\"code\":\"no_permission\"}\n"},
    };
    for (const auto& c : cases) {
        auto s = simScreen(c.scenario);
        const auto r = runMode([&](int fd) { listMeetingWindows(s.platform, fd); });
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(s.screen->listingRequests(), 1) << c.what;
    }
}

TEST(MeetingWindowsMode, WithoutAScreenSeamReportsTheListingAsUnavailable) {
    Platform p;
    p.dispatch = VirtualDispatch::make();
    const auto r = runMode([&](int fd) { listMeetingWindows(p, fd); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"event\":\"error\",\"code\":\"no_permission\"}\n");
}

TEST(FailSnapshot, WritesTheCodeAsGivenAndEndsWith1) {
    auto d = VirtualDispatch::make();
    const auto r = runMode([&](int fd) { failSnapshot(*d, fd, "capture_failed"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"event\":\"error\",\"code\":\"capture_failed\"}\n");
}

TEST(Blocking, AnswersFromThePoolReachTheWaitingCaller) {
    auto d = VirtualDispatch::make();
    bool started = false;
    const auto ok = blocking<int>(*d, [&](Completion<int> done) {
        started = true;
        d->runOnPool([done] { done(Outcome<int>::success(42)); });
    });
    EXPECT_TRUE(started);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), 42);

    const auto failed =
        blocking<int>(*d, [&](Completion<int> done) { done(Outcome<int>::failure("refused")); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "refused");
}

TEST(Blocking, ASecondAnswerIsDropped) {
    auto d = VirtualDispatch::make();
    const auto r = blocking<int>(*d, [&](Completion<int> done) {
        done(Outcome<int>::success(1));
        done(Outcome<int>::success(2));
        d->runOnPool([done] { done(Outcome<int>::failure("late")); });
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 1);
    d->runUntilIdle();  // the late answer finds nobody waiting and harms nothing
}

TEST(Blocking, OnRealThreadsTheOperationRunsOffTheCallersThread) {
    auto d = makeThreadDispatch();
    const auto caller = std::this_thread::get_id();
    std::thread::id operationThread;
    const auto r = blocking<std::string>(*d, [&](Completion<std::string> done) {
        operationThread = std::this_thread::get_id();
        // Answered later from a thread of the platform's own.
        std::thread([done] { done(Outcome<std::string>::success("content")); }).detach();
    });
    EXPECT_NE(operationThread, caller);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "content");
}

}  // namespace
}  // namespace kelvora
