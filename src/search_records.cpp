/*
 * Allocates and frees the block of per-thread search records, and sums their counters over a pool.
 */
#include "search_records.h"

#include <cstdlib>
#include <cstring>

#include "utils.h"

searchinfo* init_threads(int count) {
    if (count < 1) return nullptr;
    // The accumulators want 64-byte alignment, which calloc does not promise.
    auto* threads = static_cast<searchinfo*>(std::aligned_alloc(alignof(searchinfo), count * sizeof(searchinfo)));
    if (!threads) return nullptr;
    // No constructor runs, so the default member values of search_limits do not apply:
    // limits.depth starts at 0, not MAX_PLY.
    std::memset(static_cast<void*>(threads), 0, count * sizeof(searchinfo));
    for (int i = 0; i < count; i++) threads[i].index = static_cast<std::uint8_t>(i);
    return threads;
}

// Null is accepted; no destructors run.
void free_threads(searchinfo* threads) { std::free(threads); }

std::uint64_t total_nodes(const thread_pool& pool) {
    std::uint64_t total = 0;
    // Records are read one after another, so during a search the sum is no exact snapshot.
    for (int i = 0; i < pool.count; i++) total += load_relaxed(pool.threads[i].nodes);
    return total;
}

std::uint64_t total_tbhits(const thread_pool& pool) {
    std::uint64_t total = 0;
    for (int i = 0; i < pool.count; i++) total += load_relaxed(pool.threads[i].tbhits);
    return total;
}
