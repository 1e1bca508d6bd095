// Per-thread search records. Each search thread owns one: its copy of the
// position, its accumulator stack (one entry per ply, entry 0 the root), its
// clock fields and stop flag, killers, histories and principal variation.
// The records are one zero-filled block, so a record can be cleared with a
// byte fill. Only `stopped` (set by other threads) and `nodes` (read by the
// main thread for its info lines) cross threads; both are accessed through
// relaxed atomic references.
#pragma once

#include <cstdint>

#include "nnue.h"
#include "search.h"
#include "structs.h"

constexpr int MAX_THREADS = 256;
constexpr int ACCUMULATOR_STACK = 258;
// Root at entry 4 so the search may look back; spare entries past the last ply.
constexpr int SEARCH_STACK = MAX_PLY + 10;

struct PV {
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

// The move that leads to a ply whose accumulator has not been brought up to
// date yet: most nodes end (table cut-off, draw, pruning) before anything
// evaluates them, so their updates are made only when asked for.
struct accumulator_update {
    std::int32_t move;  // 0: a null move (the parent's values)
    std::uint8_t side;  // side to move after the move
    std::uint8_t captured;
};

struct searchinfo {
    struct accumulator accumulator[ACCUMULATOR_STACK];
    accumulator_update pending[ACCUMULATOR_STACK];
    // Bit 1: the entry holds the ply's values (entry 0, the root's, always);
    // a null move's ply never does, it reads its parent's. Bit 2: the ply's
    // evaluation is in `evaluation`, as quiescence often asks again for the
    // node the main search has just evaluated.
    std::uint8_t accumulator_ready[ACCUMULATOR_STACK];
    std::int32_t evaluation[ACCUMULATOR_STACK];
    position pos;
    std::uint64_t nodes;
    std::uint64_t starttime;
    std::uint64_t stoptime;
    std::int32_t score;
    std::int32_t completed_score;  // score of the last iteration that finished
    std::int32_t killer_moves[MAX_PLY + 1];
    std::int16_t quiet_history[12][64][64];
    std::int16_t capture_history[2][64][64];
    PV pv;
    std::uint8_t depth;
    std::uint8_t timeset;
    std::uint8_t stopped;
    std::uint8_t quit;
    std::uint8_t index;
    std::uint64_t node_limit;       // 0: none; only a main thread (index 0) checks it
    std::uint64_t soft_node_limit;  // 0: none; no new depth is started past it
    std::uint8_t silent;            // no info lines (tools searching on their own)
};

extern int thread_count;

// One zero-filled block of `count` records with their index set, or null when
// the memory cannot be had.
searchinfo* init_threads(int count);
void free_threads(searchinfo* threads);
std::uint64_t total_nodes(const searchinfo* threads);
