// Reads and requests the application's notification permission. Each permission call gets
// its own thread-safe function; the center answers on a thread of its choosing and the
// answer travels back to the JavaScript thread as one heap record.

#include "KelvoraNotifications.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "NotificationService.h"

namespace kelvora {
namespace {

// One answer on its way to JavaScript. Allocated zero-filled, owned by whoever holds it
// last, freed with its text after the callback ran or when it could not be queued.
struct Result {
    char* text;
    bool ok;
    std::int64_t authorizationStatus;
    std::int64_t alertSetting;
    bool granted;
};

Result* new_result() {
    return static_cast<Result*>(std::calloc(1, sizeof(Result)));
}

void free_result(Result* result) {
    if (result == nullptr) return;
    std::free(result->text);
    std::free(result);
}

char* copy_text(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

Result* error_result(const std::string& message) {
    Result* result = new_result();
    if (result != nullptr) result->text = copy_text(message);
    return result;
}

Result* settings_result(const NotificationSettings* settings) {
    if (settings == nullptr) return error_result("no settings");
    Result* result = new_result();
    if (result != nullptr) {
        result->ok = true;
        result->authorizationStatus = settings->authorizationStatus;
        result->alertSetting = settings->alertSetting;
    }
    return result;
}

Result* request_result(bool granted) {
    Result* result = new_result();
    if (result != nullptr) {
        result->ok = true;
        result->granted = granted;
    }
    return result;
}

// One permission call's hold on its thread-safe function. The runtime frees the function
// when its environment ends (a worker stopping, say) even while our thread still counts on
// it, so an answer arriving after that must not touch it: the finaliser clears `tsfn` under
// the same lock that the sender holds from queuing through release.
struct PendingCall {
    std::mutex lock;
    napi_threadsafe_function tsfn = nullptr;
};

void finalize_call(napi_env, void* data, void*) {
    auto* call = static_cast<std::shared_ptr<PendingCall>*>(data);
    {
        std::lock_guard guard((*call)->lock);
        (*call)->tsfn = nullptr;
    }
    delete call;
}

// Hands one record to JavaScript. Only the first answer of a call goes through; a later one,
// or one arriving after the environment went away, is dropped with its record.
void send_result(PendingCall& call, Result* result) {
    std::lock_guard guard(call.lock);
    napi_threadsafe_function tsfn = std::exchange(call.tsfn, nullptr);
    if (tsfn == nullptr) {
        free_result(result);
        return;
    }
    napi_status status = napi_call_threadsafe_function(tsfn, result, napi_tsfn_blocking);
    if (status == napi_ok) {
        napi_release_threadsafe_function(tsfn, napi_tsfn_release);
        return;
    }
    free_result(result);
    // A closing function has already counted our thread out.
    if (status != napi_closing) napi_release_threadsafe_function(tsfn, napi_tsfn_release);
}

std::shared_ptr<PendingCall> make_tsfn(napi_env env, napi_callback_info info,
                                       const char* resource_name,
                                       napi_threadsafe_function_call_js call_js) {
    size_t argc = 1;
    napi_value argv[1] = {nullptr};
    napi_valuetype type = napi_undefined;
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 1 ||
        napi_typeof(env, argv[0], &type) != napi_ok || type != napi_function) {
        napi_throw_type_error(env, nullptr, "expected a callback");
        return nullptr;
    }
    auto call = std::make_shared<PendingCall>();
    auto* held = new std::shared_ptr<PendingCall>(call);
    napi_value name = nullptr;
    if (napi_create_string_utf8(env, resource_name, NAPI_AUTO_LENGTH, &name) != napi_ok ||
        napi_create_threadsafe_function(env, argv[0], nullptr, name, 0, 1, held, finalize_call,
                                        nullptr, call_js, &call->tsfn) != napi_ok) {
        delete held;
        napi_throw_error(env, nullptr, "could not create a thread-safe function");
        return nullptr;
    }
    return call;
}

std::shared_ptr<NotificationCenter> current_center(std::optional<std::string>& message) {
    NotificationService& service = notificationService();
    if (!service.bundleIdentifier()) {
        message = "no bundle identifier";
        return nullptr;
    }
    try {
        return service.currentNotificationCenter();
    } catch (const CenterException& exception) {
        message = exception.name + ": " + exception.reason;
        return nullptr;
    }
}

// Shared tail of both call_js functions: callback(first, second) with `this` undefined.
void call_back(napi_env env, napi_value js_callback, napi_value first, napi_value second) {
    napi_value self = nullptr;
    napi_get_undefined(env, &self);
    napi_value argv[2] = {first, second};
    // The callback's result and exceptions are the runtime's business.
    napi_call_function(env, self, js_callback, 2, argv, nullptr);
}

// The error-first form: (message, undefined).
void call_back_error(napi_env env, napi_value js_callback, const Result& result) {
    napi_value message = nullptr;
    napi_value undefined = nullptr;
    napi_create_string_utf8(env, result.text != nullptr ? result.text : "unknown error",
                            NAPI_AUTO_LENGTH, &message);
    napi_get_undefined(env, &undefined);
    call_back(env, js_callback, message, undefined);
}

void call_js_settings(napi_env env, napi_value js_callback, void*, void* data) {
    Result* result = static_cast<Result*>(data);
    if (env == nullptr || js_callback == nullptr || result == nullptr) {
        free_result(result);
        return;
    }
    if (result->ok) {
        napi_value null = nullptr;
        napi_value settings = nullptr;
        napi_value status = nullptr;
        napi_value alert = nullptr;
        napi_get_null(env, &null);
        napi_create_object(env, &settings);
        napi_create_int64(env, result->authorizationStatus, &status);
        napi_create_int64(env, result->alertSetting, &alert);
        napi_set_named_property(env, settings, "authorizationStatus", status);
        napi_set_named_property(env, settings, "alertSetting", alert);
        call_back(env, js_callback, null, settings);
    } else {
        call_back_error(env, js_callback, *result);
    }
    free_result(result);
}

void call_js_request(napi_env env, napi_value js_callback, void*, void* data) {
    Result* result = static_cast<Result*>(data);
    if (env == nullptr || js_callback == nullptr || result == nullptr) {
        free_result(result);
        return;
    }
    if (result->ok) {
        napi_value null = nullptr;
        napi_value granted = nullptr;
        napi_get_null(env, &null);
        napi_get_boolean(env, result->granted, &granted);
        call_back(env, js_callback, null, granted);
    } else {
        call_back_error(env, js_callback, *result);
    }
    free_result(result);
}

napi_value get_settings(napi_env env, napi_callback_info info) {
    auto call = make_tsfn(env, info, "KelvoraNotificationSettings", call_js_settings);
    if (call == nullptr) return nullptr;
    std::optional<std::string> message;
    if (auto center = current_center(message)) {
        center->getNotificationSettings([call](const NotificationSettings* settings) {
            send_result(*call, settings_result(settings));
        });
    } else {
        send_result(*call, error_result(message.value_or("unknown error")));
    }
    return nullptr;
}

napi_value request_authorization(napi_env env, napi_callback_info info) {
    auto call = make_tsfn(env, info, "KelvoraNotificationRequest", call_js_request);
    if (call == nullptr) return nullptr;
    std::optional<std::string> message;
    if (auto center = current_center(message)) {
        // The system's error is not passed on: a failed request is a refusal.
        center->requestAuthorization(AUTHORIZATION_OPTIONS,
                                     [call](bool granted, const std::string*) {
                                         send_result(*call, request_result(granted));
                                     });
    } else {
        send_result(*call, error_result(message.value_or("unknown error")));
    }
    return nullptr;
}

napi_value bundle_identifier(napi_env env, napi_callback_info) {
    napi_value value = nullptr;
    if (auto identifier = notificationService().bundleIdentifier()) {
        napi_create_string_utf8(env, identifier->c_str(), identifier->size(), &value);
    } else {
        napi_get_null(env, &value);
    }
    return value;
}

}  // namespace

napi_value define_notification_exports(napi_env env, napi_value exports) {
    const napi_property_attributes method = napi_enumerable;
    const napi_property_descriptor properties[] = {
        {"getSettings", nullptr, get_settings, nullptr, nullptr, nullptr, method, nullptr},
        {"requestAuthorization", nullptr, request_authorization, nullptr, nullptr, nullptr, method,
         nullptr},
        {"bundleIdentifier", nullptr, bundle_identifier, nullptr, nullptr, nullptr, method,
         nullptr},
    };
    napi_define_properties(env, exports, sizeof properties / sizeof properties[0], properties);
    return exports;
}

}  // namespace kelvora
