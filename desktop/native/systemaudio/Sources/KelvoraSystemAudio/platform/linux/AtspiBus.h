#pragma once
// A private connection of our own to one D-Bus bus, through libdbus, with every wait bounded:
// the desktop's accessibility bus, and the session bus on which its launcher is asked. Nothing
// here runs a main loop or subscribes to a signal: the bus sends us replies and nothing else,
// so nothing piles up however busy the applications are.
//
// One request at a time per application: a request to a destination that still owes us an
// answer first waits for that answer, within the new request's own deadline, and is sent only
// then. So a slow or stopped application holds at most one of our requests, and one slow
// answer costs the next request only the time it still takes, not the request itself. An
// answer still missing after BUSY_GIVE_UP is given up (the application then gets the next
// request). The bus itself answers everything at once and is exempt.
//
// Every wait also ends as soon as the stop check says so (the reader is ending). Names and
// object paths that other processes hand us are checked before they go into a message: libdbus
// ends the process on a malformed one.
//
// Not thread-safe: one thread uses it (the watcher's main queue).

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvora {

using BusClock = std::chrono::steady_clock;

inline constexpr auto BUSY_GIVE_UP = std::chrono::seconds(10);
// The longest stretch a wait goes without looking at the stop check.
inline constexpr int STOP_CHECK_SLICE_MS = 20;

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// One call in flight: its answer once it has come.
class PendingCall {
  public:
    PendingCall() = default;
    explicit PendingCall(DBusPendingCall* call) : call_(call) {}
    PendingCall(PendingCall&& o) noexcept : call_(o.call_) { o.call_ = nullptr; }
    PendingCall& operator=(PendingCall&& o) noexcept;
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    // Unanswered, the call stays with the bus, which keeps its destination owing until the
    // answer comes.
    ~PendingCall();

    explicit operator bool() const { return call_ != nullptr; }
    bool completed() const;
    // The answer of a completed call, method return or error; the call is spent afterwards.
    Message takeReply();

  private:
    DBusPendingCall* call_ = nullptr;
};

// Whether a reply is a method return (an error reply is an answer too, but says no).
bool isMethodReturn(const Message& reply);

class AtspiBus {
  public:
    using StopCheck = std::function<bool()>;

    AtspiBus() = default;
    ~AtspiBus();
    AtspiBus(const AtspiBus&) = delete;
    AtspiBus& operator=(const AtspiBus&) = delete;

    // Waits end at once once `stopped` says so.
    void setStopCheck(StopCheck stopped) { stopped_ = std::move(stopped); }
    bool stopped() const { return stopped_ && stopped_(); }

    // Connected and greeted by the bus (as far as we have seen).
    bool joined() const { return connection_ != nullptr && greeted_; }
    // Connected, the bus's greeting still awaited.
    bool joining() const { return connection_ != nullptr && !greeted_; }
    // Connects to `address` and greets the bus without waiting for its answer; false when
    // nothing can be connected there (or the address names a bus we do not connect to: one
    // that would be started or reached over the network on the way). Drops any earlier
    // connection.
    bool open(const std::string& address);
    // Waits until the bus has answered our greeting, at most until `deadline`; true once it
    // has. A bus that refuses it is left (joined() and joining() then false).
    bool greet(BusClock::time_point deadline);
    // Reads what is waiting and hands it out; false when the bus has gone since (the
    // connection is then dropped, and opening again makes a new generation).
    bool stillConnected();
    void close();
    // Which connection to the bus this is: elements read through an earlier one are stale.
    std::uint64_t generation() const { return generation_; }

    // A method call to build upon (arguments appended by the caller); null when the
    // destination is not a bus name or the path not an object path.
    static Message methodCall(const std::string& destination, const std::string& path,
                              const char* interface, const char* method);

    // Sends the call once its destination owes us nothing, waiting for that until
    // `deadline`; an empty PendingCall when it cannot be sent by then.
    PendingCall send(const Message& call, BusClock::time_point deadline);
    // Waits until every given call is answered or `deadline` passes; true when all were.
    bool waitFor(const std::vector<PendingCall*>& calls, BusClock::time_point deadline);
    // The reply (method return or error) if `call` was answered by `deadline`, else null.
    Message await(PendingCall& call, BusClock::time_point deadline);
    // send() and await() in one, with one deadline.
    Message call(const Message& message, BusClock::time_point deadline);

  private:
    struct Owed {
        DBusPendingCall* call = nullptr;  // our own reference
        BusClock::time_point since;
    };
    template <class Done>
    bool waitUntil(Done done, BusClock::time_point deadline);
    void dispatchQueued();
    void forgetAnswered();

    DBusConnection* connection_ = nullptr;  // private connection, ours alone
    PendingCall hello_;
    bool greeted_ = false;
    std::uint64_t generation_ = 0;
    std::map<std::string, Owed> owed_;  // by destination
    StopCheck stopped_;
};

// ---- reading answers (each false for an error reply or an answer of another shape) ---------

// An object reference (bus name, object path).
struct ObjectRef {
    std::string name;
    std::string path;
};

// "a(so)" as the first argument: the references, the null object and references that are
// not a bus name and an object path left out.
bool readObjectRefs(DBusMessage* reply, std::vector<ObjectRef>& out);
// "(so)" as the first argument; false also for the null object or a malformed reference.
bool readObjectRef(DBusMessage* reply, ObjectRef& out);
// The first argument as a string, directly or inside a variant.
bool readString(DBusMessage* reply, std::string& out);
// The first argument as an unsigned 32-bit number.
bool readUint32(DBusMessage* reply, std::uint32_t& out);
// The first argument as a signed 32-bit number inside a variant.
bool readVariantInt32(DBusMessage* reply, std::int32_t& out);
// The first argument as a double inside a variant.
bool readVariantDouble(DBusMessage* reply, double& out);
// "a{ss}" as the first argument, directly or inside a variant.
bool readStringMap(DBusMessage* reply, std::map<std::string, std::string>& out);
// "as" as the first argument.
bool readStrings(DBusMessage* reply, std::vector<std::string>& out);

// "a{sv}" as the first argument (Properties.GetAll): the members that are a string, a
// boolean, a 32-bit number or a map of strings; others are left out.
struct PropertyValues {
    std::map<std::string, std::string> strings;
    std::map<std::string, bool> booleans;
    std::map<std::string, std::int64_t> numbers;
    std::map<std::string, std::map<std::string, std::string>> maps;
};
bool readProperties(DBusMessage* reply, PropertyValues& out);

}  // namespace kelvora
