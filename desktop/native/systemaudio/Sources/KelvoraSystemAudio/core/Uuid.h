#pragma once
// Random UUIDs for the names of the objects the capture creates.

#include <string>

namespace kelvora {

// A new random (version 4) UUID in upper-case string form.
std::string newUUID();

}  // namespace kelvora
