#include "windows/CaptureWindow.h"

#include <jpeglib.h>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>  // newlocale, LC_ALL_MASK and strtod_l on Apple
#endif

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Arguments.h"
#include "core/Base64.h"
#include "core/Events.h"
#include "core/JsonLine.h"
#include "core/Unicode.h"
#include "windows/MeetingSnapshot.h"

namespace kelvora {

namespace {

std::uint32_t toPixels(double v) {
    const double r = std::round(v);  // halves away from zero
    if (!(r >= 1)) return 1;         // NaN included
    if (r >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(r);
}

bool hasMatchingPixels(const CapturedImage& image) {
    if (image.width == 0 || image.height == 0) return false;
    if (image.width > image.rgba.size() / 4 / image.height) return false;
    return image.rgba.size() == image.width * image.height * 4;
}

// Cell `cell` of `cells` spans [cell * size / cells, (cell + 1) * size / cells) of the
// source; calls f(sourceIndex, overlap) for every source pixel it touches.
template <class F>
void forEachOverlap(std::size_t cell, std::size_t cells, std::size_t size, F f) {
    const double lo = static_cast<double>(cell) * size / cells;
    const double hi = static_cast<double>(cell + 1) * size / cells;
    const auto first = static_cast<std::size_t>(std::floor(lo));
    const auto end = std::min(size, static_cast<std::size_t>(std::ceil(hi)));
    for (std::size_t i = first; i < end; ++i) {
        const double w = std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
        if (w > 0) f(i, w);
    }
}

struct JpegJob {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    std::jmp_buf jump{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

extern "C" void jpegFail(j_common_ptr cinfo) {
    auto* job = reinterpret_cast<JpegJob*>(cinfo->client_data);
    std::longjmp(job->jump, 1);
}

extern "C" void jpegQuiet(j_common_ptr) {}

// Kept apart from jpeg() so that everything libjpeg changes before a failure lives in the
// job, outside the frame that setjmp returns to twice.
bool compressInto(JpegJob& job, const CapturedImage& image) {
    if (setjmp(job.jump) != 0) return false;
    jpeg_create_compress(&job.cinfo);
    jpeg_mem_dest(&job.cinfo, &job.buffer, &job.size);
    job.cinfo.image_width = static_cast<JDIMENSION>(image.width);
    job.cinfo.image_height = static_cast<JDIMENSION>(image.height);
    job.cinfo.input_components = 4;
    job.cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&job.cinfo);
    jpeg_set_quality(&job.cinfo, JPEG_QUALITY_PERCENT, TRUE);
    jpeg_start_compress(&job.cinfo, TRUE);
    const std::size_t stride = image.width * 4;
    while (job.cinfo.next_scanline < job.cinfo.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW row = const_cast<JSAMPLE*>(&image.rgba[job.cinfo.next_scanline * stride]);
        jpeg_write_scanlines(&job.cinfo, &row, 1);
    }
    jpeg_finish_compress(&job.cinfo);
    return true;
}

}  // namespace

std::optional<std::uint32_t> parseWindowID(std::string_view text) {
    if (!text.empty() && text[0] == '-') {
        // Minus zero is still zero; anything else below zero is out of range.
        if (text.size() == 1) return std::nullopt;
        for (char c : text.substr(1)) {
            if (c != '0') return std::nullopt;
        }
        return 0;
    }
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

double parseMaxSide(const std::string* value) {
    if (value == nullptr || value->empty()) return DEFAULT_MAX_SIDE;
    const unsigned char c0 = static_cast<unsigned char>((*value)[0]);
    // strtod would skip leading white space; we do not accept it.
    if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return DEFAULT_MAX_SIDE;
    // The C locale, whatever the environment says: "1.5" never depends on LC_NUMERIC.
    static locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) return DEFAULT_MAX_SIDE;
    char* end = nullptr;
    const double v = ::strtod_l(value->c_str(), &end, cLocale);
    if (end != value->c_str() + value->size()) return DEFAULT_MAX_SIDE;
    return v >= MIN_MAX_SIDE ? v : DEFAULT_MAX_SIDE;  // NaN compares false
}

std::optional<CaptureOptions> readCaptureOptions(const std::vector<std::string>& args) {
    CaptureOptions o;
    const Arguments arguments(args);
    const std::string* id = arguments.value("--capture-window");
    if (id == nullptr) return std::nullopt;
    const auto parsed = parseWindowID(*id);
    if (!parsed) return std::nullopt;
    o.windowID = *parsed;

    const std::string* title = arguments.value("--expect-title");
    if (title == nullptr || title->empty()) return std::nullopt;
    o.expectedTitle = *title;

    o.maxSide = parseMaxSide(arguments.value("--max-side"));
    o.thumbOnly = arguments.has("--thumb-only");
    return o;
}

PixelSize captureSize(const WindowFrame& frame, double maxSide, bool thumbOnly) {
    const double width = std::fabs(frame.width);
    const double height = std::fabs(frame.height);
    const double longest = std::max(std::max(width, height), 1.0);
    double scale = std::min(1.0, maxSide / longest);
    if (thumbOnly) scale = std::min(scale, THUMB_ONLY_MAX_SIDE / longest);
    return PixelSize{toPixels(width * scale), toPixels(height * scale)};
}

std::optional<GrayThumbnail> grayThumbnail(const CapturedImage& image) {
    if (!hasMatchingPixels(image)) return std::nullopt;
    const std::size_t w = image.width, h = image.height;

    // Which of the 8 rows each source row feeds, and by how much.
    std::vector<std::vector<std::pair<std::size_t, double>>> rowShares(h);
    for (std::size_t j = 0; j < GRAY_HEIGHT; ++j) {
        forEachOverlap(j, GRAY_HEIGHT, h,
                       [&](std::size_t y, double weight) { rowShares[y].emplace_back(j, weight); });
    }
    // Accumulate each source row into the 9 columns, then into its rows.
    std::array<double, GRAY_WIDTH * GRAY_HEIGHT> sums{};
    std::array<double, GRAY_WIDTH> rowSums{};
    std::vector<double> levels(w);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* px = &image.rgba[y * w * 4];
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* p = px + x * 4;
            // Drawn over the context's black: transparent parts darken.
            levels[x] = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) * (p[3] / 255.0);
        }
        rowSums.fill(0);
        for (std::size_t i = 0; i < GRAY_WIDTH; ++i) {
            forEachOverlap(i, GRAY_WIDTH, w,
                           [&](std::size_t x, double weight) { rowSums[i] += levels[x] * weight; });
        }
        for (const auto& [j, weight] : rowShares[y]) {
            for (std::size_t i = 0; i < GRAY_WIDTH; ++i)
                sums[j * GRAY_WIDTH + i] += rowSums[i] * weight;
        }
    }
    const double cellArea =
        (static_cast<double>(w) / GRAY_WIDTH) * (static_cast<double>(h) / GRAY_HEIGHT);
    GrayThumbnail out{};
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double v = std::round(sums[k] / cellArea);
        out[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage& image) {
    if (!hasMatchingPixels(image)) return std::nullopt;
    constexpr auto kMaxSide = static_cast<std::size_t>(JPEG_MAX_DIMENSION);
    if (image.width > kMaxSide || image.height > kMaxSide) return std::nullopt;
    JpegJob job;
    job.cinfo.err = jpeg_std_error(&job.err);
    job.err.error_exit = jpegFail;
    job.err.output_message = jpegQuiet;  // nothing may reach standard error in this mode
    job.cinfo.client_data = &job;
    const bool ok = compressInto(job, image);
    std::optional<std::vector<std::uint8_t>> out;
    if (ok && job.buffer != nullptr) out.emplace(job.buffer, job.buffer + job.size);
    jpeg_destroy_compress(&job.cinfo);
    std::free(job.buffer);
    return out;
}

std::string captureLine(const CapturedImage& image, const GrayThumbnail& gray,
                        const std::vector<std::uint8_t>* jpegBytes) {
    std::string line;
    JsonLine json(line);
    json.beginObject()
        .member("event", "capture")
        .member("width", static_cast<std::int64_t>(image.width))
        .member("height", static_cast<std::int64_t>(image.height))
        .member("gray", base64(gray.data(), gray.size()));
    if (jpegBytes != nullptr) json.member("jpeg", base64(jpegBytes->data(), jpegBytes->size()));
    json.endObject();
    line += '\n';
    return line;
}

void captureWindow(Platform& platform, const std::vector<std::string>& args, int fd) {
    Dispatch& dispatch = *platform.dispatch;
    const auto options = readCaptureOptions(args);
    if (!options) failSnapshot(dispatch, fd, "bad_arguments");

    const auto titleMatches = [&](const ShareableWindow& w) {
        return w.title && canonicallyEqual(*w.title, options->expectedTitle);
    };
    const auto findWindow = [&](const ShareableContent& content) -> const ShareableWindow* {
        for (const auto& w : content.windows) {
            if (w.windowID == options->windowID) return &w;
        }
        return nullptr;
    };

    const ShareableContent before = shareableContent(platform, fd);
    const ShareableWindow* window = findWindow(before);
    if (window == nullptr) failSnapshot(dispatch, fd, "no_window");
    if (!window->owningApplication || !isMeetingBundle(window->owningApplication->bundleIdentifier))
        failSnapshot(dispatch, fd, "no_window");
    if (!titleMatches(*window)) failSnapshot(dispatch, fd, "window_changed");

    const ContentFilter filter = ContentFilter::desktopIndependentWindow(*window);
    const PixelSize size = captureSize(window->frame, options->maxSide, options->thumbOnly);
    StreamConfiguration config;
    config.width = size.width;
    config.height = size.height;
    config.showsCursor = false;
    config.capturesAudio = false;

    auto screen = platform.screen;
    auto captured =
        blocking<CapturedImage>(dispatch, [screen, filter, config](Completion<CapturedImage> done) {
            screen->captureImage(filter, config, std::move(done));
        });
    if (!captured.ok()) {
        // A window that closed or changed its title while its pixels were read is a changed
        // window, not a failed capture.
        const ShareableContent now = shareableContent(platform, fd);
        const ShareableWindow* still = findWindow(now);
        failSnapshot(
            dispatch, fd,
            still == nullptr || !titleMatches(*still) ? "window_changed" : "capture_failed");
    }
    const CapturedImage& image = captured.value();

    const auto gray = grayThumbnail(image);
    if (!gray) failSnapshot(dispatch, fd, "capture_failed");

    // Only report a picture of the window the caller meant: it must still be there, titled
    // the same, once the capture is done.
    const ShareableContent after = shareableContent(platform, fd);
    const ShareableWindow* again = findWindow(after);
    if (again == nullptr || !titleMatches(*again)) failSnapshot(dispatch, fd, "window_changed");

    std::optional<std::vector<std::uint8_t>> encoded;
    if (!options->thumbOnly) {
        encoded = jpeg(image);
        if (!encoded) failSnapshot(dispatch, fd, "capture_failed");
    }
    const std::string line = captureLine(image, *gray, encoded ? &*encoded : nullptr);
    writeAll(fd, line.data(), line.size());
    endProcess(dispatch, 0);
}

void runCaptureWindow(Platform& platform, const std::vector<std::string>& args) {
    captureWindow(platform, args, 1);
}

}  // namespace kelvora
