// The search: tunable parameters and their derived tables, static exchange
// evaluation, move ordering, the quiescence and main searches, iterative
// deepening with aspiration windows and the multi-threaded driver.
//
// Scores are from the side to move's view, fail-soft, within +-SCORE_INFINITE.
// A mate at ply p scores MATE_VALUE - p; |score| > MATE_BOUND means mate. A
// stopped search returns SCORE_INFINITE upward and its iteration is dropped.
#pragma once

#include <cstdint>

#include "structs.h"

constexpr int MAX_PLY = 254;
constexpr int SCORE_INFINITE = 32000;
constexpr int MATE_VALUE = 31000;
constexpr int MATE_BOUND = 30000;
constexpr int HISTORY_MAX = 8192;

// Tunable parameters (tuned values; the options advertise other defaults).
extern int LMP_BASE, LMP_MULTIPLIER;
extern int RAZOR_DEPTH, RAZOR_MARGIN;
extern int RFP_DEPTH, RFP_MARGIN;
extern int FP_DEPTH, FP_MULTIPLIER, FP_ADDITION;
extern int NMP_BASE_REDUCTION, NMP_DIVISER;
extern int IIR_DEPTH;
extern int SEE_QUIET, SEE_CAPTURE, SEE_DEPTH;
extern int SE_DEPTH, SE_DEPTH_REDUCTION;
extern int HISTORY_BONUS_MAX;
extern int ASP_WINDOW;
extern double ASP_MULTIPLIER, LMR_OFFSET, LMR_DIVISOR;
extern int QS_SEE_THRESHOLD, MO_SEE_THRESHOLD;
extern int SEEPieceValues[7];

extern int lmr[MAX_PLY][64];
extern const int mvv_lva[12][12];

void init_reductions();

struct searchinfo;
struct searchstack;

// The draws the search scores: the position's key met earlier in the game or
// on the search path, and material with which no side can force mate.
bool is_repetition(const position& pos);
bool is_insufficient_material(const position& pos);

int move_estimated_value(const position& pos, int move);
bitboard all_attackers_to_square(const position& pos, bitboard occupied, int sq);
int SEE(const position& pos, int move, int threshold);

void enable_pv_scoring(searchinfo& thread, const position& pos, moves& list);
int score_move(searchinfo& thread, const position& pos, int move, int tt_move);
void sort_moves(moves& list);
// Called for i = 0, 1, 2, ... in turn, brings to entry i the move sort_moves
// would put there: the first few one at a time (a node that cuts off early
// pays only for the moves it reaches), then the rest sorted at once. Scores
// stay computed up front: histories change during the children's searches.
void pick_move(moves& list, std::uint32_t i);
int history_bonus(int depth);
void update_history(std::int16_t& entry, int bonus);

void check_time(searchinfo& thread);
int quiescence(position& pos, searchinfo& thread, int alpha, int beta);
int negamax(position& pos, searchinfo& thread, searchstack* ss, int alpha, int beta, int depth,
            bool do_nmp, bool cutnode);
void* iterative_deepening(void* thread_void);
void print_info_line(searchinfo& thread, int score, int depth);

// Searches `pos` over all thread records and writes "bestmove".
void search_position(const position& pos, searchinfo* threads);
// One silent search on one record (for tools): no new depth past `soft_nodes`,
// stopped at `hard_nodes` (0: no limit); limits.depth must be set. Returns the
// best move (0 only without a legal move) and its score from the side to move.
int search_silently(searchinfo& thread, const position& pos, std::uint64_t soft_nodes, std::uint64_t hard_nodes,
                    int& score);
// The records the current search runs on, for the node total of its info lines.
extern searchinfo* search_threads;
