#pragma once
// The window-glass seam: the handful of AppKit operations the glass addon uses, one for one,
// so the Apple binding is a thin translation and the simulated one can build any view tree.
// Calls on an empty reference behave like messages to nil: they answer nothing and do nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvora::glass {

// A view (NSView) or a window (NSWindow), borrowed for the length of one call; 0 is nil.
struct ViewRef {
    std::uintptr_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const ViewRef&) const = default;
};

struct WindowRef {
    std::uintptr_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const WindowRef&) const = default;
};

// One rounded rectangle of a mask, in points from the image's top-left corner (y grows
// downwards in a flipped image). Filled in black with `alpha`.
struct MaskShape {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double xRadius = 0;
    double yRadius = 0;
    double alpha = 1;
    bool operator==(const MaskShape&) const = default;
};

// The image set as a visual-effect view's mask. Its drawing handler fills every shape, in
// order, over a transparent image; only the painted alpha matters to the mask.
struct MaskImage {
    double width = 0;
    double height = 0;
    bool flipped = true;
    std::vector<MaskShape> shapes;
    bool operator==(const MaskImage&) const = default;
};

class GlassPlatform {
  public:
    virtual ~GlassPlatform() = default;

    // Whether the calling thread is the application's main thread, the only one on which
    // AppKit's views and windows may be touched.
    virtual bool isMainThread() = 0;

    // Runs `body` inside an autorelease pool, so nothing the calls autorelease outlives it.
    virtual void withAutoreleasePool(const std::function<void()>& body) = 0;

    // The view whose address a window handle holds.
    virtual ViewRef viewAt(std::uint64_t address) = 0;
    // -[NSView window]
    virtual WindowRef windowOf(ViewRef view) = 0;
    // -[NSWindow contentView]
    virtual ViewRef contentViewOf(WindowRef window) = 0;
    // -[NSView superview]
    virtual ViewRef superviewOf(ViewRef view) = 0;
    // -[NSView subviews], back to front
    virtual std::vector<ViewRef> subviewsOf(ViewRef view) = 0;
    // -[NSObject isKindOfClass:[NSVisualEffectView class]]
    virtual bool isVisualEffectView(ViewRef view) = 0;
    // -[NSVisualEffectView setMaskImage:]; nullopt sets nil, which removes the mask.
    virtual void setMaskImage(ViewRef effectView, std::optional<MaskImage> image) = 0;

    // -[NSObject respondsToSelector:NSSelectorFromString(selector)]
    virtual bool respondsToSelector(WindowRef window, std::string_view selector) = 0;
    // Sends a one-argument BOOL message named `selector`; only after respondsToSelector.
    virtual void sendBool(WindowRef window, std::string_view selector, bool value) = 0;
};

// The implementation this build links: AppKit on Apple, the simulated world elsewhere.
GlassPlatform& glassPlatform();

}  // namespace kelvora::glass
