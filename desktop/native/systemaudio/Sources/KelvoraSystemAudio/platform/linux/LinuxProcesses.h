#pragma once
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Processes.h"

namespace kelvora {

// Parents from procfs; the capture counts as supported, since its Linux seam is the sound
// server rather than the macOS process taps.
std::shared_ptr<Processes> makeLinuxProcesses();

// The parent PID field of a /proc/<pid>/stat text; absent if malformed. The command name
// in parentheses may itself hold spaces and parentheses, so the field count starts after
// the last ')'.
std::optional<std::int32_t> parentFromStat(std::string_view stat);

}  // namespace kelvora
