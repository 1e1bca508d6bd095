/*
 * Turns the piece bitboards into move lists for the side to move. `generate` empties the list,
 * then runs pawns, knights, sliders, castling and king in that order, with the captures_only
 * template flag leaving quiet moves out. What it lists is pseudo-legal: legal_moves filters it
 * through leaves_king_safe, while count_legal_moves reaches the same number from pin and check
 * masks, so a change to the move rules has to be made in both. Squares run from a8 = 0 to h1 = 63,
 * so White's pawns step by -8.
 */
#include "movegen.h"

#include <initializer_list>

#include "attacks.h"
#include "bitboards.h"

namespace {

// Adds four entries for one target, queen first. Pushes and captures both come through here, so
// promotions keep one order among themselves.
void add_promotions(moves& list, square source, square target, side_code side, bool capture) {
    const int pawn = make_piece(side, P);
    for (int kind : {Q, R, B, N}) add_move(list, promotion_move(source, target, pawn, make_piece(side, kind), capture));
}

// Takes one pawn at a time: pushes, then captures, then en passant. A pawn must not stand on its
// last rank, since source + step would leave the board.
template <bool captures_only>
void generate_pawn_moves(const position& pos, moves& list) {
    const side_code side = as_side(pos.side);
    const int pawn = make_piece(side, P);
    const int step = side == WHITE ? -8 : 8;
    const bitboard occ = pos.occupancies[BOTH];
    const bitboard enemy = pos.occupancies[side ^ 1];
    // Rank the pawn promotes from, and the rank of its double push.
    const bitboard promo_rank = side == WHITE ? 0x000000000000ff00ULL : 0x00ff000000000000ULL;
    const bitboard start_rank = side == WHITE ? 0x00ff000000000000ULL : 0x000000000000ff00ULL;

    bitboard pawns = pos.bitboards[pawn];
    while (pawns) {
        const square source = as_square(pop_lowest(pawns));
        const bool promotes = get_bit(promo_rank, source);
        // A promotion by a plain push counts as quiet here, so generate_captures does not return
        // it.
        if (!captures_only) {
            const square target = as_square(source + step);
            if (!get_bit(occ, target)) {
                if (promotes) {
                    add_promotions(list, source, target, side, false);
                } else {
                    add_move(list, quiet_move(source, target, pawn));
                    // Nested in the test for an empty first square, so a blocked pawn cannot jump:
                    // from e2 (52) both e3 (44) and e4 (36) must be empty.
                    if (get_bit(start_rank, source) && !get_bit(occ, target + step))
                        add_move(list, double_push(source, target + step, pawn));
                }
            }
        }
        bitboard attacks = pawn_attacks[side][source] & enemy;
        while (attacks) {
            const square target = as_square(pop_lowest(attacks));
            if (promotes)
                add_promotions(list, source, target, side, true);
            else
                add_move(list, capture_move(source, target, pawn));
        }
        // The en passant square is empty, so the mask with `enemy` drops it and it needs a test of
        // its own. Both modes produce it, as a capture.
        if (pos.enpassant != NO_SQUARE && get_bit(pawn_attacks[side][source], pos.enpassant))
            add_move(list, en_passant_capture(source, pos.enpassant, pawn));
    }
}

// Out of the hot path: the king is not in check and crosses no attacked
// square (the square it lands on is make_move's to test, with the rook
// moved). King side first.
[[gnu::noinline]] void add_castlings(const position& pos, moves& list, bool kingside_open, bool queenside_open) {
    const int kingside = 2 * pos.side;
    const side_code them = opponent(pos.side);
    if (in_check(pos)) return;
    const bool open[2] = {kingside_open, queenside_open};
    for (int wing = 0; wing < 2; wing++) {
        if (!open[wing]) continue;
        bool safe = true;
        for (bitboard path = pos.castling_crossed[kingside + wing]; path && safe;)
            safe = !is_square_attacked(pos, as_square(pop_lowest(path)), them);
        if (safe) add_move(list, pos.castling_word[kingside + wing]);
    }
}

// A right whose squares between king, rook and their targets are empty.
inline void generate_castling(const position& pos, moves& list) {
    // Rights and castling tables hold two slots a side, king side first. For Black the index is 2
    // and the mask 3 << 2 = 12: bit value 4 for the king side, 8 for the queen side.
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
    // Either mask keeps a piece off its own side's squares; with `enemy` alone, each word added
    // below carries the capture bit.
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
        // Castling goes in just before the king's ordinary moves to keep the fixed order. It takes
        // nothing, so captures mode skips it.
        if (!captures_only && kind == K) generate_castling(pos, list);
        generate_piece_moves<captures_only>(pos, list, base + kind);
    }
}

}  // namespace

void generate_moves(const position& pos, moves& move_list) { generate<false>(pos, move_list); }

void generate_captures(const position& pos, moves& move_list) { generate<true>(pos, move_list); }

namespace {

constexpr bitboard FILE_A = 0x0101010101010101ULL;
constexpr bitboard FILE_H = 0x8080808080808080ULL;

// Squares `side` attacks, with `occ` blocking the sliders.
bitboard attacked_squares(const position& pos, side_code side, bitboard occ) {
    // Squares holding this side's own pieces stay in the set: a defended piece counts as attacked,
    // which keeps the other king from taking it.
    const bitboard* bb = pos.bitboards + side * 6;
    // The file masks stop a shift from wrapping round the board: without ~FILE_A a white pawn on
    // a2 (48) would seem to attack 48 - 9 = 39, which is h4.
    bitboard attacked = side == WHITE ? ((bb[P] & ~FILE_A) >> 9) | ((bb[P] & ~FILE_H) >> 7)
                                      : ((bb[P] & ~FILE_A) << 7) | ((bb[P] & ~FILE_H) << 9);
    for (bitboard set = bb[N]; set;) attacked |= knight_attacks[pop_lowest(set)];
    for (bitboard set = bb[B] | bb[Q]; set;) attacked |= lookup_bishop_attacks(pop_lowest(set), occ);
    for (bitboard set = bb[R] | bb[Q]; set;) attacked |= lookup_rook_attacks(pop_lowest(set), occ);
    return attacked | king_attacks[lowest_square(bb[K])];
}

}  // namespace

int legal_moves(const position& pos, move_word* out) {
    moves list;
    list.count = 0;
    generate_moves(pos, list);
    int count = 0;
    for (std::uint32_t i = 0; i < list.count; i++)
        if (leaves_king_safe(pos, list.entry[i].move)) out[count++] = list.entry[i].move;
    return count;
}

// Counted from attack sets rather than from made moves: a piece off every pin
// line may go wherever its attacks reach (in check: onto the checker or the
// squares between); a pinned one only along its line; the king where the
// other side does not attack once the king has stepped away. En passant and
// castling, rare and full of exceptions, go through leaves_king_safe.
int count_legal_moves(const position& pos) {
    const side_code us = as_side(pos.side), them = opponent(us);
    const bitboard* bb = pos.bitboards;
    const bitboard* ours = bb + us * 6;
    const bitboard* their = bb + them * 6;
    const bitboard occ = pos.occupancies[BOTH], own = pos.occupancies[us], enemy = pos.occupancies[them];
    const int king = lowest_square(ours[K]);

    // The king is lifted off the board so that sliders see through it. With a rook on e8 checking
    // a king on e4, e3 would otherwise look free, though the king stays on the rook's line there.
    const bitboard danger = attacked_squares(pos, them, occ & ~ours[K]);
    int count = bit_count(king_attacks[king] & ~own & ~danger);
    // Looks outward from the king: a square our pawn would attack from there is one from which
    // their pawn attacks the king.
    const bitboard checkers = (pawn_attacks[us][king] & their[P]) | (knight_attacks[king] & their[N]) |
                              (lookup_bishop_attacks(king, occ) & (their[B] | their[Q])) |
                              (lookup_rook_attacks(king, occ) & (their[R] | their[Q]));
    // In double check no single capture or block answers both checkers, so the king's moves are
    // all there is.
    if (bit_count(checkers) > 1) return count;

    bitboard target = ~own;
    if (checkers) {
        // With one checker, every other piece must land on it or between it and the king.
        target &= between_squares[king][lowest_square(checkers)] | checkers;
    } else {
        moves castles;
        castles.count = 0;
        generate_castling(pos, castles);
        for (std::uint32_t i = 0; i < castles.count; i++) count += leaves_king_safe(pos, castles.entry[i].move);
    }

    bitboard pinned = 0;
    // Sliders that would hit the king on an empty board; what stands between decides whether they
    // pin.
    bitboard snipers = (lookup_rook_attacks(king, 0) & (their[R] | their[Q])) |
                       (lookup_bishop_attacks(king, 0) & (their[B] | their[Q]));
    while (snipers) {
        const bitboard between = between_squares[king][pop_lowest(snipers)] & occ;
        // Exactly one piece between makes a pin, and only when it is ours. A slider already giving
        // check has none between and adds nothing here.
        if (bit_count(between) == 1) pinned |= between & own;
    }
    auto reach = [&](int sq, bitboard attacks) {
        if (get_bit(pinned, sq)) attacks &= line_through[king][sq];
        return bit_count(attacks & target);
    };
    // A pinned knight has no legal move, because its jump always leaves the line.
    for (bitboard set = ours[N] & ~pinned; set;) count += bit_count(knight_attacks[pop_lowest(set)] & target);
    // Queens are counted here along diagonals and again below along ranks and files; the two ray
    // sets share no square, so nothing counts twice.
    for (bitboard set = ours[B] | ours[Q]; set;) {
        const int sq = pop_lowest(set);
        count += reach(sq, lookup_bishop_attacks(sq, occ));
    }
    for (bitboard set = ours[R] | ours[Q]; set;) {
        const int sq = pop_lowest(set);
        count += reach(sq, lookup_rook_attacks(sq, occ));
    }

    // Pawns off the pin lines as sets, each promotion counting four times;
    // pinned ones one by one.
    const bitboard empty = ~occ;
    const bitboard last_rank = us == WHITE ? 0xffULL : 0xffULL << 56;
    const bitboard push_rank = us == WHITE ? 0xffULL << 40 : 0xffULL << 16;  // reached by a first step
    const bitboard free_pawns = ours[P] & ~pinned;
    bitboard pushes, doubles, left, right;
    if (us == WHITE) {
        // `pushes` is not yet masked with `target`, because the double push builds on it: in
        // check, e2-e4 may block the line although e3 does not.
        pushes = (free_pawns >> 8) & empty;
        doubles = ((pushes & push_rank) >> 8) & empty;
        left = ((free_pawns & ~FILE_A) >> 9) & enemy;
        right = ((free_pawns & ~FILE_H) >> 7) & enemy;
    } else {
        pushes = (free_pawns << 8) & empty;
        doubles = ((pushes & push_rank) << 8) & empty;
        left = ((free_pawns & ~FILE_A) << 7) & enemy;
        right = ((free_pawns & ~FILE_H) << 9) & enemy;
    }
    // The three sets stay apart because two pawns may reach the same square, and a merged set
    // would count it once. A set of three squares with one on the last rank gives 2 + 4 = 6.
    for (bitboard set : {pushes & target, left & target, right & target})
        count += bit_count(set & ~last_rank) + 4 * bit_count(set & last_rank);
    count += bit_count(doubles & target);
    const int step = us == WHITE ? -8 : 8;
    for (bitboard set = ours[P] & pinned; set;) {
        const int sq = pop_lowest(set);
        bitboard moves_to = pawn_attacks[us][sq] & enemy;
        if (!get_bit(occ, sq + step)) {
            moves_to |= 1ULL << (sq + step);
            if (get_bit(push_rank, sq + step) && !get_bit(occ, sq + 2 * step)) moves_to |= 1ULL << (sq + 2 * step);
        }
        // On the king's file this leaves a pinned pawn its pushes; on a diagonal it leaves only
        // the capture of the pinning piece.
        moves_to &= line_through[king][sq] & target;
        count += bit_count(moves_to & ~last_rank) + 4 * bit_count(moves_to & last_rank);
    }
    if (pos.enpassant != NO_SQUARE) {
        const int pawn = make_piece(us, P);
        // Needs a real safety test: both pawns leave the same rank at once, which the one-blocker
        // pin test cannot see. The captured pawn may also be the checker, though the landing
        // square is outside `target`.
        for (bitboard set = pawn_attacks[them][pos.enpassant] & ours[P]; set;)
            count += leaves_king_safe(pos, en_passant_capture(pop_lowest(set), pos.enpassant, pawn));
    }
    return count;
}

move_word parse_move(const position& pos, const char* text) {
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
        // Text after the fourth character is ignored for a move that does not promote.
        if (!promoted) return move;
        // The four promotions share source and target, so the letter decides. For "e7e8" text[4]
        // is the terminator, which matches no letter, and the result is 0.
        if (promoted_pieces[promoted] == text[4]) return move;
    }
    return 0;
}
