#pragma once
// Simulated processes: a process table and a system version from the scenario.
//
//   "os": { "version": "14.6.1" }                      (default "15.0.0")
//   "processes": {
//     "table": [ { "pid": 640, "parent": 1 }, ... ],     parents of simulated processes
//     "ownParent": 1,                                    getppid(); default: the real one
//     "events": [ { "at": 2, "pid": 640, "parent": 7 },  timed changes of the table
//                 { "at": 3, "pid": 640, "gone": true },
//                 { "at": 4, "ownParent": 1 } ]
//   }

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Dispatch.h"
#include "platform/Processes.h"
#include "platform/SystemVersion.h"
#include "platform/sim/Scenario.h"

namespace kelvora {

class SimProcesses final : public Processes {
  public:
    SimProcesses() = default;
    // Reads the "os" and "processes" sections. Timed events need the dispatch clock; they
    // run on a queue of their own from now on (those at 0 at once).
    explicit SimProcesses(const Scenario& scenario, std::shared_ptr<Dispatch> dispatch = nullptr);

    void setParent(std::int32_t pid, std::int32_t parent);
    void removeProcess(std::int32_t pid);
    void setOwnParent(std::optional<std::int32_t> ppid);
    void setVersion(OsVersion v);

    std::optional<std::int32_t> parentOf(std::int32_t pid) override;
    std::int32_t ownParent() override;
    bool isOperatingSystemAtLeast(OsVersion version) override;

  private:
    struct State {
        std::mutex mutex;
        std::map<std::int32_t, std::int32_t> parents;
        std::optional<std::int32_t> ownParent;
        OsVersion version{15, 0, 0};
    };
    // Shared with scheduled events, which may outlive this object.
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<Queue> events_;
};

}  // namespace kelvora
