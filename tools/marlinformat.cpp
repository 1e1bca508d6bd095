#include "marlinformat.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "position.h"

namespace {

// A rook on its home square keeps the castling right of that corner.
struct castle_corner {
    int bit, rook_square, rook;
    char fen;
};
constexpr castle_corner CORNERS[4] = {{WHITE_KINGSIDE, h1, R, 'K'},
                                      {WHITE_QUEENSIDE, a1, R, 'Q'},
                                      {BLACK_KINGSIDE, h8, r, 'k'},
                                      {BLACK_QUEENSIDE, a8, r, 'q'}};

constexpr char PIECE_CHARS[] = "PNBRQKpnbrqk";

}  // namespace

marlin_record pack_record(const position& pos, int score_white, int result, int fullmove) {
    marlin_record rec{};
    int index = 0;
    for (int msq = 0; msq < 64; msq++) {
        const int sq = to_engine_square(msq);
        const int piece = pos.mailbox[sq];
        if (piece == NO_PIECE || index == MARLIN_MAX_PIECES) continue;
        rec.occupancy |= 1ULL << msq;
        int nibble = piece_kind(piece);
        // The rook each right names, in Chess960 too.
        for (int right = 0; right < 4; right++)
            if ((pos.castle & (1 << right)) && sq == pos.castling_rook_square[right]) nibble = MARLIN_ROOK_WITH_RIGHT;
        if (piece_colour(piece) == BLACK) nibble |= MARLIN_BLACK;
        rec.pieces[index / 2] |= static_cast<std::uint8_t>(nibble << (4 * (index % 2)));
        index++;
    }
    const int ep = pos.enpassant == NO_SQUARE ? MARLIN_NO_SQUARE : to_marlin_square(pos.enpassant);
    rec.stm_ep = static_cast<std::uint8_t>((pos.side == BLACK ? MARLIN_BLACK_TO_MOVE : 0) | ep);
    rec.halfmove = static_cast<std::uint8_t>(std::min<std::uint32_t>(pos.fifty, 255));
    rec.fullmove = static_cast<std::uint16_t>(std::clamp(fullmove, 1, 65535));
    rec.score = static_cast<std::int16_t>(std::clamp(score_white, -32767, 32767));
    rec.result = static_cast<std::uint8_t>(result);
    return rec;
}

std::string record_to_fen(const marlin_record& rec) {
    int board[64];
    std::fill(board, board + 64, static_cast<int>(NO_PIECE));
    int rights = 0;
    std::uint64_t occ = rec.occupancy;
    for (int index = 0; occ && index < MARLIN_MAX_PIECES; index++) {
        const int msq = std::countr_zero(occ);
        occ &= occ - 1;
        const int nibble = (rec.pieces[index / 2] >> (4 * (index % 2))) & 0xf;
        const int side = nibble & MARLIN_BLACK ? BLACK : WHITE;
        const int kind = nibble & 7;
        const int sq = to_engine_square(msq);
        board[sq] = make_piece(side, kind == MARLIN_ROOK_WITH_RIGHT ? R : kind);
        if (kind == MARLIN_ROOK_WITH_RIGHT)
            for (const castle_corner& c : CORNERS)
                if (sq == c.rook_square && board[sq] == c.rook) rights |= c.bit;
    }

    std::string fen;
    for (int rank = 0; rank < 8; rank++) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const int piece = board[rank * 8 + file];
            if (piece == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            fen += PIECE_CHARS[piece];
        }
        if (empty) fen += static_cast<char>('0' + empty);
        if (rank < 7) fen += '/';
    }
    fen += record_side(rec) == BLACK ? " b " : " w ";
    if (!rights) fen += '-';
    for (const castle_corner& c : CORNERS)
        if (rights & c.bit) fen += c.fen;
    const int ep = rec.stm_ep & 0x7f;
    if (ep < 64) {
        fen += ' ';
        fen += static_cast<char>('a' + ep % 8);
        fen += static_cast<char>('1' + ep / 8);
    } else {
        fen += " -";
    }
    char counters[32];
    std::snprintf(counters, sizeof(counters), " %d %d", rec.halfmove, rec.fullmove);
    return fen + counters;
}

bool unpack_record(const marlin_record& rec, position& pos) { return load_fen(pos, record_to_fen(rec).c_str()); }

bool file_records(const std::string& path, std::uint64_t& count) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if (error) return false;
    count = bytes / sizeof(marlin_record);
    return true;
}
