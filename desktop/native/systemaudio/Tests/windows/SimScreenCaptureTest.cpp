// The simulated screen: its scenario section, its pictures and its answers off the caller's
// thread.

#include "platform/sim/SimScreenCapture.h"

#include <gtest/gtest.h>

#include "windows/WindowsTestSupport.h"

namespace kelvora {
namespace {

TEST(SimScreenCapture, ScenarioErrorsSayWhatAndWhere) {
    struct Case {
        std::string screen;
        std::string message;
    };
    const std::string frame = R"("frame":{"width":1,"height":1})";
    const std::vector<Case> cases = {
        {R"({"windws":[]})", "/screen: unknown member \"windws\""},
        {R"({"windows":[{"id":-1,)" + frame + "}]}",
         "/screen/windows/0/id: expected a whole number"},
        {R"({"windows":[{"id":4294967296,)" + frame + "}]}", "/screen/windows/0/id: expected"},
        {R"({"windows":[{"id":1}]})", "/screen/windows/0: missing member \"frame\""},
        {R"({"windows":[{"id":1,"frame":{"width":1}}]})",
         "/screen/windows/0/frame: missing member \"height\""},
        {R"({"windows":[{"id":1,"title":5,)" + frame + "}]}",
         "/screen/windows/0/title: expected a string"},
        {R"({"windows":[{"id":1,"picture":{"solid":[0,0,0],"rows":[[1,1,1]]},)" + frame + "}]}",
         "/screen/windows/0/picture: expected exactly one of"},
        {R"({"windows":[{"id":1,"picture":{"solid":[0,0,256]},)" + frame + "}]}",
         "/screen/windows/0/picture/solid/2: expected a whole number from 0 to 255"},
        {R"({"windows":[{"id":1,"picture":{"solid":[0,0]},)" + frame + "}]}",
         "/screen/windows/0/picture/solid: expected a colour"},
        {R"({"windows":[{"id":1,"picture":{"gradient":[[0,0,0]]},)" + frame + "}]}",
         "/screen/windows/0/picture/gradient: expected at least 2 colours"},
        {R"({"windows":[{"id":1,"picture":{"solid":[1,1,1],"direction":"vertical"},)" + frame +
             "}]}",
         "/screen/windows/0/picture/direction: only a gradient has a direction"},
        {R"({"windows":[{"id":1,"picture":{"file":"/nonexistent/p.ppm"},)" + frame + "}]}",
         "/screen/windows/0/picture/file: cannot open /nonexistent/p.ppm"},
        {R"({"windows":[{"id":1,"imageSize":{"width":1048576,"height":1048576},)" + frame + "}]}",
         "/screen/windows/0/imageSize: image too large"},
        {R"({"windows":[{"id":1,"changes":[{"after":"soon"}],)" + frame + "}]}",
         "/screen/windows/0/changes/0/after: expected one of listing, capture"},
        {R"({"refuseListings":[0]})", "/screen/refuseListings/0: expected a whole number from 1"},
    };
    for (const auto& c : cases) {
        try {
            SimScreenCapture s(*Scenario::parse("{\"screen\":" + c.screen + "}", "s.json"),
                               VirtualDispatch::make());
            ADD_FAILURE() << "accepted: " << c.screen;
        } catch (const ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("s.json: " + c.message, 0), 0u)
                << e.what() << "\n  expected: " << c.message;
        }
    }
}

TEST(SimScreenCapture, PictureFileMustBeABinaryNetpbm) {
    test::TempFile text("P3\n1 1\n255\n0 0 0\n", "p.ppm");
    try {
        SimScreenCapture s(*Scenario::parse(R"({"screen":{"windows":[{"id":1,"frame":{"width":1,
            "height":1},"picture":{"file":")" + text.path() +
                                                "\"}}]}}",
                                            "s.json"),
                           VirtualDispatch::make());
        ADD_FAILURE() << "accepted a text PPM";
    } catch (const ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find("is not a binary PGM or PPM image"),
                  std::string::npos);
    }
}

TEST(Netpbm, DecodesBinaryGreyAndColour) {
    const auto colour = decodeNetpbm(test::ppm(2, 1, {10, 20, 30, 40, 50, 60}));
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->width, 2u);
    EXPECT_EQ(colour->rgba, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));

    // Maximum value 15 is scaled to 0..255; comments may sit between header fields.
    const auto grey = decodeNetpbm(std::string("P5 2 # w\n1 15\n") + char(0) + char(15));
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));

    for (const std::string& bad :
         {std::string("P6\n2 1\n255\n") + "abc",  // short
          std::string("P6\n0 1\n255\n"), std::string("P6\n1 1\n256\nabc"),
          std::string("P6\n1 1\n0\nabc"), std::string("P3\n1 1\n255\n1 2 3"),
          std::string("P6\n99999999 99999999\n255\n"), std::string("P6"), std::string("")}) {
        EXPECT_FALSE(decodeNetpbm(bad)) << bad;
    }
}

TEST(SimScreenCapture, RendersPicturesAtTheRequestedSize) {
    using Picture = SimScreenCapture::Picture;
    const auto px = [](const CapturedImage& img, std::size_t x, std::size_t y) {
        const std::uint8_t* p = &img.rgba[(y * img.width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    Picture gradient;
    gradient.kind = Picture::Kind::gradient;
    gradient.colours = {{0, 0, 0, 255}, {200, 100, 50, 255}};
    auto g = SimScreenCapture::render(gradient, 5, 2);
    EXPECT_EQ(px(g, 0, 1), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(px(g, 2, 0), (std::vector<int>{100, 50, 25, 255}));
    EXPECT_EQ(px(g, 4, 1), (std::vector<int>{200, 100, 50, 255}));
    gradient.vertical = true;
    g = SimScreenCapture::render(gradient, 2, 3);
    EXPECT_EQ(px(g, 1, 0), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(px(g, 0, 2), (std::vector<int>{200, 100, 50, 255}));

    Picture rows;
    rows.kind = Picture::Kind::rows;
    rows.colours = {{255, 255, 255, 255}, {0, 0, 0, 255}};
    const auto r = SimScreenCapture::render(rows, 3, 4);
    EXPECT_EQ(px(r, 2, 1), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(px(r, 0, 2), (std::vector<int>{0, 0, 0, 255}));

    // A 2 x 1 file picture (black, white) stretched to 4 x 2.
    Picture file;
    file.kind = Picture::Kind::image;
    file.image = *decodeNetpbm(test::ppm(2, 1, {0, 0, 0, 255, 255, 255}));
    const auto f = SimScreenCapture::render(file, 4, 2);
    for (std::size_t y = 0; y < 2; ++y) {
        EXPECT_EQ(px(f, 1, y)[0], 0);
        EXPECT_EQ(px(f, 2, y)[0], 255);
    }
}

TEST(SimScreenCapture, AnswersOnThePoolNeverInsideTheCall) {
    auto d = VirtualDispatch::make();
    SimScreenCapture s(*Scenario::parse(R"({"screen":{"windows":[{"id":7,"bundleId":"us.zoom.xos",
        "title":"Z","frame":{"width":4,"height":4},"changes":[{"after":"listing","title":"Y"}]}]}})"),
                       d);
    std::optional<Outcome<ShareableContent>> first;
    s.getShareableContent([&](Outcome<ShareableContent> o) { first.emplace(std::move(o)); });
    EXPECT_FALSE(first);
    d->runReady();
    ASSERT_TRUE(first && first->ok());
    ASSERT_EQ(first->value().windows.size(), 1u);
    EXPECT_EQ(first->value().windows[0].title, "Z");
    EXPECT_EQ(first->value().windows[0].owningApplication->bundleIdentifier, "us.zoom.xos");

    // The change came right after the first answer, and only once.
    std::optional<Outcome<ShareableContent>> second;
    s.getShareableContent([&](Outcome<ShareableContent> o) { second.emplace(std::move(o)); });
    d->runReady();
    ASSERT_TRUE(second && second->ok());
    EXPECT_EQ(second->value().windows[0].title, "Y");

    std::optional<Outcome<CapturedImage>> shot;
    StreamConfiguration config;
    config.width = 3;
    config.height = 2;
    s.captureImage(ContentFilter::desktopIndependentWindow(second->value().windows[0]), config,
                   [&](Outcome<CapturedImage> o) { shot.emplace(std::move(o)); });
    EXPECT_FALSE(shot);
    d->runReady();
    ASSERT_TRUE(shot && shot->ok());
    EXPECT_EQ(shot->value().width, 3u);
    EXPECT_EQ(shot->value().height, 2u);
    EXPECT_EQ(shot->value().rgba.size(), 24u);
}

TEST(SimScreenCapture, RefusesPermissionAndOversizedPictures) {
    auto d = VirtualDispatch::make();
    SimScreenCapture s(*Scenario::parse(R"({"screen":{"permission":false,"windows":[{"id":1,
        "bundleId":"us.zoom.xos","frame":{"width":1,"height":1}}]}})"),
                       d);
    std::optional<Outcome<ShareableContent>> listing;
    s.getShareableContent([&](Outcome<ShareableContent> o) { listing.emplace(std::move(o)); });
    d->runReady();
    ASSERT_TRUE(listing);
    EXPECT_FALSE(listing->ok());

    ShareableWindow w;
    w.windowID = 1;
    StreamConfiguration huge;
    huge.width = 100000;
    huge.height = 100000;
    std::optional<Outcome<CapturedImage>> shot;
    s.captureImage(ContentFilter::desktopIndependentWindow(w), huge,
                   [&](Outcome<CapturedImage> o) { shot.emplace(std::move(o)); });
    d->runReady();
    ASSERT_TRUE(shot);
    EXPECT_FALSE(shot->ok());
}

}  // namespace
}  // namespace kelvora
