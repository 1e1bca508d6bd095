// Bit operations on 64-bit square sets (bit i = square i, a8 = bit 0). Loops
// over a set visit squares lowest first, which fixes the order of generated
// moves.
#pragma once

#include <bit>

#include "types.h"

constexpr bool get_bit(bitboard b, int sq) { return (b >> sq) & 1; }
constexpr void set_bit(bitboard& b, int sq) { b |= 1ULL << sq; }
constexpr void pop_bit(bitboard& b, int sq) { b &= ~(1ULL << sq); }
constexpr int bit_count(bitboard b) { return std::popcount(b); }
// Only asked of non-empty sets.
constexpr int lowest_square(bitboard b) { return std::countr_zero(b); }
constexpr int pop_lowest(bitboard& b) {
    int sq = std::countr_zero(b);
    b &= b - 1;
    return sq;
}
