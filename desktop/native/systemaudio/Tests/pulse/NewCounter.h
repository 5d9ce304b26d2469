#pragma once
// Counts operator new calls made by the calling thread while an instance lives (this test
// program replaces the global operator new to count them).

#include <cstdint>

namespace kelvora::test {

class CountNews {
  public:
    CountNews();
    ~CountNews();
    CountNews(const CountNews&) = delete;
    CountNews& operator=(const CountNews&) = delete;

    // Calls made by this thread since construction.
    std::uint64_t count() const;

  private:
    std::uint64_t start_;
};

}  // namespace kelvora::test
