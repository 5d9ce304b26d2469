#pragma once
// Base64 for the binary fields of the lines the helper writes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvora {

// Standard Base64 with "=" padding and no line breaks.
std::string base64(const std::uint8_t* data, std::size_t size);

}  // namespace kelvora
