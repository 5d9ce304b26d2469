// The --capture-window options and sizes from any arguments, frames and images: the window ID
// by its stated rule, --max-side never below 64 nor NaN, sizes at least 1 pixel and never
// scaled up nor past the limit, and the capture line (thumbnail, JPEG, Base64) well formed.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "windows/CaptureWindow.h"

using namespace kelvora;

namespace {

// The window ID rule: optional "+" (or "-" followed by zeros only), decimal digits, at most
// 4294967295.
std::optional<std::uint32_t> referenceWindowID(std::string_view t) {
    if (t.empty()) return std::nullopt;
    const bool minus = t[0] == '-';
    if (t[0] == '+' || minus) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), 1ull << 40);
    }
    if (v > UINT32_MAX || (minus && v != 0)) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// The flag anywhere but as the text value of --expect-title or --max-side (read left to right).
bool referenceThumbOnly(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--expect-title" || args[i] == "--max-side") {
            ++i;
        } else if (args[i] == "--thumb-only") {
            return true;
        }
    }
    return false;
}

std::string referenceBase64(const std::uint8_t* p, std::size_t n) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        const std::uint32_t v =
            (p[i] << 16) | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < n ? k[(v >> 6) & 63] : '=';
        out += i + 2 < n ? k[v & 63] : '=';
    }
    return out;
}

std::uint32_t pixels(double v) {
    const double r = std::round(std::fabs(v));
    if (!(r >= 1)) return 1;
    return r >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);

    const std::string idText = in.text(24);
    FUZZ_CHECK(parseWindowID(idText) == referenceWindowID(idText));

    const std::string sideText = in.text(24);
    const double maxSide = parseMaxSide(in.flag() ? &sideText : nullptr);
    FUZZ_CHECK(maxSide >= MIN_MAX_SIDE);  // NaN fails this too

    // Arguments as the desktop application may pass them.
    std::vector<std::string> args;
    for (int n = static_cast<int>(in.range(0, 8)); n > 0; --n) {
        static const char* words[] = {
            "--capture-window", "--expect-title", "--max-side", "--thumb-only", "", nullptr};
        const char* w = in.pick(words);
        args.push_back(w ? std::string(w) : in.text(24));
    }
    if (const auto o = readCaptureOptions(args)) {
        FUZZ_CHECK(!o->expectedTitle.empty());
        FUZZ_CHECK(o->maxSide >= MIN_MAX_SIDE);
        FUZZ_CHECK(o->thumbOnly == referenceThumbOnly(args));
    }

    WindowFrame frame;
    frame.width = in.flag() ? in.number() : static_cast<double>(in.range(-5000, 5000)) / 4;
    frame.height = in.flag() ? in.number() : static_cast<double>(in.range(-5000, 5000)) / 4;
    const bool thumbOnly = in.flag();
    const PixelSize s = captureSize(frame, maxSide, thumbOnly);
    FUZZ_CHECK(s.width >= 1 && s.height >= 1);
    FUZZ_CHECK(s.width <= pixels(frame.width) && s.height <= pixels(frame.height));
    const double limit = thumbOnly ? std::min(maxSide, THUMB_ONLY_MAX_SIDE) : maxSide;
    if (std::isfinite(limit) && std::isfinite(frame.width) && std::isfinite(frame.height))
        FUZZ_CHECK(std::max(s.width, s.height) <= std::max(1.0, std::round(limit)));

    // An image as the platform might hand it over, pixel buffer possibly not matching.
    CapturedImage image;
    image.width = static_cast<std::size_t>(in.range(0, 80));
    image.height = static_cast<std::size_t>(in.range(0, 80));
    const bool matching = in.flag();
    image.rgba.resize(matching ? image.width * image.height * 4 : in.below(4 * 80 * 80));
    const std::string pixelsText = in.rest();
    for (std::size_t i = 0; i < image.rgba.size() && !pixelsText.empty(); ++i)
        image.rgba[i] = static_cast<std::uint8_t>(pixelsText[i % pixelsText.size()]);
    const bool usable =
        image.width > 0 && image.height > 0 && image.rgba.size() == image.width * image.height * 4;
    const auto gray = grayThumbnail(image);
    FUZZ_CHECK(gray.has_value() == usable);
    if (!gray) return 0;
    const auto jpegBytes = jpeg(image);
    FUZZ_CHECK(jpegBytes.has_value());
    FUZZ_CHECK(jpegBytes->size() >= 4 && (*jpegBytes)[0] == 0xFF && (*jpegBytes)[1] == 0xD8);
    FUZZ_CHECK(base64(jpegBytes->data(), jpegBytes->size()) ==
               referenceBase64(jpegBytes->data(), jpegBytes->size()));

    const std::string line = captureLine(image, *gray, &*jpegBytes);
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    const auto j = nlohmann::json::parse(line.substr(0, line.size() - 1));
    FUZZ_CHECK(j.at("width") == image.width && j.at("height") == image.height);
    FUZZ_CHECK(j.at("gray") == referenceBase64(gray->data(), gray->size()));
    return 0;
}
