// Window capture: option reading, the capture size, the grey thumbnail, the JPEG, Base64, and
// every outcome of the mode at the step where it arises.

#include "windows/CaptureWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "windows/WindowsTestSupport.h"

namespace kelvora {
namespace {

using test::decodeBase64;
using test::decodeJpegWithDjpeg;
using test::runMode;
using test::simScreen;

using Args = std::vector<std::string>;

// The arguments as "[a][b]…", for a failure message that shows empty and spaced ones.
std::string bracketed(const Args& args) {
    std::string out;
    for (const auto& a : args)
        out += "[" + a + "]";
    return out;
}

TEST(CaptureOptions, ReadsTheFirstOccurrenceAndRejectsBadValues) {
    struct Case {
        Args args;
        std::optional<std::uint32_t> id;  // absent: bad_arguments
        std::string title = "T";
    };
    const auto with = [](std::string id) {
        return Args{"--capture-window", id, "--expect-title", "T"};
    };
    const std::vector<Case> cases = {
        {with("12"), 12},
        {with("+12"), 12},
        {with("0012"), 12},
        {with("0"), 0},
        {with("-0"), 0},
        {with("-000"), 0},
        {with("4294967295"), 4294967295u},
        {with("4294967296"), std::nullopt},
        {with("99999999999999999999999"), std::nullopt},
        {with("-1"), std::nullopt},
        {with("-01"), std::nullopt},
        {with("-"), std::nullopt},
        {with("+"), std::nullopt},
        {with("++1"), std::nullopt},
        {with("+-1"), std::nullopt},
        {with("12a"), std::nullopt},
        {with(" 12"), std::nullopt},
        {with("12 "), std::nullopt},
        {with("1.0"), std::nullopt},
        {with("0x1f"), std::nullopt},
        {with(""), std::nullopt},
        {{"--expect-title", "T"}, std::nullopt},
        {{"--expect-title", "T", "--capture-window"}, std::nullopt},
        {{"--capture-window", "--expect-title", "T"}, std::nullopt},
        // The first occurrence counts, and its value is the next argument whatever it is.
        {{"--capture-window", "5", "--expect-title", "T", "--capture-window", "6"}, 5},
        {{"--capture-window", "x", "--expect-title", "T", "--capture-window", "6"}, std::nullopt},
        {{"--capture-window", "5"}, std::nullopt},
        {{"--capture-window", "5", "--expect-title"}, std::nullopt},
        {{"--capture-window", "5", "--expect-title", ""}, std::nullopt},
        {{"--capture-window", "5", "--expect-title", "", "--expect-title", "T"}, std::nullopt},
        {{"--capture-window", "5", "--expect-title", "--max-side"}, 5, "--max-side"},
        {{"--expect-title", " Meet \xE2\x80\x94 x ", "--capture-window", "5"},
         5,
         " Meet \xE2\x80\x94 x "},
    };
    for (const auto& c : cases) {
        const std::string joined = bracketed(c.args);
        const auto o = readCaptureOptions(c.args);
        ASSERT_EQ(o.has_value(), c.id.has_value()) << joined;
        if (!o) continue;
        EXPECT_EQ(o->windowID, *c.id) << joined;
        EXPECT_EQ(o->expectedTitle, c.title) << joined;
        EXPECT_EQ(o->maxSide, 1600) << joined;
        EXPECT_FALSE(o->thumbOnly) << joined;
    }
}

TEST(CaptureOptions, MaxSideFollowsStrtodInTheCLocale) {
    struct Case {
        std::optional<std::string> value;  // absent: --max-side is the last argument
        double expected;
    };
    const std::vector<Case> cases = {
        {"63", 1600},
        {"64", 64},
        {"63.999", 1600},
        {"64.5", 64.5},
        {"2000", 2000},
        {"1e3", 1000},
        {"0x100", 256},
        {"abc", 1600},
        {"", 1600},
        {" 100", 1600},
        {"\t100", 1600},
        {"100 ", 1600},
        {"100px", 1600},
        {"-100", 1600},
        {"0", 1600},
        {"inf", INFINITY},
        {"INFINITY", INFINITY},
        {"1e999", INFINITY},
        {"-inf", 1600},
        {"nan", 1600},
        {"NaN(123)", 1600},
        {std::nullopt, 1600},
    };
    for (const auto& c : cases) {
        Args args{"--capture-window", "1", "--expect-title", "T", "--max-side"};
        if (c.value) args.push_back(*c.value);
        const auto o = readCaptureOptions(args);
        ASSERT_TRUE(o) << c.value.value_or("(missing)");
        EXPECT_EQ(o->maxSide, c.expected) << c.value.value_or("(missing)");
    }
}

// A title (from a meeting host) or a --max-side value is text: it never turns into the
// thumbnail flag or another option.
TEST(CaptureOptions, TextValuesAreNeverFlagsOrOptions) {
    struct Case {
        Args args;
        std::optional<std::string> title;  // absent: bad_arguments
        double maxSide = 1600;
        bool thumbOnly = false;
    };
    const std::vector<Case> cases = {
        {{"--capture-window", "1", "--expect-title", "--thumb-only"}, "--thumb-only"},
        {{"--capture-window", "1", "--expect-title", "--thumb-only", "--thumb-only"},
         "--thumb-only",
         1600,
         true},
        {{"--capture-window", "1", "--expect-title", "T", "--max-side", "--thumb-only"}, "T"},
        {{"--capture-window", "1", "--expect-title", "--max-side", "100"}, "--max-side"},
        {{"--capture-window", "1", "--expect-title", "--expect-title", "T"}, "--expect-title"},
        {{"--capture-window", "1", "--max-side", "--expect-title", "T"}, std::nullopt},
        {{"--capture-window", "1", "--max-side", "100", "--expect-title", "T", "--thumb-only"},
         "T",
         100,
         true},
        {{"--thumb-only", "--expect-title", "T", "--capture-window", "1"}, "T", 1600, true},
    };
    for (const auto& c : cases) {
        const std::string joined = bracketed(c.args);
        const auto o = readCaptureOptions(c.args);
        ASSERT_EQ(o.has_value(), c.title.has_value()) << joined;
        if (!o) continue;
        EXPECT_EQ(o->windowID, 1u) << joined;
        EXPECT_EQ(o->expectedTitle, *c.title) << joined;
        EXPECT_EQ(o->maxSide, c.maxSide) << joined;
        EXPECT_EQ(o->thumbOnly, c.thumbOnly) << joined;
    }
}

TEST(CaptureSize, ScalesDownToTheLimitAndNeverUp) {
    struct Case {
        WindowFrame frame;
        double maxSide;
        bool thumbOnly;
        PixelSize expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 3000, 1000}, 1600, false, {1600, 533}},
        {{0, 0, 3000, 1000}, 64, false, {64, 21}},
        {{0, 0, 3000, 1000}, 1600, true, {144, 48}},
        {{0, 0, 3000, 1000}, 100, true, {100, 33}},
        {{0, 0, 3000, 1000}, 2000, true, {144, 48}},
        {{0, 0, 3000, 1000}, INFINITY, false, {3000, 1000}},
        {{0, 0, 1000, 3000}, 1600, false, {533, 1600}},
        {{0, 0, 1280, 800}, 1600, false, {1280, 800}},
        {{0, 0, 1280, 800}, 1600, true, {144, 90}},
        {{0, 0, 100, 50}, 1600, true, {100, 50}},
        {{0, 0, 0.4, 300}, 1600, false, {1, 300}},
        {{0, 0, 0, 0}, 1600, false, {1, 1}},
        {{0, 0, 2.5, 1.5}, 1600, false, {3, 2}},  // halves away from zero
        {{0, 0, 1280.4, 719.6}, 1600, false, {1280, 720}},
        {{-50, -50, -200, 100}, 1600, false, {200, 100}},
        {{0, 0, 1e12, 1}, INFINITY, false, {4294967295u, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captureSize(c.frame, c.maxSide, c.thumbOnly), c.expected)
            << c.frame.width << " x " << c.frame.height << " max " << c.maxSide
            << (c.thumbOnly ? " thumb" : "");
    }
}

CapturedImage solid(std::size_t w, std::size_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                    std::uint8_t a = 255) {
    CapturedImage img{w, h, std::vector<std::uint8_t>(w * h * 4)};
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = r;
        img.rgba[i + 1] = g;
        img.rgba[i + 2] = b;
        img.rgba[i + 3] = a;
    }
    return img;
}

TEST(GrayThumbnail, AveragesAreasOfTheWholeImageTopRowFirst) {
    // Left half black, right half white: the fifth column straddles the edge.
    const auto split = grayThumbnail(test::halfBlackHalfWhite(90, 80));
    ASSERT_TRUE(split);
    for (std::size_t row = 0; row < GRAY_HEIGHT; ++row) {
        const std::vector<std::uint8_t> got(split->begin() + row * 9, split->begin() + row * 9 + 9);
        EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 0, 0, 0, 128, 255, 255, 255, 255})) << row;
    }

    // Top rows white, bottom rows black: catches an upside-down layout.
    auto topWhite = solid(30, 16, 0, 0, 0);
    std::fill(topWhite.rgba.begin(), topWhite.rgba.begin() + 30 * 8 * 4, 255);
    const auto tw = grayThumbnail(topWhite);
    ASSERT_TRUE(tw);
    for (std::size_t k = 0; k < 72; ++k)
        EXPECT_EQ((*tw)[k], k < 36 ? 255 : 0) << k;

    // A horizontal ramp: each cell is the mean of its ninth of the ramp.
    CapturedImage ramp{900, 7, {}};
    for (std::size_t y = 0; y < 7; ++y) {
        for (std::size_t x = 0; x < 900; ++x) {
            const auto v = static_cast<std::uint8_t>(x * 255 / 899);
            ramp.rgba.insert(ramp.rgba.end(), {v, v, v, 255});
        }
    }
    const auto rg = grayThumbnail(ramp);
    ASSERT_TRUE(rg);
    for (std::size_t i = 0; i < 9; ++i) {
        const double mean = (i + 0.5) * 255.0 / 9;
        EXPECT_NEAR((*rg)[i], mean, 1.5) << i;
        EXPECT_EQ((*rg)[i], (*rg)[63 + i]) << i;
    }
}

TEST(GrayThumbnail, GreyLevelsOfColoursAndOddSizes) {
    struct Case {
        const char* what;
        CapturedImage image;
        std::uint8_t level;
    };
    const std::vector<Case> cases = {
        {"white", solid(1600, 900, 255, 255, 255), 255},
        {"black", solid(3, 3, 0, 0, 0), 0},
        {"green is brighter than red, red than blue", solid(20, 20, 0, 255, 0), 150},
        {"red", solid(20, 20, 255, 0, 0), 76},
        {"blue", solid(20, 20, 0, 0, 255), 29},
        {"one pixel fills every cell", solid(1, 1, 200, 200, 200), 200},
        {"one pixel-wide column", solid(1, 500, 10, 10, 10), 10},
        {"transparent over black", solid(9, 8, 255, 255, 255, 0), 0},
        {"half transparent", solid(9, 8, 200, 200, 200, 128), 100},
    };
    for (const auto& c : cases) {
        const auto g = grayThumbnail(c.image);
        ASSERT_TRUE(g) << c.what;
        for (auto v : *g)
            ASSERT_EQ(v, c.level) << c.what;
    }
}

TEST(GrayThumbnail, RefusesImagesWithoutMatchingPixels) {
    EXPECT_FALSE(grayThumbnail(CapturedImage{0, 5, {}}));
    EXPECT_FALSE(grayThumbnail(CapturedImage{5, 0, {}}));
    EXPECT_FALSE(grayThumbnail(CapturedImage{2, 2, std::vector<std::uint8_t>(15)}));
    EXPECT_FALSE(grayThumbnail(CapturedImage{SIZE_MAX / 2, 4, std::vector<std::uint8_t>(16)}));
    EXPECT_FALSE(jpeg(CapturedImage{2, 2, std::vector<std::uint8_t>(17)}));
}

TEST(Jpeg, DecodesIndependentlyToTheSameSizeAndClosePixels) {
    // A smooth picture with colour, so chroma and luma both matter.
    CapturedImage img{173, 61, {}};  // sizes that are not multiples of the 8 x 8 blocks
    for (std::size_t y = 0; y < img.height; ++y) {
        for (std::size_t x = 0; x < img.width; ++x) {
            img.rgba.insert(img.rgba.end(), {static_cast<std::uint8_t>(x * 255 / 172),
                                             static_cast<std::uint8_t>(y * 255 / 60),
                                             static_cast<std::uint8_t>(128), 255});
        }
    }
    const auto bytes = jpeg(img);
    ASSERT_TRUE(bytes);
    const auto decoded = decodeJpegWithDjpeg(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 173u);
    EXPECT_EQ(decoded->height, 61u);
    double total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(int(img.rgba[i + c]) - int(decoded->rgba[i + c]));
            total += d;
            worst = std::max(worst, d);
        }
    }
    EXPECT_LT(total / (img.width * img.height * 3), 2.0);
    EXPECT_LT(worst, 24);
}

TEST(Jpeg, UsesQuality80) {
    const auto bytes = jpeg(solid(16, 16, 90, 90, 90));
    ASSERT_TRUE(bytes);
    // The first quantisation table (luminance, zigzag order) at quality 80 is the standard
    // table scaled to 40 %: it starts 6 4 5 6 5 4 6 6.
    const std::vector<std::uint8_t> dqt = {0xFF, 0xDB};
    const auto at = std::search(bytes->begin(), bytes->end(), dqt.begin(), dqt.end());
    ASSERT_NE(at, bytes->end());
    const std::vector<std::uint8_t> firstEntries(at + 5, at + 13);
    EXPECT_EQ(firstEntries, (std::vector<std::uint8_t>{6, 4, 5, 6, 5, 4, 6, 6}));
}

TEST(Jpeg, FailsCleanlyBeyondTheFormatsLimit) {
    // JPEG cannot hold more than 65500 pixels a side; the encoder's own error path is taken
    // (and stays silent) rather than ending the process.
    EXPECT_FALSE(jpeg(solid(70000, 1, 1, 2, 3)));
    EXPECT_TRUE(jpeg(solid(65500, 1, 1, 2, 3)));
}

TEST(Base64, StandardAlphabetWithPadding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(base64(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), out) << out;
    }
    GrayThumbnail g{};
    EXPECT_EQ(base64(g.data(), g.size()).size(), 96u);
}

// ---- the mode, step by step --------------------------------------------------------------

const std::string kZoom = R"({"id":812,"bundleId":"us.zoom.xos","title":"Zoom Meeting",
    "frame":{"x":0,"y":38,"width":1280,"height":762},"picture":{"solid":[200,200,200]}})";

std::string screenWith(const std::string& windows, const std::string& extra = "") {
    return R"({"screen":{)" + extra + R"("windows":[)" + windows + "]}}";
}

std::string error(const std::string& code) {
    return "{\"event\":\"error\",\"code\":\"" + code + "\"}\n";
}

const Args kArgs = {"--capture-window", "812", "--expect-title", "Zoom Meeting"};

TEST(CaptureWindowMode, EveryErrorAtItsStep) {
    struct Case {
        const char* what;
        std::string scenario;
        Args args;
        std::string code;
        int listings;  // shareable-content requests made before the end
        int captures;
    };
    const std::string zoomWith = R"({"id":812,"bundleId":"us.zoom.xos","title":"Zoom Meeting",
        "frame":{"width":1280,"height":762},)";
    const std::vector<Case> cases = {
        {"bad id",
         screenWith(kZoom),
         {"--capture-window", "-812", "--expect-title", "Zoom"},
         "bad_arguments",
         0,
         0},
        {"no title option", screenWith(kZoom), {"--capture-window", "812"}, "bad_arguments", 0, 0},
        {"permission refused", screenWith(kZoom, R"("permission":false,)"), kArgs, "no_permission",
         1, 0},
        {"no such window",
         screenWith(kZoom),
         {"--capture-window", "813", "--expect-title", "Zoom Meeting"},
         "no_window",
         1,
         0},
        {"no owning application",
         screenWith(R"({"id":812,"title":"Zoom Meeting","frame":{"width":10,"height":10}})"), kArgs,
         "no_window", 1, 0},
        {"not a meeting application, though on screen",
         screenWith(R"({"id":812,"bundleId":"com.apple.Safari","title":"Zoom Meeting",
                        "frame":{"width":10,"height":10}})"),
         kArgs, "no_window", 1, 0},
        {"title changed since the listing",
         screenWith(kZoom),
         {"--capture-window", "812", "--expect-title", "Zoom Meeting 2"},
         "window_changed",
         1,
         0},
        {"no title", screenWith(R"({"id":812,"bundleId":"us.zoom.xos","title":null,
                                   "frame":{"width":10,"height":10}})"),
         kArgs, "window_changed", 1, 0},
        // A failed screenshot is looked into: the window may have gone or changed meanwhile.
        {"screenshot fails", screenWith(zoomWith + R"("captureError":"stream failed"})"), kArgs,
         "capture_failed", 2, 1},
        {"window closes before the screenshot",
         screenWith(zoomWith + R"("changes":[{"after":"listing","closed":true}]})"), kArgs,
         "window_changed", 2, 1},
        {"screenshot fails as the title changes",
         screenWith(
             zoomWith +
             R"("captureError":"stream failed","changes":[{"after":"listing","title":"x"}]})"),
         kArgs, "window_changed", 2, 1},
        {"the screenshot has no pixels",
         screenWith(zoomWith + R"("imageSize":{"width":0,"height":8}})"), kArgs, "capture_failed",
         1, 1},
        {"permission withdrawn before the second check",
         screenWith(kZoom, R"("refuseListings":[2],)"), kArgs, "no_permission", 2, 1},
        {"title changes while the capture runs",
         screenWith(zoomWith + R"("changes":[{"after":"capture","title":"Zoom Meeting - 1"}]})"),
         kArgs, "window_changed", 2, 1},
        {"title changes between listing and capture",
         screenWith(zoomWith + R"("changes":[{"after":"listing","title":"Other"}]})"), kArgs,
         "window_changed", 2, 1},
        {"title goes away during the capture",
         screenWith(zoomWith + R"("changes":[{"after":"capture","title":null}]})"), kArgs,
         "window_changed", 2, 1},
        {"window closes during the capture",
         screenWith(zoomWith + R"("changes":[{"after":"capture","closed":true}]})"), kArgs,
         "window_changed", 2, 1},
        {"the only window closes during the capture, others remain",
         screenWith(zoomWith + R"("changes":[{"after":"capture","closed":true}]},
             {"id":813,"bundleId":"us.zoom.xos","title":"Zoom Meeting","frame":{"width":9,"height":9}})"),
         kArgs, "window_changed", 2, 1},
        {"the JPEG cannot be made",
         screenWith(zoomWith + R"("imageSize":{"width":70000,"height":1}})"), kArgs,
         "capture_failed", 2, 1},
    };
    for (const auto& c : cases) {
        auto s = simScreen(c.scenario);
        const auto r = runMode([&](int fd) { captureWindow(s.platform, c.args, fd); });
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, error(c.code)) << c.what;
        EXPECT_EQ(s.screen->listingRequests(), c.listings) << c.what;
        EXPECT_EQ(s.screen->captureRequests(), c.captures) << c.what;
    }
}

TEST(CaptureWindowMode, WithoutAScreenSeamTheArgumentsAreStillCheckedFirst) {
    Platform p;
    p.dispatch = VirtualDispatch::make();
    auto r = runMode([&](int fd) { captureWindow(p, {"--capture-window", "x"}, fd); });
    EXPECT_EQ(r.out, error("bad_arguments"));
    r = runMode([&](int fd) { captureWindow(p, kArgs, fd); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, error("no_permission"));
}

struct CaptureResult {
    nlohmann::ordered_json line;
    std::shared_ptr<SimScreenCapture> screen;
};

CaptureResult captureOk(const std::string& scenario, const Args& args) {
    auto s = simScreen(scenario);
    const auto r = runMode([&](int fd) { captureWindow(s.platform, args, fd); });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(test::splitLines(r.out).size(), 1u);
    EXPECT_EQ(r.out.back(), '\n');
    return {nlohmann::ordered_json::parse(r.out), s.screen};
}

std::vector<std::string> keys(const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it)
        out.push_back(it.key());
    return out;
}

TEST(CaptureWindowMode, WritesTheCaptureLine) {
    const auto [line, screen] = captureOk(screenWith(kZoom), kArgs);
    EXPECT_EQ(keys(line), (std::vector<std::string>{"event", "width", "height", "gray", "jpeg"}));
    EXPECT_EQ(line["event"], "capture");
    EXPECT_EQ(line["width"], 1280);
    EXPECT_EQ(line["height"], 762);
    const auto gray = decodeBase64(line["gray"].get<std::string>());
    ASSERT_TRUE(gray);
    EXPECT_EQ(*gray, std::vector<std::uint8_t>(72, 200));
    const auto jpegBytes = decodeBase64(line["jpeg"].get<std::string>());
    ASSERT_TRUE(jpegBytes);
    const auto decoded = decodeJpegWithDjpeg(*jpegBytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 1280u);
    EXPECT_EQ(decoded->height, 762u);
    EXPECT_NEAR(decoded->rgba[0], 200, 2);

    // What was asked of the platform: the computed size, no cursor, no audio.
    const auto config = screen->lastConfiguration();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->width, 1280u);
    EXPECT_EQ(config->height, 762u);
    EXPECT_FALSE(config->showsCursor);
    EXPECT_FALSE(config->capturesAudio);
}

TEST(CaptureWindowMode, ThumbOnlyLineHasExactlyFourMembers) {
    for (const std::string maxSide : {"1600", "100", "2000"}) {
        const auto [line, screen] =
            captureOk(screenWith(R"({"id":9,"bundleId":"com.google.Chrome","title":"Meet",
                "frame":{"width":3000,"height":1000},"picture":{"columns":[[0,0,0],[255,255,255]]}})"),
                      {"--thumb-only", "--capture-window", "9", "--expect-title", "Meet",
                       "--max-side", maxSide});
        EXPECT_EQ(keys(line), (std::vector<std::string>{"event", "width", "height", "gray"}));
        const int longest = maxSide == "100" ? 100 : 144;
        EXPECT_EQ(line["width"], longest) << maxSide;
        EXPECT_EQ(line["height"], longest / 3) << maxSide;
        EXPECT_EQ(line["gray"],
                  "AAAAAID/////AAAAAID/////AAAAAID/////AAAAAID/////AAAAAID/////AAAAAID/////"
                  "AAAAAID/////AAAAAID/////");
    }
}

TEST(CaptureWindowMode, ReportsTheSizeTheImageHasNotTheOneAsked) {
    const auto [line, screen] = captureOk(
        screenWith(
            R"({"id":3,"bundleId":"us.zoom.xos","title":"Z","frame":{"width":800,"height":600},
            "imageSize":{"width":1600,"height":1200}})"),
        {"--capture-window", "3", "--expect-title", "Z"});
    EXPECT_EQ(line["width"], 1600);
    EXPECT_EQ(line["height"], 1200);
    EXPECT_EQ(screen->lastConfiguration()->width, 800u);
}

TEST(CaptureWindowMode, TitlesMatchAcrossNormalisationForms) {
    const std::string nfc = "R\xC3\xA9union";   // é precomposed
    const std::string nfd = "Re\xCC\x81union";  // e + combining acute
    for (const auto& [windowTitle, expected] :
         std::vector<std::pair<std::string, std::string>>{{nfc, nfd}, {nfd, nfc}, {nfc, nfc}}) {
        const auto [line, screen] =
            captureOk(screenWith(R"({"id":4,"bundleId":"com.microsoft.teams2","title":")" +
                                 windowTitle + R"(","frame":{"width":10,"height":10}})"),
                      {"--capture-window", "4", "--expect-title", expected, "--thumb-only"});
        EXPECT_EQ(line["event"], "capture");
        EXPECT_EQ(screen->listingRequests(), 2);
    }
    // Letter case, spacing and compatibility forms make different titles.
    for (const auto& [windowTitle, expectedTitle] :
         std::vector<std::pair<std::string, std::string>>{
             {nfc, "r\xC3\xA9union"},
             {nfc, nfc + " "},
             {"\xEF\xAC\x81le", "file"},  // the fi ligature
         }) {
        const std::string& expected = expectedTitle;  // clang 14 cannot capture a binding
        auto s = simScreen(screenWith(R"({"id":4,"bundleId":"us.zoom.xos","title":")" +
                                      windowTitle + R"(","frame":{"width":10,"height":10}})"));
        const auto r = runMode([&](int fd) {
            captureWindow(s.platform, {"--capture-window", "4", "--expect-title", expected}, fd);
        });
        EXPECT_EQ(r.out, error("window_changed")) << expected;
    }
}

TEST(CaptureWindowMode, ThumbOnlySkipsTheJpegAndItsFailure) {
    // The same over-wide picture that cannot become a JPEG is fine as a thumbnail alone.
    const auto [line, screen] =
        captureOk(screenWith(R"({"id":812,"bundleId":"us.zoom.xos","title":"Zoom Meeting",
            "frame":{"width":1280,"height":762},"imageSize":{"width":70000,"height":1}})"),
                  {"--capture-window", "812", "--expect-title", "Zoom Meeting", "--thumb-only"});
    EXPECT_EQ(line["width"], 70000);
    EXPECT_FALSE(line.contains("jpeg"));
}

}  // namespace
}  // namespace kelvora
