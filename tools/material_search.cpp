/*
 * Scores a position from piece values alone and reduces generated moves to the legal ones.
 * material_score opens the full window for material_quiescence, which takes material_balance as
 * its floor and recurses through captures. The search and generate_legal_moves both play moves on
 * the caller's own position and undo each from a board_copy taken before the loop.
 */
#include "material_search.h"

#include <algorithm>

#include "attacks.h"
#include "bitboards.h"
#include "movegen.h"

namespace {

constexpr int SCORE_BOUND = 32000;

int capture_order(const position& pos, int move) {
    // En passant leaves the target square empty, so the victim is named a pawn. The factor 8
    // exceeds the largest kind, 5, so the attacker only breaks ties: pawn takes queen gives 18400,
    // queen takes queen 18396.
    const int victim = get_move_enpassant(move) ? P : piece_kind(pos.mailbox[get_move_target(move)]);
    return MATERIAL_VALUES[victim] * 8 - piece_kind(get_move_piece(move));
}

}  // namespace

int material_balance(const position& pos) {
    int balance = 0;
    for (int kind = P; kind < K; kind++)
        balance += MATERIAL_VALUES[kind] * (bit_count(pos.bitboards[kind]) - bit_count(pos.bitboards[kind + 6]));
    return pos.side == WHITE ? balance : -balance;
}

int material_quiescence(position& pos, int alpha, int beta) {
    const int stand_pat = material_balance(pos);
    if (stand_pat >= beta) return stand_pat;
    alpha = std::max(alpha, stand_pat);
    int best = stand_pat;

    moves captures;
    captures.count = 0;
    generate_captures(pos, captures);
    // Most valuable victim first, then least valuable attacker: early cutoffs.
    for (std::uint32_t i = 0; i < captures.count; i++)
        captures.entry[i].score = capture_order(pos, captures.entry[i].move);
    std::sort(captures.entry, captures.entry + captures.count,
              [](const move& a, const move& b) { return a.score > b.score; });

    board_copy copy;
    save_board(pos, copy);
    for (std::uint32_t i = 0; i < captures.count; i++) {
        // Only accepted moves are undone below, so a refused move must leave pos unchanged.
        if (!make_move(pos, captures.entry[i].move, CAPTURES_ONLY)) continue;
        const int score = -material_quiescence(pos, -beta, -alpha);
        restore_board(pos, copy);
        if (score > best) {
            best = score;
            if (score > alpha) alpha = score;
            if (alpha >= beta) break;
        }
    }
    return best;
}

int material_score(position& pos) { return material_quiescence(pos, -SCORE_BOUND, SCORE_BOUND); }

void generate_legal_moves(position& pos, moves& legal) {
    moves all;
    all.count = 0;
    legal.count = 0;
    generate_moves(pos, all);
    board_copy copy;
    save_board(pos, copy);
    for (std::uint32_t i = 0; i < all.count; i++) {
        if (!make_move(pos, all.entry[i].move)) continue;
        restore_board(pos, copy);
        add_move(legal, all.entry[i].move);
    }
}

// Knight against bare king counts 1 and returns true; a minor each counts 2 and returns false.
bool insufficient_material(const position& pos) {
    const bitboard* bb = pos.bitboards;
    if (bb[P] | bb[p] | bb[R] | bb[r] | bb[Q] | bb[q]) return false;
    return bit_count(bb[N] | bb[n] | bb[B] | bb[b]) <= 1;
}
