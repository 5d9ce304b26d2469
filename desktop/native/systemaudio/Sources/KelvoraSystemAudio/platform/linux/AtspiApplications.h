#pragma once
// The applications on the accessibility bus, as the registry lists them, each with the
// process behind its bus name and the bundle identifier LinuxAppIdentity makes of its name and
// /proc.
//
// A registry that answers slowly is not an empty desktop: the listing waits LISTING_WAIT for
// the answer, and when none has come it keeps the applications it knew, dropping only those
// whose process has ended; the request stays out, and its answer serves the next listing.
// Only a real answer replaces the list. Who an application is does not change while it runs,
// so its identity is read once and kept as long as it is listed.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Accessibility.h"
#include "platform/linux/AtspiBus.h"

namespace kelvora {

inline constexpr auto LISTING_WAIT = std::chrono::milliseconds(250);

class AtspiApplications {
  public:
    explicit AtspiApplications(AtspiBus& bus) : bus_(bus) {}

    // The applications in the registry's order; asks the registry (and the applications
    // not yet known) first.
    std::vector<RunningApplication> list();
    // The root element of a listed application's process.
    std::optional<ObjectRef> root(std::int32_t pid) const;
    // The bus names of the listed applications.
    std::set<std::string> busNames() const;
    // Everything known goes: the bus it was known on is gone.
    void forget();

  private:
    struct App {
        ObjectRef root;
        std::int32_t pid = 0;
    };

    // The registry's answer, when one has come (this time or since the last listing).
    std::optional<std::vector<ObjectRef>> registryAnswer();
    void replaceWith(const std::vector<ObjectRef>& roots);
    void keepRunning();
    std::vector<RunningApplication> withIdentities();

    AtspiBus& bus_;
    std::vector<App> apps_;
    std::map<std::int32_t, std::optional<std::string>> identities_;  // by process ID
    PendingCall listing_;
    BusClock::time_point listingSent_;
};

// Whether the process runs (exists and has not ended; a zombie has ended).
bool processRunning(std::int32_t pid);
// Whether the process is known to have ended: it is gone or a zombie (a process we may not
// inspect has not).
bool processEnded(std::int32_t pid);

}  // namespace kelvora
