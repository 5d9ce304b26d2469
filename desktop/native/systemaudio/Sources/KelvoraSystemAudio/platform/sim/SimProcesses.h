#pragma once
// Simulated processes: a process table and a system version from the scenario.
//
//   "os": { "version": "14.6.1" }                      (default "15.0.0")
//   "processes": {
//     "table": [ { "pid": 640, "parent": 1 }, ... ],     parents of simulated processes
//     "ownParent": 1                                     getppid(); default: the real one
//   }

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/Processes.h"
#include "platform/sim/Scenario.h"

namespace kelvora {

class SimProcesses final : public Processes {
  public:
    SimProcesses() = default;
    // Reads the "os" and "processes" sections.
    explicit SimProcesses(const Scenario& scenario);

    void setParent(std::int32_t pid, std::int32_t parent) { parents_[pid] = parent; }
    void removeProcess(std::int32_t pid) { parents_.erase(pid); }
    void setOwnParent(std::optional<std::int32_t> ppid) { ownParent_ = ppid; }
    void setVersion(OsVersion v) { version_ = v; }

    std::optional<std::int32_t> parentOf(std::int32_t pid) override;
    std::int32_t ownParent() override;
    bool isOperatingSystemAtLeast(OsVersion version) override { return version_ >= version; }

  private:
    std::map<std::int32_t, std::int32_t> parents_;
    std::optional<std::int32_t> ownParent_;
    OsVersion version_{15, 0, 0};
};

// "14", "14.6" or "14.6.1"; absent if malformed.
std::optional<OsVersion> parseOsVersion(std::string_view text);

}  // namespace kelvora
