#include "pulse/NewCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int tCounting = 0;
thread_local std::uint64_t tNews = 0;

void* allocate(std::size_t size) {
    if (tCounting > 0) ++tNews;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kelvora::test {

CountNews::CountNews() : start_(tNews) {
    ++tCounting;
}

CountNews::~CountNews() {
    --tCounting;
}

std::uint64_t CountNews::count() const {
    return tNews - start_;
}

}  // namespace kelvora::test
