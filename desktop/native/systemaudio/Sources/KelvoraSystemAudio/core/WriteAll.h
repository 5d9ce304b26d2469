#pragma once
// Writing whole byte runs to a descriptor.

#include <cstddef>

namespace kelvora {

// Writes all bytes to fd, retrying on EINTR, continuing after a short write and waiting for
// room on a non-blocking descriptor, so that a line is never cut. Returns false on the first
// real failure (which callers drop).
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace kelvora
