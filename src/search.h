// The search: the quiescence and main searches, iterative deepening with
// aspiration windows and the multi-threaded driver.
//
// Scores (types.h) are fail-soft. A stopped search returns SCORE_INFINITE
// upward and its iteration is dropped.
#pragma once

#include <cstdint>

#include "position.h"

struct searchinfo;
struct searchstack;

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
