// The board: the position record, its FEN text, the Zobrist keys, making
// moves, and the history of keys in which repetitions are found.
//
// A position is a plain record without pointers so that it can be copied
// byte-wise; the search undoes moves by restoring a snapshot taken with
// save_board. Invariants every operation keeps: the twelve piece sets are
// disjoint and agree with the mailbox, the occupancies are their unions,
// hash_key equals generate_hash_key's, and each side has exactly one king.
//
// Keys: 12x64 piece keys, 64 en-passant keys, 16 castle keys (indexed by the
// whole rights byte) and one side key, drawn by init_keys from a fixed seed
// so every run gives the same key to the same position.
//
// Castling: load_fen fixes, for the whole game, each right's king and rook
// squares and what the generator and make_move need of them, so that one
// code path serves standard chess and Chess960. In standard mode the rights
// are the four corners and castling is written as the king's move (e1g1); in
// Chess960 mode a right may name any rook beside its king on the back rank
// and castling is written as the king taking that rook (e1h1).
//
// History: repetition_table[1..repetition_index] holds the key before each
// move of the game line, then of the search path (entry 0 stays empty). The
// game line is compacted before it can crowd out the deepest search path.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "attacks.h"
#include "bitboards.h"
#include "move.h"
#include "types.h"

constexpr int REPETITION_TABLE_SIZE = 1000;

struct position {
    bitboard bitboards[12];
    bitboard occupancies[3];
    std::uint64_t hash_key;
    std::uint64_t repetition_table[REPETITION_TABLE_SIZE];
    std::uint32_t repetition_index;
    std::uint32_t ply;       // of the search path; 0 at the root
    std::uint32_t seldepth;  // deepest ply the current iteration reached
    std::uint32_t fifty;
    std::uint8_t mailbox[64];
    std::uint8_t side;
    std::uint8_t enpassant;
    std::uint8_t castle;
    // Fixed by load_fen for the game: whether castling is Chess960's (the
    // word and text name the rook's square); per right (bit index 0..3 of
    // `castle`: K, Q, k, q) when it was given, the rook's square, the squares
    // that must be empty, the squares the king crosses on its way (none may
    // be attacked, nor its own square; make_move tests the one it lands on)
    // and the move word; per square, the rights a move from or to it keeps.
    std::uint8_t chess960;
    std::uint8_t castling_rook_square[4];
    std::uint8_t castling_rights[64];
    bitboard castling_empty[4];
    bitboard castling_crossed[4];
    std::int32_t castling_word[4];
};

// ---------------------------------------------------------------------------
// Zobrist keys

struct zobrist_keys {
    std::uint64_t piece_keys[12][64];
    std::uint64_t enpassant_keys[64];
    std::uint64_t castle_keys[16];
    std::uint64_t side_key;
};

extern zobrist_keys keys;

void init_keys();
std::uint64_t generate_hash_key(const position& pos);

// ---------------------------------------------------------------------------
// FEN

extern const char* const start_position;

// Sets `pos` from FEN text; returns false (leaving `pos` as it was) for text
// that would break the board's invariants. The search fields (ply, seldepth)
// are kept; the history starts empty. Castling rights without their king and
// rook in place are dropped. Standard chess reads KQkq for the corner rooks;
// Chess960 also reads X-FEN (KQkq: the outermost rook of that wing) and
// Shredder-FEN (the rook's file letter, HAha).
bool load_fen(position& pos, const char* fen, bool chess960 = false);
// The position's FEN text; the position keeps no move number, so the caller
// gives it. A Chess960 position writes X-FEN: KQkq where the right's rook is
// the outermost of its wing, else its file letter.
std::string to_fen(const position& pos, int fullmove = 1);

// ---------------------------------------------------------------------------
// Attacks on the board

// Whether any piece of `side` attacks `sq`, with the position's full occupancy
// blocking the sliders.
inline int is_square_attacked(const position& pos, square sq, side_code side) {
    const bitboard* bb = pos.bitboards + side * 6;
    const bitboard occ = pos.occupancies[BOTH];
    if (pawn_attacks[side ^ 1][sq] & bb[P]) return 1;
    if (knight_attacks[sq] & bb[N]) return 1;
    const bitboard diagonal = lookup_bishop_attacks(sq, occ);
    if (diagonal & bb[B]) return 1;
    const bitboard straight = lookup_rook_attacks(sq, occ);
    if (straight & bb[R]) return 1;
    if ((diagonal | straight) & bb[Q]) return 1;
    if (king_attacks[sq] & bb[K]) return 1;
    return 0;
}

inline square king_square(const position& pos, side_code side) {
    return as_square(lowest_square(pos.bitboards[make_piece(side, K)]));
}

// The side to move's king is attacked.
inline bool in_check(const position& pos) {
    return is_square_attacked(pos, king_square(pos, as_side(pos.side)), opponent(pos.side));
}

// The side to move has a knight, bishop, rook or queen (null move and late
// move pruning are unsound in pawn endings).
inline bool has_non_pawn_material(const position& pos) {
    const int base = pos.side * 6;
    return pos.bitboards[base + N] | pos.bitboards[base + B] | pos.bitboards[base + R] | pos.bitboards[base + Q];
}

// ---------------------------------------------------------------------------
// Making moves

// Where the king and the rook of a castling go, read from the move word
// alone: the king ends on the g or c file and its rook beside it on the f or
// d file. The word's target is the king's square in standard chess (the rook
// then starts in the corner) and the rook's in Chess960.
struct castling_squares {
    int king_to, rook_from, rook_to, rook;
};

inline castling_squares castling_of(move_word move) {
    const int source = get_move_source(move), target = get_move_target(move);
    const int back_rank = target & ~7;  // a-file square of the castling rank
    const bool kingside = target > source;
    const int corner = back_rank + (kingside ? 7 : 0);
    return {back_rank + (kingside ? 6 : 2), get_move_rook_target(move) ? target : corner,
            back_rank + (kingside ? 5 : 3), make_piece(piece_colour(get_move_piece(move)), R)};
}

// The key make_move gives a legal move, without making it: the search
// prefetches the child's table entry before the move is made.
inline std::uint64_t key_after(const position& pos, move_word move) {
    const int source = get_move_source(move);
    const int target = get_move_target(move);
    const int piece = get_move_piece(move);
    const int mover = pos.side;
    std::uint64_t key = pos.hash_key ^ keys.side_key;

    if (get_move_castling(move)) [[unlikely]] {
        const castling_squares c = castling_of(move);
        key ^= keys.piece_keys[piece][source] ^ keys.piece_keys[piece][c.king_to] ^
               keys.piece_keys[c.rook][c.rook_from] ^ keys.piece_keys[c.rook][c.rook_to];
    } else {
        if (get_move_capture(move) && pos.mailbox[target] != NO_PIECE)
            key ^= keys.piece_keys[pos.mailbox[target]][target];
        if (get_move_enpassant(move)) {
            const int victim_square = mover == WHITE ? target + 8 : target - 8;
            key ^= keys.piece_keys[mover == WHITE ? p : P][victim_square];
        }
        const int promoted = get_move_promoted(move);
        key ^= keys.piece_keys[piece][source] ^ keys.piece_keys[promoted ? promoted : piece][target];
    }

    if (pos.enpassant != NO_SQUARE) key ^= keys.enpassant_keys[pos.enpassant];
    if (get_move_double(move)) key ^= keys.enpassant_keys[mover == WHITE ? target + 8 : target - 8];
    const int castle = pos.castle & pos.castling_rights[source] & pos.castling_rights[target];
    return key ^ keys.castle_keys[pos.castle] ^ keys.castle_keys[castle];
}

// Whether the mover's king is safe after the (pseudo-legal) move: the
// legality test of make_move, without making the move.
bool leaves_king_safe(const position& pos, move_word move);

// Whether the (pseudo-legal) move checks the other king, directly or by
// uncovering a slider, without making it.
bool gives_check(const position& pos, move_word move);

// For testing many moves of one position for check: the squares from which
// each kind of ours attacks the other king, and our pieces that alone stand
// between it and one of our sliders (moved off that line, they uncover it).
struct check_squares {
    bitboard by_kind[K + 1];
    bitboard uncovering;
    int king;
};
check_squares find_check_squares(const position& pos);

// gives_check, from the position's check squares.
inline bool gives_check(const position& pos, const check_squares& checks, move_word move) {
    // Castling, en passant and promotions change more than one square's piece.
    if (get_move_castling(move) | get_move_enpassant(move) | get_move_promoted(move)) return gives_check(pos, move);
    const int source = get_move_source(move), target = get_move_target(move);
    if (checks.by_kind[piece_kind(get_move_piece(move))] & (1ULL << target)) return true;
    return (checks.uncovering & (1ULL << source)) && !(line_through[checks.king][source] & (1ULL << target));
}

enum move_filter : int {
    ALL_MOVES,
    CAPTURES_ONLY  // the quiescence search's filter: every quiet move is refused
};

// Makes a pseudo-legal move and returns 1, or returns 0 and leaves the
// position untouched when the move leaves the mover's king attacked (or is
// quiet under CAPTURES_ONLY). Legality is decided before anything changes,
// so a refused move needs no restore; after a made move the caller restores
// the snapshot it took with save_board to go back. The history is not
// touched: the caller pushes the key first (push_key), or plays the move
// with play_game_move.
int make_move(position& pos, move_word move, move_filter filter = ALL_MOVES);

// Passes the move to the other side (the search's null move).
void make_null_move(position& pos);

// The fields make_move and make_null_move may change.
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

// ---------------------------------------------------------------------------
// History and draws

// One ply down the search path: the key of the position before the move
// goes onto the history. pop_key undoes it.
inline void push_key(position& pos) {
    pos.ply++;
    pos.repetition_index++;
    pos.repetition_table[pos.repetition_index] = pos.hash_key;
}

inline void pop_key(position& pos) {
    pos.ply--;
    pos.repetition_index--;
}

// Plays a move of the game line: the key before it goes onto the history,
// which is compacted first when it would crowd out the deepest search path.
// An illegal move changes nothing and returns false.
bool play_game_move(position& pos, move_word move);

// Once seen anywhere in the game or on the search path is a draw.
bool is_repetition(const position& pos);
// Material with which no side can force mate.
bool is_insufficient_material(const position& pos);
