#include "platform/sim/SimProcesses.h"

#include <unistd.h>

#include <vector>

namespace kelvora {

SimProcesses::SimProcesses(const Scenario& scenario, std::shared_ptr<Dispatch> dispatch) {
    if (auto os = scenario.section("os")) {
        os->allowOnly({"version", "startDelay"});  // startDelay: PlatformFactory.cpp
        if (auto v = os->get("version")) {
            auto parsed = parseOsVersion(v->asString());
            if (!parsed) v->fail("expected a version like \"15.0.0\"");
            state_->version = *parsed;
        }
    }
    const auto pidOf = [](const ScenarioNode& n) {
        return static_cast<std::int32_t>(n.asInt(INT32_MIN, INT32_MAX));
    };
    auto procs = scenario.section("processes");
    if (!procs) return;
    procs->allowOnly({"table", "ownParent", "events"});
    if (auto table = procs->get("table")) {
        for (const auto& row : table->items()) {
            row.allowOnly({"pid", "parent"});
            state_->parents[pidOf(row.require("pid"))] = pidOf(row.require("parent"));
        }
    }
    if (auto own = procs->get("ownParent")) state_->ownParent = pidOf(*own);
    auto events = procs->get("events");
    if (!events) return;
    struct Event {
        Nanos at;
        std::optional<std::int32_t> pid, parent, ownParent;
        bool gone = false;
    };
    std::vector<Event> list;
    for (const auto& e : events->items()) {
        e.allowOnly({"at", "pid", "parent", "gone", "ownParent"});
        Event ev{e.require("at").asSecondsNanos(), {}, {}, {}, false};
        if (auto own = e.get("ownParent")) {
            if (e.get("pid") || e.get("parent") || e.get("gone"))
                e.fail("an event changes either ownParent or one process");
            ev.ownParent = pidOf(*own);
        } else {
            ev.pid = pidOf(e.require("pid"));
            ev.gone = e.boolean("gone", false);
            if (auto parent = e.get("parent")) {
                if (ev.gone) e.fail("a process that is gone has no parent");
                ev.parent = pidOf(*parent);
            } else if (!ev.gone) {
                e.fail("expected \"parent\" or \"gone\": true");
            }
        }
        list.push_back(ev);
    }
    if (!dispatch) return;
    events_ = dispatch->makeQueue("sim.processes.events");
    const Nanos origin = dispatch->now();
    for (const auto& ev : list) {
        std::weak_ptr<State> weak = state_;
        auto apply = [weak, ev] {
            auto s = weak.lock();
            if (!s) return;
            std::lock_guard<std::mutex> g(s->mutex);
            if (ev.ownParent) {
                s->ownParent = ev.ownParent;
            } else if (ev.gone) {
                s->parents.erase(*ev.pid);
            } else {
                s->parents[*ev.pid] = *ev.parent;
            }
        };
        if (ev.at == 0) {
            apply();
        } else {
            events_->asyncAfter(origin + ev.at, apply);
        }
    }
}

void SimProcesses::setParent(std::int32_t pid, std::int32_t parent) {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->parents[pid] = parent;
}

void SimProcesses::removeProcess(std::int32_t pid) {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->parents.erase(pid);
}

void SimProcesses::setOwnParent(std::optional<std::int32_t> ppid) {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->ownParent = ppid;
}

void SimProcesses::setVersion(OsVersion v) {
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->version = v;
}

std::optional<std::int32_t> SimProcesses::parentOf(std::int32_t pid) {
    std::lock_guard<std::mutex> g(state_->mutex);
    auto it = state_->parents.find(pid);
    if (it == state_->parents.end()) return std::nullopt;
    return it->second;
}

std::int32_t SimProcesses::ownParent() {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->ownParent ? *state_->ownParent : static_cast<std::int32_t>(::getppid());
}

bool SimProcesses::isOperatingSystemAtLeast(OsVersion version) {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->version >= version;
}

}  // namespace kelvora
