// The window modes against a real X server: windows drawn by our own client are listed,
// and a capture gives back their pictures.

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <string>

#include "linuxdesktop/Desktop.h"
#include "platform/linux/AreaScaler.h"
#include "platform/linux/X11ScreenCapture.h"
#include "support/ChildProcess.h"
#include "windows/CaptureWindow.h"

namespace kelvora::test {
namespace {

// Base64 back to bytes (the helper writes the standard alphabet with padding).
std::vector<std::uint8_t> unbase64(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

// The text of a string member of a one-line JSON object (no escapes in what we read).
std::string member(const std::string& line, const std::string& key) {
    const std::string open = "\"" + key + "\":\"";
    const auto at = line.find(open);
    if (at == std::string::npos) return {};
    const auto start = at + open.size();
    return line.substr(start, line.find('"', start) - start);
}

struct Decoded {
    std::size_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

Decoded decodeJpeg(const std::vector<std::uint8_t>& bytes) {
    Decoded d;
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
    };
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    d.rgb.resize(d.width * d.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &d.rgb[cinfo.output_scanline * d.width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

CapturedImage asImage(const Picture& p) {
    CapturedImage img{p.width, p.height,
                      std::vector<std::uint8_t>(std::size_t{p.width} * p.height * 4)};
    for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i) {
        img.rgba[i * 4] = p.rgb[i * 3];
        img.rgba[i * 4 + 1] = p.rgb[i * 3 + 1];
        img.rgba[i * 4 + 2] = p.rgb[i * 3 + 2];
        img.rgba[i * 4 + 3] = 255;
    }
    return img;
}

class X11Desktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.running()) << "Xvfb did not start";
        client_ = std::make_unique<WindowClient>(server_.display());
        ASSERT_TRUE(client_->connected());
    }

    RunResult helper(const std::vector<std::string>& args) {
        ChildOptions o;
        o.env["DISPLAY"] = server_.display();
        o.unsetEnv = {"KELVORA_SIM"};
        return runProgram(helperPath(), args, o);
    }

    XServer server_;
    std::unique_ptr<WindowClient> client_;
};

TEST_F(X11Desktop, ListsTheMappedWindowsOfMeetingApplicationsFrontFirst) {
    WindowSpec zoom{"zoom", "zoom", "Zoom Meeting", std::nullopt, 30, 40, blockPicture(360, 240)};
    WindowSpec other{"xterm", "XTerm", "Zoom Meeting", std::nullopt, 500, 40, blockPicture(90, 80)};
    WindowSpec hidden{"zoom", "zoom", "Zoom Meeting (hidden)", std::nullopt,
                      0,      0,      blockPicture(90, 80),    false};
    // Legacy title only, a title that needs escaping, and a window reaching past the left edge.
    WindowSpec teams{"teams", "Microsoft Teams - Preview", std::nullopt, "Daily call", 600,
                     300,     blockPicture(90, 80)};
    WindowSpec chrome{"google-chrome",
                      "Google-chrome",
                      "Meet \xe2\x80\x93 \"abc\\def\"",
                      std::nullopt,
                      -50,
                      500,
                      blockPicture(180, 160)};
    const auto zoomId = client_->open(zoom);
    client_->open(other);
    client_->open(hidden);
    const auto teamsId = client_->open(teams);
    const auto chromeId = client_->open(chrome);

    const RunResult r = helper({"--meeting-windows"});
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 0);
    EXPECT_EQ(r.out,
              "{\"event\":\"windows\",\"windows\":["
              "{\"id\":" +
                  std::to_string(chromeId) +
                  ",\"bundleId\":\"com.google.Chrome\",\"title\":\"Meet \xe2\x80\x93 "
                  "\\\"abc\\\\def\\\"\",\"x\":-50,\"y\":500,\"width\":180,\"height\":160},"
                  "{\"id\":" +
                  std::to_string(teamsId) +
                  ",\"bundleId\":\"com.microsoft.teams\",\"title\":\"Daily call\",\"x\":600,"
                  "\"y\":300,\"width\":90,\"height\":80},"
                  "{\"id\":" +
                  std::to_string(zoomId) +
                  ",\"bundleId\":\"us.zoom.xos\",\"title\":\"Zoom Meeting\",\"x\":30,\"y\":40,"
                  "\"width\":360,\"height\":240}]}\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(X11Desktop, CapturesTheWindowsPicture) {
    const Picture picture = blockPicture(360, 240);
    const auto id = client_->open({"zoom", "zoom", "Zoom Meeting", std::nullopt, 30, 40, picture});
    const auto expected = grayThumbnail(asImage(picture));
    ASSERT_TRUE(expected);

    const RunResult r =
        helper({"--capture-window", std::to_string(id), "--expect-title", "Zoom Meeting"});
    ASSERT_EQ(r.exit.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("{\"event\":\"capture\",\"width\":360,\"height\":240,\"gray\":\"", 0), 0u)
        << r.out;
    // Read pixel for pixel at full size: the thumbnail is the picture's own.
    const auto gray = unbase64(member(r.out, "gray"));
    ASSERT_EQ(gray.size(), 72u);
    for (std::size_t k = 0; k < 72; ++k)
        EXPECT_NEAR(gray[k], (*expected)[k], 1) << "cell " << k;

    const Decoded jpeg = decodeJpeg(unbase64(member(r.out, "jpeg")));
    ASSERT_EQ(jpeg.width, 360u);
    ASSERT_EQ(jpeg.height, 240u);
    double total = 0;
    for (std::size_t i = 0; i < jpeg.rgb.size(); ++i)
        total += std::abs(int{jpeg.rgb[i]} - int{picture.rgb[i]});
    EXPECT_LT(total / static_cast<double>(jpeg.rgb.size()), 4.0);
    // Away from the block edges every pixel is close to the picture.
    for (std::size_t j = 0; j < 8; ++j) {
        for (std::size_t i = 0; i < 9; ++i) {
            const std::size_t x = i * 40 + 20, y = j * 30 + 15;
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(jpeg.rgb[(y * 360 + x) * 3 + c], picture.rgb[(y * 360 + x) * 3 + c], 10)
                    << "cell " << i << "," << j;
            }
        }
    }
}

TEST_F(X11Desktop, ScalesTheCaptureDown) {
    const Picture picture = blockPicture(360, 240);
    const auto id = client_->open({"zoom", "zoom", "Zoom Meeting", std::nullopt, 30, 40, picture});
    const auto expected = grayThumbnail(asImage(picture));

    const RunResult r = helper(
        {"--capture-window", std::to_string(id), "--expect-title", "Zoom Meeting", "--thumb-only"});
    ASSERT_EQ(r.exit.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("{\"event\":\"capture\",\"width\":144,\"height\":96,\"gray\":\"", 0), 0u);
    EXPECT_EQ(r.out.find("jpeg"), std::string::npos);
    const auto gray = unbase64(member(r.out, "gray"));
    ASSERT_EQ(gray.size(), 72u);
    // The scaler blends a pixel or two at each block edge; the cells stay close.
    for (std::size_t k = 0; k < 72; ++k)
        EXPECT_NEAR(gray[k], (*expected)[k], 12) << "cell " << k;
}

TEST_F(X11Desktop, PartsBeyondTheScreenComeBackBlack) {
    const Picture picture = blockPicture(360, 240);
    const auto id = client_->open({"zoom", "zoom", "Zoom Meeting", std::nullopt, -80, 40, picture});
    const RunResult r = helper(
        {"--capture-window", std::to_string(id), "--expect-title", "Zoom Meeting", "--thumb-only"});
    ASSERT_EQ(r.exit.status, 0) << r.out;
    const auto gray = unbase64(member(r.out, "gray"));
    ASSERT_EQ(gray.size(), 72u);
    const auto expected = grayThumbnail(asImage(picture));
    for (std::size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(gray[j * 9], 0) << "row " << j;  // the first two columns lie off screen
        EXPECT_EQ(gray[j * 9 + 1], 0) << "row " << j;
        EXPECT_NEAR(gray[j * 9 + 5], (*expected)[j * 9 + 5], 12) << "row " << j;
    }
}

TEST_F(X11Desktop, RefusesWindowsItMustNotCapture) {
    const auto zoom =
        client_->open({"zoom", "zoom", "Zoom Meeting", std::nullopt, 0, 0, blockPicture(90, 80)});
    const auto xterm = client_->open(
        {"xterm", "XTerm", "Zoom Meeting", std::nullopt, 100, 0, blockPicture(90, 80)});
    const auto hidden = client_->open(
        {"zoom", "zoom", "Zoom Meeting", std::nullopt, 200, 0, blockPicture(90, 80), false});
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"another application",
         {"--capture-window", std::to_string(xterm), "--expect-title", "Zoom Meeting"},
         "no_window"},
        {"not mapped",
         {"--capture-window", std::to_string(hidden), "--expect-title", "Zoom Meeting"},
         "no_window"},
        {"no such window",
         {"--capture-window", "4294967295", "--expect-title", "Zoom Meeting"},
         "no_window"},
        {"another title",
         {"--capture-window", std::to_string(zoom), "--expect-title", "Zoom Webinar"},
         "window_changed"},
    };
    for (const auto& c : cases) {
        const RunResult r = helper(c.args);
        EXPECT_EQ(r.exit.status, 1) << c.name;
        EXPECT_EQ(r.out, "{\"event\":\"error\",\"code\":\"" + c.code + "\"}\n") << c.name;
    }
    // A retitled window is refused before anything is captured.
    client_->setTitle(zoom, "Zoom Meeting 2");
    const RunResult r =
        helper({"--capture-window", std::to_string(zoom), "--expect-title", "Zoom Meeting"});
    EXPECT_EQ(r.out, "{\"event\":\"error\",\"code\":\"window_changed\"}\n");
}

TEST(X11NoDisplay, BothModesAnswerWithoutPermission) {
    // A display nobody serves, and no display at all.
    for (const bool set : {true, false}) {
        ChildOptions o;
        o.unsetEnv = {"KELVORA_SIM", "DISPLAY"};
        if (set) o.env["DISPLAY"] = ":4093";
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"--meeting-windows"},
                 {"--capture-window", "12", "--expect-title", "Zoom Meeting"}}) {
            const RunResult r = runProgram(helperPath(), args, o);
            EXPECT_EQ(r.exit.status, 1) << args[0];
            EXPECT_EQ(r.out, "{\"event\":\"error\",\"code\":\"no_permission\"}\n") << args[0];
        }
    }
}

TEST(AreaScaler, EachTargetPixelIsTheAverageOfWhatItCovers) {
    struct Case {
        std::string name;
        std::size_t width, height, toWidth, toHeight;
        std::vector<std::uint8_t> rgbx;  // whole rows, top first
        std::vector<std::uint8_t> rgb;   // the target, top first
    };
    const std::vector<Case> cases = {
        {"black and white into one", 2, 1, 1, 1, {0, 0, 0, 0, 255, 255, 255, 0}, {128, 128, 128}},
        {"same size", 2, 1, 2, 1, {1, 2, 3, 0, 4, 5, 6, 0}, {1, 2, 3, 4, 5, 6}},
        // Three source columns into two target pixels: the middle one is shared half and half.
        {"a third and two thirds",
         3,
         1,
         2,
         1,
         {90, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0},
         {70, 0, 0, 10, 0, 0}},
        {"rows too", 1, 2, 1, 1, {200, 0, 0, 0, 100, 0, 0, 0}, {150, 0, 0}},
        {"enlarged", 1, 1, 2, 2, {7, 8, 9, 0}, {7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        AreaScaler scaler(c.width, c.height, c.toWidth, c.toHeight);
        for (std::size_t y = 0; y < c.height; ++y)
            scaler.addRow(y, &c.rgbx[y * c.width * 4], 0, c.width);
        const auto out = scaler.finish();
        ASSERT_EQ(out.size(), c.toWidth * c.toHeight * 4) << c.name;
        for (std::size_t i = 0; i < c.toWidth * c.toHeight; ++i) {
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_EQ(out[i * 4 + k], c.rgb[i * 3 + k]) << c.name << " pixel " << i;
            EXPECT_EQ(out[i * 4 + 3], 255) << c.name;
        }
    }
}

TEST(AreaScaler, WhatIsNeverFedIsBlackAtAnySize) {
    // A window 32767 pixels wide of which the first 1024 columns and 768 rows are on screen,
    // white, into a 9 x 8 grid: each cell holds the visible share of its area, in white.
    const std::size_t width = 32767, height = 1000;
    AreaScaler scaler(width, height, 9, 8);
    const std::vector<std::uint8_t> white(1024 * 4, 255);
    for (std::size_t y = 0; y < 768; ++y)
        scaler.addRow(y, white.data(), 0, 1024);
    const auto out = scaler.finish();
    const double cellWidth = width / 9.0, cellHeight = height / 8.0;
    for (std::size_t j = 0; j < 8; ++j) {
        for (std::size_t i = 0; i < 9; ++i) {
            const double across = std::clamp(1024 - i * cellWidth, 0.0, cellWidth) / cellWidth;
            const double down = std::clamp(768 - j * cellHeight, 0.0, cellHeight) / cellHeight;
            EXPECT_NEAR(out[(j * 9 + i) * 4], 255 * across * down, 0.5) << i << "," << j;
        }
    }
}

}  // namespace
}  // namespace kelvora::test
