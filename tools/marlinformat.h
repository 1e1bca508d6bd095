// The 32-byte "marlinformat" training record: one position with its score
// and game result, the exchange format of the data generators and the
// trainer.
//
// Layout (little-endian, packed):
//   u64  occupancy   bit i = square i, numbered a1 = 0, h1 = 7, a8 = 56
//                    (the engine's square XOR 56)
//   u128 pieces      one 4-bit code per occupied square in occupancy order,
//                    low nibble first: 0..5 pawn, knight, bishop, rook, queen,
//                    king; 6 a rook that still carries a castling right;
//                    bit 3 set for Black
//   u8   stm_ep      bit 7 set when Black is to move; low 7 bits the en
//                    passant square (a1 = 0 numbering), 64 for none
//   u8   halfmove    half-move clock
//   u16  fullmove    full-move number
//   i16  score       White's point of view, the engine's internal units
//   u8   result      0 Black won, 1 draw, 2 White won
//   u8   extra       0
// The u128 is kept as 16 bytes so the record needs no 16-byte alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "position.h"

static_assert(std::endian::native == std::endian::little, "records are read in place");

constexpr int MARLIN_NO_SQUARE = 64;
constexpr int MARLIN_MAX_PIECES = 32;
constexpr int MARLIN_ROOK_WITH_RIGHT = 6;
constexpr int MARLIN_BLACK = 8;
constexpr int MARLIN_BLACK_TO_MOVE = 0x80;

enum marlin_result : std::uint8_t { BLACK_WIN = 0, DRAW = 1, WHITE_WIN = 2 };

#pragma pack(push, 1)
struct marlin_record {
    std::uint64_t occupancy;
    std::uint8_t pieces[16];
    std::uint8_t stm_ep;
    std::uint8_t halfmove;
    std::uint16_t fullmove;
    std::int16_t score;
    std::uint8_t result;
    std::uint8_t extra;
};
#pragma pack(pop)
static_assert(sizeof(marlin_record) == 32);

constexpr int to_marlin_square(int engine_square) { return engine_square ^ 56; }
constexpr int to_engine_square(int marlin_square) { return marlin_square ^ 56; }

// `score_white` is clamped to 16 bits; `result` is a marlin_result.
marlin_record pack_record(const position& pos, int score_white, int result, int fullmove);

// FEN of the record's position (halfmove and fullmove included).
std::string record_to_fen(const marlin_record& rec);

// Sets `pos` from the record through the engine's FEN loader; false when the
// record does not describe a position the engine accepts.
bool unpack_record(const marlin_record& rec, position& pos);

// Whole records in a file (one still being written ends in part of one);
// false when the file cannot be read.
bool file_records(const std::string& path, std::uint64_t& count);

inline int record_side(const marlin_record& rec) { return rec.stm_ep & MARLIN_BLACK_TO_MOVE ? BLACK : WHITE; }

// Calls visit(engine piece code, engine square) for every piece, in
// occupancy order; returns the number of pieces. The trainer decodes its
// inputs through this without building a position. A damaged record with
// more than 32 squares yields only its first 32.
template <typename visitor>
int for_each_piece(const marlin_record& rec, visitor&& visit) {
    std::uint64_t occ = rec.occupancy;
    int index = 0;
    while (occ && index < MARLIN_MAX_PIECES) {
        const int sq = std::countr_zero(occ);
        occ &= occ - 1;
        const int nibble = (rec.pieces[index / 2] >> (4 * (index % 2))) & 0xf;
        int kind = nibble & 7;
        if (kind == MARLIN_ROOK_WITH_RIGHT) kind = R;
        visit(make_piece(nibble & MARLIN_BLACK ? BLACK : WHITE, kind), to_engine_square(sq));
        index++;
    }
    return index;
}
