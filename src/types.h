// The board's vocabulary: squares, sides, piece codes, castling bits, the
// ply bound of a search and the score scale.
//
// Squares run a8 = 0 .. h8 = 7, a7 = 8 .. h1 = 63: one step toward rank 8
// subtracts 8. Piece codes are White's P..K (0..5), then Black's p..k
// (6..11); NO_PIECE marks an empty square.
#pragma once

#include <cstdint>

using bitboard = std::uint64_t;

// clang-format off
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
// clang-format on

enum side_code : int { WHITE, BLACK, BOTH };

enum piece_code : int { P, N, B, R, Q, K, p, n, b, r, q, k, NO_PIECE };

enum castling_bit : int { WHITE_KINGSIDE = 1, WHITE_QUEENSIDE = 2, BLACK_KINGSIDE = 4, BLACK_QUEENSIDE = 8 };

// A side or a square held as a plain number (a record's byte, a bit index)
// as its type.
constexpr side_code as_side(int side) { return static_cast<side_code>(side); }
constexpr side_code opponent(int side) { return static_cast<side_code>(side ^ 1); }
constexpr square as_square(int sq) { return static_cast<square>(sq); }

constexpr int rank_of(int sq) { return 8 - sq / 8; }  // 1..8
constexpr int file_of(int sq) { return sq % 8; }      // 0 = a
// The square of a file (0 = a) and a rank (1..8).
constexpr int make_square(int file, int rank) { return file + (8 - rank) * 8; }
constexpr int piece_kind(int piece) { return piece > 5 ? piece - 6 : piece; }
constexpr int piece_colour(int piece) { return piece / 6; }
constexpr int make_piece(int side, int kind) { return side * 6 + kind; }

inline constexpr const char* square_to_coordinates[64] = {
    "a8", "b8", "c8", "d8", "e8", "f8", "g8", "h8", "a7", "b7", "c7", "d7", "e7", "f7", "g7", "h7",
    "a6", "b6", "c6", "d6", "e6", "f6", "g6", "h6", "a5", "b5", "c5", "d5", "e5", "f5", "g5", "h5",
    "a4", "b4", "c4", "d4", "e4", "f4", "g4", "h4", "a3", "b3", "c3", "d3", "e3", "f3", "g3", "h3",
    "a2", "b2", "c2", "d2", "e2", "f2", "g2", "h2", "a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1",
};

// The deepest ply a search reaches; per-ply tables are sized by it.
constexpr int MAX_PLY = 254;

// Scores are from the side to move's view within +-SCORE_INFINITE. A mate at
// ply p scores MATE_VALUE - p, at least MATE_IN_MAX_PLY; a tablebase win at
// ply p scores TABLEBASE_WIN - p, in the band just below. |score| > MATE_BOUND
// means either: a result, not an evaluation, stored relative to its node.
constexpr int SCORE_INFINITE = 32000;
constexpr int MATE_VALUE = 31000;
constexpr int MATE_BOUND = 30000;
constexpr int MATE_IN_MAX_PLY = MATE_VALUE - MAX_PLY;
constexpr int TABLEBASE_WIN = MATE_IN_MAX_PLY - 1;
constexpr int TABLEBASE_WIN_IN_MAX_PLY = TABLEBASE_WIN - MAX_PLY;
static_assert(TABLEBASE_WIN_IN_MAX_PLY > MATE_BOUND);

// Internal units per pawn: the front end prints a score as score x 100 /
// INTERNAL_PER_PAWN centipawns, and the tools' score scales are in the
// same units.
constexpr int INTERNAL_PER_PAWN = 244;

// A mate score: one the side to move mates with (positive) or is mated by.
constexpr bool is_mating_score(int score) { return score >= MATE_IN_MAX_PLY && score < MATE_VALUE; }
constexpr bool is_mated_score(int score) { return score <= -MATE_IN_MAX_PLY && score > -MATE_VALUE; }
// The moves to the mate of a mate score, as UCI's "score mate" counts them:
// negative when the side to move is mated.
constexpr int mate_in_moves(int score) {
    return score > 0 ? (MATE_VALUE - score) / 2 + 1 : -((score + MATE_VALUE) / 2);
}
