// Per-thread search records and the limits of one search. Each search thread
// owns a record: its copy of the position, its accumulator stack (one entry
// per ply, entry 0 the root), its search stack, the limits of the current
// search, its stop flag, killers, histories and principal variation. The
// records are one zero-filled block, so a record can be cleared with a byte
// fill. Only `stopped` (set by other threads) and `nodes` (read by the main
// thread for its info lines) cross threads; both are accessed through
// relaxed atomic references. Record 0 is the main thread's: it alone checks
// the clock and the node limit, and reports.
#pragma once

#include <cstdint>

#include "evaluate.h"
#include "position.h"

constexpr int MAX_THREADS = 256;
// Root at entry 4 so the search may look back; spare entries past the last ply.
constexpr int SEARCH_STACK = MAX_PLY + 10;

struct principal_variation {
    // One spare entry: a node at the last ply still records its length.
    std::int32_t pv_length[MAX_PLY + 1];
    std::int32_t pv_table[MAX_PLY + 1][MAX_PLY + 1];
    std::uint8_t follow_pv;
    std::uint8_t score_pv;
};

struct searchstack {
    std::int32_t excluded_move;
    std::int32_t static_eval;
};

// What one search may spend. Times are get_time_ms() values.
struct search_limits {
    int depth = MAX_PLY;          // the deepest iteration; 0: none (the driver still answers)
    std::uint8_t timeset = 0;     // stop at stoptime
    std::uint64_t starttime = 0;  // when the search was asked for
    std::uint64_t stoptime = 0;
    std::uint64_t node_limit = 0;       // 0: none; the main thread stops past it
    std::uint64_t soft_node_limit = 0;  // 0: none; no new depth is started past it
    std::uint8_t silent = 0;            // no info lines (tools searching on their own)
};

struct searchinfo {
    accumulator_stack accumulators;
    position pos;
    search_limits limits;
    searchstack stack[SEARCH_STACK];
    std::uint64_t nodes;
    std::int32_t score;
    std::int32_t completed_score;  // score of the last iteration that finished
    std::int32_t killer_moves[MAX_PLY + 1];
    std::int16_t quiet_history[12][64][64];
    std::int16_t capture_history[2][64][64];
    principal_variation pv;
    // The variation before the root search under way, put back when that
    // search is stopped half way.
    principal_variation saved_pv;
    std::uint8_t depth;  // the iteration under way
    std::uint8_t stopped;
    std::uint8_t index;
};

// The records a search runs on: `count` of them, record 0 the main thread's.
struct thread_pool {
    searchinfo* threads = nullptr;
    int count = 0;
};

// One zero-filled block of `count` records with their index set, or null when
// the memory cannot be had.
searchinfo* init_threads(int count);
void free_threads(searchinfo* threads);
std::uint64_t total_nodes(const thread_pool& pool);
