#pragma once
// The screen-capture seam: the shareable-content request (on-screen windows, desktop windows
// left out) and the one-window screenshot. Both answer asynchronously, once, through a
// completion handler that may run on any thread but the caller's, as the platform's calls do.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvora {

// What the platform answers with when a request fails.
struct ScreenCaptureError {
    std::string message;
};

// Either the value of a finished request or its error.
template <class T>
class Outcome {
  public:
    static Outcome success(T value) { return Outcome(std::move(value)); }
    static Outcome failure(std::string message) {
        return Outcome(ScreenCaptureError{std::move(message)});
    }

    bool ok() const { return std::holds_alternative<T>(v_); }
    T& value() { return std::get<T>(v_); }
    const T& value() const { return std::get<T>(v_); }
    const ScreenCaptureError& error() const { return std::get<ScreenCaptureError>(v_); }

  private:
    explicit Outcome(T value) : v_(std::move(value)) {}
    explicit Outcome(ScreenCaptureError e) : v_(std::move(e)) {}

    std::variant<T, ScreenCaptureError> v_;
};

template <class T>
using Completion = std::function<void(Outcome<T>)>;

// A window's frame in display points, as the platform reports it (a width or height may come
// negative; readers standardise it).
struct WindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The application a window belongs to.
struct OwningApplication {
    std::string bundleIdentifier;
};

struct ShareableWindow {
    std::uint32_t windowID = 0;
    std::optional<std::string> title;
    WindowFrame frame;
    bool isOnScreen = true;
    std::optional<OwningApplication> owningApplication;
};

struct ShareableContent {
    // In the order the platform gives.
    std::vector<ShareableWindow> windows;
};

// What a screenshot shows: one window alone, independent of the desktop around it.
struct ContentFilter {
    ShareableWindow window;

    static ContentFilter desktopIndependentWindow(ShareableWindow w) {
        return ContentFilter{std::move(w)};
    }
};

struct StreamConfiguration {
    std::uint32_t width = 0;  // pixels
    std::uint32_t height = 0;
    bool showsCursor = true;
    bool capturesAudio = false;
};

// A captured picture: 4 bytes per pixel (R, G, B, A), rows from the top, no padding.
// It comes from the platform, so readers check that the sizes agree before using it.
struct CapturedImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> rgba;
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;

    // The on-screen windows without desktop windows, or an error (screen recording not
    // allowed, among others).
    virtual void getShareableContent(Completion<ShareableContent> completion) = 0;

    // One picture of what the filter shows, at the configuration's size.
    virtual void captureImage(const ContentFilter& filter, const StreamConfiguration& config,
                              Completion<CapturedImage> completion) = 0;
};

}  // namespace kelvora
