// KelvoraGlass: limits a window's translucent background (its visual-effect view) to a few
// rounded rectangles, and stops a window from activating the application.
//
// Both functions answer a boolean and never throw: every failure answers false, and every
// argument is checked before any window is touched.

#include <node_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "GlassPlatform.h"
#include "KelvoraGlass.h"

namespace kelvora::glass {
namespace {

constexpr std::uint32_t kMaxShapes = 4;
constexpr std::size_t kHandleBytes = 8;
constexpr char kPreventsActivationSelector[] = "_setPreventsActivation:";

struct MaskOptions {
    double width = 0;
    double height = 0;
    std::array<MaskShape, kMaxShapes> shapes{};
    std::uint32_t count = 0;
};

napi_value jsBool(napi_env env, bool value) {
    napi_value result = nullptr;
    napi_get_boolean(env, value, &result);
    return result;
}

// A getter or proxy trap that threw leaves its exception pending; the caller must still only
// ever see a boolean.
void dropPendingException(napi_env env) {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
        napi_value ignored = nullptr;
        napi_get_and_clear_last_exception(env, &ignored);
    }
}

// The view address held in the first eight bytes of a Buffer, in machine byte order. Copied
// out at once: a getter run later while reading the options may detach or rewrite the buffer.
std::optional<std::uint64_t> readHandle(napi_env env, napi_value value) {
    bool isBuffer = false;
    if (napi_is_buffer(env, value, &isBuffer) != napi_ok || !isBuffer) return std::nullopt;
    void* data = nullptr;
    std::size_t length = 0;
    if (napi_get_buffer_info(env, value, &data, &length) != napi_ok) return std::nullopt;
    if (data == nullptr || length < kHandleBytes) return std::nullopt;
    std::uint64_t address = 0;
    std::memcpy(&address, data, kHandleBytes);
    return address;
}

}  // namespace

// Reads a property as a finite number. Any other outcome (not an object, a throwing getter,
// a value that is not of type number, NaN, an infinity) is false.
bool read_number(napi_env env, napi_value object, const char* name, double* out) {
    napi_valuetype type = napi_undefined;
    if (napi_typeof(env, object, &type) != napi_ok) return false;
    // Property reads on undefined or null would throw; primitives have no own shape fields.
    if (type != napi_object && type != napi_function) return false;
    napi_value value = nullptr;
    if (napi_get_named_property(env, object, name, &value) != napi_ok) return false;
    if (napi_typeof(env, value, &type) != napi_ok || type != napi_number) return false;
    double number = 0;
    if (napi_get_value_double(env, value, &number) != napi_ok) return false;
    if (!std::isfinite(number)) return false;
    *out = number;
    return true;
}

// The first visual-effect view in a depth-first, pre-order walk from `root` (the root itself
// first, then each subview in order, each searched fully before the next). Iterative, so a
// deep view tree cannot exhaust the stack.
ViewRef find_effect_view(GlassPlatform& platform, ViewRef root) {
    std::vector<ViewRef> pending;
    if (root) pending.push_back(root);
    while (!pending.empty()) {
        ViewRef view = pending.back();
        pending.pop_back();
        if (platform.isVisualEffectView(view)) return view;
        std::vector<ViewRef> children = platform.subviewsOf(view);
        // Pushed last-first so the first subview is searched next.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (*it) pending.push_back(*it);
        }
    }
    return ViewRef{};
}

namespace {

// Fills `options` from a JavaScript mask description; false on the first rule broken.
bool readMaskOptions(napi_env env, napi_value object, MaskOptions& options) {
    if (!read_number(env, object, "width", &options.width) || !(options.width > 0)) return false;
    if (!read_number(env, object, "height", &options.height) || !(options.height > 0)) {
        return false;
    }

    napi_value shapes = nullptr;
    if (napi_get_named_property(env, object, "shapes", &shapes) != napi_ok) return false;
    bool isArray = false;
    if (napi_is_array(env, shapes, &isArray) != napi_ok || !isArray) return false;
    std::uint32_t length = 0;
    if (napi_get_array_length(env, shapes, &length) != napi_ok || length > kMaxShapes) {
        return false;
    }

    // Only the length read above is used: getters run below may grow or shrink the array.
    for (std::uint32_t i = 0; i < length; ++i) {
        napi_value element = nullptr;
        if (napi_get_element(env, shapes, i, &element) != napi_ok) return false;
        MaskShape& shape = options.shapes[i];
        double radius = 0;
        if (!read_number(env, element, "x", &shape.x) ||
            !read_number(env, element, "y", &shape.y) ||
            !read_number(env, element, "width", &shape.width) ||
            !read_number(env, element, "height", &shape.height) ||
            !read_number(env, element, "radius", &radius)) {
            return false;
        }
        shape.xRadius = radius;
        shape.yRadius = radius;
        double alpha = 1;
        shape.alpha = read_number(env, element, "alpha", &alpha) ? std::clamp(alpha, 0.0, 1.0) : 1;
        // A throwing alpha getter only means "no alpha"; it must not fail a later read.
        dropPendingException(env);
    }
    options.count = length;
    return true;
}

// The root of the search for a window's effect view: the content view's superview (the
// window's frame view, where the glass usually sits beside the content), else the content
// view itself.
ViewRef searchRoot(GlassPlatform& platform, ViewRef view) {
    WindowRef window = platform.windowOf(view);
    if (!window) return ViewRef{};
    ViewRef content = platform.contentViewOf(window);
    if (!content) return ViewRef{};
    ViewRef superview = platform.superviewOf(content);
    return superview ? superview : content;
}

bool applyMask(std::uint64_t address, const MaskOptions* options) {
    GlassPlatform& platform = glassPlatform();
    bool applied = false;
    platform.withAutoreleasePool([&] {
        ViewRef root = searchRoot(platform, platform.viewAt(address));
        if (!root) return;
        ViewRef effect = find_effect_view(platform, root);
        if (!effect) return;
        if (options == nullptr) {
            platform.setMaskImage(effect, std::nullopt);
        } else {
            MaskImage image;
            image.width = options->width;
            image.height = options->height;
            image.flipped = true;
            image.shapes.assign(options->shapes.begin(), options->shapes.begin() + options->count);
            platform.setMaskImage(effect, std::move(image));
        }
        applied = true;
    });
    return applied;
}

bool setGlassMask(napi_env env, napi_callback_info info) {
    std::size_t argc = 2;
    napi_value argv[2] = {nullptr, nullptr};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return false;
    if (argc < 2) return false;

    std::optional<std::uint64_t> address = readHandle(env, argv[0]);
    if (!address) return false;

    napi_valuetype type = napi_undefined;
    if (napi_typeof(env, argv[1], &type) != napi_ok) return false;
    if (type == napi_null) return applyMask(*address, nullptr);
    if (type != napi_object) return false;

    MaskOptions options;
    if (!readMaskOptions(env, argv[1], options)) return false;
    return applyMask(*address, &options);
}

bool preventActivation(napi_env env, napi_callback_info info) {
    std::size_t argc = 1;
    napi_value argv[1] = {nullptr};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return false;
    if (argc < 1) return false;

    std::optional<std::uint64_t> address = readHandle(env, argv[0]);
    if (!address) return false;

    GlassPlatform& platform = glassPlatform();
    bool switched = false;
    platform.withAutoreleasePool([&] {
        WindowRef window = platform.windowOf(platform.viewAt(*address));
        if (window && platform.respondsToSelector(window, kPreventsActivationSelector)) {
            platform.sendBool(window, kPreventsActivationSelector, true);
            switched = true;
        }
    });
    return switched;
}

// The JavaScript boundary: whatever happened inside, the caller gets a boolean and no
// exception. Off the main thread (a worker) nothing is touched and the answer is false.
template <bool (*Body)(napi_env, napi_callback_info)>
napi_value answer(napi_env env, napi_callback_info info) {
    bool ok = false;
    try {
        ok = glassPlatform().isMainThread() && Body(env, info);
    } catch (...) {
        ok = false;
    }
    dropPendingException(env);
    return jsBool(env, ok);
}

}  // namespace

napi_value set_glass_mask(napi_env env, napi_callback_info info) {
    return answer<setGlassMask>(env, info);
}

napi_value prevent_activation(napi_env env, napi_callback_info info) {
    return answer<preventActivation>(env, info);
}

napi_value define_glass_exports(napi_env env, napi_value exports) {
    napi_value function = nullptr;
    napi_create_function(env, "setGlassMask", NAPI_AUTO_LENGTH, set_glass_mask, nullptr, &function);
    napi_set_named_property(env, exports, "setGlassMask", function);
    napi_create_function(env, "preventActivation", NAPI_AUTO_LENGTH, prevent_activation, nullptr,
                         &function);
    napi_set_named_property(env, exports, "preventActivation", function);
    return exports;
}

}  // namespace kelvora::glass
