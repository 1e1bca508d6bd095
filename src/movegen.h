// Pseudo-legal move generation and copy-make move making.
//
// The generators append in a fixed order: piece codes 0..11 of the side to
// move (pawns, knights, bishops, rooks, queens, castling, king), pieces by
// increasing square, targets by increasing square. Perft output and the
// search's tie-breaking depend on that order. Only castling tests attacks;
// make_move refuses any move that leaves the mover's king attacked and then
// restores the position itself. To go back after a legal move the caller
// restores a snapshot taken with save_board.
#pragma once

#include <cstring>

#include "structs.h"

void generate_moves(const position& pos, moves& move_list);
void generate_captures(const position& pos, moves& move_list);

// move_flag 1 refuses every non-capture (the quiescence search's filter).
int make_move(position& pos, int move, int move_flag);
// Whether the mover's king is safe after the move: the legality test of
// make_move, without making the move.
bool leaves_king_safe(const position& pos, int move);
// The number of legal moves (perft's last ply), without making or
// generating them.
int count_legal_moves(const position& pos);

// The fields make_move may change.
struct board_copy {
    bitboard bitboards[12];
    bitboard occupancies[3];
    std::uint64_t hash_key;
    std::uint8_t mailbox[64];
    std::uint32_t fifty;
    std::uint8_t side;
    std::uint8_t enpassant;
    std::uint8_t castle;
};

inline void save_board(const position& pos, board_copy& copy) {
    std::memcpy(copy.bitboards, pos.bitboards, sizeof(copy.bitboards));
    std::memcpy(copy.occupancies, pos.occupancies, sizeof(copy.occupancies));
    std::memcpy(copy.mailbox, pos.mailbox, sizeof(copy.mailbox));
    copy.hash_key = pos.hash_key;
    copy.fifty = pos.fifty;
    copy.side = pos.side;
    copy.enpassant = pos.enpassant;
    copy.castle = pos.castle;
}

inline void restore_board(position& pos, const board_copy& copy) {
    std::memcpy(pos.bitboards, copy.bitboards, sizeof(copy.bitboards));
    std::memcpy(pos.occupancies, copy.occupancies, sizeof(copy.occupancies));
    std::memcpy(pos.mailbox, copy.mailbox, sizeof(copy.mailbox));
    pos.hash_key = copy.hash_key;
    pos.fifty = copy.fifty;
    pos.side = copy.side;
    pos.enpassant = copy.enpassant;
    pos.castle = copy.castle;
}

// The side to move has a knight, bishop, rook or queen (null move and late
// move pruning are unsound in pawn endings).
inline bool has_non_pawn_material(const position& pos) {
    const int base = pos.side * 6;
    return pos.bitboards[base + N] | pos.bitboards[base + B] | pos.bitboards[base + R] |
           pos.bitboards[base + Q];
}
