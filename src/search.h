// The search: the quiescence and main searches, iterative deepening with
// aspiration windows and the multi-threaded driver, which reports each
// finished depth (the main record only) and then its answer to a listener:
// the front end turns them into text.
//
// Scores (types.h) are fail-soft. A stopped search returns SCORE_INFINITE
// upward and its iteration is dropped.
#pragma once

#include <cstdint>
#include <functional>

#include "position.h"
#include "search_records.h"

// The most nodes a search that ran out of time before depth 1 may spend on
// finding its move: depth 1 is not always quick (queens everywhere: hundreds
// of thousands of quiescence nodes), and no time is left.
constexpr std::uint64_t FALLBACK_NODES = 10000;

// One finished depth, as the main record reports it: the lines to show, best
// first (scores in the search's units, from the side to move's view), and
// the search's figures at that moment.
struct depth_report {
    int depth;
    const root_line* lines;
    int count;              // lines to show
    bool numbered;          // more than one line is shown: each says its rank
    const position* root;   // the root position (its material for the WDL model)
    bool show_wdl;          // the limits ask for win/draw/loss on each line
    std::uint64_t nodes;    // of every record of the search
    std::uint64_t time_ms;  // since the search was asked for
    int hashfull;           // the table's fill, per mille
    std::uint64_t tbhits;   // tablebase results found so far (0: none, and the lines leave the field out)
    score_bound bound = score_bound::exact;  // the lines' scores (a bound: one line, outside its window)
};

// The first seconds of a search show only finished depths: fast games
// would drown in lines no one reads.
constexpr std::uint64_t PROGRESS_AFTER_MS = 3000;

// Whom a search tells: each finished depth, then its answer (a move word, 0
// for none) and the reply it expects (0: none, or none offered). When the
// answer's line was not shown (its depth finished as the search stopped, or
// a re-search above the window was cut off), on_depth gets that line before
// the answer. After PROGRESS_AFTER_MS, also each line that fell outside its
// aspiration window (one line a depth only), and the root move under way with
// its number. An empty member is not called.
struct search_listener {
    std::function<void(const depth_report&)> on_depth;
    std::function<void(move_word best, move_word reply)> on_bestmove;
    std::function<void(const depth_report&)> on_bound;
    std::function<void(int depth, move_word move, int number)> on_currmove;
};

// One node of the main search (its helpers, the quiescence search and the
// iterative deepening live in search.cpp).
int negamax(position& pos, searchinfo& thread, searchstack* ss, int alpha, int beta, int depth, bool do_nmp,
            bool cutnode);

// Searches `pos` on every record of `pool` within `limits`, reporting to
// `listener`, and gives its answer (an infinite or pondering search once it
// is released). The
// caller clears record 0's stop flag and sets its pondering flag before it
// starts the search, so that a "stop" or "ponderhit" sent at once is not
// lost. Record 0's lines then hold the root lines of the last whole depth.
void search_position(const position& pos, const thread_pool& pool, const search_limits& limits,
                     const search_listener& listener);
// One silent search on one record (for tools), to the deepest depth: no new
// depth past `soft_nodes`, stopped at `hard_nodes` (0: no limit). Returns the
// best move (0 only without a legal move) and its score from the side to move.
move_word search_silently(searchinfo& thread, const position& pos, std::uint64_t soft_nodes, std::uint64_t hard_nodes,
                          int& score);
