// Entry points of KelvoraGlass.node.

#include <node_api.h>

#include <cstdint>

#include "KelvoraGlass.h"

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
    return 8;
}

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    return kelvora::glass::define_glass_exports(env, exports);
}

}  // extern "C"
