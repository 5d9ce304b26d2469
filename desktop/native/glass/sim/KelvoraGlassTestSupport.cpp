// KelvoraGlassTestSupport: the glass addon's logic on the simulated window world, for the
// tests. Exports `addon` (setGlassMask and preventActivation, as the shipped module has them)
// and the controls that build simulated windows and view trees and read back what the addon
// did to them. Self-contained: the world is linked in, so a handle made here is a view the
// `addon` beside it finds. The shipped module contains none of this.
//
// Handles are Buffers of 8 bytes holding the object's address in machine byte order, as the
// desktop application's window handles are. Misuse throws: this module is test code.

#include <node_api.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "KelvoraGlass.h"
#include "sim/MaskRaster.h"
#include "sim/SimGlass.h"

namespace kelvora::glass {
namespace {

SimGlassWorld& world() {
    return SimGlassWorld::instance();
}

// Thrown out of a helper; turned into a JavaScript TypeError at the boundary.
struct Misuse {
    std::string message;
};

struct Args {
    napi_env env;
    std::size_t count = 0;
    napi_value values[3] = {nullptr, nullptr, nullptr};

    Args(napi_env e, napi_callback_info info) : env(e) {
        count = 3;
        if (napi_get_cb_info(env, info, &count, values, nullptr, nullptr) != napi_ok) {
            throw Misuse{"cannot read the arguments"};
        }
    }
    napi_value operator[](std::size_t i) const {
        if (i < count) return values[i];
        napi_value undefined = nullptr;
        napi_get_undefined(env, &undefined);
        return undefined;
    }
};

napi_valuetype typeOf(napi_env env, napi_value value) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    return type;
}

std::uintptr_t readAddress(napi_env env, napi_value value, const char* what) {
    bool isBuffer = false;
    void* data = nullptr;
    std::size_t length = 0;
    if (napi_is_buffer(env, value, &isBuffer) != napi_ok || !isBuffer ||
        napi_get_buffer_info(env, value, &data, &length) != napi_ok || length < 8) {
        throw Misuse{std::string(what) + " must be a handle Buffer"};
    }
    std::uint64_t address = 0;
    std::memcpy(&address, data, sizeof address);
    return static_cast<std::uintptr_t>(address);
}

ViewRef readView(napi_env env, napi_value value) {
    ViewRef view{readAddress(env, value, "view")};
    if (!world().knowsView(view)) throw Misuse{"unknown view"};
    return view;
}

WindowRef readWindow(napi_env env, napi_value value) {
    WindowRef window{readAddress(env, value, "window")};
    if (!world().knowsWindow(window)) throw Misuse{"unknown window"};
    return window;
}

std::string readString(napi_env env, napi_value value) {
    std::size_t length = 0;
    if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
        throw Misuse{"expected a string"};
    }
    std::string text(length, '\0');
    napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
    return text;
}

napi_value handle(napi_env env, std::uintptr_t id) {
    std::uint64_t address = id;
    napi_value buffer = nullptr;
    napi_create_buffer_copy(env, sizeof address, &address, nullptr, &buffer);
    return buffer;
}

napi_value number(napi_env env, double value) {
    napi_value result = nullptr;
    napi_create_double(env, value, &result);
    return result;
}

napi_value boolean(napi_env env, bool value) {
    napi_value result = nullptr;
    napi_get_boolean(env, value, &result);
    return result;
}

napi_value undefinedValue(napi_env env) {
    napi_value result = nullptr;
    napi_get_undefined(env, &result);
    return result;
}

napi_value nullValue(napi_env env) {
    napi_value result = nullptr;
    napi_get_null(env, &result);
    return result;
}

void setNumber(napi_env env, napi_value object, const char* name, double value) {
    napi_set_named_property(env, object, name, number(env, value));
}

// createView(visualEffect?: boolean): Buffer
napi_value createView(napi_env env, const Args& args) {
    bool visualEffect = false;
    if (typeOf(env, args[0]) != napi_undefined &&
        napi_get_value_bool(env, args[0], &visualEffect) != napi_ok) {
        throw Misuse{"visualEffect must be a boolean"};
    }
    return handle(env, world().createView(visualEffect).id);
}

// createWindow(selectors?: string[]): Buffer
napi_value createWindow(napi_env env, const Args& args) {
    std::vector<std::string> selectors;
    if (typeOf(env, args[0]) != napi_undefined) {
        bool isArray = false;
        std::uint32_t length = 0;
        if (napi_is_array(env, args[0], &isArray) != napi_ok || !isArray ||
            napi_get_array_length(env, args[0], &length) != napi_ok) {
            throw Misuse{"selectors must be an array of strings"};
        }
        for (std::uint32_t i = 0; i < length; ++i) {
            napi_value element = nullptr;
            napi_get_element(env, args[0], i, &element);
            selectors.push_back(readString(env, element));
        }
    }
    return handle(env, world().createWindow(std::move(selectors)).id);
}

// addSubview(parent: Buffer, child: Buffer): undefined
napi_value addSubview(napi_env env, const Args& args) {
    if (!world().addSubview(readView(env, args[0]), readView(env, args[1]))) {
        throw Misuse{"a view cannot contain itself or one of its ancestors"};
    }
    return undefinedValue(env);
}

// setContentView(window: Buffer, view: Buffer | null): undefined
napi_value setContentView(napi_env env, const Args& args) {
    ViewRef view{};
    if (typeOf(env, args[1]) != napi_null) view = readView(env, args[1]);
    world().setContentView(readWindow(env, args[0]), view);
    return undefinedValue(env);
}

// maskOf(view: Buffer): {width, height, flipped, shapes} | null
napi_value maskOf(napi_env env, const Args& args) {
    std::optional<MaskImage> mask = world().maskOf(readView(env, args[0]));
    if (!mask) return nullValue(env);
    napi_value result = nullptr;
    napi_create_object(env, &result);
    setNumber(env, result, "width", mask->width);
    setNumber(env, result, "height", mask->height);
    napi_set_named_property(env, result, "flipped", boolean(env, mask->flipped));
    napi_value shapes = nullptr;
    napi_create_array_with_length(env, mask->shapes.size(), &shapes);
    for (std::size_t i = 0; i < mask->shapes.size(); ++i) {
        const MaskShape& s = mask->shapes[i];
        napi_value shape = nullptr;
        napi_create_object(env, &shape);
        setNumber(env, shape, "x", s.x);
        setNumber(env, shape, "y", s.y);
        setNumber(env, shape, "width", s.width);
        setNumber(env, shape, "height", s.height);
        setNumber(env, shape, "xRadius", s.xRadius);
        setNumber(env, shape, "yRadius", s.yRadius);
        setNumber(env, shape, "alpha", s.alpha);
        napi_set_element(env, shapes, static_cast<std::uint32_t>(i), shape);
    }
    napi_set_named_property(env, result, "shapes", shapes);
    return result;
}

// maskWrites(view: Buffer): number
napi_value maskWrites(napi_env env, const Args& args) {
    return number(env, static_cast<double>(world().maskWrites(readView(env, args[0]))));
}

// rasterise(view: Buffer, pixelsPerPoint = 1): {width, height, alpha: Float64Array} | null
napi_value rasterise(napi_env env, const Args& args) {
    ViewRef view = readView(env, args[0]);
    double scale = 1;
    if (typeOf(env, args[1]) != napi_undefined &&
        napi_get_value_double(env, args[1], &scale) != napi_ok) {
        throw Misuse{"pixelsPerPoint must be a number"};
    }
    std::optional<MaskImage> mask = world().maskOf(view);
    if (!mask) return nullValue(env);
    std::optional<AlphaGrid> grid = rasteriseMask(*mask, scale);
    if (!grid) throw Misuse{"the mask is too large to rasterise at this scale"};

    napi_value result = nullptr;
    napi_create_object(env, &result);
    setNumber(env, result, "width", static_cast<double>(grid->width));
    setNumber(env, result, "height", static_cast<double>(grid->height));
    void* data = nullptr;
    napi_value buffer = nullptr;
    napi_value alpha = nullptr;
    std::size_t bytes = grid->alpha.size() * sizeof(double);
    napi_create_arraybuffer(env, bytes, &data, &buffer);
    if (bytes != 0) std::memcpy(data, grid->alpha.data(), bytes);
    napi_create_typedarray(env, napi_float64_array, grid->alpha.size(), buffer, 0, &alpha);
    napi_set_named_property(env, result, "alpha", alpha);
    return result;
}

// boolSent(window: Buffer, selector: string): boolean | undefined
napi_value boolSent(napi_env env, const Args& args) {
    std::optional<bool> sent = world().boolSent(readWindow(env, args[0]), readString(env, args[1]));
    return sent ? boolean(env, *sent) : undefinedValue(env);
}

// stats(): {calls, callsOutsidePool}
napi_value stats(napi_env env, const Args&) {
    SimStats s = world().stats();
    napi_value result = nullptr;
    napi_create_object(env, &result);
    setNumber(env, result, "calls", static_cast<double>(s.calls));
    setNumber(env, result, "callsOutsidePool", static_cast<double>(s.callsOutsidePool));
    return result;
}

// reset(): undefined
napi_value reset(napi_env env, const Args&) {
    world().reset();
    return undefinedValue(env);
}

template <napi_value (*Body)(napi_env, const Args&)>
napi_value call(napi_env env, napi_callback_info info) {
    try {
        Args args(env, info);
        return Body(env, args);
    } catch (const Misuse& misuse) {
        napi_throw_type_error(env, nullptr, misuse.message.c_str());
    } catch (const std::exception& e) {
        napi_throw_error(env, nullptr, e.what());
    }
    return nullptr;
}

void define(napi_env env, napi_value exports, const char* name, napi_callback callback) {
    napi_value function = nullptr;
    napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function);
    napi_set_named_property(env, exports, name, function);
}

}  // namespace
}  // namespace kelvora::glass

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
    return 8;
}

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    using namespace kelvora::glass;
    define(env, exports, "createView", call<createView>);
    define(env, exports, "createWindow", call<createWindow>);
    define(env, exports, "addSubview", call<addSubview>);
    define(env, exports, "setContentView", call<setContentView>);
    define(env, exports, "maskOf", call<maskOf>);
    define(env, exports, "maskWrites", call<maskWrites>);
    define(env, exports, "rasterise", call<rasterise>);
    define(env, exports, "boolSent", call<boolSent>);
    define(env, exports, "stats", call<stats>);
    define(env, exports, "reset", call<reset>);
    napi_value addon = nullptr;
    napi_create_object(env, &addon);
    define_glass_exports(env, addon);
    napi_set_named_property(env, exports, "addon", addon);
    return exports;
}

}  // extern "C"
