// Shared records of the board: squares, pieces, sides, castling bits, the
// position record, the 32-bit move word and the fixed-capacity move list.
//
// Squares run a8 = 0 .. h8 = 7, a7 = 8 .. h1 = 63: one step toward rank 8
// subtracts 8. A position is a plain record without pointers so that it can
// be copied byte-wise; the search undoes moves by restoring a snapshot.
// Invariants every operation keeps: the twelve piece sets are disjoint and
// agree with the mailbox, the occupancies are their unions, hash_key equals
// the key computed from scratch, and each side has exactly one king.
#pragma once

#include <cstdint>

using bitboard = std::uint64_t;

enum square : int {
    a8, b8, c8, d8, e8, f8, g8, h8,
    a7, b7, c7, d7, e7, f7, g7, h7,
    a6, b6, c6, d6, e6, f6, g6, h6,
    a5, b5, c5, d5, e5, f5, g5, h5,
    a4, b4, c4, d4, e4, f4, g4, h4,
    a3, b3, c3, d3, e3, f3, g3, h3,
    a2, b2, c2, d2, e2, f2, g2, h2,
    a1, b1, c1, d1, e1, f1, g1, h1,
    NO_SQUARE
};

enum side_code : int { WHITE, BLACK, BOTH };

enum piece_code : int { P, N, B, R, Q, K, p, n, b, r, q, k, NO_PIECE };

enum castling_bit : int {
    WHITE_KINGSIDE = 1,
    WHITE_QUEENSIDE = 2,
    BLACK_KINGSIDE = 4,
    BLACK_QUEENSIDE = 8
};

constexpr int rank_of(int sq) { return 8 - sq / 8; }  // 1..8
constexpr int file_of(int sq) { return sq % 8; }      // 0 = a
constexpr int piece_kind(int piece) { return piece > 5 ? piece - 6 : piece; }
constexpr int piece_colour(int piece) { return piece / 6; }
constexpr int make_piece(int side, int kind) { return side * 6 + kind; }

// Keys of earlier positions kept for repetition detection. The game line is
// compacted before it can crowd out the deepest search path (see uci).
constexpr int REPETITION_TABLE_SIZE = 1000;

struct position {
    bitboard bitboards[12];
    bitboard occupancies[3];
    std::uint64_t hash_key;
    std::uint64_t repetition_table[REPETITION_TABLE_SIZE];
    std::uint32_t repetition_index;
    std::uint32_t ply;
    std::uint32_t seldepth;
    std::uint32_t fifty;
    std::uint8_t mailbox[64];
    std::uint8_t side;
    std::uint8_t enpassant;
    std::uint8_t castle;
};

// The move word, a signed 32-bit integer:
//   bits  0-5   source square
//   bits  6-11  target square
//   bits 12-15  moving piece code
//   bits 16-19  promoted piece code (0: no promotion; code 0 is a pawn)
//   bit  20     capture (en passant included)
//   bit  21     double pawn push
//   bit  22     en passant capture
//   bit  23     castling (the king's move; the rook moves in make_move)
// The word 0 never denotes a real move and stands for "no move".
constexpr int encode_move(int source, int target, int piece, int promoted, int capture,
                          int double_push, int enpass, int castling) {
    return source | target << 6 | piece << 12 | promoted << 16 | capture << 20 |
           double_push << 21 | enpass << 22 | castling << 23;
}
constexpr int get_move_source(int m) { return m & 0x3f; }
constexpr int get_move_target(int m) { return (m >> 6) & 0x3f; }
constexpr int get_move_piece(int m) { return (m >> 12) & 0xf; }
constexpr int get_move_promoted(int m) { return (m >> 16) & 0xf; }
constexpr bool get_move_capture(int m) { return m & 0x100000; }
constexpr bool get_move_double(int m) { return m & 0x200000; }
constexpr bool get_move_enpassant(int m) { return m & 0x400000; }
constexpr bool get_move_castling(int m) { return m & 0x800000; }

struct move {
    std::int32_t move;
    std::int32_t score;
};

constexpr int MAX_MOVES = 280;

struct moves {
    struct move entry[MAX_MOVES];
    std::uint32_t count;
};

// Appends a move word, leaving its score as it was. A list never grows past
// its capacity; no legal chess position comes near it.
inline void add_move(moves& list, int word) {
    if (list.count < MAX_MOVES) list.entry[list.count++].move = word;
}

extern const char* const square_to_coordinates[64];
extern const char promoted_pieces[11];
extern const int castling_rights[64];
