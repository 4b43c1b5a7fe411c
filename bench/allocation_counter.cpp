/*
 * Counts heap allocations by replacing the C allocation functions with versions that add one to an
 * atomic counter and then forward to glibc's own __libc_ functions. The counter is a local atomic
 * unless a constructor running before main maps the file named by QORIN_ALLOCATION_COUNT_FILE
 * shared and points Count at it. QorinHeapAllocations reads whichever counter is current.
 */
#include "bench/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<long long> LocalCount{0};
// Starts on the local counter, so allocations made before the constructor runs still land
// somewhere valid.
std::atomic<long long>* Count = &LocalCount;

void Counted() {
    Count->fetch_add(1, std::memory_order_relaxed);
}

// Runs before main, while the process has one thread.
__attribute__((constructor)) void CountIntoSharedFile() {
    const char* path = getenv("QORIN_ALLOCATION_COUNT_FILE");
    if (!path)
        return;
    const int file = open(path, O_RDWR | O_CLOEXEC);
    if (file >= 0) {
        void* page = mmap(nullptr, sizeof(long long), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        // The shared mapping stays valid after its descriptor is closed.
        close(file);
        if (page != MAP_FAILED)
            Count = static_cast<std::atomic<long long>*>(page);
    }
    // The program's own children (its SIP engine) count for themselves.
    unsetenv("QORIN_ALLOCATION_COUNT_FILE");
}

} // namespace

extern "C" long long QorinHeapAllocations() {
    return Count->load(std::memory_order_relaxed);
}

extern "C" void* malloc(size_t size) {
    Counted();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    Counted();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size) {
    Counted();
    return __libc_realloc(pointer, size);
}
extern "C" void* memalign(size_t alignment, size_t size) {
    Counted();
    return __libc_memalign(alignment, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    Counted();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** result, size_t alignment, size_t size) {
    Counted();
    *result = __libc_memalign(alignment, size);
    // A null block from memalign is reported as ENOMEM.
    return *result ? 0 : ENOMEM;
}
