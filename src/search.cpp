#include "search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "correction.h"
#include "evaluate.h"
#include "movegen.h"
#include "ordering.h"
#include "parameters.h"
#include "search_records.h"
#include "see.h"
#include "strength.h"
#include "tablebases.h"
#include "threads.h"
#include "timeman.h"
#include "transposition.h"
#include "utils.h"

struct search_reporter {
    const search_listener& listener;
    const thread_pool& pool;
};

namespace {

// Failed aspiration windows before an iteration takes the full window (the
// bench positions need at most 12).
constexpr int ASPIRATION_TRIES = 16;
// A tablebase result is stored as if searched this much deeper: no search
// of the node would say more.
constexpr int TABLEBASE_DEPTH_BONUS = 6;

// The tables know nothing of castling, and hold at most `pieces` pieces.
inline bool within_tablebases(const position& pos, int pieces) {
    return !pos.castle && bit_count(pos.occupancies[BOTH]) <= pieces;
}

// History per ply of late move reduction: the sum of a quiet move's
// histories moves its reduction by up to four plies either way (untuned).
constexpr int LMR_HISTORY_DIVISOR = HISTORY_MAX;

inline bool is_stopped(const searchinfo& thread) { return load_relaxed(thread.stopped) != 0; }

inline void count_node(searchinfo& thread) { store_relaxed(thread.nodes, thread.nodes + 1); }

inline int draw_score(const searchinfo& thread) { return 1 - static_cast<int>(thread.nodes & 2); }

inline bool showing_progress(const searchinfo& thread) {
    return get_time_ms() - thread.limits.starttime >= PROGRESS_AFTER_MS;
}

// A long search tells which root move it is on.
void report_currmove(const searchinfo& thread, move_word move, int number) {
    const search_listener& listener = thread.reporter->listener;
    if (listener.on_currmove && showing_progress(thread)) listener.on_currmove(thread.depth, move, number);
}

// ---------------------------------------------------------------------------
// Quiescence search

// Only the main record watches the clock and the node limit. A pondering
// search goes on until "ponderhit" or "stop", whatever its limits.
void check_time(searchinfo& thread) {
    if (thread.index != 0) return;
    search_limits& limits = thread.limits;
    // "ponderhit" came: the clock runs from that moment.
    if (limits.ponder_timed && !load_acquire(thread.pondering))
        start_ponder_clock(limits, load_relaxed(thread.ponderhit_time));
    if (time_is_up(limits)) store_relaxed(thread.stopped, std::uint8_t{1});
    // A pondering search goes on until "ponderhit" or "stop", whatever its node
    // limit. A strength level's budget holds while pondering too (thinking ahead
    // must not lift it), but only past depth 1: that depth gives the level its
    // lines to choose from and every mate in one.
    if (limits.node_limit && thread.nodes >= limits.node_limit &&
        (limits.level_budget ? thread.depth > 1 : !load_relaxed(thread.pondering)))
        store_relaxed(thread.stopped, std::uint8_t{1});
}

// The captures, in the order generate_captures gives them, then the quiet
// moves that check: at the horizon a mate or a forking check is what the
// last ply of the main search cannot see. One generation serves both.
void generate_captures_and_quiet_checks(const position& pos, moves& list) {
    moves all;
    generate_moves(pos, all);
    list.count = 0;
    for (std::uint32_t i = 0; i < all.count; i++)
        if (get_move_capture(all.entry[i].move)) add_move(list, all.entry[i].move);
    const check_squares checks = find_check_squares(pos);
    for (std::uint32_t i = 0; i < all.count; i++) {
        const int move = all.entry[i].move;
        if (!get_move_capture(move) && gives_check(pos, checks, move)) add_move(list, move);
    }
}

// The network's evaluation of a node, from its table entry when the entry
// has one.
int network_eval(searchinfo& thread, const position& pos, bool tt_hit, const tt_probe& entry) {
    return tt_hit && entry.eval != EVAL_NONE ? entry.eval : evaluate_node(thread.accumulators, pos);
}

// The table's score in place of the evaluation where its bound says the
// node is better (or worse) than evaluated; never a mate or tablebase result.
int eval_with_table(int eval, bool tt_hit, const tt_probe& entry) {
    if (!tt_hit || std::abs(entry.score) >= MATE_BOUND) return eval;
    const bool tighter =
        entry.flag == HASH_FLAG_EXACT || entry.flag == (entry.score > eval ? HASH_FLAG_BETA : HASH_FLAG_ALPHA);
    return tighter ? entry.score : eval;
}

// `first_ply`: the node at the main search's horizon, which also tries the
// quiet checks that do not lose material.
int quiescence(position& pos, searchinfo& thread, int alpha, int beta, bool first_ply) {
    // Stopped: the callers drop the score, and no node is counted past a limit.
    check_time(thread);
    if (is_stopped(thread)) return 0;
    if (pos.ply > MAX_PLY - 1) return evaluate_node(thread.accumulators, pos);
    if (pos.ply > pos.seldepth) pos.seldepth = pos.ply;

    const bool pv_node = beta - alpha > 1;
    int hash_flag = HASH_FLAG_ALPHA;

    tt_probe entry{};
    const bool tt_hit = pos.ply != 0 && read_hash_entry(table_of(thread), pos, entry);
    if (tt_hit && !pv_node &&
        (entry.flag == HASH_FLAG_EXACT || (entry.flag == HASH_FLAG_ALPHA && entry.score <= alpha)))
        return entry.score;

    // In check there is no standing pat: every evasion is tried, and none
    // left is a mate.
    const bool in_check = ::in_check(pos);
    const int tt_move = tt_hit ? entry.move : 0;
    int best_move = tt_move;
    int best_score = -MATE_VALUE + pos.ply;
    int raw_eval = EVAL_NONE;
    if (!in_check) {
        raw_eval = network_eval(thread, pos, tt_hit, entry);
        best_score = eval_with_table(corrected_eval(thread, pos, raw_eval), tt_hit, entry);
        if (best_score >= beta) return best_score;
        alpha = std::max(alpha, best_score);
    }

    moves move_list;
    if (in_check)
        generate_moves(pos, move_list);
    else if (first_ply)
        generate_captures_and_quiet_checks(pos, move_list);
    else
        generate_captures(pos, move_list);
    for (std::uint32_t i = 0; i < move_list.count; i++)
        move_list.entry[i].score = score_move(thread, pos, move_list.entry[i].move, tt_move);

    for (std::uint32_t i = 0; i < move_list.count; i++) {
        pick_move(move_list, i);
        const int move = move_list.entry[i].move;
        // Once a move has escaped the mate, quiet evasions are not worth
        // a quiescence search.
        if (in_check && best_score > -MATE_BOUND && !get_move_capture(move)) continue;
        if (!in_check && !see(pos, move, get_move_capture(move) ? -QS_SEE_THRESHOLD : 0)) continue;

        prefetch_hash_entry(table_of(thread), key_after(pos, move));
        board_copy copy;
        save_board(pos, copy);
        push_key(pos);
        if (!make_move(pos, move, in_check || first_ply ? ALL_MOVES : CAPTURES_ONLY)) {
            pop_key(pos);
            continue;
        }
        defer_move_accumulator(thread.accumulators, pos, move, captured_piece(copy.mailbox, move));
        count_node(thread);

        const int score = -quiescence(pos, thread, -beta, -alpha, false);

        restore_board(pos, copy);
        pop_key(pos);
        if (is_stopped(thread)) return 0;

        best_score = std::max(best_score, score);
        if (score > alpha) {
            if (score >= beta) {
                write_hash_entry(table_of(thread), pos, best_score, 0, move, HASH_FLAG_BETA, raw_eval);
                return best_score;
            }
            hash_flag = HASH_FLAG_EXACT;
            best_move = move;
            alpha = score;
        }
    }

    write_hash_entry(table_of(thread), pos, best_score, 0, best_move, hash_flag, raw_eval);
    return best_score;
}

// ---------------------------------------------------------------------------
// Main search

// Step 7 of negamax, for a quiet node outside the principal variation: the
// score that ends the node before any move is searched, or nothing.
std::optional<int> prune_before_moves(position& pos, searchinfo& thread, searchstack* ss, int alpha, int beta,
                                      int depth, int static_eval, bool do_nmp, bool cutnode) {
    // Reverse futility: far enough above beta that a quiet reply will not
    // bring the score back.
    if (depth <= RFP_DEPTH && static_eval - RFP_MARGIN * depth >= beta) return static_eval - RFP_MARGIN * depth;

    // Null move: a null move is unsound in zugzwang-prone pawn endings.
    if (do_nmp && static_eval >= beta && has_non_pawn_material(pos)) {
        const int reduction =
            std::min(NMP_BASE_REDUCTION + depth / NMP_DIVISOR + std::min((static_eval - beta) / 200, 6), depth);

        board_copy copy;
        save_board(pos, copy);
        defer_accumulator(thread.accumulators, pos.ply + 1, 0, 0, NO_PIECE);
        push_key(pos);
        make_null_move(pos);
        ss->continuation = nullptr;
        prefetch_hash_entry(table_of(thread), pos.hash_key);

        const int score = -negamax(pos, thread, ss + 1, -beta, -beta + 1, depth - reduction, false, !cutnode);

        restore_board(pos, copy);
        pop_key(pos);
        if (is_stopped(thread)) return 0;
        if (score >= beta) return score;
    }

    // Razoring: hopeless quiet positions only need their captures checked.
    if (depth <= RAZOR_DEPTH && static_eval + RAZOR_MARGIN * depth < alpha) {
        const int razor_score = quiescence(pos, thread, alpha, beta, true);
        if (razor_score <= alpha) return razor_score;
    }
    return std::nullopt;
}

// The singular test of the table move (its entry `tt`): the other moves
// searched to half depth against a bound just below its score. Sets the
// table move's extension (more when no other move comes close, less when
// another is as good) and returns the score that ends the node when
// another move beats beta as well (a multi-cut), or nothing.
std::optional<int> singular_extension(position& pos, searchinfo& thread, searchstack* ss, move_word move,
                                      const tt_probe& tt, int beta, int depth, bool pv_node, bool cutnode,
                                      int& extension) {
    const int s_beta = tt.score - depth;
    const int s_depth = (depth - 1) / 2;
    ss->excluded_move = move;
    const int s_score = negamax(pos, thread, ss, s_beta - 1, s_beta, s_depth, true, cutnode);
    ss->excluded_move = 0;
    if (s_score < s_beta)
        extension = pv_node ? 1 : 2;
    else if (s_beta >= beta)
        return s_beta;
    else if (tt.score >= beta || cutnode)
        extension = -2;
    return std::nullopt;
}

// Searches a move just made: a late move first reduced with a null window,
// another null-window search at full depth when that beats alpha, and in the
// principal variation the first move, or one inside the window, with the
// full window.
int search_made_move(position& pos, searchinfo& thread, searchstack* ss, move_word move, int legal_moves, int alpha,
                     int beta, int depth, int new_depth, bool pv_node, bool root_node, bool in_check, bool cutnode) {
    int score = 0;
    if (depth > 1 && legal_moves != 1) {
        // Late move reduction
        int r = lmr[std::min(depth, 63)][std::min(legal_moves, 63)] + !pv_node;
        if (!get_move_capture(move)) r -= quiet_history_score(thread, ss, move) / LMR_HISTORY_DIVISOR;
        if (in_check) r -= 1;
        if (cutnode) r += 1;
        const int reduction = std::min(new_depth, std::max(1, r));
        score = -negamax(pos, thread, ss + 1, -alpha - 1, -alpha, new_depth - reduction + 1, true, true);
        if (score > alpha && reduction > 0)
            score = -negamax(pos, thread, ss + 1, -alpha - 1, -alpha, new_depth, true, !cutnode);
    } else if (!pv_node || legal_moves != 1) {
        score = -negamax(pos, thread, ss + 1, -alpha - 1, -alpha, new_depth, true, !cutnode);
    }
    if (pv_node && (legal_moves == 1 || (score > alpha && (root_node || score < beta))))
        score = -negamax(pos, thread, ss + 1, -beta, -alpha, new_depth, true, false);
    return score;
}

bool is_skipped_root_move(const searchinfo& thread, move_word move) {
    const std::int32_t* end = thread.root_skip + thread.root_skip_count;
    return std::find(thread.root_skip, end, move) != end;
}

// A root searched over only some of its moves (searchmoves, MultiPV) has no
// result for the position as a whole, nor has a node with an excluded move.
inline bool may_store(const searchinfo& thread, const searchstack* ss, bool root_node) {
    return !ss->excluded_move && !(root_node && thread.root_skip_count);
}

// A node's result teaches the correction histories how far the network's
// evaluation `raw_eval` missed, when there was one (no check), when a
// capture or promotion does not explain the result, and when the result's
// bound lies on the side the corrected evaluation missed (a fail high above
// it, a fail low below it).
void learn_correction(searchinfo& thread, const position& pos, int raw_eval, int corrected, int score,
                      move_word best_move, int depth, int flag) {
    if (raw_eval == EVAL_NONE || std::abs(score) >= MATE_BOUND) return;
    if (best_move && (get_move_capture(best_move) || get_move_promoted(best_move))) return;
    if ((flag == HASH_FLAG_BETA && score <= corrected) || (flag == HASH_FLAG_ALPHA && score >= corrected)) return;
    update_correction(thread, pos, raw_eval, score, depth);
}

// A new best move at `ply`: it heads the variation of the ply below.
void update_pv(principal_variation& pv, int ply, move_word move) {
    pv.pv_table[ply][ply] = move;
    for (int next = ply + 1; next < pv.pv_length[ply + 1]; next++) pv.pv_table[ply][next] = pv.pv_table[ply + 1][next];
    pv.pv_length[ply] = pv.pv_length[ply + 1];
}

}  // namespace

int negamax(position& pos, searchinfo& thread, searchstack* ss, int alpha, int beta, int depth, bool do_nmp,
            bool cutnode) {
    // Extreme tunings can hand a child a negative depth; it is a leaf.
    if (depth < 0) depth = 0;
    const int ply = pos.ply;
    principal_variation& pv = thread.pv;

    // Step 1. Bookkeeping. The limits are checked before anything else: a
    // stopped node below the root returns at once (its caller drops the
    // score), so that no depth finishes and no node is counted past a limit.
    const bool root_node = ply == 0;
    check_time(thread);
    if (!root_node && is_stopped(thread)) return 0;
    pv.pv_length[ply] = ply;
    if (depth == 0 && ply > static_cast<int>(pos.seldepth)) pos.seldepth = ply;

    // Step 2. Draws, the ply limit and mate distance pruning
    if (!root_node) {
        if (is_repetition(pos) || pos.fifty > 99 || is_insufficient_material(pos)) return draw_score(thread);
        if (ply > MAX_PLY - 1) return evaluate_node(thread.accumulators, pos);
        alpha = std::max(alpha, -MATE_VALUE + ply);
        beta = std::min(beta, MATE_VALUE - ply - 1);
        if (alpha >= beta) return alpha;
    }
    const bool pv_node = beta - alpha != 1;

    // Step 3. Transposition table
    tt_probe entry{};
    bool tt_hit = false;
    if (!root_node && !ss->excluded_move) {
        tt_hit = read_hash_entry(table_of(thread), pos, entry);
        if (tt_hit && !pv_node && entry.depth >= depth &&
            (entry.flag == HASH_FLAG_EXACT || (entry.flag == HASH_FLAG_ALPHA && entry.score <= alpha) ||
             (entry.flag == HASH_FLAG_BETA && entry.score >= beta)))
            return entry.score;
    }
    const int tt_move = tt_hit ? entry.move : 0;

    // Step 3b. Tablebases: the tables' result is a bound like a search
    // result's. A win is a lower bound (a quicker one may be found), a loss
    // an upper one; inside the window a principal variation still searches,
    // its score kept within the bound (applied in step 10).
    int tb_floor = -SCORE_INFINITE, tb_ceiling = SCORE_INFINITE;
    if (!root_node && !ss->excluded_move && thread.limits.tb_pieces && depth >= thread.limits.tb_probe_depth &&
        !pos.fifty && within_tablebases(pos, thread.limits.tb_pieces)) {
        if (const std::optional<tb_wdl> wdl = probe_wdl(pos)) {
            store_relaxed(thread.tbhits, thread.tbhits + 1);
            const int score = tablebase_score(*wdl, ply, thread.limits.tb_rule50);
            const int flag = score >= TABLEBASE_WIN_IN_MAX_PLY    ? HASH_FLAG_BETA
                             : score <= -TABLEBASE_WIN_IN_MAX_PLY ? HASH_FLAG_ALPHA
                                                                  : HASH_FLAG_EXACT;
            if (flag == HASH_FLAG_EXACT || (flag == HASH_FLAG_BETA ? score >= beta : score <= alpha)) {
                write_hash_entry(table_of(thread), pos, score, std::min(depth + TABLEBASE_DEPTH_BONUS, MAX_PLY - 1), 0,
                                 flag);
                return score;
            }
            if (pv_node && flag == HASH_FLAG_BETA) {
                tb_floor = score;
                alpha = std::max(alpha, score);
            } else if (pv_node) {
                tb_ceiling = score;
            }
        }
    }

    // Step 4. Internal iterative reduction: without a table move the first
    // search of this node is mostly move ordering work.
    if ((pv_node || cutnode) && depth >= IIR_DEPTH && !tt_move) depth--;

    // Step 5. Static evaluation
    const bool in_check = ::in_check(pos);
    int static_eval;
    int raw_eval = EVAL_NONE, corrected = EVAL_NONE;
    if (ss->excluded_move) {
        static_eval = ss->static_eval;
    } else if (in_check) {
        static_eval = ss->static_eval = SCORE_INFINITE;
    } else {
        raw_eval = network_eval(thread, pos, tt_hit, entry);
        corrected = corrected_eval(thread, pos, raw_eval);
        static_eval = ss->static_eval = eval_with_table(corrected, tt_hit, entry);
    }

    // Step 6. Check extension and the horizon
    if (in_check) depth++;
    if (depth <= 0) return quiescence(pos, thread, alpha, beta, true);

    // Step 7. Pruning before any move is searched: reverse futility, the
    // null move and razoring
    if (!ss->excluded_move && !in_check && !pv_node) {
        if (const std::optional<int> cut =
                prune_before_moves(pos, thread, ss, alpha, beta, depth, static_eval, do_nmp, cutnode))
            return *cut;
    }

    // Step 8. Move generation and ordering
    moves move_list;
    generate_moves(pos, move_list);
    if (pv.follow_pv) enable_pv_scoring(thread, pos, move_list);
    if (move_list.count == 0) return in_check ? -MATE_VALUE + ply : 0;
    for (std::uint32_t i = 0; i < move_list.count; i++)
        move_list.entry[i].score = score_move(thread, pos, move_list.entry[i].move, tt_move, ss);

    int best_score = -SCORE_INFINITE;
    int best_move = 0;
    int hash_flag = HASH_FLAG_ALPHA;
    int legal_moves = 0;
    bool skip_quiets = false;
    moves quiet_list, capture_list;
    quiet_list.count = capture_list.count = 0;

    // Step 9. The move loop
    for (std::uint32_t i = 0; i < move_list.count; i++) {
        pick_move(move_list, i);
        const int move = move_list.entry[i].move;
        const bool quiet = !get_move_capture(move);
        if (move == ss->excluded_move) continue;
        if (root_node && thread.root_skip_count && is_skipped_root_move(thread, move)) continue;
        if (skip_quiets && quiet) continue;

        // Step 9a. Pruning of this move. Late move pruning
        if (!in_check && !pv_node && quiet && legal_moves > LMP_BASE + LMP_MULTIPLIER * depth * depth &&
            has_non_pawn_material(pos))
            skip_quiets = true;

        // Futility pruning of quiet moves that cannot reach alpha; a check
        // may change the score by more than the evaluation can tell
        if (!root_node && best_score > -MATE_BOUND) {
            const int r = lmr[std::min(depth, 63)][std::min(legal_moves, 63)];
            const int lmr_depth = std::max(1, depth - 1 - std::max(r, 1));
            if (lmr_depth <= FP_DEPTH && !in_check && quiet &&
                ss->static_eval + FP_ADDITION + FP_MULTIPLIER * lmr_depth <= alpha && !gives_check(pos, move))
                continue;
        }

        // SEE pruning, never of the first legal move
        const int see_threshold = quiet ? -SEE_QUIET * depth : -SEE_CAPTURE * depth * depth;
        if (depth <= SEE_DEPTH && legal_moves > 0 && !see(pos, move, see_threshold)) continue;

        // Step 9b. Singular extension: is the table move the only good one here?
        int extensions = 0;
        if (!root_node && depth >= SE_DEPTH && move == tt_move && !ss->excluded_move &&
            entry.depth >= depth - SE_DEPTH_REDUCTION && entry.flag != HASH_FLAG_ALPHA &&
            std::abs(entry.score) < MATE_BOUND) {
            if (const std::optional<int> multi_cut =
                    singular_extension(pos, thread, ss, move, entry, beta, depth, pv_node, cutnode, extensions))
                return *multi_cut;
        }

        // Step 9c. Making the move; an illegal one is skipped
        prefetch_hash_entry(table_of(thread), key_after(pos, move));
        board_copy copy;
        save_board(pos, copy);
        push_key(pos);
        if (!make_move(pos, move)) {
            pop_key(pos);
            continue;
        }
        defer_move_accumulator(thread.accumulators, pos, move, captured_piece(copy.mailbox, move));
        count_node(thread);
        legal_moves++;
        ss->continuation = thread.continuation_history[get_move_piece(move)][get_move_target(move)];
        if (root_node && thread.reporter) report_currmove(thread, move, legal_moves);
        if (quiet)
            add_move(quiet_list, move);
        else if (!get_move_promoted(move))
            add_move(capture_list, move);

        // Step 9d. Its search, reduced or not
        const int new_depth = depth - 1 + extensions;
        const std::uint64_t nodes_before = thread.nodes;
        const int score = search_made_move(pos, thread, ss, move, legal_moves, alpha, beta, depth, new_depth, pv_node,
                                           root_node, in_check, cutnode);
        if (root_node) {
            const std::uint64_t spent = thread.nodes - nodes_before;
            thread.root_move_nodes[get_move_source(move) * 64 + get_move_target(move)] += spent;
            thread.root_nodes += spent;
        }

        restore_board(pos, copy);
        pop_key(pos);
        if (is_stopped(thread)) return SCORE_INFINITE;

        // Step 9e. A new best move, and the cut-off with its history updates
        if (score > best_score) {
            best_score = score;
            if (score > alpha) {
                update_pv(pv, ply, move);

                if (score >= beta) {
                    if (may_store(thread, ss, root_node)) {
                        write_hash_entry(table_of(thread), pos, score, depth, move, HASH_FLAG_BETA, raw_eval);
                        learn_correction(thread, pos, raw_eval, corrected, score, move, depth, HASH_FLAG_BETA);
                    }
                    update_cutoff_histories(thread, pos, ss, move, depth, quiet_list, capture_list);
                    return score;
                }
                hash_flag = HASH_FLAG_EXACT;
                best_move = move;
                alpha = score;
            }
        }
    }

    // Step 10. Mate, stalemate and the table store
    if (legal_moves == 0) return in_check ? -MATE_VALUE + ply : 0;
    // The tables' bound holds whatever the moves searched said; a win kept
    // by the floor alone is known only as a lower bound.
    if (best_score < tb_floor) {
        best_score = tb_floor;
        hash_flag = HASH_FLAG_BETA;
    }
    best_score = std::min(best_score, tb_ceiling);
    if (may_store(thread, ss, root_node)) {
        write_hash_entry(table_of(thread), pos, best_score, depth, best_move, hash_flag, raw_eval);
        learn_correction(thread, pos, raw_eval, corrected, best_score, best_move, depth, hash_flag);
    }
    return best_score;
}

// ---------------------------------------------------------------------------
// Iterative deepening

namespace {

// Record 0's report of `count` lines at `depth` to `to`, with the node
// total of its pool; the first line's move is the one shown.
void report_lines(searchinfo& thread, const std::function<void(const depth_report&)>& to, int depth,
                  const root_line* lines, int count, score_bound bound) {
    if (!to) return;
    const thread_pool& pool = thread.reporter->pool;
    depth_report report;
    report.depth = depth;
    report.lines = lines;
    report.count = count;
    report.numbered = count > 1;
    report.root = &thread.pos;
    report.show_wdl = thread.limits.show_wdl != 0;
    report.nodes = total_nodes(pool);
    report.time_ms = get_time_ms() - thread.limits.starttime;
    report.hashfull = hash_full();
    report.tbhits = total_tbhits(pool);
    report.bound = bound;
    // A root the tables ranked shows their result unless the search found a mate.
    std::vector<root_line> shown_lines;
    if (thread.root_in_tablebase) {
        shown_lines.assign(lines, lines + count);
        for (root_line& line : shown_lines)
            if (std::abs(line.score) < MATE_IN_MAX_PLY) line.score = thread.root_tablebase_score;
        report.lines = shown_lines.data();
    }
    thread.shown_move = lines[0].moves[0];
    to(report);
}

// The lines of the last finished depth, as many as are shown.
void report_depth(searchinfo& thread, int depth) {
    const int wanted = std::max<int>(1, thread.lines_wanted);
    const int shown = thread.lines_shown ? std::min<int>(wanted, thread.lines_shown) : wanted;
    report_lines(thread, thread.reporter->listener.on_depth, depth, thread.lines, shown, score_bound::exact);
}

// The root variation as the line that may be the answer though no
// finished depth has it.
void keep_partial_line(searchinfo& thread, int score, int depth, score_bound bound) {
    root_line& line = thread.partial_line;
    line.score = score;
    line.seldepth = static_cast<std::int32_t>(thread.pos.seldepth);
    line.length = thread.pv.pv_length[0];
    std::memcpy(line.moves, thread.pv.pv_table[0], sizeof(std::int32_t) * line.length);
    thread.partial_depth = static_cast<std::uint8_t>(depth);
    thread.partial_bound = bound;
}

// The score of one line fell outside its window. A line above it is kept:
// a re-search cut off plays its move. After the first seconds the line is
// shown, with its bound (below the window, with the last depth's moves).
void note_bound(searchinfo& thread, int depth, score_bound bound) {
    if (!thread.reporter || thread.lines_wanted > 1) return;
    root_line line;
    if (bound == score_bound::lower) {
        keep_partial_line(thread, thread.score, depth, bound);
        line = thread.partial_line;
    } else {
        if (!thread.line_count) return;
        line = thread.lines[0];
        line.score = thread.score;
        line.seldepth = static_cast<std::int32_t>(thread.pos.seldepth);
    }
    const search_listener& listener = thread.reporter->listener;
    if (listener.on_bound && line.length && showing_progress(thread))
        report_lines(thread, listener.on_bound, depth, &line, 1, bound);
}

// One iteration of the root at `depth`, inside a window around the last
// score that widens while the score falls outside it. False when the search
// was stopped: the variation of the last finished iteration is put back.
bool aspiration_search(searchinfo& thread, int depth) {
    int alpha = -SCORE_INFINITE, beta = SCORE_INFINITE;
    int window = ASP_WINDOW;
    int fail_high_count = 0;
    int failures = 0;
    for (;;) {
        // A score that keeps escaping its window is not chased any longer.
        if (failures >= ASPIRATION_TRIES) {
            alpha = -SCORE_INFINITE;
            beta = SCORE_INFINITE;
        } else if (depth > 3) {
            alpha = std::max(thread.score - window, -SCORE_INFINITE);
            beta = std::min(thread.score + window, SCORE_INFINITE);
        }
        if (is_stopped(thread)) return false;
        thread.pv.follow_pv = 1;
        std::memcpy(thread.saved_line, thread.pv.pv_table[0], sizeof(thread.saved_line));
        thread.saved_length = thread.pv.pv_length[0];

        thread.score = negamax(thread.pos, thread, thread.stack + SEARCH_STACK_ROOT, alpha, beta,
                               depth - fail_high_count, true, false);

        if (thread.score == SCORE_INFINITE) {
            std::memcpy(thread.pv.pv_table[0], thread.saved_line, sizeof(thread.saved_line));
            thread.pv.pv_length[0] = thread.saved_length;
            return false;
        }
        // A bound already at the limit cannot be widened: its score stands.
        if (thread.score <= alpha && alpha > -SCORE_INFINITE) {
            note_bound(thread, depth, score_bound::upper);
            beta = (alpha + beta) / 2;
            alpha = std::max(alpha - window, -SCORE_INFINITE);
            fail_high_count = 0;
        } else if (thread.score >= beta && beta < SCORE_INFINITE) {
            note_bound(thread, depth, score_bound::lower);
            beta = std::min(beta + window, SCORE_INFINITE);
            if (alpha < 2000 && fail_high_count < 2) fail_high_count++;
        } else {
            return true;
        }
        failures++;
        window = static_cast<int>(std::min(window * ASP_MULTIPLIER, static_cast<double>(SCORE_INFINITE)));
    }
}

void save_line(const searchinfo& thread, root_line& line) {
    line.score = thread.score;
    line.seldepth = static_cast<std::int32_t>(thread.pos.seldepth);
    line.length = thread.pv.pv_length[0];
    std::memcpy(line.moves, thread.pv.pv_table[0], sizeof(std::int32_t) * line.length);
}

// Puts a line back as the root variation: the answer, and the move the
// next search of that line tries first.
void load_line(searchinfo& thread, const root_line& line) {
    thread.pv.pv_length[0] = line.length;
    std::memcpy(thread.pv.pv_table[0], line.moves, sizeof(std::int32_t) * line.length);
}

// One root line at `depth`: a fresh search stack and selective depth, then
// the aspiration windows.
bool search_root_line(searchinfo& thread, int depth) {
    for (auto& entry : thread.stack) entry = {0, SCORE_INFINITE, nullptr};
    thread.pos.seldepth = 0;
    return aspiration_search(thread, depth);
}

// MultiPV: line k is the best root move once the first moves of lines 0 to
// k - 1 of this depth are passed over; each line's window is centred on its
// own score of the depth before. False when stopped before every line was
// found; the lines of the last finished depth then stand.
bool search_root_lines(searchinfo& thread, int depth, int wanted) {
    root_line* const found = thread.found_lines;
    for (int k = 0; k < wanted; k++) {
        thread.root_skip_count = thread.root_base_skip_count + k;
        if (k > 0) thread.root_skip[thread.root_base_skip_count + k - 1] = found[k - 1].moves[0];
        if (k < static_cast<int>(thread.line_count)) {
            thread.score = thread.lines[k].score;
            load_line(thread, thread.lines[k]);
        }
        if (!search_root_line(thread, depth) || is_stopped(thread)) return false;
        save_line(thread, found[k]);
    }
    // Later lines can come out above earlier ones when the search changes its mind.
    std::stable_sort(found, found + wanted, [](const root_line& a, const root_line& b) { return a.score > b.score; });
    std::copy(found, found + wanted, thread.lines);
    thread.line_count = wanted;
    thread.lines_depth = static_cast<std::uint8_t>(depth);
    return true;
}

bool mate_limit_reached(const search_limits& limits, int score) {
    return limits.mate && is_mating_score(score) && mate_in_moves(score) <= limits.mate;
}

// From this depth on the soft stop follows how settled the search is.
constexpr int SETTLED_FROM_DEPTH = 4;

// After each finished depth, record 0 moves its soft stop: later while the
// best move keeps changing, the score falls, or the best move took a small
// share of the nodes; sooner while one move holds and takes most of them.
void settle_soft_stop(searchinfo& thread, int depth) {
    const move_word best = thread.lines[0].moves[0];
    const int score = thread.lines[0].score;
    thread.settled_depths = best == thread.settled_move ? std::min(thread.settled_depths + 1, 10) : 0;
    const int fall = depth > 1 ? thread.settled_score - score : 0;
    thread.settled_move = best;
    thread.settled_score = score;
    if (depth < SETTLED_FROM_DEPTH || !thread.root_nodes || std::abs(score) >= MATE_BOUND) return;
    const double share =
        static_cast<double>(thread.root_move_nodes[get_move_source(best) * 64 + get_move_target(best)]) /
        static_cast<double>(thread.root_nodes);
    const double by_stability = 1.25 - 0.05 * thread.settled_depths;
    const double by_share = (1.5 - share) * 1.35;
    const double by_fall = std::clamp(1.0 + fall / 500.0, 0.85, 1.5);
    const double scale = std::clamp(by_stability * by_share * by_fall, 0.5, 2.5);
    scale_soft_stop(thread.limits, static_cast<int>(scale * 1000));
}

// Deepens the search of thread.pos until thread.limits or the stop flag end
// it, with thread.lines_wanted root lines per depth.
void deepen(searchinfo& thread) {
    const int wanted = std::max<int>(1, thread.lines_wanted);
    thread.line_count = 0;
    thread.settled_move = 0;
    thread.settled_depths = 0;
    thread.settled_score = 0;
    thread.root_nodes = 0;
    std::memset(thread.root_move_nodes, 0, sizeof(thread.root_move_nodes));
    thread.depth = 1;
    if (thread.limits.depth == 0) return;
    for (; thread.depth <= thread.limits.depth; thread.depth++) {
        const int depth = thread.depth;
        if (is_stopped(thread)) break;
        if (wanted == 1) {
            if (!search_root_line(thread, depth)) return;
            save_line(thread, thread.lines[0]);
            thread.line_count = 1;
            thread.lines_depth = static_cast<std::uint8_t>(depth);
            // The answer now, shown only before it (show_answer_line).
            if (is_stopped(thread)) return;
        } else if (!search_root_lines(thread, depth, wanted)) {
            break;
        }

        thread.completed_score = thread.lines[0].score;
        // One line without a variation is not shown.
        if (thread.reporter && (wanted > 1 || thread.lines[0].length != 0)) report_depth(thread, depth);
        if (mate_limit_reached(thread.limits, thread.completed_score)) break;
        if (thread.limits.soft_node_limit && thread.nodes >= thread.limits.soft_node_limit) break;
        if (thread.index == 0) settle_soft_stop(thread, depth);
        if (thread.index == 0 && no_time_for_depth(thread.limits)) break;
    }
    if (wanted > 1) {
        // The answer is line 0 of the last finished depth; none before depth 1 finished.
        thread.root_skip_count = thread.root_base_skip_count;
        if (thread.line_count)
            load_line(thread, thread.lines[0]);
        else
            thread.pv.pv_length[0] = 0;
    }
}

// Only record 0 reports (to `listener`), with the node total of `pool`.
void iterative_deepening(searchinfo& thread, const thread_pool& pool, const search_listener& listener) {
    const search_reporter reporter{listener, pool};
    thread.reporter = thread.index == 0 && !thread.limits.silent ? &reporter : nullptr;
    thread.shown_move = 0;
    thread.partial_line.length = 0;
    deepen(thread);
    thread.reporter = nullptr;
}

// GUIs show the last line beside the move played. When the answer's depth
// finished just as the search stopped, a re-search above the window was cut
// off, or no depth finished, that line was not shown: it is, before the answer.
void show_answer_line(searchinfo& main, const thread_pool& pool, const search_listener& listener, move_word best) {
    if (!listener.on_depth || main.limits.silent || !best || main.shown_move == best) return;
    const search_reporter reporter{listener, pool};
    main.reporter = &reporter;
    if (main.line_count && main.lines[0].moves[0] == best && main.lines[0].length)
        report_depth(main, main.lines_depth);
    else if (main.partial_line.length && main.partial_line.moves[0] == best)
        report_lines(main, listener.on_depth, main.partial_depth, &main.partial_line, 1, main.partial_bound);
    main.reporter = nullptr;
}

// ---------------------------------------------------------------------------
// Search driver

// The legal moves of a position, in generation order.
int legal_root_moves(position& pos, std::int32_t* out) {
    moves list;
    generate_moves(pos, list);
    int count = 0;
    for (std::uint32_t i = 0; i < list.count; i++) {
        board_copy copy;
        save_board(pos, copy);
        if (make_move(pos, list.entry[i].move)) {
            restore_board(pos, copy);
            out[count++] = list.entry[i].move;
        }
    }
    return count;
}

// A first legal move the root may play, for when no search result can be had.
int first_legal_move(searchinfo& thread) {
    std::int32_t legal[MAX_MOVES];
    const int count = legal_root_moves(thread.pos, legal);
    for (int i = 0; i < count; i++)
        if (!is_skipped_root_move(thread, legal[i])) return legal[i];
    return 0;
}

// The search was cut off before depth 1 finished. A legal move is always a
// better answer than none: a depth-1 search within a few nodes, else the
// first legal move.
int fallback_move(searchinfo& thread) {
    lift_clock(thread.limits);
    // A strength level's budget waits for depth 1 to finish; this one must not.
    thread.limits.level_budget = 0;
    thread.limits.node_limit = load_relaxed(thread.nodes) + FALLBACK_NODES;
    store_relaxed(thread.stopped, std::uint8_t{0});
    for (auto& entry : thread.stack) entry = {0, SCORE_INFINITE, nullptr};
    thread.pv.follow_pv = 0;
    thread.pv.score_pv = 0;
    const int score =
        negamax(thread.pos, thread, thread.stack + SEARCH_STACK_ROOT, -SCORE_INFINITE, SCORE_INFINITE, 1, true, false);
    if (score != SCORE_INFINITE && thread.pv.pv_length[0] > 0 && thread.pv.pv_table[0][0]) {
        keep_partial_line(thread, score, 1, score_bound::exact);
        return thread.pv.pv_table[0][0];
    }
    return first_legal_move(thread);
}

struct tablebase_root_filter {
    bool ranked = false;  // the tables ranked the root's moves
    bool dtz = false;     // by the distance to zeroing
    int score = 0;
    int probes = 0;
};

// A root the tables hold: of the moves still playable, only those that keep
// the best result are searched (they join `skip`), so that a won ending is
// won within the 50-move rule and a drawn one is never lost.
tablebase_root_filter filter_by_tablebases(const position& pos, const search_limits& limits, const std::int32_t* legal,
                                           int legal_count, std::int32_t* skip, int& skip_count) {
    tablebase_root_filter filter;
    if (!limits.tb_pieces || !within_tablebases(pos, limits.tb_pieces)) return filter;
    tablebase_root root;
    if (!probe_root(pos, limits.tb_rule50, root)) return filter;
    filter.probes = root.moves_probed;
    std::int32_t* const skip_end = skip + skip_count;
    int kept_playable = 0;
    for (int i = 0; i < root.kept_count; i++) kept_playable += std::find(skip, skip_end, root.kept[i]) == skip_end;
    // "go searchmoves" named none of the best moves: the moves named stand.
    if (!kept_playable) return filter;
    const std::int32_t* const kept = root.kept;
    const std::int32_t* const kept_end = kept + root.kept_count;
    for (int i = 0; i < legal_count; i++)
        if (std::find(skip, skip + skip_count, legal[i]) == skip + skip_count &&
            std::find(kept, kept_end, legal[i]) == kept_end)
            skip[skip_count++] = legal[i];
    filter.ranked = true;
    filter.dtz = root.dtz;
    filter.score = root.score;
    return filter;
}

// The root moves of this search: the legal ones, narrowed to those "go
// searchmoves" names when it names any legal one. Every record passes over
// the others and searches as many lines as MultiPV asks (or a strength level
// chooses among) and the moves allow.
void prepare_root(const thread_pool& pool, const position& root, const search_limits& limits) {
    position pos = root;
    std::int32_t legal[MAX_MOVES], skip[MAX_MOVES];
    const int legal_count = legal_root_moves(pos, legal);
    const std::int32_t* named = limits.searchmoves;
    const std::int32_t* named_end = named + limits.searchmove_count;
    int skip_count = 0;
    for (int i = 0; i < legal_count; i++)
        if (std::find(named, named_end, legal[i]) == named_end) skip[skip_count++] = legal[i];
    if (skip_count == legal_count) skip_count = 0;  // nothing (legal) named: every move
    const tablebase_root_filter tables = filter_by_tablebases(pos, limits, legal, legal_count, skip, skip_count);
    const int playable = legal_count - skip_count;
    const int shown = std::max(1, std::min(std::max(limits.multipv, 1), playable));
    const int choice = limits.limit_strength ? std::min(limits.level.lines, playable) : 1;
    const int wanted = std::max(shown, choice);
    for (int i = 0; i < pool.count; i++) {
        searchinfo& t = pool.threads[i];
        t.root_base_skip_count = t.root_skip_count = static_cast<std::uint32_t>(skip_count);
        std::copy(skip, skip + skip_count, t.root_skip);
        t.lines_wanted = static_cast<std::uint32_t>(wanted);
        t.lines_shown = static_cast<std::uint32_t>(shown);
        t.root_in_tablebase = tables.ranked;
        t.root_tablebase_score = tables.score;
        // Every move kept makes progress by the distance to zeroing; probes
        // below would only level the scores of the moves the search weighs.
        if (tables.ranked && (tables.dtz || tables.score <= 0)) t.limits.tb_pieces = 0;
    }
    store_relaxed(pool.threads[0].tbhits, static_cast<std::uint64_t>(tables.probes));
}

// An infinite or pondering search answers only after "stop", or after
// "ponderhit" when it was pondering.
void wait_for_release(const searchinfo& main) {
    while (!is_stopped(main) && (main.limits.infinite || load_acquire(main.pondering)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The reply expected after `best`; a re-search cut off after a fail low
// leaves the variation without its length, and the last finished depth has it.
int expected_reply(const searchinfo& main, int best) {
    if (best == main.pv.pv_table[0][0] && main.pv.pv_length[0] >= 2) return main.pv.pv_table[0][1];
    if (main.line_count && main.lines[0].moves[0] == best && main.lines[0].length >= 2) return main.lines[0].moves[1];
    return 0;
}

struct helper_job {
    searchinfo* thread;
    const thread_pool* pool;
};

// A helper reports nothing.
void* helper_main(void* job) {
    const helper_job& j = *static_cast<const helper_job*>(job);
    iterative_deepening(*j.thread, *j.pool, search_listener{});
    return nullptr;
}

}  // namespace

move_word search_silently(searchinfo& thread, const position& pos, std::uint64_t soft_nodes, std::uint64_t hard_nodes,
                          int& score) {
    thread.index = 0;
    thread.pondering = 0;
    thread.root_skip_count = thread.root_base_skip_count = 0;
    thread.lines_wanted = 1;
    thread.lines_shown = 0;
    search_limits limits;
    limits.silent = 1;
    limits.node_limit = hard_nodes;
    limits.soft_node_limit = soft_nodes;
    thread.limits = limits;
    store_relaxed(thread.nodes, std::uint64_t{0});
    store_relaxed(thread.stopped, std::uint8_t{0});
    thread.pv.follow_pv = thread.pv.score_pv = 0;
    std::memset(thread.killer_moves, 0, sizeof(thread.killer_moves));
    std::memset(thread.pv.pv_table, 0, sizeof(thread.pv.pv_table));
    std::memset(thread.pv.pv_length, 0, sizeof(thread.pv.pv_length));
    thread.pos = pos;
    set_root_accumulator(thread.accumulators, pos);
    thread.completed_score = 0;
    iterative_deepening(thread, thread_pool{&thread, 1}, search_listener{});
    score = thread.completed_score;
    int best = thread.pv.pv_table[0][0];
    if (!best) {
        best = fallback_move(thread);
        score = 0;
    }
    return best;
}

void search_position(const position& pos, const thread_pool& all, const search_limits& limits,
                     const search_listener& listener) {
    // Helpers would search past a strength level's budget.
    const thread_pool pool{all.threads, limits.limit_strength ? 1 : all.count};
    searchinfo* const threads = pool.threads;
    for (int i = 0; i < all.count; i++) {
        store_relaxed(threads[i].nodes, std::uint64_t{0});
        store_relaxed(threads[i].tbhits, std::uint64_t{0});
    }
    for (int i = 0; i < pool.count; i++) {
        searchinfo& t = threads[i];
        t.limits = limits;
        store_relaxed(t.nodes, std::uint64_t{0});
        // The main thread's flag was cleared by whoever started this search:
        // a "stop" that arrives before the search begins must not be lost.
        if (i > 0) store_relaxed(t.stopped, std::uint8_t{0});
        t.pv.follow_pv = 0;
        t.pv.score_pv = 0;
        std::memset(t.killer_moves, 0, sizeof(t.killer_moves));
        t.pos = pos;
        set_root_accumulator(t.accumulators, pos);
    }
    std::memset(threads[0].pv.pv_table, 0, sizeof(threads[0].pv.pv_table));
    std::memset(threads[0].pv.pv_length, 0, sizeof(threads[0].pv.pv_length));
    prepare_root(pool, pos, limits);

    native_thread helpers[MAX_THREADS];
    helper_job jobs[MAX_THREADS];
    int failed = 0;
    // With no time to think (an empty clock) the main thread only finds a
    // move. Helpers would be started and stopped for nothing, and on a busy
    // machine waiting for them to be scheduled costs more than the clock has.
    const bool no_time = no_time_to_think(limits);
    const int searching = no_time ? 1 : pool.count;
    for (int i = 1; i < searching; i++) {
        jobs[i] = {&threads[i], &pool};
        failed += !start_thread(helpers[i], helper_main, &jobs[i]);
    }
    if (failed) print_line("info string could not start %d of %d search threads\n", failed, searching);

    iterative_deepening(threads[0], pool, listener);

    // Every helper is told first, then joined: telling them one join at a
    // time makes the stop wait for each in turn to be scheduled.
    for (int i = 1; i < pool.count; i++)
        if (helpers[i].running) store_relaxed(threads[i].stopped, std::uint8_t{1});
    for (int i = 1; i < pool.count; i++) join_thread(helpers[i]);
    wait_for_release(threads[0]);
    store_release(threads[0].pondering, std::uint8_t{0});

    searchinfo& main = threads[0];
    if (limits.limit_strength && main.line_count > 1) {
        int scores[MAX_MOVES];
        const int count = static_cast<int>(main.line_count);
        for (int i = 0; i < count; i++) scores[i] = main.lines[i].score;
        load_line(main, main.lines[pick_line(scores, count, limits.level, limits.choice_seed)]);
    }
    int best = threads[0].pv.pv_table[0][0];
    if (!best) best = fallback_move(threads[0]);
    // A strength level shows the best line, whichever it plays.
    if (!(limits.limit_strength && main.line_count > 1)) show_answer_line(main, pool, listener, best);
    if (listener.on_bestmove) listener.on_bestmove(best, limits.offer_ponder ? expected_reply(threads[0], best) : 0);
}
