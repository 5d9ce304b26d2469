#pragma once
// Our own connection to the desktop's accessibility bus, through libdbus, with every wait
// bounded. Nothing here runs a main loop or subscribes to a signal: the bus sends us replies
// and nothing else, so nothing piles up however busy the applications are. The address comes
// from AT_SPI_BUS_ADDRESS, else from the session's bus launcher (org.a11y.Bus GetAddress).
//
// A call that is not answered in time is abandoned but kept until its answer comes: until
// then its destination counts as busy and further calls to it fail at once, so a slow
// application never has more than one of our requests to work through. An abandoned call
// that is still unanswered after BUSY_GIVE_UP is dropped and the destination tried again.
//
// Not thread-safe: one thread uses it (the watcher's main queue).

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvora {

using BusClock = std::chrono::steady_clock;

inline constexpr auto BUSY_GIVE_UP = std::chrono::seconds(10);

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
    ~PendingCall();

    explicit operator bool() const { return call_ != nullptr; }
    bool completed() const;
    // The answer of a completed call, when it is a method return (errors give null); the
    // call is spent afterwards.
    Message takeReturn();
    DBusPendingCall* release();

  private:
    DBusPendingCall* call_ = nullptr;
};

class AtspiBus {
  public:
    AtspiBus() = default;
    ~AtspiBus();
    AtspiBus(const AtspiBus&) = delete;
    AtspiBus& operator=(const AtspiBus&) = delete;

    // Joined and, as far as we have seen, still connected.
    bool joined() const { return connection_ != nullptr; }
    // Reads what is waiting and hands it out; false when the bus has gone since (the
    // connection is then dropped, and joining again makes a new generation).
    bool stillConnected();
    // Joins the bus, asking `session` for its address unless the environment names it.
    // Waits at most `timeout` for the bus to answer.
    bool join(DBusConnection* session, std::chrono::milliseconds timeout);
    // Which joining of the bus this is: elements read through an earlier one are stale.
    std::uint64_t generation() const { return generation_; }

    // A method call to build upon (arguments appended by the caller).
    static Message methodCall(const std::string& destination, const std::string& path,
                              const char* interface, const char* method);

    // Sends the call; an empty PendingCall when it cannot be sent or its destination is busy.
    PendingCall send(const Message& call);
    // Waits until every given call is answered or `deadline` passes; true when all were.
    bool waitFor(const std::vector<PendingCall*>& calls, BusClock::time_point deadline);
    // The answer, if `call` was answered by `deadline`; else the call is abandoned (its
    // destination busy until the answer comes) and the result is null.
    Message await(PendingCall& call, const std::string& destination, BusClock::time_point deadline);
    // Whether an abandoned call to `destination` is still unanswered.
    bool busy(const std::string& destination);

  private:
    void drop();
    void dispatchQueued();
    void forgetAnswered();

    DBusConnection* connection_ = nullptr;  // private connection, ours alone
    std::uint64_t generation_ = 0;
    struct Abandoned {
        PendingCall call;
        BusClock::time_point since;
    };
    std::map<std::string, Abandoned> abandoned_;  // by destination
};

// ---- reading answers -------------------------------------------------------------------------

// An object reference (bus name, object path).
struct ObjectRef {
    std::string name;
    std::string path;
};

// "a(so)" as the first argument: the references, the null object left out; false when the
// answer has another shape.
bool readObjectRefs(DBusMessage* reply, std::vector<ObjectRef>& out);
// The first argument as a string, directly or inside a variant.
bool readString(DBusMessage* reply, std::string& out);
// The first argument as an unsigned 32-bit number.
bool readUint32(DBusMessage* reply, std::uint32_t& out);
// The first argument as a double inside a variant.
bool readVariantDouble(DBusMessage* reply, double& out);
// "a{ss}" as the first argument.
bool readStringMap(DBusMessage* reply, std::map<std::string, std::string>& out);
// "as" as the first argument.
bool readStrings(DBusMessage* reply, std::vector<std::string>& out);

}  // namespace kelvora
