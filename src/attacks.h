// Attack tables: per-square leaper sets and magic-bitboard slider tables,
// built once by init_leapers_attacks and init_sliders_attacks at start-up and
// read-only afterwards. A slider lookup is one AND, one multiply, one shift and
// one load. Attack sets ignore colour: callers remove their own pieces.
#pragma once

#include "bitboards.h"
#include "types.h"

extern bitboard pawn_attacks[2][64];
extern bitboard knight_attacks[64];
extern bitboard king_attacks[64];
extern bitboard bishop_masks[64];
extern bitboard rook_masks[64];
extern const int bishop_relevant_bits[64];
extern const int rook_relevant_bits[64];
extern const bitboard bishop_magic_numbers[64];
extern const bitboard rook_magic_numbers[64];
extern bitboard bishop_attacks[64][512];
extern bitboard rook_attacks[64][4096];
// Squares strictly between two squares on a common line (else empty), and the
// whole line through both (else empty).
extern bitboard between_squares[64][64];
extern bitboard line_through[64][64];

void init_leapers_attacks();
// Also fills between_squares and line_through.
void init_sliders_attacks();

bitboard mask_pawn_attacks(int side, int sq);
bitboard mask_knight_attacks(int sq);
bitboard mask_king_attacks(int sq);
bitboard mask_bishop_attacks(int sq);
bitboard mask_rook_attacks(int sq);
// The slow ray walk the magic tables are built from (and tested against).
bitboard bishop_attacks_on_the_fly(int sq, bitboard block);
bitboard rook_attacks_on_the_fly(int sq, bitboard block);
bitboard set_occupancy(int index, int bits, bitboard mask);

inline bitboard lookup_bishop_attacks(int sq, bitboard occupancy) {
    occupancy &= bishop_masks[sq];
    occupancy *= bishop_magic_numbers[sq];
    return bishop_attacks[sq][occupancy >> (64 - bishop_relevant_bits[sq])];
}

inline bitboard lookup_rook_attacks(int sq, bitboard occupancy) {
    occupancy &= rook_masks[sq];
    occupancy *= rook_magic_numbers[sq];
    return rook_attacks[sq][occupancy >> (64 - rook_relevant_bits[sq])];
}

inline bitboard lookup_queen_attacks(int sq, bitboard occupancy) {
    return lookup_bishop_attacks(sq, occupancy) | lookup_rook_attacks(sq, occupancy);
}
