#pragma once
// The simulated window world behind the glass seam: windows and view trees that tests build,
// and what the addon did to them, read back. Linked only into the test-support module, whose
// copy of the addon's logic runs against it.
//
// Handles are the addresses of the simulated objects, as an AppKit handle is the address of
// its NSView. Unlike AppKit, an address the world never handed out (or has forgotten) is
// simply nil, so a bad handle cannot crash a test run.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "GlassPlatform.h"

namespace kelvora::glass {

struct SimStats {
    // Every seam call but withAutoreleasePool.
    std::uint64_t calls = 0;
    // Seam calls made while no autorelease pool was open on the calling thread.
    std::uint64_t callsOutsidePool = 0;
};

class SimGlassWorld final : public GlassPlatform {
  public:
    static SimGlassWorld& instance();

    // ---- building
    // A view with no superview and no window.
    ViewRef createView(bool visualEffect);
    // A window without a content view that responds to the selectors named.
    WindowRef createWindow(std::vector<std::string> selectors);
    // Appends `child` to the subviews of `parent`, first taking it from its old superview.
    // False for an unknown view, or when `child` is `parent` or one of its ancestors.
    bool addSubview(ViewRef parent, ViewRef child);
    // Makes `view` (nil allowed) the window's content view; a view is the content view of one
    // window at most. False for an unknown window or view.
    bool setContentView(WindowRef window, ViewRef view);
    // Forgets every window and view and the statistics; their handles resolve to nil.
    void reset();

    // ---- reading back
    bool knowsView(ViewRef view) const;
    bool knowsWindow(WindowRef window) const;
    std::optional<MaskImage> maskOf(ViewRef view) const;
    // How often setMaskImage reached this view (a removal counts too).
    std::uint64_t maskWrites(ViewRef view) const;
    // The last BOOL sent to the window under `selector`, if any.
    std::optional<bool> boolSent(WindowRef window, std::string_view selector) const;
    SimStats stats() const;

    // ---- the seam
    // The simulated main thread is the one that loaded the world (the test's own).
    bool isMainThread() override;
    void withAutoreleasePool(const std::function<void()>& body) override;
    ViewRef viewAt(std::uint64_t address) override;
    WindowRef windowOf(ViewRef view) override;
    ViewRef contentViewOf(WindowRef window) override;
    ViewRef superviewOf(ViewRef view) override;
    std::vector<ViewRef> subviewsOf(ViewRef view) override;
    bool isVisualEffectView(ViewRef view) override;
    void setMaskImage(ViewRef effectView, std::optional<MaskImage> image) override;
    bool respondsToSelector(WindowRef window, std::string_view selector) override;
    void sendBool(WindowRef window, std::string_view selector, bool value) override;

  private:
    struct View {
        bool visualEffect = false;
        std::uintptr_t superview = 0;
        std::vector<std::uintptr_t> subviews;
        std::optional<MaskImage> mask;
        std::uint64_t maskWrites = 0;
    };
    struct Window {
        std::uintptr_t contentView = 0;
        std::set<std::string, std::less<>> selectors;
        std::map<std::string, bool, std::less<>> sent;
    };

    SimGlassWorld() = default;
    View* view(std::uintptr_t id) const;
    Window* window(std::uintptr_t id) const;
    std::uintptr_t rootOf(std::uintptr_t id) const;
    void countCall();

    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::unique_ptr<View>> views_;
    // In creation order: a view's window is the first whose content view shares its tree.
    std::vector<std::unique_ptr<Window>> windows_;
    SimStats stats_;
};

}  // namespace kelvora::glass
