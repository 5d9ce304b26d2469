// The glass seam where there are no AppKit windows. A Linux window handle holds a window-system
// id, not a view, so every handle reads as nil and both functions answer false without
// touching anything.

#include "GlassPlatform.h"

namespace kelvora::glass {
namespace {

class NoWindowsGlassPlatform final : public GlassPlatform {
  public:
    // Nothing here belongs to a thread.
    bool isMainThread() override { return true; }
    void withAutoreleasePool(const std::function<void()>& body) override { body(); }
    ViewRef viewAt(std::uint64_t) override { return ViewRef{}; }
    WindowRef windowOf(ViewRef) override { return WindowRef{}; }
    ViewRef contentViewOf(WindowRef) override { return ViewRef{}; }
    ViewRef superviewOf(ViewRef) override { return ViewRef{}; }
    std::vector<ViewRef> subviewsOf(ViewRef) override { return {}; }
    bool isVisualEffectView(ViewRef) override { return false; }
    void setMaskImage(ViewRef, std::optional<MaskImage>) override {}
    bool respondsToSelector(WindowRef, std::string_view) override { return false; }
    void sendBool(WindowRef, std::string_view, bool) override {}
};

}  // namespace

GlassPlatform& glassPlatform() {
    // Never destroyed: a call may still arrive while the process exits.
    static auto* platform = new NoWindowsGlassPlatform;
    return *platform;
}

}  // namespace kelvora::glass
