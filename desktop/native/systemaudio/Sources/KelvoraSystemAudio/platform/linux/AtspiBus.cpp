#include "platform/linux/AtspiBus.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace kelvora {

namespace {

constexpr const char* NULL_OBJECT_PATH = "/org/a11y/atspi/null";

int millisUntil(BusClock::time_point deadline) {
    const auto left = deadline - BusClock::now();
    if (left <= BusClock::duration::zero()) return 0;
    // Rounded up, so a wait never ends just short of the deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// The first argument, looked through one variant.
bool firstArgument(DBusMessage* reply, DBusMessageIter& it) {
    if (reply == nullptr || !dbus_message_iter_init(reply, &it)) return false;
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

// Calls `f` on each item of the first argument, an array of `type`; false when the answer
// has another shape or `f` finds an item of another shape.
template <class F>
bool eachItem(DBusMessage* reply, int type, F f) {
    DBusMessageIter it;
    if (reply == nullptr || !dbus_message_iter_init(reply, &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&it) != type)
        return false;
    DBusMessageIter array;
    dbus_message_iter_recurse(&it, &array);
    for (; dbus_message_iter_get_arg_type(&array) == type; dbus_message_iter_next(&array)) {
        if (!f(array)) return false;
    }
    return true;
}

// The accessibility bus launcher's address for it, asked on the session bus.
std::string launcherAddress(DBusConnection* session, std::chrono::milliseconds timeout) {
    Message call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                              "GetAddress"));
    if (!call) return {};
    DBusError error;
    dbus_error_init(&error);
    Message reply(dbus_connection_send_with_reply_and_block(
        session, call.get(), static_cast<int>(timeout.count()), &error));
    dbus_error_free(&error);
    std::string address;
    if (!readString(reply.get(), address)) return {};
    return address;
}

}  // namespace

// ---- PendingCall ---------------------------------------------------------------------------

PendingCall& PendingCall::operator=(PendingCall&& o) noexcept {
    if (this != &o) {
        PendingCall gone(release());
        call_ = o.release();
    }
    return *this;
}

PendingCall::~PendingCall() {
    if (call_ == nullptr) return;
    dbus_pending_call_cancel(call_);  // a late answer is then dropped by libdbus
    dbus_pending_call_unref(call_);
}

bool PendingCall::completed() const {
    return call_ != nullptr && dbus_pending_call_get_completed(call_);
}

Message PendingCall::takeReturn() {
    if (!completed()) return nullptr;
    Message reply(dbus_pending_call_steal_reply(call_));
    PendingCall spent(release());
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return nullptr;
    return reply;
}

DBusPendingCall* PendingCall::release() {
    DBusPendingCall* c = call_;
    call_ = nullptr;
    return c;
}

// ---- AtspiBus --------------------------------------------------------------------------------

AtspiBus::~AtspiBus() {
    drop();
}

void AtspiBus::drop() {
    abandoned_.clear();  // before the connection they belong to
    if (connection_ == nullptr) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
}

bool AtspiBus::stillConnected() {
    if (connection_ == nullptr) return false;
    // A hang-up is only seen once the connection is read.
    dbus_connection_read_write(connection_, 0);
    dispatchQueued();
    if (dbus_connection_get_is_connected(connection_)) return true;
    drop();
    return false;
}

bool AtspiBus::join(DBusConnection* session, std::chrono::milliseconds timeout) {
    drop();
    std::string address;
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a != nullptr && *a != '\0') {
        address = a;
    } else if (session != nullptr) {
        address = launcherAddress(session, timeout);
    }
    if (address.empty()) return false;

    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    dbus_error_free(&error);
    if (connection_ == nullptr) return false;
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    ++generation_;

    // The bus's greeting, by hand: dbus_bus_register would wait 25 s for an answer.
    const Message hello = methodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "Hello");
    PendingCall call = send(hello);
    const Message reply = await(call, "org.freedesktop.DBus", BusClock::now() + timeout);
    std::string unique;
    if (!readString(reply.get(), unique) ||
        !dbus_bus_set_unique_name(connection_, unique.c_str())) {
        drop();
        return false;
    }
    return true;
}

Message AtspiBus::methodCall(const std::string& destination, const std::string& path,
                             const char* interface, const char* method) {
    return Message(
        dbus_message_new_method_call(destination.c_str(), path.c_str(), interface, method));
}

PendingCall AtspiBus::send(const Message& call) {
    if (connection_ == nullptr || !call) return {};
    if (const char* to = dbus_message_get_destination(call.get()); to != nullptr && busy(to))
        return {};
    DBusPendingCall* pending = nullptr;
    // No timeout of libdbus's own: without a main loop it would never fire; waits end at the
    // caller's deadline instead.
    if (!dbus_connection_send_with_reply(connection_, call.get(), &pending,
                                         DBUS_TIMEOUT_INFINITE) ||
        pending == nullptr)
        return {};
    return PendingCall(pending);
}

bool AtspiBus::waitFor(const std::vector<PendingCall*>& calls, BusClock::time_point deadline) {
    const auto allAnswered = [&] {
        for (const PendingCall* c : calls) {
            if (*c && !c->completed()) return false;
        }
        return true;
    };
    if (connection_ != nullptr) dispatchQueued();
    while (!allAnswered()) {
        const int left = millisUntil(deadline);
        if (connection_ == nullptr || left == 0) return false;
        // False once the connection is gone; its calls are then answered with errors.
        const bool open = dbus_connection_read_write(connection_, left);
        dispatchQueued();
        if (!open) return allAnswered();
    }
    return true;
}

Message AtspiBus::await(PendingCall& call, const std::string& destination,
                        BusClock::time_point deadline) {
    if (!call) return nullptr;
    if (waitFor({&call}, deadline)) return call.takeReturn();
    abandoned_[destination] = Abandoned{std::move(call), BusClock::now()};
    return nullptr;
}

bool AtspiBus::busy(const std::string& destination) {
    forgetAnswered();
    return abandoned_.count(destination) != 0;
}

void AtspiBus::forgetAnswered() {
    const auto now = BusClock::now();
    for (auto it = abandoned_.begin(); it != abandoned_.end();) {
        const bool over = it->second.call.completed() || now - it->second.since >= BUSY_GIVE_UP;
        it = over ? abandoned_.erase(it) : std::next(it);
    }
}

void AtspiBus::dispatchQueued() {
    // Answers reach their calls here; anything else that came (a late answer to a dropped
    // call, the bus's own greeting signal) is freed.
    while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
    }
}

// ---- reading answers -------------------------------------------------------------------------

bool readObjectRefs(DBusMessage* reply, std::vector<ObjectRef>& out) {
    return eachItem(reply, DBUS_TYPE_STRUCT, [&](DBusMessageIter& item) {
        DBusMessageIter ref;
        dbus_message_iter_recurse(&item, &ref);
        if (dbus_message_iter_get_arg_type(&ref) != DBUS_TYPE_STRING) return false;
        ObjectRef r;
        r.name = basicString(ref);
        if (!dbus_message_iter_next(&ref) ||
            dbus_message_iter_get_arg_type(&ref) != DBUS_TYPE_OBJECT_PATH)
            return false;
        r.path = basicString(ref);
        if (r.path != NULL_OBJECT_PATH && !r.name.empty()) out.push_back(std::move(r));
        return true;
    });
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

bool readVariantDouble(DBusMessage* reply, double& out) {
    DBusMessageIter it;
    if (!firstArgument(reply, it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_DOUBLE)
        return false;
    dbus_message_iter_get_basic(&it, &out);
    return true;
}

bool readStringMap(DBusMessage* reply, std::map<std::string, std::string>& out) {
    return eachItem(reply, DBUS_TYPE_DICT_ENTRY, [&](DBusMessageIter& item) {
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

bool readStrings(DBusMessage* reply, std::vector<std::string>& out) {
    return eachItem(reply, DBUS_TYPE_STRING, [&](DBusMessageIter& item) {
        out.push_back(basicString(item));
        return true;
    });
}

}  // namespace kelvora
