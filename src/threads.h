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

// One root line of the last depth a search finished: its score (the
// search's units, from the side to move's view), selective depth and
// variation. After a search the main record's lines[0 .. line_count) are best
// first: line 0 is the answer, the others the runners-up MultiPV reports.
struct root_line {
    std::int32_t score;
    std::int32_t seldepth;
    std::int32_t length;
    std::int32_t moves[MAX_PLY + 1];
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
    std::uint8_t accumulator_ready[ACCUMULATOR_STACK];  // entry 0 is the root's, always ready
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
    std::uint8_t pondering;         // set by "go ponder", cleared by "ponderhit" (loop thread)
    std::uint8_t level_budget;      // node_limit is a strength level's (see check_time)
    // Root moves the root search passes over: those "go searchmoves" leaves
    // out (the first root_base_skip_count entries), then, in a MultiPV
    // search, the moves of the lines already found at this depth.
    std::uint32_t root_skip_count;
    std::uint32_t root_base_skip_count;
    std::int32_t root_skip[MAX_MOVES];
    std::uint32_t lines_wanted;     // root lines per depth (0 or 1: one)
    std::uint32_t lines_shown;      // of those, the lines the info lines report (0: all)
    std::uint32_t line_count;       // lines of the last finished depth
    root_line lines[MAX_MOVES];
};

extern int thread_count;

// One zero-filled block of `count` records with their index set, or null when
// the memory cannot be had.
searchinfo* init_threads(int count);
void free_threads(searchinfo* threads);
std::uint64_t total_nodes(const searchinfo* threads);
