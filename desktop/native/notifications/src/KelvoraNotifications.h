#pragma once
// The addon's JavaScript surface, shared by the shipped module and the test module.

#include <node_api.h>

namespace kelvora {

// Defines getSettings, requestAuthorization and bundleIdentifier on `exports` (enumerable
// methods, neither writable nor configurable) and returns it.
napi_value define_notification_exports(napi_env env, napi_value exports);

}  // namespace kelvora
