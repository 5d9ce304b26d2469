#pragma once
// The --capture-window mode: one meeting window, checked by ID, owner and title before and
// after, captured once as a 9 x 8 grey thumbnail and a JPEG, written as one "capture" line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Base64.h"
#include "platform/Platform.h"
#include "platform/ScreenCapture.h"

namespace kelvora {

inline constexpr double DEFAULT_MAX_SIDE = 1600;
// Smaller --max-side values are taken as a mistake and give the default.
inline constexpr double MIN_MAX_SIDE = 64;
inline constexpr double THUMB_ONLY_MAX_SIDE = 144;
inline constexpr int JPEG_QUALITY_PERCENT = 80;  // lossy compression quality 0.8
inline constexpr std::size_t GRAY_WIDTH = 9;
inline constexpr std::size_t GRAY_HEIGHT = 8;

using GrayThumbnail = std::array<std::uint8_t, GRAY_WIDTH * GRAY_HEIGHT>;

struct CaptureOptions {
    std::uint32_t windowID = 0;
    std::string expectedTitle;
    double maxSide = DEFAULT_MAX_SIDE;
    bool thumbOnly = false;
};

// An unsigned 32-bit decimal: optional "+" (or "-" with zeros only), digits, nothing else.
std::optional<std::uint32_t> parseWindowID(std::string_view text);

// The --max-side value by strtod's rules in the C locale, the whole text consumed; values
// below 64, NaN, text that does not parse and a missing value all give the default.
double parseMaxSide(const std::string* value);

// The options of the mode (core/Arguments.h: a title never reads as an option or a flag);
// absent when they are missing or malformed ("bad_arguments").
std::optional<CaptureOptions> readCaptureOptions(const std::vector<std::string>& args);

struct PixelSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    bool operator==(const PixelSize&) const = default;
};

// The screenshot size for a frame in points: scaled down (never up) so the longest side fits
// maxSide (and 144 for thumbnails), halves away from zero, at least 1.
PixelSize captureSize(const WindowFrame& frame, double maxSide, bool thumbOnly);

// The whole image area-averaged into 9 x 8 grey levels, top row first; absent for an image
// without pixels or whose pixel buffer does not match its size.
std::optional<GrayThumbnail> grayThumbnail(const CapturedImage& image);

// The image as a JPEG of quality 0.8; absent if it cannot be encoded.
std::optional<std::vector<std::uint8_t>> jpeg(const CapturedImage& image);

// The whole "capture" line, line feed included; without "jpeg" when it is null.
std::string captureLine(const CapturedImage& image, const GrayThumbnail& gray,
                        const std::vector<std::uint8_t>* jpegBytes);

// The mode on a given descriptor: one capture line and status 0, or an error line and 1.
[[noreturn]] void captureWindow(Platform& platform, const std::vector<std::string>& args, int fd);

// The --capture-window mode, with its options from the arguments.
[[noreturn]] void runCaptureWindow(Platform& platform, const std::vector<std::string>& args);

}  // namespace kelvora
