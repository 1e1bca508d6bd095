/*
 * Scores moves so that promising ones are searched first, and learns from the results. score_move
 * places a move by band, or a plain quiet move by its history sum, and pick_move then brings the
 * highest scores forward on demand. update_cutoff_histories raises the entries of the best move
 * and lowers those of the others listed, in the tables score_move reads. Those tables, the killers
 * and the PV flags live in searchinfo; continuation tables are reached through searchstack.
 */
#include "ordering.h"

#include <algorithm>
#include <cstdlib>

#include "parameters.h"
#include "see.h"

namespace {

// Ordering bands, wide enough that no additive term crosses one.
constexpr int TT_MOVE_SCORE = 2000000000;
constexpr int PV_MOVE_SCORE = 1500000000;
constexpr int GOOD_CAPTURE_SCORE = 1000000000;
constexpr int KILLER_SCORE = 900000000;
// Quiet moves have no band: their history sums lie around 0, between the killer and the losing
// captures.
constexpr int BAD_CAPTURE_SCORE = -1000000;

constexpr int promotion_bonus(int promoted) {
    switch (piece_kind(promoted)) {
        case Q: return 100000;
        case N: return 90000;
        case B: return -90000;
        case R: return -100000;
        default: return 0;
    }
}

}  // namespace

// score_pv is raised only when the list holds this ply's PV move; otherwise it keeps its value and
// only follow_pv is cleared.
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

namespace {

// The earlier moves, in plies back, whose continuation histories count.
constexpr int CONTINUATION_PLIES[] = {1, 2, 4};

}  // namespace

// A null ss leaves only the quiet history. Otherwise up to four stack entries before ss are read,
// so they must exist; null continuations are skipped.
int quiet_history_score(const searchinfo& thread, const searchstack* ss, move_word move) {
    const int piece = get_move_piece(move), target = get_move_target(move);
    int score = thread.quiet_history[piece][get_move_source(move)][target];
    if (ss)
        for (const int back : CONTINUATION_PLIES)
            if (const auto* table = (ss - back)->continuation) score += table[piece][target];
    return score;
}

int score_move(searchinfo& thread, const position& pos, move_word move, move_word tt_move, const searchstack* ss) {
    if (move == tt_move) return TT_MOVE_SCORE;
    if (thread.pv.score_pv && move == thread.pv.pv_table[0][pos.ply]) {
        // One move per list can match, so the flag is spent here and later moves skip the
        // comparison.
        thread.pv.score_pv = 0;
        return PV_MOVE_SCORE;
    }
    int score = promotion_bonus(get_move_promoted(move));
    const int source = get_move_source(move), target = get_move_target(move);
    if (get_move_capture(move)) {
        // An en passant capture finds its target square empty, so the victim is taken to be a
        // pawn.
        const int victim = pos.mailbox[target] == NO_PIECE ? static_cast<int>(P) : pos.mailbox[target];
        score += thread.capture_history[pos.side][source][target] + mvv_lva(get_move_piece(move), victim);
        score += see(pos, move, -MO_SEE_THRESHOLD) ? GOOD_CAPTURE_SCORE : BAD_CAPTURE_SCORE;
    } else if (move == thread.killer_moves[pos.ply]) {
        score += KILLER_SCORE;
    } else {
        score += quiet_history_score(thread, ss, move);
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
        // The strict comparison stops at an equal score, which keeps the sort stable.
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

// Call with i rising from 0 and below list.count: entry i is final only once the earlier picks are
// done.
void pick_move(moves& list, std::uint32_t i) {
    if (i > LAZY_PICKS) return;
    // The rest is still in generation order: sorting it finishes the order.
    if (i == LAZY_PICKS) return sort_from(list, i);
    // The first of the best scores, the moves it passes shifted up a place.
    std::uint32_t best = i;
    for (std::uint32_t j = i + 1; j < list.count; j++)
        if (list.entry[j].score > list.entry[best].score) best = j;
    const struct move chosen = list.entry[best];
    // Shifting instead of swapping keeps the rest in generation order: scores 4, 7, 4, 9 become 9,
    // 4, 7, 4.
    for (std::uint32_t j = best; j > i; j--) list.entry[j] = list.entry[j - 1];
    list.entry[i] = chosen;
}

// Grows with the square of depth up to the cap: with a maximum of 1200, depth 7 gives 1024, while
// depth 8 reaches 1296 and is cut to 1200.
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

// The pull towards zero grows with the entry: at 0 the bonus counts in full, at HISTORY_MAX a
// positive one changes nothing. Entries stay within ±HISTORY_MAX as long as the bonus does too.
void update_history(std::int16_t& entry, int bonus) {
    const int value = entry;
    entry = static_cast<std::int16_t>(value + bonus - value * std::abs(bonus) / HISTORY_MAX);
}

// Unlike quiet_history_score, this needs a non-null ss when best is quiet. best earns its bonus
// only if its list contains it.
void update_cutoff_histories(searchinfo& thread, const position& pos, const searchstack* ss, int best, int depth,
                             const moves& quiet_list, const moves& capture_list) {
    const int bonus = history_bonus(depth), malus = history_malus(depth);
    const int side = pos.side;
    auto capture_entry = [&](int m) -> std::int16_t& {
        return thread.capture_history[side][get_move_source(m)][get_move_target(m)];
    };
    if (!get_move_capture(best)) {
        for (std::uint32_t i = 0; i < quiet_list.count; i++) {
            const int m = quiet_list.entry[i].move;
            const int change = m == best ? bonus : malus;
            update_history(thread.quiet_history[get_move_piece(m)][get_move_source(m)][get_move_target(m)], change);
            for (const int back : CONTINUATION_PLIES)
                if (auto* table = (ss - back)->continuation)
                    update_history(table[get_move_piece(m)][get_move_target(m)], change);
        }
        thread.killer_moves[pos.ply] = best;
        // With a quiet best, the listed captures all failed to be best and are lowered; a
        // capturing best leaves quiet histories and the killer alone.
        for (std::uint32_t i = 0; i < capture_list.count; i++)
            update_history(capture_entry(capture_list.entry[i].move), malus);
    } else {
        for (std::uint32_t i = 0; i < capture_list.count; i++) {
            const int m = capture_list.entry[i].move;
            update_history(capture_entry(m), m == best ? bonus : malus);
        }
    }
}
