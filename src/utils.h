// The engine's millisecond clock, whole-line output and small helpers for
// fields that one thread writes while another reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

std::uint64_t get_time_ms();

// Whether `line` begins with `prefix`.
bool starts_with(const char* line, const char* prefix);

// SplitMix64's output for the state x: a well-mixed hash of a number, and
// a generator's stream when x counts up.
constexpr std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// SplitMix64 as a generator: the next number of the stream `state`, which
// it advances.
inline std::uint64_t splitmix64_next(std::uint64_t& state) {
    const std::uint64_t x = state;
    state += 0x9e3779b97f4a7c15ULL;
    return mix64(x);
}

template <typename T>
inline T load_relaxed(const T& field) {
    return std::atomic_ref<const T>(field).load(std::memory_order_relaxed);
}

template <typename T>
inline void store_relaxed(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// For a flag that publishes fields written before it (the clock a
// "ponderhit" starts).
template <typename T>
inline T load_acquire(const T& field) {
    return std::atomic_ref<const T>(field).load(std::memory_order_acquire);
}

template <typename T>
inline void store_release(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Zeroed memory for a big table the search reads at random (the
// transposition table), aligned to 2 MB and advised onto transparent huge
// pages: on 4 KB pages nearly every probe also walks the page tables. Pages
// are zero-filled by the system when first touched. Null when the memory
// cannot be had; released with the same byte count.
void* allocate_large(std::size_t bytes);
void release_large(void* block, std::size_t bytes);

// Writes one whole line to standard output under a lock, so lines from the
// command loop and the search never interleave.
void print_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
