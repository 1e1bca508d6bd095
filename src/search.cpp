#include "search.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "attacks.h"
#include "bitboards.h"
#include "evaluate.h"
#include "movegen.h"
#include "threads.h"
#include "transposition.h"
#include "uci.h"
#include "utils.h"

// Tuned values; the option list advertises other defaults on purpose.
int LMP_BASE = 5, LMP_MULTIPLIER = 1;
int RAZOR_DEPTH = 7, RAZOR_MARGIN = 298;
int RFP_DEPTH = 6, RFP_MARGIN = 66;
int FP_DEPTH = 5, FP_MULTIPLIER = 162, FP_ADDITION = 143;
int NMP_BASE_REDUCTION = 4, NMP_DIVISER = 3;
int IIR_DEPTH = 4;
int SEE_QUIET = 62, SEE_CAPTURE = 36, SEE_DEPTH = 10;
int SE_DEPTH = 6, SE_DEPTH_REDUCTION = 4;
int HISTORY_BONUS_MAX = 1200;
int ASP_WINDOW = 10;
double ASP_MULTIPLIER = 1.4951063634743518;
double LMR_OFFSET = 0.5141172417056085;
double LMR_DIVISOR = 1.514402330678514;
int QS_SEE_THRESHOLD = 7, MO_SEE_THRESHOLD = 117;
int SEEPieceValues[7] = {104, 301, 287, 475, 1121, 0, 0};

int lmr[MAX_PLY][64];

namespace {

constexpr int mvv_lva_entry(int attacker, int victim) {
    return 100 * (piece_kind(victim) + 1) + 5 - piece_kind(attacker);
}

struct mvv_lva_table {
    int v[12][12];
    constexpr mvv_lva_table() : v() {
        for (int a = 0; a < 12; a++)
            for (int t = 0; t < 12; t++) v[a][t] = mvv_lva_entry(a, t);
    }
};

constexpr mvv_lva_table mvv_lva_values;

// Ordering bands, wide enough that no additive term crosses one.
constexpr int TT_MOVE_SCORE = 2000000000;
constexpr int PV_MOVE_SCORE = 1500000000;
constexpr int GOOD_CAPTURE_SCORE = 1000000000;
constexpr int KILLER_SCORE = 900000000;
constexpr int BAD_CAPTURE_SCORE = -1000000;

// Failed aspiration windows before an iteration takes the full window (the
// bench positions need at most 12).
constexpr int ASPIRATION_TRIES = 16;

constexpr int promotion_bonus(int promoted) {
    switch (piece_kind(promoted)) {
        case Q: return 100000;
        case N: return 90000;
        case B: return -90000;
        case R: return -100000;
        default: return 0;
    }
}

inline bool is_stopped(const searchinfo& thread) { return load_relaxed(thread.stopped) != 0; }

inline void count_node(searchinfo& thread) { store_relaxed(thread.nodes, thread.nodes + 1); }

}  // namespace

// Once seen anywhere in the game or on the search path is a draw.
bool is_repetition(const position& pos) {
    bool found = false;
    for (std::uint32_t i = 0; i < pos.repetition_index; i++) found |= pos.repetition_table[i] == pos.hash_key;
    return found;
}

bool is_insufficient_material(const position& pos) {
    const int count = bit_count(pos.occupancies[BOTH]);
    const bitboard* bb = pos.bitboards;
    if (count == 2) return true;
    if (count == 3) return bit_count(bb[N] | bb[n] | bb[B] | bb[b]) == 1;
    if (count == 4) return bit_count(bb[N] | bb[n]) == 2 || (bit_count(bb[B]) == 1 && bit_count(bb[b]) == 1);
    return false;
}

namespace {

inline int draw_score(const searchinfo& thread) { return 1 - static_cast<int>(thread.nodes & 2); }

// The states of searchinfo::accumulator_ready, as bits.
constexpr std::uint8_t MADE = 1, EVALUATED = 2;

// Records how ply `ply` is reached from its parent; its accumulator is made
// when something evaluates it.
inline void defer_accumulator(searchinfo& thread, int ply, int move, int side, int captured) {
    thread.pending[ply] = {move, static_cast<std::uint8_t>(side), static_cast<std::uint8_t>(captured)};
    thread.accumulator_ready[ply] = 0;
}

int captured_piece(const std::uint8_t* mailbox, int move) {
    if (get_move_enpassant(move)) return mailbox[get_move_target(move) + (get_move_piece(move) == P ? 8 : -8)];
    return get_move_capture(move) ? mailbox[get_move_target(move)] : static_cast<int>(NO_PIECE);
}

// The entry holding ply's values: a null move's ply reads its parent's
// rather than copying them.
inline int values_ply(const searchinfo& thread, int ply) {
    while (!(thread.accumulator_ready[ply] & MADE) && !thread.pending[ply].move) ply--;
    return ply;
}

const struct accumulator& ready_accumulator(searchinfo& thread, int ply) {
    ply = values_ply(thread, ply);
    int first = ply;
    while (!(thread.accumulator_ready[first] & MADE)) first--;
    for (int i = first + 1; i <= ply; i++) {
        const accumulator_update& u = thread.pending[i];
        if (!u.move) continue;
        accumulator_apply(thread.accumulator[values_ply(thread, i - 1)], thread.accumulator[i], u.side, u.move,
                          u.captured);
        thread.accumulator_ready[i] = MADE;
    }
    return thread.accumulator[ply];
}

int fresh_evaluation(searchinfo& thread, const position& pos) {
    const int ply = pos.ply;
    const accumulator_update& u = thread.pending[ply];
    // The usual case, a fresh child of a ready parent: update and evaluate in one pass.
    if (!(thread.accumulator_ready[ply] & MADE) && u.move) {
        const int parent = values_ply(thread, ply - 1);
        if (thread.accumulator_ready[parent] & MADE) {
            thread.accumulator_ready[ply] = MADE;
            const int output = accumulator_apply_and_evaluate(thread.accumulator[parent], thread.accumulator[ply], pos,
                                                              u.move, u.captured);
            return scale_evaluation(pos, output);
        }
    }
    return evaluate(pos, ready_accumulator(thread, ply));
}

inline int evaluate_node(searchinfo& thread, const position& pos) {
    std::uint8_t& state = thread.accumulator_ready[pos.ply];
    if (!(state & EVALUATED)) {
        thread.evaluation[pos.ply] = fresh_evaluation(thread, pos);
        state |= EVALUATED;
    }
    return thread.evaluation[pos.ply];
}

inline int king_square(const position& pos, int side) {
    return lowest_square(pos.bitboards[make_piece(side, K)]);
}

}  // namespace

const int mvv_lva[12][12] = {
#define ROW(a)                                                                              \
    {mvv_lva_entry(a, 0), mvv_lva_entry(a, 1), mvv_lva_entry(a, 2), mvv_lva_entry(a, 3),    \
     mvv_lva_entry(a, 4), mvv_lva_entry(a, 5), mvv_lva_entry(a, 6), mvv_lva_entry(a, 7),    \
     mvv_lva_entry(a, 8), mvv_lva_entry(a, 9), mvv_lva_entry(a, 10), mvv_lva_entry(a, 11)}
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9), ROW(10), ROW(11)
#undef ROW
};

void init_reductions() {
    for (int depth = 0; depth < MAX_PLY; depth++) {
        for (int move = 0; move < 64; move++) {
            if (depth == 0 || move == 0) {
                lmr[depth][move] = 0;
                continue;
            }
            const double v = std::log(depth) * std::log(move) / LMR_DIVISOR + LMR_OFFSET;
            // Saturate rather than overflow the conversion for extreme tunings.
            lmr[depth][move] = v >= 1.0 ? (v < 1e9 ? static_cast<int>(v) : 1000000000) : 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Static exchange evaluation

int move_estimated_value(const position& pos, int move) {
    int value = SEEPieceValues[piece_kind(pos.mailbox[get_move_target(move)])];
    if (const int promoted = get_move_promoted(move))
        value += SEEPieceValues[piece_kind(promoted)] - SEEPieceValues[P];
    else if (get_move_enpassant(move))
        value = SEEPieceValues[P];
    else if (get_move_castling(move))
        value = 0;
    return value;
}

bitboard all_attackers_to_square(const position& pos, bitboard occupied, int sq) {
    const bitboard* bb = pos.bitboards;
    return (pawn_attacks[WHITE][sq] & bb[p]) | (pawn_attacks[BLACK][sq] & bb[P]) |
           (knight_attacks[sq] & (bb[N] | bb[n])) |
           (lookup_bishop_attacks(sq, occupied) & (bb[B] | bb[b] | bb[Q] | bb[q])) |
           (lookup_rook_attacks(sq, occupied) & (bb[R] | bb[r] | bb[Q] | bb[q])) |
           (king_attacks[sq] & (bb[K] | bb[k]));
}

int SEE(const position& pos, int move, int threshold) {
    const int from = get_move_source(move);
    const int to = get_move_target(move);
    const bitboard* bb = pos.bitboards;

    int next_victim = get_move_promoted(move) ? piece_kind(get_move_promoted(move)) : piece_kind(pos.mailbox[from]);
    int balance = move_estimated_value(pos, move) - threshold;
    // Even an unanswered move falls short.
    if (balance < 0) return 0;
    balance -= SEEPieceValues[next_victim];
    // Even losing the moved piece for nothing meets the threshold.
    if (balance >= 0) return 1;

    const bitboard diagonal = bb[B] | bb[b] | bb[Q] | bb[q];
    const bitboard straight = bb[R] | bb[r] | bb[Q] | bb[q];
    bitboard occupied = (pos.occupancies[BOTH] & ~(1ULL << from)) | (1ULL << to);
    if (get_move_enpassant(move)) occupied ^= 1ULL << pos.enpassant;
    bitboard attackers = all_attackers_to_square(pos, occupied, to) & occupied;
    int colour = pos.side ^ 1;

    for (;;) {
        const bitboard my_attackers = attackers & pos.occupancies[colour];
        if (!my_attackers) break;
        for (next_victim = P; next_victim < K; next_victim++)
            if (my_attackers & (bb[next_victim] | bb[next_victim + 6])) break;
        occupied ^= 1ULL << lowest_square(my_attackers & (bb[next_victim] | bb[next_victim + 6]));
        if (next_victim == P || next_victim == B || next_victim == Q)
            attackers |= lookup_bishop_attacks(to, occupied) & diagonal;
        if (next_victim == R || next_victim == Q) attackers |= lookup_rook_attacks(to, occupied) & straight;
        attackers &= occupied;
        colour ^= 1;
        balance = -balance - 1 - SEEPieceValues[next_victim];
        if (balance >= 0) {
            // A king may not capture into an attack.
            if (next_victim == K && (attackers & pos.occupancies[colour])) colour ^= 1;
            break;
        }
    }
    return colour != pos.side;
}

// ---------------------------------------------------------------------------
// Move ordering and history

void enable_pv_scoring(searchinfo& thread, const position& pos, moves& list) {
    thread.pv.follow_pv = 0;
    const int pv_move = thread.pv.pv_table[0][pos.ply];
    for (std::uint32_t i = 0; i < list.count; i++) {
        if (list.entry[i].move == pv_move) {
            thread.pv.follow_pv = 1;
            thread.pv.score_pv = 1;
            return;
        }
    }
}

int score_move(searchinfo& thread, const position& pos, int move, int tt_move) {
    if (move == tt_move) return TT_MOVE_SCORE;
    if (thread.pv.score_pv && move == thread.pv.pv_table[0][pos.ply]) {
        thread.pv.score_pv = 0;
        return PV_MOVE_SCORE;
    }
    int score = promotion_bonus(get_move_promoted(move));
    const int source = get_move_source(move), target = get_move_target(move);
    if (get_move_capture(move)) {
        const int victim = pos.mailbox[target] == NO_PIECE ? static_cast<int>(P) : pos.mailbox[target];
        score += thread.capture_history[pos.side][source][target] + mvv_lva[get_move_piece(move)][victim];
        score += SEE(pos, move, -MO_SEE_THRESHOLD) ? GOOD_CAPTURE_SCORE : BAD_CAPTURE_SCORE;
    } else if (move == thread.killer_moves[pos.ply]) {
        score += KILLER_SCORE;
    } else {
        score += thread.quiet_history[get_move_piece(move)][source][target];
    }
    return score;
}

namespace {

// Insertion sort of entries first.., descending and stable: equal scores keep
// generation order.
void sort_from(moves& list, std::uint32_t first) {
    for (std::uint32_t i = first + 1; i < list.count; i++) {
        const struct move current = list.entry[i];
        std::uint32_t j = i;
        while (j > first && list.entry[j - 1].score < current.score) {
            list.entry[j] = list.entry[j - 1];
            j--;
        }
        list.entry[j] = current;
    }
}

// Moves picked one by one before the rest is sorted in one go: most nodes
// cut off within the first few moves, but one that searches them all would
// pay a scan per move. 1, 3 and 6 measured; 3 runs fewest instructions.
constexpr std::uint32_t LAZY_PICKS = 3;

}  // namespace

void sort_moves(moves& list) { sort_from(list, 0); }

void pick_move(moves& list, std::uint32_t i) {
    if (i > LAZY_PICKS) return;
    // The rest is still in generation order: sorting it finishes the order.
    if (i == LAZY_PICKS) return sort_from(list, i);
    // The first of the best scores, the moves it passes shifted up a place.
    std::uint32_t best = i;
    for (std::uint32_t j = i + 1; j < list.count; j++)
        if (list.entry[j].score > list.entry[best].score) best = j;
    const struct move chosen = list.entry[best];
    for (std::uint32_t j = best; j > i; j--) list.entry[j] = list.entry[j - 1];
    list.entry[i] = chosen;
}

int history_bonus(int depth) {
    const int d = static_cast<std::uint8_t>(depth);
    return std::max(-HISTORY_BONUS_MAX, std::min(16 * (d + 1) * (d + 1), HISTORY_BONUS_MAX));
}

namespace {
int history_malus(int depth) {
    const int d = static_cast<std::uint8_t>(depth);
    return std::max(-HISTORY_BONUS_MAX, std::min(-16 * (d + 1) * (d + 1), HISTORY_BONUS_MAX));
}
}  // namespace

void update_history(std::int16_t& entry, int bonus) {
    const int value = entry;
    entry = static_cast<std::int16_t>(value + bonus - value * std::abs(bonus) / HISTORY_MAX);
}

namespace {

void update_cutoff_histories(searchinfo& thread, const position& pos, int best, int depth,
                             const moves& quiet_list, const moves& capture_list) {
    const int bonus = history_bonus(depth), malus = history_malus(depth);
    const int side = pos.side;
    auto capture_entry = [&](int m) -> std::int16_t& {
        return thread.capture_history[side][get_move_source(m)][get_move_target(m)];
    };
    if (!get_move_capture(best)) {
        for (std::uint32_t i = 0; i < quiet_list.count; i++) {
            const int m = quiet_list.entry[i].move;
            update_history(thread.quiet_history[get_move_piece(m)][get_move_source(m)][get_move_target(m)],
                           m == best ? bonus : malus);
        }
        thread.killer_moves[pos.ply] = best;
        for (std::uint32_t i = 0; i < capture_list.count; i++) update_history(capture_entry(capture_list.entry[i].move), malus);
    } else {
        for (std::uint32_t i = 0; i < capture_list.count; i++) {
            const int m = capture_list.entry[i].move;
            update_history(capture_entry(m), m == best ? bonus : malus);
        }
    }
}

// Pushes the key of the position before a move onto the repetition history.
inline void push_key(position& pos) {
    pos.ply++;
    pos.repetition_index++;
    pos.repetition_table[pos.repetition_index] = pos.hash_key;
}

inline void pop_key(position& pos) {
    pos.ply--;
    pos.repetition_index--;
}

}  // namespace

// ---------------------------------------------------------------------------
// Quiescence search

void check_time(searchinfo& thread) {
    if (thread.index != 0) return;
    if (thread.timeset && get_time_ms() > thread.stoptime) store_relaxed(thread.stopped, std::uint8_t{1});
    if (thread.node_limit && thread.nodes >= thread.node_limit) store_relaxed(thread.stopped, std::uint8_t{1});
}

int quiescence(position& pos, searchinfo& thread, int alpha, int beta) {
    check_time(thread);
    if (pos.ply > MAX_PLY - 1) return evaluate_node(thread, pos);
    if (pos.ply > pos.seldepth) pos.seldepth = pos.ply;

    const bool pv_node = beta - alpha > 1;
    int hash_flag = HASH_FLAG_ALPHA;

    tt_probe entry{};
    const bool tt_hit = pos.ply != 0 && read_hash_entry(pos, entry);
    if (tt_hit && !pv_node &&
        (entry.flag == HASH_FLAG_EXACT || (entry.flag == HASH_FLAG_ALPHA && entry.score <= alpha)))
        return entry.score;

    int best_score = tt_hit ? entry.score : evaluate_node(thread, pos);
    const int tt_move = tt_hit ? entry.move : 0;
    int best_move = tt_move;
    if (best_score >= beta) return best_score;
    alpha = std::max(alpha, best_score);

    moves move_list;
    generate_captures(pos, move_list);
    for (std::uint32_t i = 0; i < move_list.count; i++)
        move_list.entry[i].score = score_move(thread, pos, move_list.entry[i].move, tt_move);

    for (std::uint32_t i = 0; i < move_list.count; i++) {
        pick_move(move_list, i);
        const int move = move_list.entry[i].move;
        if (!SEE(pos, move, -QS_SEE_THRESHOLD)) continue;

        board_copy copy;
        save_board(pos, copy);
        push_key(pos);
        if (!make_move(pos, move, 1)) {
            pop_key(pos);
            continue;
        }
        defer_accumulator(thread, pos.ply, move, pos.side, captured_piece(copy.mailbox, move));
        count_node(thread);
        prefetch_hash_entry(pos.hash_key);

        const int score = -quiescence(pos, thread, -beta, -alpha);

        restore_board(pos, copy);
        pop_key(pos);
        if (is_stopped(thread)) return 0;

        best_score = std::max(best_score, score);
        if (score > alpha) {
            if (score >= beta) {
                write_hash_entry(pos, best_score, 0, move, HASH_FLAG_BETA);
                return best_score;
            }
            hash_flag = HASH_FLAG_EXACT;
            best_move = move;
            alpha = score;
        }
    }

    write_hash_entry(pos, best_score, 0, best_move, hash_flag);
    return best_score;
}

// ---------------------------------------------------------------------------
// Main search

int negamax(position& pos, searchinfo& thread, searchstack* ss, int alpha, int beta, int depth,
            bool do_nmp, bool cutnode) {
    // Extreme tunings can hand a child a negative depth; it is a leaf.
    if (depth < 0) depth = 0;
    const int ply = pos.ply;
    PV& pv = thread.pv;

    // Step 1. Bookkeeping
    pv.pv_length[ply] = ply;
    if (depth == 0 && ply > static_cast<int>(pos.seldepth)) pos.seldepth = ply;
    const bool root_node = ply == 0;

    // Step 2. Draws, the ply limit and mate distance pruning
    if (!root_node) {
        if (is_repetition(pos) || pos.fifty > 99 || is_insufficient_material(pos)) return draw_score(thread);
        if (ply > MAX_PLY - 1) return evaluate_node(thread, pos);
        alpha = std::max(alpha, -MATE_VALUE + ply);
        beta = std::min(beta, MATE_VALUE - ply - 1);
        if (alpha >= beta) return alpha;
    }
    const bool pv_node = beta - alpha != 1;

    // Step 3. Transposition table
    tt_probe entry{};
    bool tt_hit = false;
    if (!root_node && !ss->excluded_move) {
        tt_hit = read_hash_entry(pos, entry);
        if (tt_hit && !pv_node && entry.depth >= depth &&
            (entry.flag == HASH_FLAG_EXACT || (entry.flag == HASH_FLAG_ALPHA && entry.score <= alpha) ||
             (entry.flag == HASH_FLAG_BETA && entry.score >= beta)))
            return entry.score;
    }
    const int tt_move = tt_hit ? entry.move : 0;
    const int tt_score = entry.score, tt_depth = entry.depth, tt_flag = entry.flag;

    // Step 4. Internal iterative reduction: without a table move the first
    // search of this node is mostly move ordering work.
    if ((pv_node || cutnode) && depth >= IIR_DEPTH && !tt_move) depth--;

    // Step 5. Static evaluation
    const bool in_check = is_square_attacked(pos, king_square(pos, pos.side), pos.side ^ 1);
    int static_eval;
    if (ss->excluded_move) {
        static_eval = ss->static_eval;
    } else if (in_check) {
        static_eval = ss->static_eval = SCORE_INFINITE;
    } else {
        static_eval = tt_hit ? tt_score : evaluate_node(thread, pos);
        ss->static_eval = static_eval;
    }

    check_time(thread);

    // Step 6. Check extension and the horizon
    if (in_check) depth++;
    if (depth <= 0) return quiescence(pos, thread, alpha, beta);

    // Step 7. Pruning before any move is searched
    if (!ss->excluded_move && !in_check && !pv_node) {
        // Reverse futility: far enough above beta that a quiet reply will not
        // bring the score back.
        if (depth <= RFP_DEPTH && static_eval - RFP_MARGIN * depth >= beta) return static_eval - RFP_MARGIN * depth;

        // Null move: a null move is unsound in zugzwang-prone pawn endings.
        if (do_nmp && static_eval >= beta && has_non_pawn_material(pos)) {
            int R = NMP_BASE_REDUCTION + depth / NMP_DIVISER + std::min((static_eval - beta) / 200, 6);
            R = std::min(R, depth);

            board_copy copy;
            save_board(pos, copy);
            defer_accumulator(thread, ply + 1, 0, 0, NO_PIECE);
            push_key(pos);
            if (pos.enpassant != NO_SQUARE) pos.hash_key ^= keys.enpassant_keys[pos.enpassant];
            pos.enpassant = NO_SQUARE;
            pos.side ^= 1;
            pos.hash_key ^= keys.side_key;
            prefetch_hash_entry(pos.hash_key);

            const int score = -negamax(pos, thread, ss + 1, -beta, -beta + 1, depth - R, false, !cutnode);

            restore_board(pos, copy);
            pop_key(pos);
            if (is_stopped(thread)) return 0;
            if (score >= beta) return score;
        }

        // Razoring: hopeless quiet positions only need their captures checked.
        if (depth <= RAZOR_DEPTH && static_eval + RAZOR_MARGIN * depth < alpha) {
            const int razor_score = quiescence(pos, thread, alpha, beta);
            if (razor_score <= alpha) return razor_score;
        }
    }

    // Step 8. Move generation and ordering
    moves move_list;
    generate_moves(pos, move_list);
    if (pv.follow_pv) enable_pv_scoring(thread, pos, move_list);
    if (move_list.count == 0) return in_check ? -MATE_VALUE + ply : 0;
    for (std::uint32_t i = 0; i < move_list.count; i++)
        move_list.entry[i].score = score_move(thread, pos, move_list.entry[i].move, tt_move);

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
        if (skip_quiets && quiet) continue;

        // Late move pruning
        if (!in_check && !pv_node && quiet && legal_moves > LMP_BASE + LMP_MULTIPLIER * depth * depth &&
            has_non_pawn_material(pos))
            skip_quiets = true;

        // Futility pruning of quiet moves that cannot reach alpha
        if (!root_node && best_score > -MATE_BOUND) {
            const int r = lmr[std::min(depth, 63)][std::min(legal_moves, 63)];
            const int lmr_depth = std::max(1, depth - 1 - std::max(r, 1));
            if (lmr_depth <= FP_DEPTH && !in_check && quiet &&
                ss->static_eval + FP_ADDITION + FP_MULTIPLIER * lmr_depth <= alpha)
                continue;
        }

        // SEE pruning, never of the first legal move
        const int see_threshold = quiet ? -SEE_QUIET * depth : -SEE_CAPTURE * depth * depth;
        if (depth <= SEE_DEPTH && legal_moves > 0 && !SEE(pos, move, see_threshold)) continue;

        // Singular extension: is the table move the only good one here?
        int extensions = 0;
        if (!root_node && depth >= SE_DEPTH && move == tt_move && !ss->excluded_move &&
            tt_depth >= depth - SE_DEPTH_REDUCTION && tt_flag != HASH_FLAG_ALPHA && std::abs(tt_score) < MATE_BOUND) {
            const int s_beta = tt_score - depth;
            const int s_depth = (depth - 1) / 2;
            ss->excluded_move = move;
            const int s_score = negamax(pos, thread, ss, s_beta - 1, s_beta, s_depth, true, cutnode);
            ss->excluded_move = 0;
            if (s_score < s_beta)
                extensions = pv_node ? 1 : 2;
            else if (s_beta >= beta)
                return s_beta;  // multi-cut: another move beats beta as well
            else if (tt_score >= beta || cutnode)
                extensions = -2;
        }

        board_copy copy;
        save_board(pos, copy);
        push_key(pos);
        if (!make_move(pos, move, 0)) {
            pop_key(pos);
            continue;
        }
        defer_accumulator(thread, ply + 1, move, pos.side, captured_piece(copy.mailbox, move));
        count_node(thread);
        legal_moves++;
        if (quiet)
            add_move(quiet_list, move);
        else if (!get_move_promoted(move))
            add_move(capture_list, move);
        prefetch_hash_entry(pos.hash_key);

        const int new_depth = depth - 1 + extensions;
        int score = 0;
        if (depth > 1 && legal_moves != 1) {
            // Late move reduction
            int r = lmr[std::min(depth, 63)][std::min(legal_moves, 63)] + !pv_node;
            if (quiet) r -= thread.quiet_history[get_move_piece(move)][get_move_source(move)][get_move_target(move)] / HISTORY_MAX;
            if (in_check) r -= 1;
            if (cutnode) r += 1;
            const int R = std::min(new_depth, std::max(1, r));
            score = -negamax(pos, thread, ss + 1, -alpha - 1, -alpha, new_depth - R + 1, true, true);
            if (score > alpha && R > 0)
                score = -negamax(pos, thread, ss + 1, -alpha - 1, -alpha, new_depth, true, !cutnode);
        } else if (!pv_node || legal_moves != 1) {
            score = -negamax(pos, thread, ss + 1, -alpha - 1, -alpha, new_depth, true, !cutnode);
        }
        if (pv_node && (legal_moves == 1 || (score > alpha && (root_node || score < beta))))
            score = -negamax(pos, thread, ss + 1, -beta, -alpha, new_depth, true, false);

        restore_board(pos, copy);
        pop_key(pos);
        if (is_stopped(thread)) return SCORE_INFINITE;

        if (score > best_score) {
            best_score = score;
            if (score > alpha) {
                pv.pv_table[ply][ply] = move;
                for (int p = ply + 1; p < pv.pv_length[ply + 1]; p++) pv.pv_table[ply][p] = pv.pv_table[ply + 1][p];
                pv.pv_length[ply] = pv.pv_length[ply + 1];

                if (score >= beta) {
                    if (!ss->excluded_move) write_hash_entry(pos, score, depth, move, HASH_FLAG_BETA);
                    update_cutoff_histories(thread, pos, move, depth, quiet_list, capture_list);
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
    if (!ss->excluded_move) write_hash_entry(pos, best_score, depth, best_move, hash_flag);
    return best_score;
}

// ---------------------------------------------------------------------------
// Iterative deepening

searchinfo* search_threads = nullptr;

void print_info_line(searchinfo& thread, int score, int depth) {
    const std::uint64_t nodes = total_nodes(search_threads);
    const std::uint64_t time = get_time_ms() - thread.starttime;
    const auto nps = static_cast<std::uint64_t>(static_cast<double>(nodes) / static_cast<double>(std::max<std::uint64_t>(time, 1)) * 1000.0);

    char line[8192];
    int len = std::snprintf(line, sizeof(line), "info depth %d seldepth %d score ", depth,
                            static_cast<int>(thread.pos.seldepth));
    if (score >= -30999 && score <= -30001)
        len += std::snprintf(line + len, sizeof(line) - len, "mate %d ", -((score + MATE_VALUE) / 2));
    else if (score >= 30001 && score <= 30999)
        len += std::snprintf(line + len, sizeof(line) - len, "mate %d ", (MATE_VALUE - score) / 2 + 1);
    else
        len += std::snprintf(line + len, sizeof(line) - len, "cp %d ", score * 100 / 244);
    len += std::snprintf(line + len, sizeof(line) - len, "nodes %llu nps %llu hashfull %d time %llu pv ",
                         static_cast<unsigned long long>(nodes), static_cast<unsigned long long>(nps), hash_full(),
                         static_cast<unsigned long long>(time));
    for (int i = 0; i < thread.pv.pv_length[0] && len < static_cast<int>(sizeof(line)) - 16; i++) {
        len += format_move(line + len, thread.pv.pv_table[0][i]);
        line[len++] = ' ';
    }
    line[len] = 0;
    print_line("%s\n", line);
}

void* iterative_deepening(void* thread_void) {
    searchinfo& thread = *static_cast<searchinfo*>(thread_void);
    position& pos = thread.pos;
    static thread_local searchstack stack[SEARCH_STACK];
    // A stopped attempt gives back the last line: only the root's row and
    // length are read after a search (the deeper rows are written before
    // they are read), so only they are kept.
    std::int32_t pv_line_copy[MAX_PLY + 1];
    std::int32_t pv_length_copy = 0;

    thread.depth = 1;
    if (limits.depth == 0) return nullptr;
    for (; thread.depth <= limits.depth; thread.depth++) {
        const int depth = thread.depth;
        if (is_stopped(thread)) return nullptr;
        int alpha = -SCORE_INFINITE, beta = SCORE_INFINITE;
        for (auto& entry : stack) entry = {0, SCORE_INFINITE};
        pos.seldepth = 0;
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
            if (is_stopped(thread)) return nullptr;
            thread.pv.follow_pv = 1;
            std::memcpy(pv_line_copy, thread.pv.pv_table[0], sizeof(pv_line_copy));
            pv_length_copy = thread.pv.pv_length[0];

            thread.score = negamax(pos, thread, stack + 4, alpha, beta, depth - fail_high_count, true, false);

            if (thread.score == SCORE_INFINITE) {
                std::memcpy(thread.pv.pv_table[0], pv_line_copy, sizeof(pv_line_copy));
                thread.pv.pv_length[0] = pv_length_copy;
                return nullptr;
            }
            // A bound already at the limit cannot be widened: its score stands.
            if (thread.score <= alpha && alpha > -SCORE_INFINITE) {
                beta = (alpha + beta) / 2;
                alpha = std::max(alpha - window, -SCORE_INFINITE);
                fail_high_count = 0;
            } else if (thread.score >= beta && beta < SCORE_INFINITE) {
                beta = std::min(beta + window, SCORE_INFINITE);
                if (alpha < 2000 && fail_high_count < 2) fail_high_count++;
            } else {
                break;
            }
            failures++;
            window = static_cast<int>(std::min(window * ASP_MULTIPLIER, static_cast<double>(SCORE_INFINITE)));
        }

        if (is_stopped(thread)) return nullptr;
        thread.completed_score = thread.score;
        if (thread.index == 0 && !thread.silent && thread.pv.pv_length[0] != 0)
            print_info_line(thread, thread.score, depth);
        if (thread.soft_node_limit && thread.nodes >= thread.soft_node_limit) return nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Search driver

namespace {

// A first legal move of the root, for when no search result can be had.
int first_legal_move(position& pos) {
    moves list;
    generate_moves(pos, list);
    for (std::uint32_t i = 0; i < list.count; i++) {
        board_copy copy;
        save_board(pos, copy);
        if (make_move(pos, list.entry[i].move, 0)) {
            restore_board(pos, copy);
            return list.entry[i].move;
        }
    }
    return 0;
}

// The search was cut off before depth 1 finished. A legal move is always a
// better answer than none: finish a depth-1 search without any limit.
int fallback_move(searchinfo& thread) {
    thread.timeset = 0;
    thread.node_limit = 0;
    store_relaxed(thread.stopped, std::uint8_t{0});
    static thread_local searchstack stack[SEARCH_STACK];
    for (auto& entry : stack) entry = {0, SCORE_INFINITE};
    thread.pv.follow_pv = 0;
    thread.pv.score_pv = 0;
    const int score = negamax(thread.pos, thread, stack + 4, -SCORE_INFINITE, SCORE_INFINITE, 1, true, false);
    if (score != SCORE_INFINITE && thread.pv.pv_length[0] > 0 && thread.pv.pv_table[0][0]) return thread.pv.pv_table[0][0];
    return first_legal_move(thread.pos);
}

constexpr std::size_t SEARCH_THREAD_STACK = 64 * 1024 * 1024;

}  // namespace

int search_silently(searchinfo& thread, const position& pos, std::uint64_t soft_nodes, std::uint64_t hard_nodes,
                    int& score) {
    thread.index = 0;
    thread.silent = 1;
    thread.timeset = 0;
    thread.node_limit = hard_nodes;
    thread.soft_node_limit = soft_nodes;
    store_relaxed(thread.nodes, std::uint64_t{0});
    store_relaxed(thread.stopped, std::uint8_t{0});
    thread.pv.follow_pv = thread.pv.score_pv = 0;
    std::memset(thread.killer_moves, 0, sizeof(thread.killer_moves));
    std::memset(thread.pv.pv_table, 0, sizeof(thread.pv.pv_table));
    std::memset(thread.pv.pv_length, 0, sizeof(thread.pv.pv_length));
    thread.pos = pos;
    init_accumulator(pos, thread.accumulator[0]);
    thread.accumulator_ready[0] = 1;
    thread.completed_score = 0;
    iterative_deepening(&thread);
    score = thread.completed_score;
    int best = thread.pv.pv_table[0][0];
    if (!best) {
        best = fallback_move(thread);
        score = 0;
    }
    return best;
}

void search_position(const position& pos, searchinfo* threads) {
    search_threads = threads;
    for (int i = 0; i < thread_count; i++) {
        searchinfo& t = threads[i];
        store_relaxed(t.nodes, std::uint64_t{0});
        // The main thread's flag was cleared by whoever started this search:
        // a "stop" that arrives before the search begins must not be lost.
        if (i > 0) store_relaxed(t.stopped, std::uint8_t{0});
        t.pv.follow_pv = 0;
        t.pv.score_pv = 0;
        std::memset(t.killer_moves, 0, sizeof(t.killer_moves));
        t.pos = pos;
        init_accumulator(pos, t.accumulator[0]);
        t.accumulator_ready[0] = 1;
    }
    std::memset(threads[0].pv.pv_table, 0, sizeof(threads[0].pv.pv_table));
    std::memset(threads[0].pv.pv_length, 0, sizeof(threads[0].pv.pv_length));

    pthread_t handles[MAX_THREADS];
    bool started[MAX_THREADS] = {};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SEARCH_THREAD_STACK);
    int failed = 0;
    for (int i = 1; i < thread_count; i++) {
        started[i] = pthread_create(&handles[i], &attr, iterative_deepening, &threads[i]) == 0;
        failed += !started[i];
    }
    pthread_attr_destroy(&attr);
    if (failed) print_line("info string could not start %d of %d search threads\n", failed, thread_count);

    iterative_deepening(&threads[0]);

    // Every helper is told first, then joined: telling them one join at a
    // time makes the stop wait for each in turn to be scheduled.
    for (int i = 1; i < thread_count; i++)
        if (started[i]) store_relaxed(threads[i].stopped, std::uint8_t{1});
    for (int i = 1; i < thread_count; i++)
        if (started[i]) pthread_join(handles[i], nullptr);

    int best = threads[0].pv.pv_table[0][0];
    if (!best) best = fallback_move(threads[0]);
    char text[8];
    if (best)
        text[format_move(text, best)] = 0;
    else
        std::strcpy(text, "(none)");
    print_line("bestmove %s\n", text);
}
