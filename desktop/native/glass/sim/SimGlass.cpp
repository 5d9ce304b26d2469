#include "sim/SimGlass.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace kelvora::glass {

namespace {
// Autorelease pools belong to a thread, as in AppKit.
thread_local int poolDepth = 0;
// The thread that loaded the module, which in a test is the process's main thread.
const std::thread::id mainThread = std::this_thread::get_id();
}  // namespace

SimGlassWorld& SimGlassWorld::instance() {
    // Never destroyed: modules may still call in while the process shuts down.
    static SimGlassWorld* world = new SimGlassWorld();
    return *world;
}

GlassPlatform& glassPlatform() {
    return SimGlassWorld::instance();
}

SimGlassWorld::View* SimGlassWorld::view(std::uintptr_t id) const {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.get();
}

SimGlassWorld::Window* SimGlassWorld::window(std::uintptr_t id) const {
    for (const auto& w : windows_) {
        if (reinterpret_cast<std::uintptr_t>(w.get()) == id) return w.get();
    }
    return nullptr;
}

std::uintptr_t SimGlassWorld::rootOf(std::uintptr_t id) const {
    // Walks up by hand: trees may be far deeper than the stack would allow.
    while (const View* v = view(id)) {
        if (v->superview == 0) return id;
        id = v->superview;
    }
    return 0;
}

void SimGlassWorld::countCall() {
    ++stats_.calls;
    if (poolDepth == 0) ++stats_.callsOutsidePool;
}

// ---- building

ViewRef SimGlassWorld::createView(bool visualEffect) {
    std::lock_guard lock(mutex_);
    auto v = std::make_unique<View>();
    v->visualEffect = visualEffect;
    auto id = reinterpret_cast<std::uintptr_t>(v.get());
    views_.emplace(id, std::move(v));
    return ViewRef{id};
}

WindowRef SimGlassWorld::createWindow(std::vector<std::string> selectors) {
    std::lock_guard lock(mutex_);
    auto w = std::make_unique<Window>();
    w->selectors.insert(std::make_move_iterator(selectors.begin()),
                        std::make_move_iterator(selectors.end()));
    auto id = reinterpret_cast<std::uintptr_t>(w.get());
    windows_.push_back(std::move(w));
    return WindowRef{id};
}

bool SimGlassWorld::addSubview(ViewRef parentRef, ViewRef childRef) {
    std::lock_guard lock(mutex_);
    View* parent = view(parentRef.id);
    View* child = view(childRef.id);
    if (parent == nullptr || child == nullptr) return false;
    for (std::uintptr_t up = parentRef.id; up != 0; up = view(up)->superview) {
        if (up == childRef.id) return false;
    }
    if (View* old = view(child->superview)) {
        std::erase(old->subviews, childRef.id);
    }
    child->superview = parentRef.id;
    parent->subviews.push_back(childRef.id);
    return true;
}

bool SimGlassWorld::setContentView(WindowRef windowRef, ViewRef viewRef) {
    std::lock_guard lock(mutex_);
    Window* w = window(windowRef.id);
    if (w == nullptr || (viewRef && view(viewRef.id) == nullptr)) return false;
    if (viewRef) {
        for (auto& other : windows_) {
            if (other->contentView == viewRef.id) other->contentView = 0;
        }
    }
    w->contentView = viewRef.id;
    return true;
}

void SimGlassWorld::reset() {
    std::lock_guard lock(mutex_);
    views_.clear();
    windows_.clear();
    stats_ = SimStats{};
}

// ---- reading back

bool SimGlassWorld::knowsView(ViewRef v) const {
    std::lock_guard lock(mutex_);
    return view(v.id) != nullptr;
}

bool SimGlassWorld::knowsWindow(WindowRef w) const {
    std::lock_guard lock(mutex_);
    return window(w.id) != nullptr;
}

std::optional<MaskImage> SimGlassWorld::maskOf(ViewRef v) const {
    std::lock_guard lock(mutex_);
    const View* found = view(v.id);
    return found == nullptr ? std::nullopt : found->mask;
}

std::uint64_t SimGlassWorld::maskWrites(ViewRef v) const {
    std::lock_guard lock(mutex_);
    const View* found = view(v.id);
    return found == nullptr ? 0 : found->maskWrites;
}

std::optional<bool> SimGlassWorld::boolSent(WindowRef w, std::string_view selector) const {
    std::lock_guard lock(mutex_);
    const Window* found = window(w.id);
    if (found == nullptr) return std::nullopt;
    auto it = found->sent.find(selector);
    if (it == found->sent.end()) return std::nullopt;
    return it->second;
}

SimStats SimGlassWorld::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

// ---- the seam

bool SimGlassWorld::isMainThread() {
    return std::this_thread::get_id() == mainThread;
}

void SimGlassWorld::withAutoreleasePool(const std::function<void()>& body) {
    // Not under the lock: the body calls back into the seam.
    struct Depth {
        Depth() { ++poolDepth; }
        ~Depth() { --poolDepth; }
    } depth;
    body();
}

ViewRef SimGlassWorld::viewAt(std::uint64_t address) {
    std::lock_guard lock(mutex_);
    countCall();
    auto id = static_cast<std::uintptr_t>(address);
    return view(id) == nullptr ? ViewRef{} : ViewRef{id};
}

WindowRef SimGlassWorld::windowOf(ViewRef v) {
    std::lock_guard lock(mutex_);
    countCall();
    std::uintptr_t root = rootOf(v.id);
    if (root == 0) return WindowRef{};
    for (const auto& w : windows_) {
        if (w->contentView != 0 && rootOf(w->contentView) == root) {
            return WindowRef{reinterpret_cast<std::uintptr_t>(w.get())};
        }
    }
    return WindowRef{};
}

ViewRef SimGlassWorld::contentViewOf(WindowRef w) {
    std::lock_guard lock(mutex_);
    countCall();
    const Window* found = window(w.id);
    return found == nullptr ? ViewRef{} : ViewRef{found->contentView};
}

ViewRef SimGlassWorld::superviewOf(ViewRef v) {
    std::lock_guard lock(mutex_);
    countCall();
    const View* found = view(v.id);
    return found == nullptr ? ViewRef{} : ViewRef{found->superview};
}

std::vector<ViewRef> SimGlassWorld::subviewsOf(ViewRef v) {
    std::lock_guard lock(mutex_);
    countCall();
    std::vector<ViewRef> result;
    if (const View* found = view(v.id)) {
        result.reserve(found->subviews.size());
        for (std::uintptr_t id : found->subviews)
            result.push_back(ViewRef{id});
    }
    return result;
}

bool SimGlassWorld::isVisualEffectView(ViewRef v) {
    std::lock_guard lock(mutex_);
    countCall();
    const View* found = view(v.id);
    return found != nullptr && found->visualEffect;
}

void SimGlassWorld::setMaskImage(ViewRef v, std::optional<MaskImage> image) {
    std::lock_guard lock(mutex_);
    countCall();
    // Like AppKit, only a visual-effect view has a mask image to set.
    View* found = view(v.id);
    if (found == nullptr || !found->visualEffect) return;
    found->mask = std::move(image);
    ++found->maskWrites;
}

bool SimGlassWorld::respondsToSelector(WindowRef w, std::string_view selector) {
    std::lock_guard lock(mutex_);
    countCall();
    const Window* found = window(w.id);
    return found != nullptr && found->selectors.contains(selector);
}

void SimGlassWorld::sendBool(WindowRef w, std::string_view selector, bool value) {
    std::lock_guard lock(mutex_);
    countCall();
    Window* found = window(w.id);
    if (found == nullptr || !found->selectors.contains(selector)) return;
    found->sent.insert_or_assign(std::string(selector), value);
}

}  // namespace kelvora::glass
