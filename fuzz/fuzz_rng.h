// The fuzzer's random numbers: splitmix64 with its own range helpers, so a
// seed gives the same sequences whatever the platform or standard library.
#pragma once

#include <cstdint>
#include <vector>

struct fuzz_rng {
    std::uint64_t state;

    explicit fuzz_rng(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in 0 .. n-1 (n > 0).
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    long long range(long long lo, long long hi) {
        return lo + static_cast<long long>(below(static_cast<std::uint64_t>(hi - lo) + 1));
    }
    bool percent(int p) { return below(100) < static_cast<std::uint64_t>(p); }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }
};

// The seed of sequence `index` of a run: any sequence can be regenerated
// alone from the run's seed and its index.
inline std::uint64_t sequence_seed(std::uint64_t run_seed, std::uint64_t index) {
    fuzz_rng mix(run_seed * 0xd1342543de82ef95ULL + index);
    mix.next();
    return mix.next();
}
