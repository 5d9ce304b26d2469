// The built helper in its listing and capture modes, as the desktop application runs it:
// one line on standard output, nothing on standard error, status 0 or 1.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "windows/WindowsTestSupport.h"

namespace kelvora::test {
namespace {

ChildOptions withScenario(const TempFile& f) {
    ChildOptions o;
    o.env["KELVORA_SIM"] = f.path();
    return o;
}

TEST(WindowsBlackBox, ListsMeetingWindows) {
    TempFile scenario(R"({"screen":{"windows":[
        {"id":812,"bundleId":"us.zoom.xos","title":"Zoom Meeting",
         "frame":{"x":-0.5,"y":37.9,"width":1280,"height":762}},
        {"id":813,"bundleId":"com.apple.Safari","title":"Meet","frame":{"width":10,"height":10}},
        {"id":814,"bundleId":"com.google.Chrome","title":"Meet \"x\"\\y\nz",
         "frame":{"x":-1920,"y":0,"width":1920,"height":1080}},
        {"id":815,"title":"No owner","frame":{"width":10,"height":10}},
        {"id":816,"bundleId":"us.zoom.xos","title":"Hidden","onScreen":false,
         "frame":{"width":10,"height":10}}]}})");
    const auto r = runProgram(helperPath(), {"--meeting-windows"}, withScenario(scenario));
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 0);
    EXPECT_EQ(
        r.out,
        "{\"event\":\"windows\",\"windows\":["
        "{\"id\":812,\"bundleId\":\"us.zoom.xos\",\"title\":\"Zoom Meeting\",\"x\":0,"
        "\"y\":37,\"width\":1280,\"height\":762},"
        "{\"id\":814,\"bundleId\":\"com.google.Chrome\",\"title\":\"Meet \\\"x\\\"\\\\y\\nz\","
        "\"x\":-1920,\"y\":0,\"width\":1920,\"height\":1080}]}\n");
    EXPECT_EQ(r.err, "");
}

TEST(WindowsBlackBox, ErrorLinesEndWithStatus1) {
    TempFile refused(R"({"screen":{"permission":false}})");
    TempFile empty(R"({"screen":{"windows":[]}})");
    struct Case {
        const TempFile* scenario;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {&refused, {"--meeting-windows"}, "{\"event\":\"error\",\"code\":\"no_permission\"}\n"},
        {&refused,
         {"--capture-window", "1", "--expect-title", "T"},
         "{\"event\":\"error\",\"code\":\"no_permission\"}\n"},
        {&empty,
         {"--capture-window", "1", "--expect-title", "T"},
         "{\"event\":\"error\",\"code\":\"no_window\"}\n"},
        {&empty,
         {"--expect-title", "T", "--capture-window"},
         "{\"event\":\"error\",\"code\":\"bad_arguments\"}\n"},
    };
    for (const auto& c : cases) {
        const auto r = runProgram(helperPath(), c.args, withScenario(*c.scenario));
        EXPECT_TRUE(r.exit.exited);
        EXPECT_EQ(r.exit.status, 1) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(WindowsBlackBox, WithoutSimulationOrDisplayThereAreNoWindowsToList) {
    ChildOptions o;
    o.unsetEnv.push_back("KELVORA_SIM");
    o.unsetEnv.push_back("DISPLAY");  // on a desktop the real windows would be listed
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--meeting-windows"}, {"--capture-window", "1", "--expect-title", "T"}}) {
        const auto r = runProgram(helperPath(), args, o);
        EXPECT_EQ(r.exit.status, 1);
        EXPECT_EQ(r.out, "{\"event\":\"error\",\"code\":\"no_permission\"}\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(WindowsBlackBox, CapturesAPictureFromAFile) {
    // 40 x 20: left half black, right half white.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x)
            rgb.insert(rgb.end(), 3, x < 20 ? 0 : 255);
    }
    TempFile picture(ppm(40, 20, rgb), "picture.ppm");
    TempFile scenario(R"({"screen":{"windows":[{"id":77,"bundleId":"com.microsoft.teams2",
        "title":"Standup","frame":{"x":0,"y":0,"width":800,"height":400},
        "picture":{"file":")" +
                      picture.path() + R"("}}]}})");

    const auto r = runProgram(
        helperPath(), {"--capture-window", "77", "--expect-title", "Standup", "--max-side", "400"},
        withScenario(scenario));
    ASSERT_EQ(r.exit.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(splitLines(r.out).size(), 1u);
    const auto line = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(line["width"], 400);
    EXPECT_EQ(line["height"], 200);

    const auto gray = decodeBase64(line["gray"].get<std::string>());
    ASSERT_TRUE(gray);
    ASSERT_EQ(gray->size(), 72u);
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t col = 0; col < 9; ++col) {
            const int v = (*gray)[row * 9 + col];
            if (col < 4) {
                EXPECT_LT(v, 20) << row << "," << col;
            }
            if (col > 4) {
                EXPECT_GT(v, 235) << row << "," << col;
            }
        }
    }

    const auto jpegBytes = decodeBase64(line["jpeg"].get<std::string>());
    ASSERT_TRUE(jpegBytes);
    const auto decoded = decodeJpegWithDjpeg(*jpegBytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 400u);
    EXPECT_EQ(decoded->height, 200u);
    // Away from the edge the halves keep their colours.
    for (std::size_t y = 0; y < 200; y += 13) {
        for (std::size_t x : {0u, 100u, 180u, 220u, 300u, 399u}) {
            const int v = decoded->rgba[(y * 400 + x) * 4];
            EXPECT_NEAR(v, x < 200 ? 0 : 255, 12) << x << "," << y;
        }
    }
}

TEST(WindowsBlackBox, ThumbOnlyLine) {
    TempFile scenario(R"({"screen":{"windows":[{"id":5,"bundleId":"us.zoom.xos","title":"Z",
        "frame":{"width":1280,"height":800},"picture":{"gradient":[[0,0,0],[255,255,255]]}}]}})");
    const auto r =
        runProgram(helperPath(), {"--capture-window", "5", "--expect-title", "Z", "--thumb-only"},
                   withScenario(scenario));
    ASSERT_EQ(r.exit.status, 0);
    const auto line = nlohmann::ordered_json::parse(r.out);
    std::vector<std::string> keys;
    for (auto it = line.begin(); it != line.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "width", "height", "gray"}));
    EXPECT_EQ(r.out.rfind("{\"event\":\"capture\",\"width\":144,\"height\":90,\"gray\":\"", 0), 0u);
    const auto gray = decodeBase64(line["gray"].get<std::string>());
    ASSERT_TRUE(gray);
    ASSERT_EQ(gray->size(), 72u);
    for (std::size_t col = 1; col < 9; ++col)
        EXPECT_GT((*gray)[col], (*gray)[col - 1]);
}

// Titles come from meeting hosts: one that reads like a flag is still just the title.
TEST(WindowsBlackBox, ATitleThatLooksLikeAFlagIsOnlyATitle) {
    for (const std::string title : {"--watch-mic", "--thumb-only", "--meeting-windows"}) {
        SCOPED_TRACE(title);
        TempFile scenario(R"({"screen":{"windows":[{"id":5,"bundleId":"us.zoom.xos","title":")" +
                          title + R"(","frame":{"width":320,"height":200},
            "picture":{"gradient":[[0,0,0],[255,255,255]]}}]}})");
        const auto r = runProgram(helperPath(), {"--capture-window", "5", "--expect-title", title},
                                  withScenario(scenario), std::chrono::seconds(10));
        ASSERT_TRUE(r.exit.exited);
        ASSERT_EQ(r.exit.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const auto line = nlohmann::ordered_json::parse(r.out);
        EXPECT_EQ(line["event"], "capture");
        EXPECT_EQ(line["width"], 320);  // full size: no thumbnail limit
        EXPECT_TRUE(line.contains("jpeg"));
    }
}

}  // namespace
}  // namespace kelvora::test
