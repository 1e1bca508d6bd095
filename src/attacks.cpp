/*
 * Fills the lookup tables that the inline functions in the header read. Pawn, knight and king sets
 * come from shifting a single bit and masking off squares that wrapped round the board edge. For
 * the sliders, each subset of a square's relevance mask is generated, its attack set is found by
 * walking the rays, and the result is stored at the slot the magic multiplication gives. The two
 * init functions do not depend on each other, but both must run before any lookup, since the
 * tables start out zeroed.
 */
#include "attacks.h"

#include <initializer_list>

bitboard pawn_attacks[2][64];
bitboard knight_attacks[64];
bitboard king_attacks[64];
bitboard bishop_masks[64];
bitboard rook_masks[64];
bitboard bishop_attacks[64][512];
bitboard rook_attacks[64][4096];
bitboard between_squares[64][64];
bitboard line_through[64][64];

// Each entry must equal the number of squares in the matching mask, because the fill loop counts
// the mask while the shift uses this table. The largest value, 9, is why a bishop row has 512
// slots.
const int bishop_relevant_bits[64] = {
    6, 5, 5, 5, 5, 5, 5, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 5, 5, 5, 5, 7, 9, 9, 7, 5, 5,
    5, 5, 7, 9, 9, 7, 5, 5, 5, 5, 7, 7, 7, 7, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 5, 5, 5, 5, 5, 5, 6,
};

// A corner rook has 6 inner squares on its file and 6 on its rank, giving 12 bits and the 4096
// slots of a rook row.
const int rook_relevant_bits[64] = {
    12, 11, 11, 11, 11, 11, 11, 12, 11, 10, 10, 10, 10, 10, 10, 11, 11, 10, 10, 10, 10, 10,
    10, 11, 11, 10, 10, 10, 10, 10, 10, 11, 11, 10, 10, 10, 10, 10, 10, 11, 11, 10, 10, 10,
    10, 10, 10, 11, 11, 10, 10, 10, 10, 10, 10, 11, 12, 11, 11, 11, 11, 11, 11, 12,
};

// Found once by a random search for multipliers without harmful collisions at
// exactly the relevant-bit counts above.
const bitboard bishop_magic_numbers[64] = {
    0x10102002004a1420ULL, 0x8020040400584008ULL, 0x10510800811201c8ULL, 0x5204042080000088ULL, 0x2204106880000002ULL,
    0x1401042004000000ULL, 0x0400880410042004ULL, 0x0028208200a02020ULL, 0x1500241990010e00ULL, 0x8001200182020a40ULL,
    0x40004101030b0000ULL, 0x8002041042000100ULL, 0x4010011041020038ULL, 0x0000010421044000ULL, 0x1500210808020a00ULL,
    0x8000088400880520ULL, 0x0405004010040100ULL, 0x1005823210040108ULL, 0x2708008102040011ULL, 0x4048200404009100ULL,
    0x0018104101400024ULL, 0x0003000601190101ULL, 0x8004803108491000ULL, 0x8014241200820800ULL, 0x0006e080100c3040ULL,
    0x0501044a11041800ULL, 0x9020300008004045ULL, 0x0894080000220040ULL, 0x1001010083104000ULL, 0x5004030040900080ULL,
    0x000400422c012400ULL, 0x0002128698404812ULL, 0x1010108404900440ULL, 0x0928021182084100ULL, 0x2006080409020024ULL,
    0x1010202020180080ULL, 0xa010008200202200ULL, 0x2098015100019004ULL, 0x0002041440810811ULL, 0x802a02020000b098ULL,
    0x0009015090004060ULL, 0x4000821082081001ULL, 0x0100210040420800ULL, 0x0800004010488a00ULL, 0x2000081104004040ULL,
    0x4c8e029015000082ULL, 0x0420340322224842ULL, 0x1298260043400210ULL, 0x0000822802400008ULL, 0x00008a0101600000ULL,
    0x3040003412080021ULL, 0x3040290220884800ULL, 0x4a1500401041004aULL, 0x8010200282020781ULL, 0x0020203142209091ULL,
    0x0070300600902110ULL, 0x0040808800b62048ULL, 0x0000810400c44420ULL, 0x00080400440c0441ULL, 0x8340080020840411ULL,
    0x0000000104208200ULL, 0x0000800810d00080ULL, 0x0400530411080200ULL, 0x4040702400932244ULL,
};

// Each multiplier is tied to its square's mask and bit count. Changing the square numbering, a
// mask or a count means finding new multipliers.
const bitboard rook_magic_numbers[64] = {
    0x1080004008801020ULL, 0x0840092002c03000ULL, 0x1900200010400900ULL, 0x0880100008000480ULL, 0x4200100420080200ULL,
    0x8100020100080400ULL, 0x0200040110886200ULL, 0x0200008040220411ULL, 0x0404800084400220ULL, 0x0000401000402000ULL,
    0x0086001081220440ULL, 0x0408800800100280ULL, 0x000a001201040820ULL, 0x8848800200840080ULL, 0x4001000100040200ULL,
    0x0442000102105084ULL, 0x9080010020804100ULL, 0x0040404000201009ULL, 0x0000808010002009ULL, 0x2200090021d00100ULL,
    0x0008008008040080ULL, 0x0004004002010040ULL, 0x0011040008015042ULL, 0x00000a0001768104ULL, 0x0000800080204009ULL,
    0x2010004140002001ULL, 0x9800200280100080ULL, 0x1000100080080080ULL, 0x0442000a00049020ULL, 0x2100040080020080ULL,
    0x0800120400900148ULL, 0x0010040a00128541ULL, 0x2800804000800030ULL, 0x1010002000400041ULL, 0x4000200011004100ULL,
    0x0610008410800800ULL, 0x0400802402800800ULL, 0xc100020080800400ULL, 0x0002000802000401ULL, 0x0182085882000401ULL,
    0x0220204000808000ULL, 0x2860100040024022ULL, 0x0001002004110040ULL, 0x99101042000a0020ULL, 0x0004080004008080ULL,
    0x0010040002008080ULL, 0x2012004881020004ULL, 0x8300842444820011ULL, 0x0088403882010200ULL, 0x0820400080210100ULL,
    0x0110910040a00300ULL, 0x0801100280080480ULL, 0x0242009008200600ULL, 0x1002000489500200ULL, 0x0040800200010080ULL,
    0x0091800041000080ULL, 0x0000209300488001ULL, 0x04c1002414824001ULL, 0x020020000b001041ULL, 0x7000100004200901ULL,
    0x8002002004100802ULL, 0x30010002084c0007ULL, 0x0888221800813004ULL, 0x4000002840840112ULL,
};

namespace {

// A file is one bit position in each byte, with the a-file lowest, so these masks clear whole
// files after a shift.
constexpr bitboard not_a_file = 0xfefefefefefefefeULL;
constexpr bitboard not_h_file = 0x7f7f7f7f7f7f7f7fULL;
// Knight moves of two files can wrap onto either of two files, so they need the two-file masks.
constexpr bitboard not_hg_file = 0x3f3f3f3f3f3f3f3fULL;
constexpr bitboard not_ab_file = 0xfcfcfcfcfcfcfcfcULL;

// Walks the four rays of a slider; with inner set the walk stays off the edge
// squares, which is what the relevance masks need.
bitboard ray_walk(int sq, bitboard block, const int (*dirs)[2], bool inner) {
    bitboard attacks = 0;
    // A piece on an edge square cannot change the attack set, as the ray ends there anyway, so
    // leaving it out keeps the tables small.
    const int lo = inner ? 1 : 0, hi = inner ? 6 : 7;
    for (int d = 0; d < 4; d++) {
        for (int row = sq / 8 + dirs[d][0], col = sq % 8 + dirs[d][1]; row >= lo && row <= hi && col >= lo && col <= hi;
             row += dirs[d][0], col += dirs[d][1]) {
            const bitboard bit = 1ULL << (row * 8 + col);
            attacks |= bit;
            // The test comes after the square is added, so the first blocker belongs to the attack
            // set and can be captured.
            if (block & bit) break;
        }
    }
    return attacks;
}

constexpr int bishop_dirs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
constexpr int rook_dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

}  // namespace

// White moves towards lower square numbers. From e2 (52) the shifts give f3 (45) and d3 (43); from
// h2 (55) the shift by 7 lands on a2 (48), which the a-file mask removes.
bitboard mask_pawn_attacks(int side, int sq) {
    const bitboard b = 1ULL << sq;
    if (side == WHITE) return ((b >> 7) & not_a_file) | ((b >> 9) & not_h_file);
    return ((b << 7) & not_h_file) | ((b << 9) & not_a_file);
}

// The mask depends on how many files the shift crosses and in which direction. A knight on g1 (62)
// shifted by 6 would reach a1 (56), and not_ab_file drops it.
bitboard mask_knight_attacks(int sq) {
    const bitboard b = 1ULL << sq;
    return ((b >> 17) & not_h_file) | ((b >> 15) & not_a_file) | ((b >> 10) & not_hg_file) | ((b >> 6) & not_ab_file) |
           ((b << 17) & not_a_file) | ((b << 15) & not_h_file) | ((b << 10) & not_ab_file) | ((b << 6) & not_hg_file);
}

// The shifts by 8 need no mask, since they stay on the file and bits leaving the board simply fall
// off.
bitboard mask_king_attacks(int sq) {
    const bitboard b = 1ULL << sq;
    return (b >> 8) | ((b >> 9) & not_h_file) | ((b >> 7) & not_a_file) | ((b >> 1) & not_h_file) | (b << 8) |
           ((b << 9) & not_a_file) | ((b << 7) & not_h_file) | ((b << 1) & not_a_file);
}

// The inner limits suit a bishop even on an edge square, because each diagonal step changes both
// row and column.
bitboard mask_bishop_attacks(int sq) { return ray_walk(sq, 0, bishop_dirs, true); }

// Rook masks keep the inner squares of the line through the rook: the row
// limits apply to the file and the column limits to the rank separately.
bitboard mask_rook_attacks(int sq) {
    bitboard attacks = 0;
    const int row = sq / 8, col = sq % 8;
    // Using ray_walk with its inner limits would lose the whole rank of a rook on a8, whose row is
    // 0. Here only the coordinate that moves is limited.
    for (int r = row + 1; r <= 6; r++) attacks |= 1ULL << (r * 8 + col);
    for (int r = row - 1; r >= 1; r--) attacks |= 1ULL << (r * 8 + col);
    for (int c = col + 1; c <= 6; c++) attacks |= 1ULL << (row * 8 + c);
    for (int c = col - 1; c >= 1; c--) attacks |= 1ULL << (row * 8 + c);
    return attacks;
}

bitboard bishop_attacks_on_the_fly(int sq, bitboard block) { return ray_walk(sq, block, bishop_dirs, false); }

bitboard rook_attacks_on_the_fly(int sq, bitboard block) { return ray_walk(sq, block, rook_dirs, false); }

// Treats index as a selection of mask squares, lowest square first, so counting from 0 to 2^bits -
// 1 yields each subset once. For the bishop mask of a8, index 5 (binary 101) picks b7 and d5. bits
// must not exceed the number of squares in mask, or pop_lowest would be asked for a square of an
// empty set.
bitboard set_occupancy(int index, int bits, bitboard mask) {
    bitboard occupancy = 0;
    for (int count = 0; count < bits; count++) {
        const int sq = pop_lowest(mask);
        if (index & (1 << count)) set_bit(occupancy, sq);
    }
    return occupancy;
}

void init_leapers_attacks() {
    for (int sq = 0; sq < 64; sq++) {
        pawn_attacks[WHITE][sq] = mask_pawn_attacks(WHITE, sq);
        pawn_attacks[BLACK][sq] = mask_pawn_attacks(BLACK, sq);
        knight_attacks[sq] = mask_knight_attacks(sq);
        king_attacks[sq] = mask_king_attacks(sq);
    }
}

void init_sliders_attacks() {
    for (int sq = 0; sq < 64; sq++) {
        bishop_masks[sq] = mask_bishop_attacks(sq);
        rook_masks[sq] = mask_rook_attacks(sq);
        const int nb = bit_count(bishop_masks[sq]);
        for (int index = 0; index < (1 << nb); index++) {
            const bitboard occ = set_occupancy(index, nb, bishop_masks[sq]);
            // The product wraps modulo 2^64 and its top bits form the slot, exactly as in
            // lookup_bishop_attacks; the two must stay in step. Occupancies may share a slot only
            // if their attack sets are equal, since a later write replaces an earlier one.
            const int m = (occ * bishop_magic_numbers[sq]) >> (64 - bishop_relevant_bits[sq]);
            bishop_attacks[sq][m] = bishop_attacks_on_the_fly(sq, occ);
        }
        const int nr = bit_count(rook_masks[sq]);
        for (int index = 0; index < (1 << nr); index++) {
            const bitboard occ = set_occupancy(index, nr, rook_masks[sq]);
            const int m = (occ * rook_magic_numbers[sq]) >> (64 - rook_relevant_bits[sq]);
            rook_attacks[sq][m] = rook_attacks_on_the_fly(sq, occ);
        }
    }
    for (int from = 0; from < 64; from++) {
        for (int to = 0; to < 64; to++) {
            // Pairs that share no line, and a square paired with itself, keep these zeros.
            between_squares[from][to] = line_through[from][to] = 0;
            if (from == to) continue;
            const bitboard target = 1ULL << to;
            // Two different squares share a diagonal or a rank or file, never both, so at most one
            // of the two walks fills the entry.
            for (auto walk : {bishop_attacks_on_the_fly, rook_attacks_on_the_fly}) {
                if (!(walk(from, 0) & target)) continue;
                // Each walk stops at the other square, so the rays overlap only strictly between
                // them: for a8 and d8 that leaves b8 and c8.
                between_squares[from][to] = walk(from, target) & walk(to, 1ULL << from);
                // A walk does not include its own starting square, so the intersection lacks both
                // ends and they are added back.
                line_through[from][to] = (walk(from, 0) & walk(to, 0)) | (1ULL << from) | target;
            }
        }
    }
}
