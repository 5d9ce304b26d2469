#pragma once
// The addon's JavaScript surface, shared by the shipped module and the test-support module;
// each module brings its own glassPlatform().

#include <node_api.h>

namespace kelvora::glass {

napi_value set_glass_mask(napi_env env, napi_callback_info info);
napi_value prevent_activation(napi_env env, napi_callback_info info);

// Creates setGlassMask and preventActivation on `exports` and returns it.
napi_value define_glass_exports(napi_env env, napi_value exports);

}  // namespace kelvora::glass
