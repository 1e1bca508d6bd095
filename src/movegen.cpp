#include "movegen.h"

#include <initializer_list>

#include "attacks.h"
#include "bitboards.h"
#include "transposition.h"

const char* const square_to_coordinates[64] = {
    "a8", "b8", "c8", "d8", "e8", "f8", "g8", "h8", "a7", "b7", "c7", "d7", "e7", "f7", "g7", "h7",
    "a6", "b6", "c6", "d6", "e6", "f6", "g6", "h6", "a5", "b5", "c5", "d5", "e5", "f5", "g5", "h5",
    "a4", "b4", "c4", "d4", "e4", "f4", "g4", "h4", "a3", "b3", "c3", "d3", "e3", "f3", "g3", "h3",
    "a2", "b2", "c2", "d2", "e2", "f2", "g2", "h2", "a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1",
};

const char promoted_pieces[11] = {0, 'n', 'b', 'r', 'q', 0, 0, 'n', 'b', 'r', 'q'};

const int castling_rights[64] = {
    7, 15, 15, 15, 3, 15, 15, 11,
    15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15,
    13, 15, 15, 15, 12, 15, 15, 14,
};

namespace {

constexpr int CAPTURE = 1;

void add_promotions(moves& list, int source, int target, int side, int capture) {
    const int pawn = make_piece(side, P);
    for (int kind : {Q, R, B, N})
        add_move(list, encode_move(source, target, pawn, make_piece(side, kind), capture, 0, 0, 0));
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
                    add_promotions(list, source, target, side, 0);
                } else {
                    add_move(list, encode_move(source, target, pawn, 0, 0, 0, 0, 0));
                    if (get_bit(start_rank, source) && !get_bit(occ, target + step))
                        add_move(list, encode_move(source, target + step, pawn, 0, 0, 1, 0, 0));
                }
            }
        }
        bitboard attacks = pawn_attacks[side][source] & enemy;
        while (attacks) {
            const int target = pop_lowest(attacks);
            if (promotes)
                add_promotions(list, source, target, side, CAPTURE);
            else
                add_move(list, encode_move(source, target, pawn, 0, CAPTURE, 0, 0, 0));
        }
        if (pos.enpassant != NO_SQUARE && get_bit(pawn_attacks[side][source], pos.enpassant))
            add_move(list, encode_move(source, pos.enpassant, pawn, 0, CAPTURE, 0, 1, 0));
    }
}

void generate_castling(const position& pos, moves& list) {
    const bitboard occ = pos.occupancies[BOTH];
    if (pos.side == WHITE) {
        if ((pos.castle & WHITE_KINGSIDE) && !get_bit(occ, f1) && !get_bit(occ, g1) &&
            !is_square_attacked(pos, e1, BLACK) && !is_square_attacked(pos, f1, BLACK))
            add_move(list, encode_move(e1, g1, K, 0, 0, 0, 0, 1));
        if ((pos.castle & WHITE_QUEENSIDE) && !get_bit(occ, d1) && !get_bit(occ, c1) &&
            !get_bit(occ, b1) && !is_square_attacked(pos, e1, BLACK) &&
            !is_square_attacked(pos, d1, BLACK))
            add_move(list, encode_move(e1, c1, K, 0, 0, 0, 0, 1));
    } else {
        if ((pos.castle & BLACK_KINGSIDE) && !get_bit(occ, f8) && !get_bit(occ, g8) &&
            !is_square_attacked(pos, e8, WHITE) && !is_square_attacked(pos, f8, WHITE))
            add_move(list, encode_move(e8, g8, k, 0, 0, 0, 0, 1));
        if ((pos.castle & BLACK_QUEENSIDE) && !get_bit(occ, d8) && !get_bit(occ, c8) &&
            !get_bit(occ, b8) && !is_square_attacked(pos, e8, WHITE) &&
            !is_square_attacked(pos, d8, WHITE))
            add_move(list, encode_move(e8, c8, k, 0, 0, 0, 0, 1));
    }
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
            add_move(list, encode_move(source, target, piece, 0, get_bit(enemy, target), 0, 0, 0));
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

// Rook squares of the four castlings, by the king's target square.
struct castle_rook {
    int from, to, piece;
};

inline castle_rook castling_rook(int king_target) {
    switch (king_target) {
        case g1: return {h1, f1, R};
        case c1: return {a1, d1, R};
        case g8: return {h8, f8, r};
        default: return {a8, d8, r};
    }
}

}  // namespace

void generate_moves(const position& pos, moves& move_list) { generate<false>(pos, move_list); }

void generate_captures(const position& pos, moves& move_list) { generate<true>(pos, move_list); }

bool leaves_king_safe(const position& pos, int move) {
    const int us = pos.side, them = us ^ 1;
    const int source = get_move_source(move);
    const int target = get_move_target(move);
    const int piece = get_move_piece(move);
    const bitboard* bb = pos.bitboards;

    // The board after the move, as far as attacks on our king can tell.
    bitboard removed = 1ULL << target;  // whatever stood on the target is gone
    if (get_move_enpassant(move)) removed = 1ULL << (us == WHITE ? target + 8 : target - 8);
    bitboard occ = (pos.occupancies[BOTH] & ~(1ULL << source) & ~removed) | (1ULL << target);
    if (get_move_castling(move)) {
        const castle_rook rook = castling_rook(target);
        occ = (occ & ~(1ULL << rook.from)) | (1ULL << rook.to);
    }
    const int king = piece_kind(piece) == K ? target : lowest_square(bb[make_piece(us, K)]);
    const bitboard* their = bb + them * 6;
    const bitboard keep = ~removed;

    if (pawn_attacks[us][king] & their[P] & keep) return false;
    if (knight_attacks[king] & their[N] & keep) return false;
    if (king_attacks[king] & their[K]) return false;
    if (lookup_bishop_attacks(king, occ) & (their[B] | their[Q]) & keep) return false;
    if (lookup_rook_attacks(king, occ) & (their[R] | their[Q]) & keep) return false;
    return true;
}

namespace {

constexpr bitboard FILE_A = 0x0101010101010101ULL;
constexpr bitboard FILE_H = 0x8080808080808080ULL;

// Squares `side` attacks, with `occ` blocking the sliders.
bitboard attacked_squares(const position& pos, int side, bitboard occ) {
    const bitboard* bb = pos.bitboards + side * 6;
    bitboard attacked = side == WHITE ? ((bb[P] & ~FILE_A) >> 9) | ((bb[P] & ~FILE_H) >> 7)
                                      : ((bb[P] & ~FILE_A) << 7) | ((bb[P] & ~FILE_H) << 9);
    for (bitboard set = bb[N]; set;) attacked |= knight_attacks[pop_lowest(set)];
    for (bitboard set = bb[B] | bb[Q]; set;) attacked |= lookup_bishop_attacks(pop_lowest(set), occ);
    for (bitboard set = bb[R] | bb[Q]; set;) attacked |= lookup_rook_attacks(pop_lowest(set), occ);
    return attacked | king_attacks[lowest_square(bb[K])];
}

}  // namespace

// Counted from attack sets rather than from made moves: a piece off every pin
// line may go wherever its attacks reach (in check: onto the checker or the
// squares between); a pinned one only along its line; the king where the
// other side does not attack once the king has stepped away. En passant and
// castling, rare and full of exceptions, go through leaves_king_safe.
int count_legal_moves(const position& pos) {
    const int us = pos.side, them = us ^ 1;
    const bitboard* bb = pos.bitboards;
    const bitboard* ours = bb + us * 6;
    const bitboard* their = bb + them * 6;
    const bitboard occ = pos.occupancies[BOTH], own = pos.occupancies[us], enemy = pos.occupancies[them];
    const int king = lowest_square(ours[K]);

    const bitboard danger = attacked_squares(pos, them, occ & ~ours[K]);
    int count = bit_count(king_attacks[king] & ~own & ~danger);
    const bitboard checkers = (pawn_attacks[us][king] & their[P]) | (knight_attacks[king] & their[N]) |
                              (lookup_bishop_attacks(king, occ) & (their[B] | their[Q])) |
                              (lookup_rook_attacks(king, occ) & (their[R] | their[Q]));
    if (bit_count(checkers) > 1) return count;

    bitboard target = ~own;
    if (checkers) {
        target &= between_squares[king][lowest_square(checkers)] | checkers;
    } else {
        moves castles;
        castles.count = 0;
        generate_castling(pos, castles);
        for (std::uint32_t i = 0; i < castles.count; i++) count += leaves_king_safe(pos, castles.entry[i].move);
    }

    bitboard pinned = 0;
    bitboard snipers = (lookup_rook_attacks(king, 0) & (their[R] | their[Q])) |
                       (lookup_bishop_attacks(king, 0) & (their[B] | their[Q]));
    while (snipers) {
        const bitboard between = between_squares[king][pop_lowest(snipers)] & occ;
        if (bit_count(between) == 1) pinned |= between & own;
    }
    auto reach = [&](int sq, bitboard attacks) {
        if (get_bit(pinned, sq)) attacks &= line_through[king][sq];
        return bit_count(attacks & target);
    };
    for (bitboard set = ours[N] & ~pinned; set;) count += bit_count(knight_attacks[pop_lowest(set)] & target);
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
        moves_to &= line_through[king][sq] & target;
        count += bit_count(moves_to & ~last_rank) + 4 * bit_count(moves_to & last_rank);
    }
    if (pos.enpassant != NO_SQUARE) {
        const int pawn = make_piece(us, P);
        for (bitboard set = pawn_attacks[them][pos.enpassant] & ours[P]; set;)
            count += leaves_king_safe(pos, encode_move(pop_lowest(set), pos.enpassant, pawn, 0, CAPTURE, 0, 1, 0));
    }
    return count;
}

int make_move(position& pos, int move, int move_flag) {
    if (move_flag == 1 && !get_move_capture(move)) return 0;
    // Decided on the board before the move, so a refused move touches nothing.
    if (!leaves_king_safe(pos, move)) return 0;

    const int source = get_move_source(move);
    const int target = get_move_target(move);
    const int piece = get_move_piece(move);
    const int promoted = get_move_promoted(move);
    const int mover = pos.side;
    std::uint64_t key = pos.hash_key;

    if (get_move_capture(move) || piece_kind(piece) == P)
        pos.fifty = 0;
    else
        pos.fifty++;

    if (get_move_capture(move)) {
        const int captured = pos.mailbox[target];
        if (captured != NO_PIECE && get_bit(pos.bitboards[captured], target)) {
            pop_bit(pos.bitboards[captured], target);
            key ^= keys.piece_keys[captured][target];
        }
    }

    if (get_move_enpassant(move)) {
        const int victim_square = mover == WHITE ? target + 8 : target - 8;
        const int victim = mover == WHITE ? p : P;
        pop_bit(pos.bitboards[victim], victim_square);
        pos.mailbox[victim_square] = NO_PIECE;
        key ^= keys.piece_keys[victim][victim_square];
    }

    pop_bit(pos.bitboards[piece], source);
    set_bit(pos.bitboards[piece], target);
    pos.mailbox[source] = NO_PIECE;
    pos.mailbox[target] = piece;
    key ^= keys.piece_keys[piece][source] ^ keys.piece_keys[piece][target];

    if (promoted) {
        const int pawn = mover == WHITE ? P : p;
        pop_bit(pos.bitboards[pawn], target);
        key ^= keys.piece_keys[pawn][target];
        set_bit(pos.bitboards[promoted], target);
        pos.mailbox[target] = promoted;
        key ^= keys.piece_keys[promoted][target];
    }

    if (pos.enpassant != NO_SQUARE) key ^= keys.enpassant_keys[pos.enpassant];
    pos.enpassant = NO_SQUARE;
    if (get_move_double(move)) {
        pos.enpassant = mover == WHITE ? target + 8 : target - 8;
        key ^= keys.enpassant_keys[pos.enpassant];
    }

    if (get_move_castling(move)) {
        const castle_rook rook = castling_rook(target);
        pop_bit(pos.bitboards[rook.piece], rook.from);
        set_bit(pos.bitboards[rook.piece], rook.to);
        pos.mailbox[rook.from] = NO_PIECE;
        pos.mailbox[rook.to] = rook.piece;
        key ^= keys.piece_keys[rook.piece][rook.from] ^ keys.piece_keys[rook.piece][rook.to];
    }

    key ^= keys.castle_keys[pos.castle];
    pos.castle &= castling_rights[source] & castling_rights[target];
    key ^= keys.castle_keys[pos.castle];

    const bitboard* bb = pos.bitboards;
    pos.occupancies[WHITE] = bb[P] | bb[N] | bb[B] | bb[R] | bb[Q] | bb[K];
    pos.occupancies[BLACK] = bb[p] | bb[n] | bb[b] | bb[r] | bb[q] | bb[k];
    pos.occupancies[BOTH] = pos.occupancies[WHITE] | pos.occupancies[BLACK];

    pos.side ^= 1;
    key ^= keys.side_key;
    pos.hash_key = key;
    return 1;
}
