/*
 * Packs engine positions into fixed-size records and restores them by way of FEN text. A piece's
 * nibble carries no square: the nth set bit of the occupancy owns the nth nibble, so packing and
 * unpacking must both walk the squares in ascending record order. unpack_record leaves building
 * the full position to the FEN loader; the score and result do not pass through it.
 */
#include "marlinformat.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "position.h"

namespace {

// A rook on its home square keeps the castling right of that corner.
struct castle_corner {
    int bit, rook_square, rook;
};
constexpr castle_corner CORNERS[4] = {
    {WHITE_KINGSIDE, h1, R}, {WHITE_QUEENSIDE, a1, R}, {BLACK_KINGSIDE, h8, r}, {BLACK_QUEENSIDE, a8, r}};

}  // namespace

marlin_record pack_record(const position& pos, int score_white, int result, int fullmove) {
    marlin_record rec{};
    int index = 0;
    for (int msq = 0; msq < 64; msq++) {
        const int sq = to_engine_square(msq);
        const int piece = pos.mailbox[sq];
        // A piece beyond the limit is left out of the occupancy as well, which keeps bits and
        // nibbles in step.
        if (piece == NO_PIECE || index == MARLIN_MAX_PIECES) continue;
        rec.occupancy |= 1ULL << msq;
        int nibble = piece_kind(piece);
        // The rook each right names, in Chess960 too.
        for (int right = 0; right < 4; right++)
            if ((pos.castle & (1 << right)) && sq == pos.castling_rook_square[right]) nibble = MARLIN_ROOK_WITH_RIGHT;
        // Colour is added last because the castling marker above replaces the whole nibble.
        if (piece_colour(piece) == BLACK) nibble |= MARLIN_BLACK;
        // Even indices take the low half of a byte and odd ones the high half: index 5 lands in
        // the high half of byte 2.
        rec.pieces[index / 2] |= static_cast<std::uint8_t>(nibble << (4 * (index % 2)));
        index++;
    }
    const int ep = pos.enpassant == NO_SQUARE ? MARLIN_NO_SQUARE : to_marlin_square(pos.enpassant);
    rec.stm_ep = static_cast<std::uint8_t>((pos.side == BLACK ? MARLIN_BLACK_TO_MOVE : 0) | ep);
    // Saturates before narrowing, so a clock of 300 is stored as 255 rather than wrapping to 44.
    rec.halfmove = static_cast<std::uint8_t>(std::min<std::uint32_t>(pos.fifty, 255));
    rec.fullmove = static_cast<std::uint16_t>(std::clamp(fullmove, 1, 65535));
    rec.score = static_cast<std::int16_t>(std::clamp(score_white, -32767, 32767));
    rec.result = static_cast<std::uint8_t>(result);
    return rec;
}

std::string record_to_fen(const marlin_record& rec) {
    // Only what the engine's FEN writer reads: the board, the side, the
    // rights (of corner rooks), the en passant square and the clock.
    position pos{};
    std::fill(pos.mailbox, pos.mailbox + 64, static_cast<std::uint8_t>(NO_PIECE));
    std::uint64_t occ = rec.occupancy;
    // The limit keeps the index inside the nibble array even if the occupancy has more bits set.
    for (int index = 0; occ && index < MARLIN_MAX_PIECES; index++) {
        const int msq = std::countr_zero(occ);
        occ &= occ - 1;
        const int nibble = (rec.pieces[index / 2] >> (4 * (index % 2))) & 0xf;
        const int side = nibble & MARLIN_BLACK ? BLACK : WHITE;
        const int kind = nibble & 7;
        const int sq = to_engine_square(msq);
        // The castling marker is not a piece kind of the engine, so it is turned back into a rook.
        pos.mailbox[sq] = static_cast<std::uint8_t>(make_piece(side, kind == MARLIN_ROOK_WITH_RIGHT ? R : kind));
        // The right needs both the corner and the colour to match: a marked white rook on h1 gives
        // White kingside, a marked black rook there gives nothing.
        if (kind == MARLIN_ROOK_WITH_RIGHT)
            for (const castle_corner& c : CORNERS)
                if (sq == c.rook_square && pos.mailbox[sq] == c.rook) pos.castle |= c.bit;
    }
    pos.side = static_cast<std::uint8_t>(record_side(rec));
    // The top bit of this byte is the side to move; the low seven hold the square, where 64 or
    // more means none.
    const int ep = rec.stm_ep & 0x7f;
    pos.enpassant = static_cast<std::uint8_t>(ep < 64 ? to_engine_square(ep) : NO_SQUARE);
    pos.fifty = rec.halfmove;
    return to_fen(pos, rec.fullmove);
}

bool unpack_record(const marlin_record& rec, position& pos) { return load_fen(pos, record_to_fen(rec).c_str()); }

bool file_records(const std::string& path, std::uint64_t& count) {
    std::error_code error;
    // The error_code overload reports a missing file through error instead of throwing.
    const auto bytes = std::filesystem::file_size(path, error);
    if (error) return false;
    // The division drops an incomplete record at the end: 100 bytes count as 3 records of 32.
    count = bytes / sizeof(marlin_record);
    return true;
}
