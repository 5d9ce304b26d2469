#pragma once
// The processes seam: parents of processes, our own parent, and the system version.

#include <cstdint>
#include <memory>
#include <optional>

namespace kelvora {

struct OsVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const OsVersion&) const = default;
};

class Processes {
  public:
    virtual ~Processes() = default;
    // The parent of a live process; absent when it is gone or cannot be inspected.
    virtual std::optional<std::int32_t> parentOf(std::int32_t pid) = 0;
    // getppid() of this process.
    virtual std::int32_t ownParent() = 0;
    // Whether the running system is at least `version` (the capture needs macOS 15).
    virtual bool isOperatingSystemAtLeast(OsVersion version) = 0;
};

}  // namespace kelvora
