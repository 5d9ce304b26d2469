// KelvoraNotificationsSim.node: the addon's logic on the simulated service, for tests.
// Exports { addon, configure, stats, answerHeld, settle }; `addon` carries the same three
// functions as the shipped module.

#include <node_api.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "KelvoraNotifications.h"
#include "sim/SimNotificationService.h"

namespace kelvora::sim {
namespace {

// Thrown inside this file for a bad configuration; becomes a JavaScript TypeError.
struct BadConfig {
    std::string message;
};

napi_valuetype typeOf(napi_env env, napi_value value) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    return type;
}

std::string stringOf(napi_env env, napi_value value, const std::string& key) {
    if (typeOf(env, value) != napi_string) throw BadConfig{key + " must be a string"};
    size_t length = 0;
    napi_get_value_string_utf8(env, value, nullptr, 0, &length);
    std::string text(length, '\0');
    napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
    return text;
}

bool boolOf(napi_env env, napi_value value, const std::string& key) {
    bool flag = false;
    if (napi_get_value_bool(env, value, &flag) != napi_ok) {
        throw BadConfig{key + " must be a boolean"};
    }
    return flag;
}

double numberOf(napi_env env, napi_value value, const std::string& key) {
    double number = 0;
    if (napi_get_value_double(env, value, &number) != napi_ok || !std::isfinite(number)) {
        throw BadConfig{key + " must be a finite number"};
    }
    return number;
}

std::int64_t integerOf(napi_env env, napi_value value, const std::string& key) {
    const double number = numberOf(env, value, key);
    if (number != std::trunc(number)) throw BadConfig{key + " must be an integer"};
    std::int64_t integer = 0;
    napi_get_value_int64(env, value, &integer);
    return integer;
}

napi_value property(napi_env env, napi_value object, const char* key) {
    napi_value value = nullptr;
    napi_get_named_property(env, object, key, &value);
    return value;
}

bool has(napi_env env, napi_value object, const char* key) {
    bool present = false;
    napi_has_named_property(env, object, key, &present);
    return present;
}

void checkKeys(napi_env env, napi_value object, const std::set<std::string>& allowed,
               const std::string& where) {
    napi_value names = nullptr;
    uint32_t count = 0;
    napi_get_property_names(env, object, &names);
    napi_get_array_length(env, names, &count);
    for (uint32_t i = 0; i < count; ++i) {
        napi_value name = nullptr;
        napi_get_element(env, names, i, &name);
        const std::string key = stringOf(env, name, where + "key");
        if (!allowed.count(key)) throw BadConfig{"unknown key " + where + key};
    }
}

SimNotificationConfig parseConfig(napi_env env, napi_value object) {
    if (typeOf(env, object) != napi_object) throw BadConfig{"the configuration must be an object"};
    checkKeys(env, object,
              {"bundleIdentifier", "center", "settings", "granted", "requestError", "answer",
               "delayMs", "answerTwice"},
              "");
    SimNotificationConfig config;
    if (has(env, object, "bundleIdentifier")) {
        napi_value value = property(env, object, "bundleIdentifier");
        if (typeOf(env, value) == napi_null) {
            config.bundleIdentifier.reset();
        } else {
            config.bundleIdentifier = stringOf(env, value, "bundleIdentifier");
        }
    }
    if (has(env, object, "center")) {
        napi_value value = property(env, object, "center");
        if (typeOf(env, value) == napi_object) {
            checkKeys(env, value, {"name", "reason"}, "center.");
            config.center = CenterKind::exception;
            config.exceptionName = stringOf(env, property(env, value, "name"), "center.name");
            config.exceptionReason = stringOf(env, property(env, value, "reason"), "center.reason");
        } else {
            const std::string kind = stringOf(env, value, "center");
            if (kind == "available") {
                config.center = CenterKind::available;
            } else if (kind == "none") {
                config.center = CenterKind::none;
            } else {
                throw BadConfig{"center must be 'available', 'none' or {name, reason}"};
            }
        }
    }
    if (has(env, object, "settings")) {
        napi_value value = property(env, object, "settings");
        if (typeOf(env, value) == napi_null) {
            config.settings.reset();
        } else {
            if (typeOf(env, value) != napi_object) throw BadConfig{"settings must be an object"};
            checkKeys(env, value, {"authorizationStatus", "alertSetting"}, "settings.");
            config.settings = NotificationSettings{
                integerOf(env, property(env, value, "authorizationStatus"), "authorizationStatus"),
                integerOf(env, property(env, value, "alertSetting"), "alertSetting")};
        }
    }
    if (has(env, object, "granted")) {
        config.granted = boolOf(env, property(env, object, "granted"), "granted");
    }
    if (has(env, object, "requestError")) {
        napi_value value = property(env, object, "requestError");
        if (typeOf(env, value) == napi_null) {
            config.requestError.reset();
        } else {
            config.requestError = stringOf(env, value, "requestError");
        }
    }
    if (has(env, object, "answer")) {
        const std::string mode = stringOf(env, property(env, object, "answer"), "answer");
        if (mode == "callingThread") {
            config.answer = AnswerMode::callingThread;
        } else if (mode == "otherThread") {
            config.answer = AnswerMode::otherThread;
        } else if (mode == "held") {
            config.answer = AnswerMode::held;
        } else {
            throw BadConfig{"answer must be 'callingThread', 'otherThread' or 'held'"};
        }
    }
    if (has(env, object, "delayMs")) {
        const double delay = numberOf(env, property(env, object, "delayMs"), "delayMs");
        if (delay < 0 || delay > 60000) throw BadConfig{"delayMs must be within 0..60000"};
        config.delayMs = static_cast<uint32_t>(delay);
    }
    if (has(env, object, "answerTwice")) {
        config.answerTwice = boolOf(env, property(env, object, "answerTwice"), "answerTwice");
    }
    return config;
}

napi_value configureJs(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {nullptr};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    try {
        napi_value object = argv[0];
        if (argc < 1) napi_create_object(env, &object);
        configure(parseConfig(env, object));
    } catch (const BadConfig& bad) {
        napi_throw_type_error(env, nullptr, bad.message.c_str());
    }
    return nullptr;
}

napi_value number(napi_env env, int64_t value) {
    napi_value result = nullptr;
    napi_create_int64(env, value, &result);
    return result;
}

napi_value statsJs(napi_env env, napi_callback_info) {
    const SimNotificationStats s = stats();
    napi_value result = nullptr;
    napi_create_object(env, &result);
    napi_set_named_property(env, result, "bundleQueries", number(env, s.bundleQueries));
    napi_set_named_property(env, result, "centerQueries", number(env, s.centerQueries));
    napi_set_named_property(env, result, "settingsRequests", number(env, s.settingsRequests));
    napi_set_named_property(env, result, "authorizationRequests",
                            number(env, s.authorizationRequests));
    napi_set_named_property(env, result, "lastOptions", number(env, s.lastOptions));
    napi_set_named_property(env, result, "answered", number(env, s.answered));
    napi_set_named_property(env, result, "held", number(env, s.held));
    napi_set_named_property(env, result, "inFlight", number(env, s.inFlight));
    return result;
}

napi_value answerHeldJs(napi_env env, napi_callback_info) {
    return number(env, answerHeld());
}

napi_value settleJs(napi_env, napi_callback_info) {
    settle();
    return nullptr;
}

}  // namespace
}  // namespace kelvora::sim

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) {
    return 8;
}

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    using namespace kelvora::sim;
    napi_value addon = nullptr;
    napi_create_object(env, &addon);
    kelvora::define_notification_exports(env, addon);
    const napi_property_descriptor properties[] = {
        {"addon", nullptr, nullptr, nullptr, nullptr, addon, napi_enumerable, nullptr},
        {"configure", nullptr, configureJs, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
        {"stats", nullptr, statsJs, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
        {"answerHeld", nullptr, answerHeldJs, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
        {"settle", nullptr, settleJs, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
    };
    napi_define_properties(env, exports, sizeof properties / sizeof properties[0], properties);
    return exports;
}
}
