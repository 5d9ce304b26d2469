// The window modes against a real X server: windows drawn by our own client are listed,
// and a capture gives back their pictures.

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <string>

#include "linuxdesktop/Desktop.h"
#include "platform/linux/AreaScaler.h"
#include "platform/linux/X11ScreenCapture.h"
#include "platform/linux/X11Text.h"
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

    RunResult helper(const std::vector<std::string>& args, const std::string& display = {}) {
        ChildOptions o;
        o.env["DISPLAY"] = display.empty() ? server_.display() : display;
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
    // Mapped, but minimised, and the desktop itself: neither is listed.
    WindowSpec minimised{"zoom", "zoom", "Zoom Meeting",      std::nullopt,
                         100,    100,    blockPicture(90, 80)};
    minimised.netWmState = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN"};
    WindowSpec desktop{"zoom", "zoom", "Zoom Meeting", std::nullopt, 0, 0, blockPicture(90, 80)};
    desktop.windowType = "_NET_WM_WINDOW_TYPE_DESKTOP";
    client_->open(desktop);
    const auto zoomId = client_->open(zoom);
    client_->open(other);
    client_->open(hidden);
    client_->open(minimised);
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

TEST_F(X11Desktop, CoveredOrOffTheScreenAWindowIsReadFromItsOwnPixmap) {
    // The meeting window lies partly beyond the left edge of the screen, under an editor that
    // covers its visible part. Nobody composites here: the capture redirects the window, the
    // server asks it to paint what was hidden, and that is read; what a window does not paint
    // stays black, never the editor's pixels. With a compositing manager the window's pixmap
    // already holds all of it.
    const Picture picture = blockPicture(360, 240);
    const auto expected = grayThumbnail(asImage(picture));
    struct Case {
        std::string name;
        bool compositor;
        bool repaints;
    };
    for (const Case& c : std::vector<Case>{{"repaints", false, true},
                                           {"never repaints", false, false},
                                           {"composited", true, false}}) {
        XServer server;
        ASSERT_TRUE(server.running());
        WindowClient client(server.display());
        if (c.compositor) client.redirectTopLevels();
        WindowSpec meeting{"zoom", "zoom", "Zoom Meeting", std::nullopt, -80, 40, picture};
        meeting.repaints = c.repaints;
        const auto id = client.open(meeting);
        // White, over all of the meeting window that is on the screen.
        WindowSpec editor{"gedit", "Gedit", "notes", std::nullopt, 0, 0, Picture{}};
        editor.width = 600;
        editor.height = 400;
        editor.background = 0xFFFFFF;
        client.open(editor);

        ChildOptions o;
        o.env["DISPLAY"] = server.display();
        o.unsetEnv = {"KELVORA_SIM"};
        const RunResult r = runProgram(
            helperPath(),
            {"--capture-window", std::to_string(id), "--expect-title", "Zoom Meeting"}, o);
        ASSERT_EQ(r.exit.status, 0) << c.name << ": " << r.out.substr(0, 200);
        const auto gray = unbase64(member(r.out, "gray"));
        ASSERT_EQ(gray.size(), 72u) << c.name;
        for (std::size_t k = 0; k < 72; ++k) {
            if (c.repaints || c.compositor) {
                EXPECT_NEAR(gray[k], (*expected)[k], 1) << c.name << ", cell " << k;
            } else {
                EXPECT_EQ(gray[k], 0) << c.name << ", cell " << k;
            }
        }
    }
}

TEST_F(X11Desktop, AWindowWiderThanCoordinatesReachIsReadWhereTheyReach) {
    // White windows 33000 pixels wide (or tall), read from the screen (no pixmap that large
    // is asked for: the server would not survive it). Requests address a window in 16-bit
    // coordinates: its part on the screen is read where it starts before 32768, else it stays
    // black.
    struct Case {
        std::int16_t x, y;
        std::uint16_t width, height;
        double firstColumn;  // the white share of the first column of cells
    };
    for (const Case& c : std::vector<Case>{{-100, 0, 33000, 100, 1024.0 / (33000.0 / 9)},
                                           {-32768, 0, 33000, 100, 0},
                                           {0, -32768, 100, 33000, 0}}) {
        WindowSpec spec{"zoom", "zoom", "Zoom Meeting", std::nullopt, c.x, c.y, Picture{}};
        spec.width = c.width;
        spec.height = c.height;
        spec.background = 0xFFFFFF;
        const auto id = client_->open(spec);
        const RunResult r = helper({"--capture-window", std::to_string(id), "--expect-title",
                                    "Zoom Meeting", "--thumb-only"});
        ASSERT_EQ(r.exit.status, 0) << c.x << "," << c.y << ": " << r.out.substr(0, 200);
        const auto gray = unbase64(member(r.out, "gray"));
        ASSERT_EQ(gray.size(), 72u);
        for (std::size_t j = 0; j < 8; ++j) {
            EXPECT_NEAR(gray[j * 9], 255 * c.firstColumn, 2) << c.x << "," << c.y << ", row " << j;
            for (std::size_t i = 1; i < 9; ++i)
                EXPECT_EQ(gray[j * 9 + i], 0) << c.x << "," << c.y << ", cell " << i << "," << j;
        }
        client_->close(id);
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

TEST_F(X11Desktop, TheWindowManagersStackingCountsWhileItRuns) {
    std::vector<xcb_window_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(
            client_->open({"zoom", "zoom", "Zoom Meeting " + std::to_string(i), std::nullopt,
                           static_cast<std::int16_t>(100 * i), 0, blockPicture(90, 80)}));
    }
    const auto order = [&](const std::string& out) {
        std::vector<std::size_t> at;
        for (int i = 0; i < 3; ++i)
            at.push_back(out.find("\"title\":\"Zoom Meeting " + std::to_string(i) + "\""));
        return at;
    };
    // Its stacking, bottom to top: 1, 2, 0; the front window comes first.
    const auto check = client_->startWindowManager({ids[1], ids[2], ids[0]});
    const RunResult managed = helper({"--meeting-windows"});
    ASSERT_EQ(managed.exit.status, 0) << managed.out;
    auto at = order(managed.out);
    EXPECT_LT(at[0], at[2]) << managed.out;
    EXPECT_LT(at[2], at[1]) << managed.out;
    // A window the manager has not listed yet is not on the desktop for it.
    const auto late = client_->open(
        {"zoom", "zoom", "Zoom Meeting late", std::nullopt, 400, 0, blockPicture(90, 80)});
    EXPECT_EQ(helper({"--meeting-windows"}).out.find("Zoom Meeting late"), std::string::npos);

    // The manager dies, its lists stay behind on the root: the server's stacking counts again,
    // the late window included.
    client_->close(check);
    const RunResult orphaned = helper({"--meeting-windows"});
    ASSERT_EQ(orphaned.exit.status, 0) << orphaned.out;
    at = order(orphaned.out);
    const auto lateAt = orphaned.out.find("{\"id\":" + std::to_string(late) + ",");
    ASSERT_NE(lateAt, std::string::npos) << orphaned.out;
    EXPECT_LT(lateAt, at[2]) << orphaned.out;
    EXPECT_LT(at[2], at[1]) << orphaned.out;
    EXPECT_LT(at[1], at[0]) << orphaned.out;
}

TEST_F(X11Desktop, LegacyTitlesAreReadByTheirPropertysType) {
    // As xterm sets it: WM_NAME of type STRING (Latin-1), no _NET_WM_NAME.
    WindowSpec latin1{"zoom", "zoom", std::nullopt,        "Zoom Meeting caf\xE9",
                      0,      0,      blockPicture(90, 80)};
    // Compound text: ASCII, then JIS X 0208 in its right-half form.
    WindowSpec compound{"zoom", "zoom", std::nullopt,        "Zoom Meeting \x1B$)B\xC6\xFC\xCB\xDC",
                        100,    0,      blockPicture(90, 80)};
    compound.wmNameType = "COMPOUND_TEXT";
    const auto latin1Id = client_->open(latin1);
    const auto compoundId = client_->open(compound);

    const RunResult listing = helper({"--meeting-windows"});
    ASSERT_EQ(listing.exit.status, 0) << listing.out;
    EXPECT_NE(
        listing.out.find("{\"id\":" + std::to_string(latin1Id) +
                         ",\"bundleId\":\"us.zoom.xos\",\"title\":\"Zoom Meeting caf\xC3\xA9\""),
        std::string::npos)
        << listing.out;
    EXPECT_NE(listing.out.find("{\"id\":" + std::to_string(compoundId) +
                               ",\"bundleId\":\"us.zoom.xos\",\"title\":\"Zoom Meeting "
                               "\xE6\x97\xA5\xE6\x9C\xAC\""),
              std::string::npos)
        << listing.out;
    // The title as listed is the title the capture expects.
    const RunResult capture =
        helper({"--capture-window", std::to_string(latin1Id), "--expect-title",
                "Zoom Meeting caf\xC3\xA9", "--thumb-only"});
    EXPECT_EQ(capture.exit.status, 0) << capture.out;
    EXPECT_EQ(capture.out.rfind("{\"event\":\"capture\",", 0), 0u) << capture.out;
}

TEST_F(X11Desktop, AWindowLargerThanTheScreenIsReadWhereItIsOnScreen) {
    // White windows whose top left 1024 x 768 pixels are all of them on the screen: each pixel
    // of the image holds the visible share of its area in white, the rest is black.
    struct Case {
        std::uint16_t width, height;
        std::vector<std::string> options;
        std::size_t imageWidth, imageHeight;
    };
    const std::vector<Case> cases = {
        {10000, 10000, {}, 1600, 1600},  // more pixels than may be read at once
        {32767, 2000, {"--thumb-only"}, 144, 9},
        {8192, 8191, {"--thumb-only"}, 144, 144},
    };
    for (const auto& c : cases) {
        WindowSpec spec{"zoom", "zoom", "Zoom Meeting", std::nullopt, 0, 0, Picture{}};
        spec.width = c.width;
        spec.height = c.height;
        spec.background = 0xFFFFFF;
        const auto id = client_->open(spec);
        std::vector<std::string> args{"--capture-window", std::to_string(id), "--expect-title",
                                      "Zoom Meeting"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = helper(args);
        ASSERT_EQ(r.exit.status, 0) << c.width << ": " << r.out.substr(0, 200);
        EXPECT_EQ(r.out.rfind("{\"event\":\"capture\",\"width\":" + std::to_string(c.imageWidth) +
                                  ",\"height\":" + std::to_string(c.imageHeight) + ",",
                              0),
                  0u)
            << r.out.substr(0, 200);
        CapturedImage ideal{c.imageWidth, c.imageHeight,
                            std::vector<std::uint8_t>(c.imageWidth * c.imageHeight * 4, 255)};
        const double pixelWidth = static_cast<double>(c.width) / c.imageWidth;
        const double pixelHeight = static_cast<double>(c.height) / c.imageHeight;
        for (std::size_t y = 0; y < c.imageHeight; ++y) {
            for (std::size_t x = 0; x < c.imageWidth; ++x) {
                const double across =
                    std::clamp(1024 - x * pixelWidth, 0.0, pixelWidth) / pixelWidth;
                const double down =
                    std::clamp(768 - y * pixelHeight, 0.0, pixelHeight) / pixelHeight;
                for (std::size_t k = 0; k < 3; ++k)
                    ideal.rgba[(y * c.imageWidth + x) * 4 + k] =
                        static_cast<std::uint8_t>(std::lround(255 * across * down));
            }
        }
        const auto expected = grayThumbnail(ideal);
        const auto gray = unbase64(member(r.out, "gray"));
        ASSERT_EQ(gray.size(), 72u);
        for (std::size_t k = 0; k < 72; ++k)
            EXPECT_NEAR(gray[k], (*expected)[k], 2)
                << c.width << " x " << c.height << ", cell " << k;
        client_->close(id);
    }
    // Only the part on the screen was ever held: the largest helper stayed far below what
    // one 8192 x 8191 window's pixels alone would take (268 MB).
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 150 * 1024) << "kB";
}

TEST_F(X11Desktop, ALostConnectionGivesNoListAtAll) {
    XProxy proxy(server_.display());
    ASSERT_TRUE(proxy.running());
    std::vector<xcb_window_t> ids;
    for (int i = 0; i < 300; ++i) {
        ids.push_back(
            client_->open({"zoom", "zoom", "Zoom Meeting " + std::to_string(i), std::nullopt,
                           static_cast<std::int16_t>(i), 0, blockPicture(9, 8)}));
    }
    const RunResult whole = helper({"--meeting-windows"}, proxy.display());
    ASSERT_EQ(whole.exit.status, 0) << whole.out.substr(0, 300);
    ASSERT_EQ(occurrences(whole.out, "\"bundleId\":\"us.zoom.xos\""), 300u);
    const std::size_t total = proxy.serverBytes();

    // Cut anywhere from the greeting to the last answer: the error line, never part of a list.
    for (const double at : {0.05, 0.3, 0.6, 0.9, 0.99}) {
        proxy.cutAfter(static_cast<std::size_t>(at * static_cast<double>(total)));
        const RunResult r = helper({"--meeting-windows"}, proxy.display());
        EXPECT_EQ(r.exit.status, 1) << at;
        EXPECT_EQ(r.out, "{\"event\":\"error\",\"code\":\"no_permission\"}\n") << at;
    }
}

TEST_F(X11Desktop, AWindowClosedWhileItsPixelsAreReadIsAChangedWindow) {
    XProxy proxy(server_.display());
    ASSERT_TRUE(proxy.running());
    const auto id =
        client_->open({"zoom", "zoom", "Zoom Meeting", std::nullopt, 0, 0, blockPicture(90, 80)});
    // The window goes just before the server reads its pixels for the helper.
    constexpr std::uint8_t GET_IMAGE = 73;
    proxy.beforeRequest(GET_IMAGE, [&] { client_->close(id); });
    const RunResult r =
        helper({"--capture-window", std::to_string(id), "--expect-title", "Zoom Meeting"},
               proxy.display());
    EXPECT_EQ(r.exit.status, 1);
    EXPECT_EQ(r.out, "{\"event\":\"error\",\"code\":\"window_changed\"}\n");
}

TEST(X11Text, TitlesByTheirPropertysType) {
    struct Case {
        X11TextType type;
        std::string bytes;
        std::optional<std::string> title;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {X11TextType::string, "caf\xE9", "caf\xC3\xA9"},
        {X11TextType::string, std::string("first\0second", 12), "first"},  // a list: its first
        {X11TextType::utf8String, "caf\xC3\xA9", "caf\xC3\xA9"},
        {X11TextType::compoundText, "caf\xE9", "caf\xC3\xA9"},  // Latin-1's right half at first
        {X11TextType::compoundText, "\x1B-B\xB1", "\xC4\x85"},  // ISO 8859-2: ą
        {X11TextType::compoundText,
         "a\x1B$)B\xC6\xFC\xCB\xDC"
         "b",
         "a\xE6\x97\xA5\xE6\x9C\xAC"
         "b"},
        {X11TextType::compoundText, "\x1B$(BF|K\\", "\xE6\x97\xA5\xE6\x9C\xAC"},  // JIS X 0208 left
        {X11TextType::compoundText, "\x1B%G\xE2\x82\xAC\x1B%@!", "\xE2\x82\xAC!"},  // UTF-8 segment
        {X11TextType::compoundText, "\x1B%/1\x80\x8Ciso8859-15\x02\xA4", "\xE2\x82\xAC"},
        // Only a character-set name reaches the converters: no options, no paths.
        {X11TextType::compoundText, "\x1B%/1\x80\x97ISO-8859-15//TRANSLIT\x02\xA4", replacement},
        {X11TextType::compoundText, "\x1B%/1\x80\x89../../x\x02\xA4", replacement},
        {X11TextType::compoundText, "\x1B-~\xB1x", replacement + "x"},  // a set we do not know
        {X11TextType::compoundText,
         "\x9B"
         "1]a\x9B]",
         "a"},  // direction marks dropped
        {X11TextType::other, "abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeX11Text(c.type, c.bytes), c.title) << ::testing::PrintToString(c.bytes);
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
