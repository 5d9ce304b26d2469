#pragma once
// Counts heap allocations made by the calling thread while counting is on: every malloc,
// calloc, realloc and aligned allocation, from our code and from the C libraries alike
// (operator new ends in malloc). Linked into this test program only.

#include <cstdint>

namespace kelvora::test {

class CountAllocations {
  public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

    // Allocations made by this thread since construction.
    std::uint64_t count() const;

  private:
    std::uint64_t start_;
};

// Allocations made by any thread while it lives (for work spread over a runtime's threads).
class CountAllAllocations {
  public:
    CountAllAllocations();
    ~CountAllAllocations();
    CountAllAllocations(const CountAllAllocations&) = delete;
    CountAllAllocations& operator=(const CountAllAllocations&) = delete;

    std::uint64_t count() const;

  private:
    std::uint64_t start_;
};

}  // namespace kelvora::test
