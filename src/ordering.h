// Move ordering and the histories it learns from.
//
// A move's score places it in one band: the table move, then the previous
// iteration's principal variation move, captures that do not lose material
// (by victim, then attacker, then capture history), the killer, quiet moves
// by their history (promotions by their piece), and last the losing
// captures. The sort is stable: equal scores keep the generator's order.
// Histories are kept per thread (threads.h) and saturate at +-HISTORY_MAX.
#pragma once

#include <cstdint>

#include "move.h"
#include "position.h"
#include "search_records.h"

constexpr int HISTORY_MAX = 8192;

// Capture order: the most valuable victim first, then the cheapest attacker.
constexpr int mvv_lva(int attacker, int victim) { return 100 * (piece_kind(victim) + 1) + 5 - piece_kind(attacker); }

// While the search follows the previous principal variation, lets the next
// score_move of this ply rank its move second (after the table move).
void enable_pv_scoring(searchinfo& thread, const position& pos, moves& list);
// A quiet move's histories: the butterfly one, and with `ss` the
// continuation histories of the earlier moves.
int quiet_history_score(const searchinfo& thread, const searchstack* ss, move_word move);
// `ss` (null in the quiescence search) gives the earlier moves whose
// continuation histories rank the quiet moves.
int score_move(searchinfo& thread, const position& pos, move_word move, move_word tt_move,
               const searchstack* ss = nullptr);
// Called for i = 0, 1, 2, ... in turn, brings to entry i the move a stable
// sort by descending score would put there: the first few one at a time (a node that cuts off early
// pays only for the moves it reaches), then the rest sorted at once. Scores
// stay computed up front: histories change during the children's searches.
void pick_move(moves& list, std::uint32_t i);

// The history change for a cut-off at `depth`, and its application to one
// entry (bonuses shrink as the entry nears its bound).
int history_bonus(int depth);
void update_history(std::int16_t& entry, int bonus);
// A beta cut-off by `best`: rewards it, punishes the moves of its kind tried
// before it, and makes a quiet `best` the killer of this ply.
void update_cutoff_histories(searchinfo& thread, const position& pos, const searchstack* ss, move_word best, int depth,
                             const moves& quiet_list, const moves& capture_list);
