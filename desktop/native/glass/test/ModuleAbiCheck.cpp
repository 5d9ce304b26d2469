// Loads the addon the way Node.js does and checks its two entry points: the module
// registration function exists and the declared Node-API version is 8.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ADDON.node\n", argv[0]);
        return 2;
    }
    // Lazy binding: the Node-API functions the addon calls are only bound when called.
    void* addon = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (addon == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    int failures = 0;
    if (dlsym(addon, "napi_register_module_v1") == nullptr) {
        std::fprintf(stderr, "napi_register_module_v1 is not exported\n");
        ++failures;
    }
    auto version =
        reinterpret_cast<std::int32_t (*)()>(dlsym(addon, "node_api_module_get_api_version_v1"));
    if (version == nullptr) {
        std::fprintf(stderr, "node_api_module_get_api_version_v1 is not exported\n");
        ++failures;
    } else if (std::int32_t v = version(); v != 8) {
        std::fprintf(stderr, "node_api_module_get_api_version_v1 returned %d, expected 8\n", v);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
