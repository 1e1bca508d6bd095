// Per-thread search records and the limits of one search. Each search thread
// owns a record: its copy of the position, its accumulator stack (one entry
// per ply, entry 0 the root), its search stack, the limits of the current
// search, its stop flag, killers, histories and principal variation. The
// records are one zero-filled block, so a record can be cleared with a byte
// fill. Only `stopped` (set by other threads) and `nodes` and `tbhits` (read
// by the main thread for its info lines) cross threads; all three are
// accessed through relaxed atomic references; so do `pondering` and `ponderhit_time`, which
// "ponderhit" sets while record 0 searches (the flag last, with release
// order). Record 0 is the main thread's: it alone checks the clock and the
// node limit, and reports.
#pragma once

#include <cstdint>

#include "evaluate.h"
#include "position.h"
#include "strength.h"
#include "transposition.h"

// The root's entry of the search stack: the search may look back that far.
// Spare entries follow the last ply.
constexpr int SEARCH_STACK_ROOT = 4;
constexpr int SEARCH_STACK = MAX_PLY + SEARCH_STACK_ROOT + 6;

// Entries per side of each correction history (a power of two).
constexpr int CORRECTION_SIZE = 16384;

struct principal_variation {
    // One spare entry: a node at the last ply still records its length.
    std::int32_t pv_length[MAX_PLY + 1];
    move_word pv_table[MAX_PLY + 1][MAX_PLY + 1];
    std::uint8_t follow_pv;
    std::uint8_t score_pv;
};

struct searchstack {
    move_word excluded_move;
    std::int32_t static_eval;
    // The continuation history of the move made at this ply (its piece and
    // target), which the plies below read; null for a null move or none.
    std::int16_t (*continuation)[64];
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
    // Beyond the clock and the depth.
    std::uint8_t infinite = 0;      // answer only after "stop"
    std::uint8_t ponder = 0;        // answer only after "ponderhit" (then the clock runs) or "stop"
    std::uint8_t ponder_timed = 0;  // "ponderhit" starts a clock of ponder_budget ms
    std::uint64_t ponder_budget = 0;
    std::uint64_t soft_stoptime = 0;  // with timeset: no new depth is started past it
    // The soft stop is soft_budget ms from soft_from (the clock's start),
    // scaled by the search to soft_scale_permille unless it is fixed (a
    // fixed time per move is spent whole).
    std::uint64_t soft_from = 0;
    std::uint64_t soft_budget = 0;
    std::uint8_t soft_scalable = 0;
    int soft_scale_permille = 1000;
    int mate = 0;                        // stop once a mate in this many moves is proven; 0: none
    std::uint32_t searchmove_count = 0;  // 0: every root move
    move_word searchmoves[MAX_MOVES] = {};
    // How it reports.
    int multipv = 1;                // root lines per depth
    std::uint8_t show_wdl = 0;      // win/draw/loss per mille on the info lines
    std::uint8_t offer_ponder = 0;  // "bestmove X ponder Y" when the variation has a reply
    // UCI_LimitStrength: one thread, the level's budget and its choice of line.
    std::uint8_t limit_strength = 0;
    std::uint8_t level_budget = 0;  // node_limit is a strength level's (see check_time)
    strength_level level{};
    std::uint64_t choice_seed = 0;
    // Tablebases: the most pieces the search probes (0: none), from which
    // depth, and whether cursed wins and blessed losses are draws.
    int tb_pieces = 0;
    int tb_probe_depth = 1;
    std::uint8_t tb_rule50 = 1;
};

// A root line's score is exact, or a bound: the search fell outside its
// aspiration window (below it: an upper bound; above it: a lower one).
enum class score_bound : std::uint8_t { exact, lower, upper };

// Where record 0 reports while it searches (search.cpp).
struct search_reporter;

// One root line of the last depth a search finished: its score (the
// search's units, from the side to move's view), selective depth and
// variation. After a search the main record's lines[0 .. line_count) are best
// first: line 0 is the answer, the others the runners-up MultiPV reports.
struct root_line {
    std::int32_t score;
    std::int32_t seldepth;
    std::int32_t length;
    move_word moves[MAX_PLY + 1];
};

struct searchinfo {
    accumulator_stack accumulators;
    position pos;
    search_limits limits;
    searchstack stack[SEARCH_STACK];
    transposition_table* table;  // the table this record probes; null: the shared one, tt
    std::uint64_t nodes;
    std::uint64_t tbhits;  // tablebase probes that found a result (read like `nodes`)
    std::int32_t score;
    std::int32_t completed_score;  // score of the last iteration that finished
    // Record 0's view of how settled the search is, for the soft stop: the
    // best move of the last finished depth, for how many depths in a row it
    // was best, its score, and the nodes each root move's search took
    // (by source and target) with their total.
    move_word settled_move;
    std::int32_t settled_depths;
    std::int32_t settled_score;
    std::uint64_t root_move_nodes[64 * 64];
    std::uint64_t root_nodes;
    move_word killer_moves[MAX_PLY + 1];
    std::int16_t quiet_history[12][64][64];
    std::int16_t capture_history[2][64][64];
    // A quiet move's success after a given earlier move: [piece][target] of
    // that move, then of this one.
    std::int16_t continuation_history[12][64][12][64];
    // Correction histories (correction.h), by side to move.
    std::int16_t pawn_correction[2][CORRECTION_SIZE];
    std::int16_t material_correction[2][CORRECTION_SIZE];
    principal_variation pv;
    // The root's variation before the root search under way, put back when
    // that search is stopped half way. Only the root's row and length are
    // read after a search (the deeper rows are written before they are read),
    // so only they are kept.
    move_word saved_line[MAX_PLY + 1];
    std::int32_t saved_length;
    std::uint8_t depth;  // the iteration under way
    std::uint8_t stopped;
    std::uint8_t index;
    std::uint8_t pondering;        // set by "go ponder", cleared by "ponderhit" (the front end's thread)
    std::uint64_t ponderhit_time;  // when "ponderhit" came: the clock of limits.ponder_budget starts
    // Root moves the root search passes over: those "go searchmoves" leaves
    // out (the first root_base_skip_count entries), then, in a MultiPV
    // search, the moves of the lines already found at this depth.
    std::uint32_t root_skip_count;
    std::uint32_t root_base_skip_count;
    move_word root_skip[MAX_MOVES];
    std::uint32_t lines_wanted;  // root lines per depth (0 or 1: one)
    std::uint32_t lines_shown;   // of those, the lines the info lines report (0: all)
    std::uint32_t line_count;    // lines of the last finished depth
    root_line lines[MAX_MOVES];
    root_line found_lines[MAX_MOVES];  // the lines of the depth under way
    // The root's tablebase result when its moves were ranked by the tables
    // (the lines show it where the search found no mate).
    std::uint8_t root_in_tablebase;
    std::int32_t root_tablebase_score;
    // Record 0's reporting: where to while it searches (null: silent), the
    // first move of the last line it showed (0: none), the depth of lines[],
    // and the last line of no finished depth whose move may be the answer:
    // one above its window, whose re-search was cut off, or the quick
    // search's when no depth finished.
    const search_reporter* reporter;
    std::int32_t shown_move;
    std::uint8_t lines_depth;
    std::uint8_t partial_depth;
    score_bound partial_bound;
    root_line partial_line;
};

// The table a record probes.
inline transposition_table& table_of(const searchinfo& thread) { return thread.table ? *thread.table : tt; }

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
std::uint64_t total_tbhits(const thread_pool& pool);
