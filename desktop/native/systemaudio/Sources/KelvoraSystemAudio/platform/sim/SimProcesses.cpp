#include "platform/sim/SimProcesses.h"

#include <unistd.h>

#include <charconv>

namespace kelvora {

std::optional<OsVersion> parseOsVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t n = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (n < 3) {
        const auto r = std::from_chars(p, end, parts[n]);
        if (r.ec != std::errc() || r.ptr == p || parts[n] < 0) return std::nullopt;
        ++n;
        p = r.ptr;
        if (p == end) break;
        if (*p != '.') return std::nullopt;
        ++p;
    }
    if (p != end) return std::nullopt;
    return OsVersion{parts[0], parts[1], parts[2]};
}

SimProcesses::SimProcesses(const Scenario& scenario) {
    if (auto os = scenario.section("os")) {
        os->allowOnly({"version"});
        if (auto v = os->get("version")) {
            auto parsed = parseOsVersion(v->asString());
            if (!parsed) v->fail("expected a version like \"15.0.0\"");
            version_ = *parsed;
        }
    }
    if (auto procs = scenario.section("processes")) {
        procs->allowOnly({"table", "ownParent"});
        if (auto table = procs->get("table")) {
            for (const auto& row : table->items()) {
                row.allowOnly({"pid", "parent"});
                const auto pid =
                    static_cast<std::int32_t>(row.require("pid").asInt(INT32_MIN, INT32_MAX));
                parents_[pid] =
                    static_cast<std::int32_t>(row.require("parent").asInt(INT32_MIN, INT32_MAX));
            }
        }
        if (auto own = procs->get("ownParent")) {
            ownParent_ = static_cast<std::int32_t>(own->asInt(INT32_MIN, INT32_MAX));
        }
    }
}

std::optional<std::int32_t> SimProcesses::parentOf(std::int32_t pid) {
    auto it = parents_.find(pid);
    if (it == parents_.end()) return std::nullopt;
    return it->second;
}

std::int32_t SimProcesses::ownParent() {
    return ownParent_ ? *ownParent_ : static_cast<std::int32_t>(::getppid());
}

}  // namespace kelvora
