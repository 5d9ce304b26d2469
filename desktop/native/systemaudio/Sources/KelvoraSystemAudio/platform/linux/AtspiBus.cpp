#include "platform/linux/AtspiBus.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kelvora {

namespace {

constexpr const char* NULL_OBJECT_PATH = "/org/a11y/atspi/null";
constexpr const char* BUS_NAME = "org.freedesktop.DBus";

int millisUntil(BusClock::time_point deadline) {
    const auto left = deadline - BusClock::now();
    if (left <= BusClock::duration::zero()) return 0;
    // Rounded up, so a wait never ends just short of the deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

bool validBusName(const char* name) {
    DBusError error;
    dbus_error_init(&error);
    const bool ok = name != nullptr && dbus_validate_bus_name(name, &error);
    dbus_error_free(&error);
    return ok;
}

bool validPath(const char* path) {
    DBusError error;
    dbus_error_init(&error);
    const bool ok = path != nullptr && dbus_validate_path(path, &error);
    dbus_error_free(&error);
    return ok;
}

// Only local sockets: nothing started on the way ("autolaunch:", "unixexec:") and nothing
// whose connect could wait on a network.
bool localAddress(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    DBusAddressEntry** entries = nullptr;
    int count = 0;
    if (!dbus_parse_address(address.c_str(), &entries, &count, &error)) {
        dbus_error_free(&error);
        return false;
    }
    bool local = count > 0;
    for (int i = 0; i < count; ++i) {
        const char* method = dbus_address_entry_get_method(entries[i]);
        local = local && method != nullptr && std::strcmp(method, "unix") == 0;
    }
    dbus_address_entries_free(entries);
    return local;
}

// The first argument of a method return, looked through one variant.
bool firstArgument(DBusMessage* reply, DBusMessageIter& it) {
    if (reply == nullptr || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_iter_init(reply, &it))
        return false;
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(&it, &inner);
        it = inner;
    }
    return true;
}

std::string basicString(DBusMessageIter& it) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(&it, &s);
    return s != nullptr ? std::string(s) : std::string();
}

// Calls `f` on each item of `it`, an array of `type`; false when it is something else or `f`
// finds an item of another shape.
template <class F>
bool eachItemOf(DBusMessageIter& it, int type, F f) {
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&it) != type)
        return false;
    DBusMessageIter array;
    dbus_message_iter_recurse(&it, &array);
    for (; dbus_message_iter_get_arg_type(&array) == type; dbus_message_iter_next(&array)) {
        if (!f(array)) return false;
    }
    return true;
}

template <class F>
bool eachItem(DBusMessage* reply, int type, F f) {
    DBusMessageIter it;
    return firstArgument(reply, it) && eachItemOf(it, type, f);
}

// A "(so)" at `item`: false for another shape or a reference we cannot use.
bool objectRefAt(DBusMessageIter& item, ObjectRef& out) {
    if (dbus_message_iter_get_arg_type(&item) != DBUS_TYPE_STRUCT) return false;
    DBusMessageIter ref;
    dbus_message_iter_recurse(&item, &ref);
    if (dbus_message_iter_get_arg_type(&ref) != DBUS_TYPE_STRING) return false;
    out.name = basicString(ref);
    if (!dbus_message_iter_next(&ref) ||
        dbus_message_iter_get_arg_type(&ref) != DBUS_TYPE_OBJECT_PATH)
        return false;
    out.path = basicString(ref);
    return true;
}

bool usableRef(const ObjectRef& r) {
    return r.path != NULL_OBJECT_PATH && validBusName(r.name.c_str()) && validPath(r.path.c_str());
}

bool stringMapAt(DBusMessageIter& it, std::map<std::string, std::string>& out) {
    return eachItemOf(it, DBUS_TYPE_DICT_ENTRY, [&](DBusMessageIter& item) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&item, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) return false;
        std::string key = basicString(entry);
        if (!dbus_message_iter_next(&entry) ||
            dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            return false;
        out[std::move(key)] = basicString(entry);
        return true;
    });
}

}  // namespace

// ---- PendingCall ---------------------------------------------------------------------------

PendingCall& PendingCall::operator=(PendingCall&& o) noexcept {
    if (this != &o) {
        if (call_ != nullptr) dbus_pending_call_unref(call_);
        call_ = o.call_;
        o.call_ = nullptr;
    }
    return *this;
}

PendingCall::~PendingCall() {
    if (call_ != nullptr) dbus_pending_call_unref(call_);
}

bool PendingCall::completed() const {
    return call_ != nullptr && dbus_pending_call_get_completed(call_);
}

Message PendingCall::takeReply() {
    if (!completed()) return nullptr;
    Message reply(dbus_pending_call_steal_reply(call_));
    dbus_pending_call_unref(call_);
    call_ = nullptr;
    return reply;
}

bool isMethodReturn(const Message& reply) {
    return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

// ---- AtspiBus --------------------------------------------------------------------------------

AtspiBus::~AtspiBus() {
    close();
}

void AtspiBus::close() {
    hello_ = PendingCall();
    greeted_ = false;
    if (connection_ != nullptr) dbus_connection_close(connection_);
    for (auto& [name, owed] : owed_)
        dbus_pending_call_unref(owed.call);
    owed_.clear();
    if (connection_ != nullptr) dbus_connection_unref(connection_);
    connection_ = nullptr;
}

bool AtspiBus::open(const std::string& address) {
    close();
    if (address.empty() || !localAddress(address)) return false;
    DBusError error;
    dbus_error_init(&error);
    // Connecting to a local socket does not wait for the bus; its answers are awaited below,
    // each within a deadline.
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    dbus_error_free(&error);
    if (connection_ == nullptr) return false;
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    ++generation_;
    // The bus's greeting, by hand: dbus_bus_register would wait 25 s for an answer.
    const Message hello(
        dbus_message_new_method_call(BUS_NAME, "/org/freedesktop/DBus", BUS_NAME, "Hello"));
    DBusPendingCall* pending = nullptr;
    if (!hello ||
        !dbus_connection_send_with_reply(connection_, hello.get(), &pending,
                                         DBUS_TIMEOUT_INFINITE) ||
        pending == nullptr) {
        close();
        return false;
    }
    hello_ = PendingCall(pending);
    return true;
}

bool AtspiBus::greet(BusClock::time_point deadline) {
    if (joined()) return true;
    if (connection_ == nullptr || !waitFor({&hello_}, deadline)) return false;
    const Message reply = hello_.takeReply();
    std::string unique;
    if (!readString(reply.get(), unique) || !validBusName(unique.c_str()) ||
        !dbus_bus_set_unique_name(connection_, unique.c_str())) {
        close();
        return false;
    }
    greeted_ = true;
    return true;
}

bool AtspiBus::stillConnected() {
    if (connection_ == nullptr) return false;
    // A hang-up is only seen once the connection is read.
    dbus_connection_read_write(connection_, 0);
    dispatchQueued();
    if (dbus_connection_get_is_connected(connection_)) return true;
    close();
    return false;
}

Message AtspiBus::methodCall(const std::string& destination, const std::string& path,
                             const char* interface, const char* method) {
    if (!validBusName(destination.c_str()) || !validPath(path.c_str())) return nullptr;
    return Message(
        dbus_message_new_method_call(destination.c_str(), path.c_str(), interface, method));
}

PendingCall AtspiBus::send(const Message& call, BusClock::time_point deadline) {
    if (!joined() || !call) return {};
    const char* to = dbus_message_get_destination(call.get());
    const bool held = to != nullptr && std::strcmp(to, BUS_NAME) != 0;
    if (held) {
        const std::string destination(to);
        const auto clear = [&] {
            forgetAnswered();
            return owed_.count(destination) == 0;
        };
        if (!waitUntil(clear, deadline)) return {};
    }
    DBusPendingCall* pending = nullptr;
    // No timeout of libdbus's own: without a main loop it would never fire; waits end at the
    // caller's deadline instead.
    if (connection_ == nullptr ||
        !dbus_connection_send_with_reply(connection_, call.get(), &pending,
                                         DBUS_TIMEOUT_INFINITE) ||
        pending == nullptr)
        return {};
    if (held) owed_[to] = Owed{dbus_pending_call_ref(pending), BusClock::now()};
    return PendingCall(pending);
}

template <class Done>
bool AtspiBus::waitUntil(Done done, BusClock::time_point deadline) {
    for (;;) {
        if (connection_ != nullptr) dispatchQueued();
        if (done()) return true;
        if (connection_ == nullptr || stopped()) return false;
        const int left = millisUntil(deadline);
        if (left == 0) return false;
        // False once the connection is gone; its calls are then answered with errors.
        if (!dbus_connection_read_write(connection_, std::min(left, STOP_CHECK_SLICE_MS))) {
            dispatchQueued();
            return done();
        }
    }
}

bool AtspiBus::waitFor(const std::vector<PendingCall*>& calls, BusClock::time_point deadline) {
    return waitUntil(
        [&] {
            return std::all_of(calls.begin(), calls.end(),
                               [](const PendingCall* c) { return !*c || c->completed(); });
        },
        deadline);
}

Message AtspiBus::await(PendingCall& call, BusClock::time_point deadline) {
    if (!call || !waitFor({&call}, deadline)) return nullptr;
    return call.takeReply();
}

Message AtspiBus::call(const Message& message, BusClock::time_point deadline) {
    PendingCall pending = send(message, deadline);
    return await(pending, deadline);
}

void AtspiBus::forgetAnswered() {
    const auto now = BusClock::now();
    for (auto it = owed_.begin(); it != owed_.end();) {
        const bool over = dbus_pending_call_get_completed(it->second.call) ||
                          now - it->second.since >= BUSY_GIVE_UP;
        if (over) {
            dbus_pending_call_unref(it->second.call);
            it = owed_.erase(it);
        } else {
            ++it;
        }
    }
}

void AtspiBus::dispatchQueued() {
    // Answers reach their calls here; anything else that came (a late answer to a call given
    // up, the bus's own greeting signal) is freed.
    while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}

// ---- reading answers -------------------------------------------------------------------------

bool readObjectRefs(DBusMessage* reply, std::vector<ObjectRef>& out) {
    return eachItem(reply, DBUS_TYPE_STRUCT, [&](DBusMessageIter& item) {
        ObjectRef r;
        if (!objectRefAt(item, r)) return false;
        if (usableRef(r)) out.push_back(std::move(r));
        return true;
    });
}

bool readObjectRef(DBusMessage* reply, ObjectRef& out) {
    DBusMessageIter it;
    return firstArgument(reply, it) && objectRefAt(it, out) && usableRef(out);
}

bool readString(DBusMessage* reply, std::string& out) {
    DBusMessageIter it;
    if (!firstArgument(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
        return false;
    out = basicString(it);
    return true;
}

bool readUint32(DBusMessage* reply, std::uint32_t& out) {
    DBusMessageIter it;
    if (!firstArgument(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
        return false;
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&it, &v);
    out = v;
    return true;
}

bool readVariantInt32(DBusMessage* reply, std::int32_t& out) {
    DBusMessageIter it;
    if (!firstArgument(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INT32)
        return false;
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&it, &v);
    out = v;
    return true;
}

bool readVariantDouble(DBusMessage* reply, double& out) {
    DBusMessageIter it;
    if (!firstArgument(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_DOUBLE)
        return false;
    dbus_message_iter_get_basic(&it, &out);
    return true;
}

bool readStringMap(DBusMessage* reply, std::map<std::string, std::string>& out) {
    DBusMessageIter it;
    return firstArgument(reply, it) && stringMapAt(it, out);
}

bool readStrings(DBusMessage* reply, std::vector<std::string>& out) {
    return eachItem(reply, DBUS_TYPE_STRING, [&](DBusMessageIter& item) {
        out.push_back(basicString(item));
        return true;
    });
}

bool readProperties(DBusMessage* reply, PropertyValues& out) {
    return eachItem(reply, DBUS_TYPE_DICT_ENTRY, [&](DBusMessageIter& item) {
        DBusMessageIter entry;
        dbus_message_iter_recurse(&item, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) return false;
        std::string key = basicString(entry);
        if (!dbus_message_iter_next(&entry) ||
            dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            return false;
        DBusMessageIter value;
        dbus_message_iter_recurse(&entry, &value);
        switch (dbus_message_iter_get_arg_type(&value)) {
            case DBUS_TYPE_STRING:
                out.strings[std::move(key)] = basicString(value);
                break;
            case DBUS_TYPE_BOOLEAN: {
                dbus_bool_t b = FALSE;
                dbus_message_iter_get_basic(&value, &b);
                out.booleans[std::move(key)] = b != FALSE;
                break;
            }
            case DBUS_TYPE_INT32: {
                dbus_int32_t n = 0;
                dbus_message_iter_get_basic(&value, &n);
                out.numbers[std::move(key)] = n;
                break;
            }
            case DBUS_TYPE_UINT32: {
                dbus_uint32_t n = 0;
                dbus_message_iter_get_basic(&value, &n);
                out.numbers[std::move(key)] = n;
                break;
            }
            case DBUS_TYPE_ARRAY: {
                std::map<std::string, std::string> map;
                if (stringMapAt(value, map)) out.maps[std::move(key)] = std::move(map);
                break;
            }
            default:
                break;  // not one we read
        }
        return true;
    });
}

}  // namespace kelvora
