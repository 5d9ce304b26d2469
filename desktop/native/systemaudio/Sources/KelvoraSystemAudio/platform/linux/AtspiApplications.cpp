#include "platform/linux/AtspiApplications.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/linux/LinuxAppIdentity.h"

namespace kelvora {

namespace {

constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* ROOT_PATH = "/org/a11y/atspi/accessible/root";
constexpr const char* BUS_DAEMON = "org.freedesktop.DBus";

Message nameOfApplication(const ObjectRef& root) {
    Message m =
        AtspiBus::methodCall(root.name, root.path, "org.freedesktop.DBus.Properties", "Get");
    const char* iface = "org.a11y.atspi.Accessible";
    const char* prop = "Name";
    if (m)
        dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                                 DBUS_TYPE_INVALID);
    return m;
}

Message processOfName(const std::string& name) {
    Message m = AtspiBus::methodCall(BUS_DAEMON, "/org/freedesktop/DBus", BUS_DAEMON,
                                     "GetConnectionUnixProcessID");
    const char* n = name.c_str();
    if (m) dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID);
    return m;
}

// Sends one call per message and waits for all of them until `deadline`; the answers in the
// same order, null for those that failed or did not come.
std::vector<Message> callAll(AtspiBus& bus, const std::vector<Message>& calls,
                             BusClock::time_point deadline) {
    std::vector<PendingCall> pending;
    pending.reserve(calls.size());
    for (const auto& c : calls)
        pending.push_back(bus.send(c, deadline));
    std::vector<PendingCall*> waiting;
    for (auto& p : pending)
        waiting.push_back(&p);
    bus.waitFor(waiting, deadline);
    std::vector<Message> out;
    for (auto& p : pending)
        out.push_back(p.takeReply());  // unanswered ones stay owed by their application
    return out;
}

}  // namespace

namespace {

// The state letter of /proc/<pid>/stat: 0 when it cannot be read, with `gone` set when the
// process does not exist.
char processState(std::int32_t pid, bool& gone) {
    gone = false;
    if (pid <= 0) return 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::ifstream stat(path);
    std::string line;
    if (!std::getline(stat, line)) {
        struct stat st {};
        gone = ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 && errno == ENOENT;
        return 0;
    }
    // "pid (name) S ...": the name may hold anything, the state follows its last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    return line[close + 2];
}

}  // namespace

bool processRunning(std::int32_t pid) {
    bool gone = false;
    const char state = processState(pid, gone);
    return state != 0 && state != 'Z' && state != 'X';
}

bool processEnded(std::int32_t pid) {
    bool gone = false;
    const char state = processState(pid, gone);
    return gone || state == 'Z' || state == 'X';
}

std::vector<RunningApplication> AtspiApplications::list() {
    if (auto answer = registryAnswer()) {
        replaceWith(*answer);
    } else {
        keepRunning();
    }
    return withIdentities();
}

std::set<std::string> AtspiApplications::busNames() const {
    std::set<std::string> names;
    for (const auto& a : apps_)
        names.insert(a.root.name);
    return names;
}

std::optional<ObjectRef> AtspiApplications::root(std::int32_t pid) const {
    for (const auto& a : apps_) {
        if (a.pid == pid) return a.root;
    }
    return std::nullopt;
}

void AtspiApplications::forget() {
    apps_.clear();
    identities_.clear();
    listing_ = PendingCall();
}

std::optional<std::vector<ObjectRef>> AtspiApplications::registryAnswer() {
    const auto now = BusClock::now();
    // A request the registry never answers is given up after a while and asked anew.
    if (!listing_ || now - listingSent_ >= BUSY_GIVE_UP) {
        listing_ = bus_.send(
            AtspiBus::methodCall(REGISTRY, ROOT_PATH, "org.a11y.atspi.Accessible", "GetChildren"),
            now + LISTING_WAIT);
        listingSent_ = now;
    }
    if (!listing_ || !bus_.waitFor({&listing_}, now + LISTING_WAIT)) return std::nullopt;
    const Message reply = listing_.takeReply();
    std::vector<ObjectRef> roots;
    if (!readObjectRefs(reply.get(), roots)) return std::nullopt;  // an error is no listing
    return roots;
}

void AtspiApplications::replaceWith(const std::vector<ObjectRef>& roots) {
    // Bus names are not reused while the bus runs, so a known name keeps its process.
    std::map<std::string, std::int32_t> known;
    for (const auto& a : apps_)
        known[a.root.name] = a.pid;
    std::vector<Message> asks;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (known.count(roots[i].name)) continue;
        asks.push_back(processOfName(roots[i].name));
        asked.push_back(i);
    }
    const auto answers = callAll(bus_, asks, BusClock::now() + LISTING_WAIT);
    for (std::size_t k = 0; k < asked.size(); ++k) {
        std::uint32_t pid = 0;
        if (readUint32(answers[k].get(), pid) && pid > 0 && pid <= INT32_MAX)
            known[roots[asked[k]].name] = static_cast<std::int32_t>(pid);
    }

    std::vector<App> next;
    std::set<std::int32_t> pids;
    for (const auto& r : roots) {
        const auto it = known.find(r.name);
        if (it == known.end() || !pids.insert(it->second).second) continue;  // first one wins
        next.push_back(App{r, it->second});
    }
    apps_ = std::move(next);
    for (auto it = identities_.begin(); it != identities_.end();)
        it = pids.count(it->first) ? std::next(it) : identities_.erase(it);
}

void AtspiApplications::keepRunning() {
    for (auto it = apps_.begin(); it != apps_.end();) {
        if (processRunning(it->pid)) {
            ++it;
            continue;
        }
        identities_.erase(it->pid);
        it = apps_.erase(it);
    }
}

std::vector<RunningApplication> AtspiApplications::withIdentities() {
    std::vector<Message> asks;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < apps_.size(); ++i) {
        if (identities_.count(apps_[i].pid)) continue;
        asks.push_back(nameOfApplication(apps_[i].root));
        asked.push_back(i);
    }
    // An application that does not answer must not hold up the listing for long.
    const auto names = callAll(bus_, asks, BusClock::now() + LISTING_WAIT);
    std::map<std::int32_t, std::optional<std::string>> unconfirmed;
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const std::int32_t pid = apps_[asked[k]].pid;
        std::vector<std::string> candidates;
        std::string name;
        const bool answered = readString(names[k].get(), name);
        if (!name.empty()) candidates.push_back(name);
        for (auto& n : processIdentityNames(pid))
            candidates.push_back(std::move(n));
        auto bundle = bundleIdentifierForLinuxApp(candidates);
        // Without its own name the identity is a guess: asked again at the next listing.
        (answered ? identities_ : unconfirmed)[pid] = std::move(bundle);
    }
    std::vector<RunningApplication> out;
    out.reserve(apps_.size());
    for (const auto& a : apps_) {
        const auto it = identities_.find(a.pid);
        out.push_back({it != identities_.end() ? it->second : unconfirmed[a.pid], a.pid});
    }
    return out;
}

}  // namespace kelvora
