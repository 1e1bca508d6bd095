/*
 * Wraps the steady clock, anonymous memory mappings and standard output. Allocation and release
 * keep no record of block sizes: both derive the mapped length from the caller's byte count
 * through one rounding helper. The output mutex is the only state shared between calls.
 */
#include "utils.h"

#include <sys/mman.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

std::uint64_t get_time_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool starts_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

namespace {

std::mutex output_mutex;

constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;

std::size_t round_to_huge_pages(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

}  // namespace

void* allocate_large(std::size_t bytes) {
    // The upper bound keeps the rounding and the extra huge page below from wrapping around.
    if (bytes == 0 || bytes > SIZE_MAX - 2 * HUGE_PAGE) return nullptr;
    const std::size_t size = round_to_huge_pages(bytes);
    // Map one huge page more than asked and trim both ends to the alignment.
    void* raw = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // With 4 MB mapped for at 5 MB, the block starts at 6 MB, and 1 MB is cut from each end.
    const std::uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + size, end = start + size + HUGE_PAGE;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void release_large(void* block, std::size_t bytes) {
    // Rounds as the allocation did: a 3 MB request gives back 4 MB.
    if (block) munmap(block, round_to_huge_pages(bytes));
}

void print_line(const char* format, ...) {
    char buffer[16384];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the untruncated length, so longer text is cut to 16383 bytes, losing any
    // final newline.
    if (length >= static_cast<int>(sizeof(buffer))) length = sizeof(buffer) - 1;
    std::lock_guard<std::mutex> lock(output_mutex);
    std::fwrite(buffer, 1, length, stdout);
    std::fflush(stdout);
}
