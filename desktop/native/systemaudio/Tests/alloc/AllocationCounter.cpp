#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVORA_SANITIZER_HOOKS 1
// From the sanitizer runtime (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*,
                                                                          std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

// Plain thread-locals of the executable: reading them never allocates.
thread_local bool tCounting = false;
thread_local std::uint64_t tAllocations = 0;

// Process-wide counting: lock-free atomics never allocate.
std::atomic<bool> gCountingAll{false};
std::atomic<std::uint64_t> gAllocations{0};

inline void noteAllocation() {
    if (tCounting) ++tAllocations;
    if (gCountingAll.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef KELVORA_SANITIZER_HOOKS

// The sanitizer owns malloc; it reports every allocation to this hook.
namespace {
void onMalloc(const volatile void*, std::size_t) {
    noteAllocation();
}
void onFree(const volatile void*) {}
[[maybe_unused]] const int kInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace

#else

// Replace the allocator's entry points for the whole process (the shared libraries' calls
// resolve to these too) and forward to the C library's own implementation.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    noteAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    noteAllocation();
    return __libc_realloc(p, size);
}
void free(void* p) {
    __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* valloc(std::size_t size) {
    noteAllocation();
    return __libc_memalign(4096, size);
}
}

#endif

namespace kelvora::test {

CountAllocations::CountAllocations() : start_(tAllocations) {
    tCounting = true;
}

CountAllocations::~CountAllocations() {
    tCounting = false;
}

std::uint64_t CountAllocations::count() const {
    return tAllocations - start_;
}

}  // namespace kelvora::test

namespace kelvora::test {

CountAllAllocations::CountAllAllocations() : start_(gAllocations.load()) {
    gCountingAll.store(true);
}

CountAllAllocations::~CountAllAllocations() {
    gCountingAll.store(false);
}

std::uint64_t CountAllAllocations::count() const {
    return gAllocations.load() - start_;
}

}  // namespace kelvora::test
