#include "movegen.h"

#include <initializer_list>

#include "attacks.h"
#include "bitboards.h"

namespace {

void add_promotions(moves& list, int source, int target, int side, bool capture) {
    const int pawn = make_piece(side, P);
    for (int kind : {Q, R, B, N})
        add_move(list, promotion_move(source, target, pawn, make_piece(side, kind), capture));
}

template <bool captures_only>
void generate_pawn_moves(const position& pos, moves& list) {
    const int side = pos.side;
    const int pawn = make_piece(side, P);
    const int step = side == WHITE ? -8 : 8;
    const bitboard occ = pos.occupancies[BOTH];
    const bitboard enemy = pos.occupancies[side ^ 1];
    // Rank the pawn promotes from, and the rank of its double push.
    const bitboard promo_rank = side == WHITE ? 0x000000000000ff00ULL : 0x00ff000000000000ULL;
    const bitboard start_rank = side == WHITE ? 0x00ff000000000000ULL : 0x000000000000ff00ULL;

    bitboard pawns = pos.bitboards[pawn];
    while (pawns) {
        const int source = pop_lowest(pawns);
        const bool promotes = get_bit(promo_rank, source);
        if (!captures_only) {
            const int target = source + step;
            if (!get_bit(occ, target)) {
                if (promotes) {
                    add_promotions(list, source, target, side, false);
                } else {
                    add_move(list, quiet_move(source, target, pawn));
                    if (get_bit(start_rank, source) && !get_bit(occ, target + step))
                        add_move(list, double_push(source, target + step, pawn));
                }
            }
        }
        bitboard attacks = pawn_attacks[side][source] & enemy;
        while (attacks) {
            const int target = pop_lowest(attacks);
            if (promotes)
                add_promotions(list, source, target, side, true);
            else
                add_move(list, capture_move(source, target, pawn));
        }
        if (pos.enpassant != NO_SQUARE && get_bit(pawn_attacks[side][source], pos.enpassant))
            add_move(list, en_passant_capture(source, pos.enpassant, pawn));
    }
}

// Out of the hot path: the king is not in check and crosses no attacked
// square (the square it lands on is make_move's to test, with the rook
// moved). King side first.
[[gnu::noinline]] void add_castlings(const position& pos, moves& list, bool kingside_open, bool queenside_open) {
    const int kingside = 2 * pos.side, them = pos.side ^ 1;
    if (is_square_attacked(pos, king_square(pos, pos.side), them)) return;
    const bool open[2] = {kingside_open, queenside_open};
    for (int wing = 0; wing < 2; wing++) {
        if (!open[wing]) continue;
        bool safe = true;
        for (bitboard path = pos.castling_crossed[kingside + wing]; path && safe;)
            safe = !is_square_attacked(pos, pop_lowest(path), them);
        if (safe) add_move(list, pos.castling_word[kingside + wing]);
    }
}

// A right whose squares between king, rook and their targets are empty.
inline void generate_castling(const position& pos, moves& list) {
    const int kingside = 2 * pos.side;
    if (!(pos.castle & (3 << kingside))) return;
    const bitboard occ = pos.occupancies[BOTH];
    const bool kingside_open = (pos.castle & (1 << kingside)) && !(occ & pos.castling_empty[kingside]);
    const bool queenside_open = (pos.castle & (2 << kingside)) && !(occ & pos.castling_empty[kingside + 1]);
    if (kingside_open || queenside_open) add_castlings(pos, list, kingside_open, queenside_open);
}

template <bool captures_only>
void generate_piece_moves(const position& pos, moves& list, int piece) {
    const int side = pos.side;
    const bitboard occ = pos.occupancies[BOTH];
    const bitboard enemy = pos.occupancies[side ^ 1];
    const bitboard allowed = captures_only ? enemy : ~pos.occupancies[side];
    bitboard pieces = pos.bitboards[piece];
    while (pieces) {
        const int source = pop_lowest(pieces);
        bitboard targets;
        switch (piece_kind(piece)) {
            case N: targets = knight_attacks[source]; break;
            case B: targets = lookup_bishop_attacks(source, occ); break;
            case R: targets = lookup_rook_attacks(source, occ); break;
            case Q: targets = lookup_queen_attacks(source, occ); break;
            default: targets = king_attacks[source]; break;
        }
        targets &= allowed;
        while (targets) {
            const int target = pop_lowest(targets);
            add_move(list, piece_move(source, target, piece, get_bit(enemy, target)));
        }
    }
}

template <bool captures_only>
void generate(const position& pos, moves& list) {
    list.count = 0;
    const int base = pos.side * 6;
    generate_pawn_moves<captures_only>(pos, list);
    for (int kind = N; kind <= K; kind++) {
        if (!captures_only && kind == K) generate_castling(pos, list);
        generate_piece_moves<captures_only>(pos, list, base + kind);
    }
}

}  // namespace

void generate_moves(const position& pos, moves& move_list) { generate<false>(pos, move_list); }

void generate_captures(const position& pos, moves& move_list) { generate<true>(pos, move_list); }

int count_legal_moves(const position& pos, const moves& list) {
    const int us = pos.side, them = us ^ 1;
    const bitboard* bb = pos.bitboards;
    const int king = lowest_square(bb[make_piece(us, K)]);
    if (is_square_attacked(pos, king, them)) {
        int count = 0;
        for (std::uint32_t i = 0; i < list.count; i++) count += leaves_king_safe(pos, list.entry[i].move);
        return count;
    }
    // Out of check, a move other than the king's or en passant is illegal only
    // when it takes a pinned piece off the line of its pin.
    const bitboard* their = bb + them * 6;
    bitboard snipers = (lookup_rook_attacks(king, 0) & (their[R] | their[Q])) |
                       (lookup_bishop_attacks(king, 0) & (their[B] | their[Q]));
    bitboard pinned = 0;
    while (snipers) {
        const bitboard between = between_squares[king][pop_lowest(snipers)] & pos.occupancies[BOTH];
        if (bit_count(between) == 1) pinned |= between & pos.occupancies[us];
    }
    int count = 0;
    for (std::uint32_t i = 0; i < list.count; i++) {
        const int move = list.entry[i].move;
        const int source = get_move_source(move);
        if (piece_kind(get_move_piece(move)) == K || get_move_enpassant(move))
            count += leaves_king_safe(pos, move);
        else
            count += !get_bit(pinned, source) || get_bit(line_through[king][source], get_move_target(move));
    }
    return count;
}

int parse_move(const position& pos, const char* text) {
    for (int i = 0; i < 4; i++) {
        const char lo = i % 2 == 0 ? 'a' : '1', hi = i % 2 == 0 ? 'h' : '8';
        if (text[i] < lo || text[i] > hi) return 0;  // also stops at the end of the text
    }
    const int source = make_square(text[0] - 'a', text[1] - '0');
    const int target = make_square(text[2] - 'a', text[3] - '0');

    moves move_list;
    generate_moves(pos, move_list);
    for (std::uint32_t i = 0; i < move_list.count; i++) {
        const int move = move_list.entry[i].move;
        if (get_move_source(move) != source || get_move_target(move) != target) continue;
        const int promoted = get_move_promoted(move);
        if (!promoted) return move;
        if (promoted_pieces[promoted] == text[4]) return move;
    }
    return 0;
}
