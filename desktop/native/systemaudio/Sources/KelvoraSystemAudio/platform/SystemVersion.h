#pragma once
// The running system's version as the platform reports it in text ("15", "15.1", "15.0.1").

#include <optional>
#include <string_view>

#include "platform/Processes.h"

namespace kelvora {

// Up to three dot-separated decimal numbers, missing ones 0. Anything else (empty text,
// signs, spaces, empty or extra components, numbers beyond int) is absent: a version we
// cannot read is never taken for a new enough one.
std::optional<OsVersion> parseOsVersion(std::string_view text);

}  // namespace kelvora
