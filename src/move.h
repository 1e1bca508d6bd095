// The move word and the fixed-capacity move list.
//
// The move word, a signed 32-bit integer:
//   bits  0-5   source square
//   bits  6-11  target square
//   bits 12-15  moving piece code
//   bits 16-19  promoted piece code (0: no promotion; code 0 is a pawn)
//   bit  20     capture (en passant included)
//   bit  21     double pawn push
//   bit  22     en passant capture
//   bit  23     castling (the king's move; the rook moves in make_move)
//   bit  24     Chess960 castling: the target is the castling rook's square
//               (the king "takes" its own rook, as the move is written)
// The word 0 never denotes a real move and stands for "no move". Words are
// built by the named constructors below and read by the accessors; nothing
// else shifts or masks move bits.
#pragma once

#include <cstdint>

#include "types.h"

// The move word (layout above); 0 is no move.
using move_word = std::int32_t;

namespace move_bits {
constexpr int CAPTURE = 1 << 20;
constexpr int DOUBLE_PUSH = 1 << 21;
constexpr int EN_PASSANT = 1 << 22;
constexpr int CASTLING = 1 << 23;
constexpr int ROOK_TARGET = 1 << 24;
constexpr move_word word(int source, int target, int piece) { return source | target << 6 | piece << 12; }
}  // namespace move_bits

// A move of `piece` that takes whatever stands on the target when `capture`.
constexpr move_word piece_move(int source, int target, int piece, bool capture) {
    return move_bits::word(source, target, piece) | (capture ? move_bits::CAPTURE : 0);
}
constexpr move_word quiet_move(int source, int target, int piece) { return piece_move(source, target, piece, false); }
constexpr move_word capture_move(int source, int target, int piece) { return piece_move(source, target, piece, true); }
constexpr move_word double_push(int source, int target, int pawn) {
    return move_bits::word(source, target, pawn) | move_bits::DOUBLE_PUSH;
}
constexpr move_word en_passant_capture(int source, int target, int pawn) {
    return move_bits::word(source, target, pawn) | move_bits::CAPTURE | move_bits::EN_PASSANT;
}
constexpr move_word promotion_move(int source, int target, int pawn, int promoted, bool capture) {
    return piece_move(source, target, pawn, capture) | promoted << 16;
}
// The king's two-square step; make_move moves the rook.
constexpr move_word castling_move(int source, int target, int king) {
    return move_bits::word(source, target, king) | move_bits::CASTLING;
}
// Chess960 castling, from the king's square to its rook's: the king may start
// anywhere, even on its target square, so only the rook names the castling.
constexpr move_word chess960_castling_move(int king_square, int rook_square, int king) {
    return move_bits::word(king_square, rook_square, king) | move_bits::CASTLING | move_bits::ROOK_TARGET;
}

constexpr int get_move_source(move_word m) { return m & 0x3f; }
constexpr int get_move_target(move_word m) { return (m >> 6) & 0x3f; }
constexpr int get_move_piece(move_word m) { return (m >> 12) & 0xf; }
constexpr int get_move_promoted(move_word m) { return (m >> 16) & 0xf; }
constexpr bool get_move_capture(move_word m) { return m & move_bits::CAPTURE; }
constexpr bool get_move_double(move_word m) { return m & move_bits::DOUBLE_PUSH; }
constexpr bool get_move_enpassant(move_word m) { return m & move_bits::EN_PASSANT; }
constexpr bool get_move_castling(move_word m) { return m & move_bits::CASTLING; }
constexpr bool get_move_rook_target(move_word m) { return m & move_bits::ROOK_TARGET; }

// The letter of a promotion in move text, by promoted piece code (0 where
// no promotion is possible).
inline constexpr char promoted_pieces[11] = {0, 'n', 'b', 'r', 'q', 0, 0, 'n', 'b', 'r', 'q'};

// Writes the move's coordinate text (4 or 5 characters, no terminator) and
// returns its length.
int format_move(char* out, move_word move);

struct move {
    move_word move;
    std::int32_t score;
};

constexpr int MAX_MOVES = 280;

struct moves {
    struct move entry[MAX_MOVES];
    std::uint32_t count;
};

// Appends a move word, leaving its score as it was. A list never grows past
// its capacity; no legal chess position comes near it.
inline void add_move(moves& list, move_word word) {
    if (list.count < MAX_MOVES) list.entry[list.count++].move = word;
}
