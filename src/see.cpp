/*
 * Plays out the captures on one square without making moves. see starts from the gain given by
 * move_estimated_value and the attackers found by all_attackers_to_square, then alternates sides,
 * removing capturers from a local occupancy and adding the sliders they uncover. It stops once the
 * result against the threshold is settled.
 */
#include "see.h"

#include "attacks.h"
#include "bitboards.h"
#include "parameters.h"

int move_estimated_value(const position& pos, move_word move) {
    int value = SEE_PIECE_VALUES[piece_kind(pos.mailbox[get_move_target(move)])];
    if (const int promoted = get_move_promoted(move))
        value += SEE_PIECE_VALUES[piece_kind(promoted)] - SEE_PIECE_VALUES[P];
    else if (get_move_enpassant(move))
        value = SEE_PIECE_VALUES[P];
    else if (get_move_castling(move))
        value = 0;
    return value;
}

// Pawn tables are read in reverse: black pawns attacking sq stand where a white pawn on sq would
// attack. The result can include pieces absent from occupied, so see masks it.
bitboard all_attackers_to_square(const position& pos, bitboard occupied, int sq) {
    const bitboard* bb = pos.bitboards;
    return (pawn_attacks[WHITE][sq] & bb[p]) | (pawn_attacks[BLACK][sq] & bb[P]) |
           (knight_attacks[sq] & (bb[N] | bb[n])) |
           (lookup_bishop_attacks(sq, occupied) & (bb[B] | bb[b] | bb[Q] | bb[q])) |
           (lookup_rook_attacks(sq, occupied) & (bb[R] | bb[r] | bb[Q] | bb[q])) | (king_attacks[sq] & (bb[K] | bb[k]));
}

int see(const position& pos, move_word move, int threshold) {
    const int from = get_move_source(move);
    const int to = get_move_target(move);
    const bitboard* bb = pos.bitboards;

    int next_victim = get_move_promoted(move) ? piece_kind(get_move_promoted(move)) : piece_kind(pos.mailbox[from]);
    int balance = move_estimated_value(pos, move) - threshold;
    // Even an unanswered move falls short.
    if (balance < 0) return 0;
    balance -= SEE_PIECE_VALUES[next_victim];
    // Even losing the moved piece for nothing meets the threshold.
    if (balance >= 0) return 1;

    const bitboard diagonal = bb[B] | bb[b] | bb[Q] | bb[q];
    const bitboard straight = bb[R] | bb[r] | bb[Q] | bb[q];
    bitboard occupied = (pos.occupancies[BOTH] & ~(1ULL << from)) | (1ULL << to);
    if (get_move_enpassant(move)) occupied ^= 1ULL << pos.enpassant;
    // The mover is still in its piece set; the mask keeps it from capturing twice.
    bitboard attackers = all_attackers_to_square(pos, occupied, to) & occupied;
    int colour = pos.side ^ 1;

    for (;;) {
        const bitboard my_attackers = attackers & pos.occupancies[colour];
        if (!my_attackers) break;
        // Ends at K when no cheaper piece attacks, so the king captures last.
        for (next_victim = P; next_victim < K; next_victim++)
            if (my_attackers & (bb[next_victim] | bb[next_victim + 6])) break;
        occupied ^= 1ULL << lowest_square(my_attackers & (bb[next_victim] | bb[next_victim + 6]));
        if (next_victim == P || next_victim == B || next_victim == Q)
            attackers |= lookup_bishop_attacks(to, occupied) & diagonal;
        if (next_victim == R || next_victim == Q) attackers |= lookup_rook_attacks(to, occupied) & straight;
        attackers &= occupied;
        colour ^= 1;
        // Turns the balance to the side that just captured, less its capturer; the 1 leaves an
        // exact tie with the other side. If a pawn were 100 and a knight 300, knight takes pawn at
        // threshold 0 leaves -200, and a pawn recapture gives 200 - 1 - 100 = 99, so see returns
        // 0.
        balance = -balance - 1 - SEE_PIECE_VALUES[next_victim];
        if (balance >= 0) {
            // A king may not capture into an attack.
            if (next_victim == K && (attackers & pos.occupancies[colour])) colour ^= 1;
            break;
        }
    }
    // Here colour is the side left without a useful reply.
    return colour != pos.side;
}
