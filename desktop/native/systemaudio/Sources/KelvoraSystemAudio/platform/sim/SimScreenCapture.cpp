#include "platform/sim/SimScreenCapture.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kelvora {

namespace {

using Picture = SimScreenCapture::Picture;
using Colour = SimScreenCapture::Colour;
using Change = SimScreenCapture::Change;

bool fitsPixelLimit(std::size_t width, std::size_t height) {
    return height == 0 || width <= SimScreenCapture::MAX_PIXELS / height;
}

Colour readColour(const ScenarioNode& node) {
    const auto parts = node.items();
    if (parts.size() != 3 && parts.size() != 4) {
        node.fail("expected a colour [red, green, blue] or [red, green, blue, alpha]");
    }
    std::uint8_t v[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < parts.size(); ++i)
        v[i] = static_cast<std::uint8_t>(parts[i].asInt(0, 255));
    return Colour{v[0], v[1], v[2], v[3]};
}

std::vector<Colour> readColours(const ScenarioNode& node, std::size_t atLeast) {
    std::vector<Colour> out;
    for (const auto& c : node.items())
        out.push_back(readColour(c));
    if (out.size() < atLeast) {
        node.fail("expected at least " + std::to_string(atLeast) + " colours");
    }
    return out;
}

Picture readPicture(const ScenarioNode& node) {
    node.allowOnly({"solid", "gradient", "direction", "columns", "rows", "file"});
    int kinds = 0;
    for (const char* k : {"solid", "gradient", "columns", "rows", "file"})
        kinds += node.get(k) ? 1 : 0;
    if (kinds != 1) node.fail("expected exactly one of solid, gradient, columns, rows, file");

    Picture p;
    if (auto d = node.get("direction")) {
        if (!node.get("gradient")) d->fail("only a gradient has a direction");
        p.vertical = d->asWord({"horizontal", "vertical"}) == "vertical";
    }
    if (auto solid = node.get("solid")) {
        p.kind = Picture::Kind::solid;
        p.colours = {readColour(*solid)};
    } else if (auto gradient = node.get("gradient")) {
        p.kind = Picture::Kind::gradient;
        p.colours = readColours(*gradient, 2);
        if (p.colours.size() != 2) gradient->fail("expected two colours, from and to");
    } else if (auto columns = node.get("columns")) {
        p.kind = Picture::Kind::columns;
        p.colours = readColours(*columns, 1);
    } else if (auto rows = node.get("rows")) {
        p.kind = Picture::Kind::rows;
        p.colours = readColours(*rows, 1);
    } else if (auto n = node.get("file")) {
        const std::string path = n->asString();
        std::ifstream in(path, std::ios::binary);
        if (!in) n->fail("cannot open " + path + " (" + std::strerror(errno) + ")");
        std::ostringstream ss;
        ss << in.rdbuf();
        auto image = decodeNetpbm(ss.str());
        if (!image) n->fail(path + " is not a binary PGM or PPM image of a usable size");
        p.kind = Picture::Kind::image;
        p.image = std::move(*image);
    }
    return p;
}

std::optional<std::string> readOptionalText(const ScenarioNode& node) {
    if (node.isNull()) return std::nullopt;
    return node.asString();
}

Change readChange(const ScenarioNode& node) {
    node.allowOnly({"after", "title", "closed"});
    Change c;
    c.after = node.require("after").asWord({"listing", "capture"}) == "capture"
                  ? Change::After::capture
                  : Change::After::listing;
    if (auto t = node.get("title")) {
        c.setsTitle = true;
        c.title = readOptionalText(*t);
    }
    c.closes = node.boolean("closed", false);
    return c;
}

SimScreenCapture::Window readWindow(const ScenarioNode& node) {
    node.allowOnly({"id", "bundleId", "title", "frame", "onScreen", "picture", "captureError",
                    "imageSize", "changes"});
    SimScreenCapture::Window w;
    w.window.windowID = static_cast<std::uint32_t>(node.require("id").asInt(0, UINT32_MAX));
    if (auto b = node.get("bundleId")) {
        if (auto id = readOptionalText(*b)) w.window.owningApplication = OwningApplication{*id};
    }
    if (auto t = node.get("title")) w.window.title = readOptionalText(*t);
    const auto frame = node.require("frame");
    frame.allowOnly({"x", "y", "width", "height"});
    w.window.frame =
        WindowFrame{frame.number("x", 0), frame.number("y", 0), frame.require("width").asNumber(),
                    frame.require("height").asNumber()};
    w.window.isOnScreen = node.boolean("onScreen", true);
    if (auto p = node.get("picture")) w.picture = readPicture(*p);
    if (auto e = node.get("captureError")) w.captureError = e->asString();
    if (auto s = node.get("imageSize")) {
        s->allowOnly({"width", "height"});
        const auto width = static_cast<std::size_t>(s->require("width").asInt(0, 1 << 20));
        const auto height = static_cast<std::size_t>(s->require("height").asInt(0, 1 << 20));
        if (!fitsPixelLimit(width, height)) s->fail("image too large");
        w.imageSize = std::make_pair(width, height);
    }
    if (auto cs = node.get("changes")) {
        for (const auto& c : cs->items())
            w.changes.push_back(readChange(c));
    }
    return w;
}

// Skips whitespace and comments between the tokens of a Netpbm header.
void skipHeaderSpace(const std::string& s, std::size_t& i) {
    while (i < s.size()) {
        if (s[i] == '#') {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' ||
                   s[i] == '\f') {
            ++i;
        } else {
            return;
        }
    }
}

std::optional<std::size_t> headerNumber(const std::string& s, std::size_t& i) {
    skipHeaderSpace(s, i);
    std::size_t v = 0;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + static_cast<std::size_t>(s[i] - '0');
        if (v > 1000000) return std::nullopt;
        ++i;
    }
    if (i == start) return std::nullopt;
    return v;
}

}  // namespace

std::optional<CapturedImage> decodeNetpbm(const std::string& bytes) {
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) {
        return std::nullopt;
    }
    const std::size_t channels = bytes[1] == '6' ? 3 : 1;
    std::size_t i = 2;
    const auto width = headerNumber(bytes, i);
    const auto height = headerNumber(bytes, i);
    const auto maxval = headerNumber(bytes, i);
    if (!width || !height || !maxval || *width == 0 || *height == 0 || *maxval == 0 ||
        *maxval > 255 || !fitsPixelLimit(*width, *height)) {
        return std::nullopt;
    }
    // Exactly one whitespace byte separates the header from the samples.
    if (i >= bytes.size()) return std::nullopt;
    ++i;
    const std::size_t pixels = *width * *height;
    if (bytes.size() - i < pixels * channels) return std::nullopt;

    CapturedImage img{*width, *height, std::vector<std::uint8_t>(pixels * 4)};
    const auto scale = [&](std::size_t k) {
        const unsigned v = static_cast<unsigned char>(bytes[i + k]);
        return static_cast<std::uint8_t>(
            std::min<unsigned>(255, (v * 255 + *maxval / 2) / *maxval));
    };
    for (std::size_t p = 0; p < pixels; ++p) {
        std::uint8_t* out = &img.rgba[p * 4];
        if (channels == 3) {
            out[0] = scale(p * 3);
            out[1] = scale(p * 3 + 1);
            out[2] = scale(p * 3 + 2);
        } else {
            out[0] = out[1] = out[2] = scale(p);
        }
        out[3] = 255;
    }
    return img;
}

SimScreenCapture::SimScreenCapture(const Scenario& scenario, std::shared_ptr<Dispatch> dispatch)
    : dispatch_(std::move(dispatch)) {
    auto screen = scenario.section("screen");
    if (!screen) return;
    screen->allowOnly({"permission", "refuseListings", "windows"});
    permission_ = screen->boolean("permission", true);
    if (auto r = screen->get("refuseListings")) {
        for (const auto& n : r->items())
            refusedListings_.insert(n.asInt(1, 1000000));
    }
    if (auto ws = screen->get("windows")) {
        for (const auto& w : ws->items())
            windows_.push_back(readWindow(w));
    }
}

void SimScreenCapture::addWindow(Window w) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.push_back(std::move(w));
}

void SimScreenCapture::setPermission(bool granted) {
    std::lock_guard<std::mutex> lock(mutex_);
    permission_ = granted;
}

int SimScreenCapture::listingRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listings_;
}

int SimScreenCapture::captureRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return captures_;
}

std::optional<StreamConfiguration> SimScreenCapture::lastConfiguration() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastConfiguration_;
}

void SimScreenCapture::applyChanges(Change::After after) {
    bool& done = after == Change::After::listing ? listedOnce_ : capturedOnce_;
    if (done) return;
    done = true;
    for (auto& w : windows_) {
        for (const auto& c : w.changes) {
            if (c.after != after) continue;
            if (c.setsTitle) w.window.title = c.title;
            if (c.closes) w.closed = true;
        }
    }
}

void SimScreenCapture::getShareableContent(Completion<ShareableContent> completion) {
    std::shared_ptr<Outcome<ShareableContent>> answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int n = ++listings_;
        if (!permission_ || refusedListings_.count(n) != 0) {
            answer = std::make_shared<Outcome<ShareableContent>>(
                Outcome<ShareableContent>::failure("The user declined screen recording."));
        } else {
            ShareableContent content;
            for (const auto& w : windows_) {
                if (!w.closed) content.windows.push_back(w.window);
            }
            answer = std::make_shared<Outcome<ShareableContent>>(
                Outcome<ShareableContent>::success(std::move(content)));
            applyChanges(Change::After::listing);
        }
    }
    dispatch_->runOnPool([completion = std::move(completion), answer] { completion(*answer); });
}

void SimScreenCapture::captureImage(const ContentFilter& filter, const StreamConfiguration& config,
                                    Completion<CapturedImage> completion) {
    auto answer = [&]() -> Outcome<CapturedImage> {
        std::lock_guard<std::mutex> lock(mutex_);
        ++captures_;
        lastConfiguration_ = config;
        const Window* found = nullptr;
        for (const auto& w : windows_) {
            if (!w.closed && w.window.windowID == filter.window.windowID) {
                found = &w;
                break;
            }
        }
        if (found == nullptr) {
            return Outcome<CapturedImage>::failure("The window is no longer available.");
        }
        if (found->captureError) return Outcome<CapturedImage>::failure(*found->captureError);
        if (config.width == 0 || config.height == 0) {
            return Outcome<CapturedImage>::failure("The requested size is empty.");
        }
        const auto [width, height] =
            found->imageSize.value_or(std::make_pair<std::size_t, std::size_t>(
                std::size_t{config.width}, std::size_t{config.height}));
        if (!fitsPixelLimit(width, height)) {
            return Outcome<CapturedImage>::failure("The requested picture is too large.");
        }
        CapturedImage image = width == 0 || height == 0 ? CapturedImage{width, height, {}}
                                                        : render(found->picture, width, height);
        applyChanges(Change::After::capture);
        return Outcome<CapturedImage>::success(std::move(image));
    }();
    auto shared = std::make_shared<Outcome<CapturedImage>>(std::move(answer));
    dispatch_->runOnPool([completion = std::move(completion), shared] { completion(*shared); });
}

CapturedImage SimScreenCapture::render(const Picture& picture, std::size_t width,
                                       std::size_t height) {
    CapturedImage img{width, height, std::vector<std::uint8_t>(width * height * 4)};
    const auto put = [&](std::size_t x, std::size_t y, Colour c) {
        std::uint8_t* p = &img.rgba[(y * width + x) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    };
    const auto mix = [](std::uint8_t a, std::uint8_t b, double t) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
    };
    const auto& cs = picture.colours;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            switch (picture.kind) {
                case Picture::Kind::solid:
                    put(x, y, cs.at(0));
                    break;
                case Picture::Kind::gradient: {
                    const std::size_t pos = picture.vertical ? y : x;
                    const std::size_t span = (picture.vertical ? height : width) - 1;
                    const double t = span == 0 ? 0.0 : static_cast<double>(pos) / span;
                    const Colour &a = cs.at(0), &b = cs.at(1);
                    put(x, y,
                        Colour{mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t),
                               mix(a.a, b.a, t)});
                    break;
                }
                case Picture::Kind::columns:
                    put(x, y, cs.at(x * cs.size() / width));
                    break;
                case Picture::Kind::rows:
                    put(x, y, cs.at(y * cs.size() / height));
                    break;
                case Picture::Kind::image: {
                    // Nearest source pixel of the pixel's centre.
                    const auto& src = picture.image;
                    const std::size_t sx =
                        std::min(src.width - 1, (2 * x + 1) * src.width / (2 * width));
                    const std::size_t sy =
                        std::min(src.height - 1, (2 * y + 1) * src.height / (2 * height));
                    const std::uint8_t* s = &src.rgba[(sy * src.width + sx) * 4];
                    put(x, y, Colour{s[0], s[1], s[2], s[3]});
                    break;
                }
            }
        }
    }
    return img;
}

}  // namespace kelvora
