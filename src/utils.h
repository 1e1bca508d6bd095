// The engine's millisecond clock, the limits of the current "go" and small
// helpers for fields that one thread writes while another reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "strength.h"
#include "structs.h"

std::uint64_t get_time_ms();

struct search_limits {
    std::int64_t time;         // ms left (or per move); 0: no time limit
    std::int32_t inc;          // ms increment per move
    std::uint8_t depth;        // deepest iteration; 254 when none given
    std::uint16_t movestogo;   // 20 when none given, 1 for a fixed move time
    std::uint64_t nodes;       // 0: no node limit
    // What the go line asks beyond the clock and the depth.
    std::uint8_t infinite;     // answer only after "stop"
    std::uint8_t ponder;       // answer only after "ponderhit" (then the clock runs) or "stop"
    std::uint16_t mate;        // stop once a mate in this many moves is proven; 0: none
    std::uint64_t ponder_budget;   // ms the clock gives once "ponderhit" comes
    std::uint8_t ponder_timed;     // 0: no time limit after "ponderhit" either
    std::uint32_t searchmove_count;        // 0: every root move
    std::int32_t searchmoves[MAX_MOVES];   // "go searchmoves", as parsed (not yet checked for legality)
    // The option settings this search reports with.
    std::uint16_t multipv;     // root lines per depth; 0 or 1: one
    std::uint8_t show_wdl;     // win/draw/loss per mille on the info lines
    std::uint8_t offer_ponder; // "bestmove X ponder Y" when the variation has a reply
    // UCI_LimitStrength: one thread, the level's budget and its choice of line.
    std::uint8_t limit_strength;
    strength_level level;
    std::uint64_t choice_seed;
};

extern search_limits limits;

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

// Writes one whole line to standard output under a lock, so lines from the
// command loop and the search never interleave.
void print_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
