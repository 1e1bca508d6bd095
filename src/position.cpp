#include "position.h"

#include <algorithm>
#include <cstdlib>

zobrist_keys keys;

const char* const start_position = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 ";

// ---------------------------------------------------------------------------
// Zobrist keys

namespace {

// A 32-bit xorshift generator; a 64-bit key takes the low 16 bits of four
// draws, lowest part first.
struct key_generator {
    std::uint32_t state = 1804289383;

    std::uint32_t draw32() {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    std::uint64_t draw64() {
        const std::uint64_t n1 = draw32() & 0xffff;
        const std::uint64_t n2 = draw32() & 0xffff;
        const std::uint64_t n3 = draw32() & 0xffff;
        const std::uint64_t n4 = draw32() & 0xffff;
        return n1 | n2 << 16 | n3 << 32 | n4 << 48;
    }
};

}  // namespace

void init_keys() {
    key_generator generator;
    for (int piece = 0; piece < 12; piece++)
        for (int sq = 0; sq < 64; sq++) keys.piece_keys[piece][sq] = generator.draw64();
    for (int sq = 0; sq < 64; sq++) keys.enpassant_keys[sq] = generator.draw64();
    for (int rights = 0; rights < 16; rights++) keys.castle_keys[rights] = generator.draw64();
    keys.side_key = generator.draw64();
}

std::uint64_t generate_hash_key(const position& pos) {
    std::uint64_t key = 0;
    for (int piece = P; piece <= k; piece++) {
        bitboard bb = pos.bitboards[piece];
        while (bb) key ^= keys.piece_keys[piece][pop_lowest(bb)];
    }
    if (pos.enpassant != NO_SQUARE) key ^= keys.enpassant_keys[pos.enpassant];
    key ^= keys.castle_keys[pos.castle];
    if (pos.side == BLACK) key ^= keys.side_key;
    return key;
}

// ---------------------------------------------------------------------------
// FEN

namespace {

constexpr const char* PIECE_LETTERS = "PNBRQKpnbrqk";

int piece_from_char(char c) {
    const char* found = c ? std::strchr(PIECE_LETTERS, c) : nullptr;
    return found ? static_cast<int>(found - PIECE_LETTERS) : -1;
}

// The en-passant square must be the one a pawn of the side not to move just
// passed over, with that pawn in front of it; anything else is dropped.
bool plausible_enpassant(const position& pos, square sq) {
    const int pusher = pos.side ^ 1;
    const int behind = pusher == WHITE ? sq - 8 : sq + 8;
    const int wanted_rank = pusher == WHITE ? 3 : 6;
    if (rank_of(sq) != wanted_rank) return false;
    if (get_bit(pos.occupancies[BOTH], sq)) return false;
    return pos.mailbox[behind] == make_piece(pusher, P);
}

constexpr int RIGHT_COUNT = 4;
constexpr int right_side(int right) { return right / 2; }
constexpr bool right_is_kingside(int right) { return right % 2 == 0; }

// The squares of the back rank from one square to another, both included.
bitboard rank_span(int from, int to) {
    bitboard span = 0;
    for (int sq = std::min(from, to); sq <= std::max(from, to); sq++) set_bit(span, sq);
    return span;
}

// The rook a castling letter names for `side`, or NO_SQUARE: KQkq name the
// corner rooks in standard chess and the outermost rook of the wing in
// Chess960, where a file letter names the rook on that file.
int castling_rook_named(const position& pos, char letter, side_code side, bool chess960) {
    const int king = lowest_square(pos.bitboards[make_piece(side, K)]);
    const int back_rank = side == WHITE ? a1 : a8;
    const int rook = make_piece(side, R);
    const char lower = static_cast<char>(letter | 0x20);
    if (!chess960) {
        if (lower != 'k' && lower != 'q') return NO_SQUARE;
        if (king != back_rank + 4) return NO_SQUARE;
        const int corner = back_rank + (lower == 'k' ? 7 : 0);
        return pos.mailbox[corner] == rook ? corner : NO_SQUARE;
    }
    if ((king & ~7) != back_rank) return NO_SQUARE;
    if (lower == 'k' || lower == 'q') {
        const int step = lower == 'k' ? -1 : 1;
        for (int sq = back_rank + (lower == 'k' ? 7 : 0); sq != king; sq += step)
            if (pos.mailbox[sq] == rook) return sq;
        return NO_SQUARE;
    }
    if (lower < 'a' || lower > 'h') return NO_SQUARE;
    const int sq = back_rank + (lower - 'a');
    return pos.mailbox[sq] == rook ? sq : NO_SQUARE;
}

// Reads the castling field: the first letter naming a wing's rook gives that
// right; letters whose rook is not in place, or that name a wing already
// given, are dropped.
void read_castling_field(position& pos, const char* field, bool chess960) {
    std::memset(pos.castling_rook_square, NO_SQUARE, sizeof(pos.castling_rook_square));
    for (const char* c = field; *c && *c != ' ' && *c != '\n'; c++) {
        const side_code side = *c >= 'A' && *c <= 'Z' ? WHITE : BLACK;
        const int rook_square = castling_rook_named(pos, *c, side, chess960);
        if (rook_square == NO_SQUARE) continue;
        const int king = lowest_square(pos.bitboards[make_piece(side, K)]);
        const int right = 2 * side + (rook_square > king ? 0 : 1);
        if (pos.castle & (1 << right)) continue;
        pos.castle |= 1 << right;
        pos.castling_rook_square[right] = static_cast<std::uint8_t>(rook_square);
    }
}

// What the generator and make_move need of each right given.
void set_up_castling(position& pos) {
    std::memset(pos.castling_rights, 15, sizeof(pos.castling_rights));
    for (int right = 0; right < RIGHT_COUNT; right++) {
        pos.castling_empty[right] = pos.castling_crossed[right] = 0;
        pos.castling_word[right] = 0;
        if (!(pos.castle & (1 << right))) continue;
        const int side = right_side(right);
        const int king_piece = make_piece(side, K);
        const int king = lowest_square(pos.bitboards[king_piece]);
        const int rook = pos.castling_rook_square[right];
        const int back_rank = king & ~7;
        const int king_to = back_rank + (right_is_kingside(right) ? 6 : 2);
        const int rook_to = back_rank + (right_is_kingside(right) ? 5 : 3);
        const bitboard movers = (1ULL << king) | (1ULL << rook);
        pos.castling_empty[right] = (rank_span(king, king_to) | rank_span(rook, rook_to)) & ~movers;
        pos.castling_crossed[right] = rank_span(king, king_to) & ~(1ULL << king) & ~(1ULL << king_to);
        pos.castling_word[right] =
            pos.chess960 ? chess960_castling_move(king, rook, king_piece) : castling_move(king, king_to, king_piece);
        pos.castling_rights[king] &= static_cast<std::uint8_t>(~(1 << right));
        pos.castling_rights[rook] &= static_cast<std::uint8_t>(~(1 << right));
    }
}

}  // namespace

bool load_fen(position& out, const char* fen, bool chess960) {
    position pos;
    std::memset(&pos, 0, sizeof(pos));
    std::memset(pos.mailbox, NO_PIECE, sizeof(pos.mailbox));
    pos.enpassant = NO_SQUARE;
    pos.ply = out.ply;
    pos.seldepth = out.seldepth;

    // Placement: eight ranks of exactly eight squares each.
    const char* c = fen;
    for (int rank = 0; rank < 8; rank++) {
        int file = 0;
        while (file < 8) {
            if (*c >= '1' && *c <= '8') {
                file += *c - '0';
            } else {
                const int piece = piece_from_char(*c);
                if (piece < 0) return false;
                set_bit(pos.bitboards[piece], rank * 8 + file);
                pos.mailbox[rank * 8 + file] = piece;
                file++;
            }
            c++;
        }
        if (file != 8) return false;
        if (rank < 7 && *c++ != '/') return false;
    }
    if (*c != ' ' || c[1] == 0 || c[1] == ' ' || c[1] == '\n' || c[1] == '\r') return false;

    // Side to move: anything but "w" is Black.
    pos.side = c[1] == 'w' ? WHITE : BLACK;
    c += 2;

    // Castling field, read once the kings are known to be there.
    if (*c == ' ') c++;
    const char* castling_field = c;
    while (*c && *c != ' ' && *c != '\n') c++;

    bitboard* bb = pos.bitboards;
    pos.occupancies[WHITE] = bb[P] | bb[N] | bb[B] | bb[R] | bb[Q] | bb[K];
    pos.occupancies[BLACK] = bb[p] | bb[n] | bb[b] | bb[r] | bb[q] | bb[k];
    pos.occupancies[BOTH] = pos.occupancies[WHITE] | pos.occupancies[BLACK];

    // En passant field, then the halfmove clock.
    if (*c == ' ') {
        c++;
        if (*c >= 'a' && *c <= 'h' && c[1] >= '1' && c[1] <= '8') {
            const square sq = as_square(make_square(c[0] - 'a', c[1] - '0'));
            if (plausible_enpassant(pos, sq)) pos.enpassant = sq;
        }
        while (*c && *c != ' ' && *c != '\n') c++;
        if (*c == ' ') pos.fifty = static_cast<std::uint32_t>(std::atoi(c + 1));
    }

    // Invariants the rest of the engine relies on.
    if (bit_count(bb[K]) != 1 || bit_count(bb[k]) != 1) return false;
    constexpr bitboard back_ranks = 0xff000000000000ffULL;
    if ((bb[P] | bb[p]) & back_ranks) return false;
    if (is_square_attacked(pos, king_square(pos, opponent(pos.side)), as_side(pos.side))) return false;
    pos.chess960 = chess960;
    read_castling_field(pos, castling_field, chess960);
    set_up_castling(pos);

    pos.hash_key = generate_hash_key(pos);
    std::memcpy(&out, &pos, sizeof(pos));
    return true;
}

std::string to_fen(const position& pos, int fullmove) {
    std::string fen;
    for (int rank = 0; rank < 8; rank++) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const int piece = pos.mailbox[rank * 8 + file];
            if (piece == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty) fen += static_cast<char>('0' + empty);
            empty = 0;
            fen += PIECE_LETTERS[piece];
        }
        if (empty) fen += static_cast<char>('0' + empty);
        if (rank < 7) fen += '/';
    }
    fen += pos.side == WHITE ? " w " : " b ";
    if (!pos.castle) fen += '-';
    for (int right = 0; right < RIGHT_COUNT; right++) {
        if (!(pos.castle & (1 << right))) continue;
        const side_code side = as_side(right_side(right));
        const char wing = right_is_kingside(right) ? 'k' : 'q';
        const int rook = pos.castling_rook_square[right];
        // X-FEN names an inner rook by its file.
        const bool outermost = castling_rook_named(pos, wing, side, true) == rook;
        const char letter = !pos.chess960 || outermost ? wing : static_cast<char>('a' + file_of(rook));
        fen += side == WHITE ? static_cast<char>(letter - 'a' + 'A') : letter;
    }
    fen += ' ';
    fen += pos.enpassant == NO_SQUARE ? "-" : square_to_coordinates[pos.enpassant];
    fen += ' ' + std::to_string(pos.fifty) + ' ' + std::to_string(fullmove);
    return fen;
}

// ---------------------------------------------------------------------------
// Making moves

namespace {

// Whether no piece of the side not to move attacks `king` on the board whose
// occupancy is `occ`, leaving out the pieces on `gone` (taken).
inline bool king_safe_on(const position& pos, square king, bitboard occ, bitboard gone) {
    const bitboard* their = pos.bitboards + (pos.side ^ 1) * 6;
    const bitboard keep = ~gone;
    if (pawn_attacks[pos.side][king] & their[P] & keep) return false;
    if (knight_attacks[king] & their[N] & keep) return false;
    if (king_attacks[king] & their[K]) return false;
    if (lookup_bishop_attacks(king, occ) & (their[B] | their[Q]) & keep) return false;
    if (lookup_rook_attacks(king, occ) & (their[R] | their[Q]) & keep) return false;
    return true;
}

// Out of the hot path: the king on its target square, with the rook moved
// (in Chess960 it may have shielded that square).
[[gnu::noinline]] bool castling_leaves_king_safe(const position& pos, move_word move) {
    const castling_squares c = castling_of(move);
    const bitboard occ = (pos.occupancies[BOTH] & ~(1ULL << get_move_source(move)) & ~(1ULL << c.rook_from)) |
                         (1ULL << c.king_to) | (1ULL << c.rook_to);
    return king_safe_on(pos, as_square(c.king_to), occ, 0);
}

// Moves the king and the rook of a castling. A Chess960 king may land where
// its rook stood or the rook where the king stood: both leave before either
// lands.
[[gnu::noinline]] void move_castling_pieces(position& pos, move_word move) {
    const castling_squares c = castling_of(move);
    const int source = get_move_source(move), king = get_move_piece(move);
    pop_bit(pos.bitboards[king], source);
    pop_bit(pos.bitboards[c.rook], c.rook_from);
    pos.mailbox[source] = NO_PIECE;
    pos.mailbox[c.rook_from] = NO_PIECE;
    set_bit(pos.bitboards[king], c.king_to);
    set_bit(pos.bitboards[c.rook], c.rook_to);
    pos.mailbox[c.king_to] = static_cast<std::uint8_t>(king);
    pos.mailbox[c.rook_to] = static_cast<std::uint8_t>(c.rook);
}

}  // namespace

bool leaves_king_safe(const position& pos, move_word move) {
    if (get_move_castling(move)) [[unlikely]]
        return castling_leaves_king_safe(pos, move);
    const int us = pos.side;
    const int source = get_move_source(move);
    const int target = get_move_target(move);
    const int piece = get_move_piece(move);

    // The board after the move, as far as attacks on our king can tell.
    bitboard removed = 1ULL << target;  // whatever stood on the target is gone
    if (get_move_enpassant(move)) removed = 1ULL << (us == WHITE ? target + 8 : target - 8);
    const bitboard occ = (pos.occupancies[BOTH] & ~(1ULL << source) & ~removed) | (1ULL << target);
    const square king = as_square(piece_kind(piece) == K ? target : lowest_square(pos.bitboards[make_piece(us, K)]));
    return king_safe_on(pos, king, occ, removed);
}

bool gives_check(const position& pos, move_word move) {
    const int us = pos.side, them = us ^ 1;
    const int source = get_move_source(move), target = get_move_target(move);
    const int promoted = get_move_promoted(move);
    bitboard ours[K];
    for (int kind = P; kind < K; kind++) ours[kind] = pos.bitboards[make_piece(us, kind)];
    // Our attackers and the occupancy after the move; both castling pieces
    // leave before either lands (a Chess960 king may land on its rook's square).
    bitboard occ = pos.occupancies[BOTH] & ~(1ULL << source);
    if (get_move_castling(move)) {
        const castling_squares c = castling_of(move);
        occ = (occ & ~(1ULL << c.rook_from)) | (1ULL << c.king_to) | (1ULL << c.rook_to);
        ours[R] = (ours[R] & ~(1ULL << c.rook_from)) | (1ULL << c.rook_to);
    } else {
        if (get_move_enpassant(move)) occ &= ~(1ULL << (us == WHITE ? target + 8 : target - 8));
        occ |= 1ULL << target;
        const int kind = piece_kind(get_move_piece(move));
        if (kind != K) {
            ours[kind] &= ~(1ULL << source);
            ours[promoted ? piece_kind(promoted) : kind] |= 1ULL << target;
        }
    }
    const int king = lowest_square(pos.bitboards[make_piece(them, K)]);
    return (pawn_attacks[them][king] & ours[P]) || (knight_attacks[king] & ours[N]) ||
           (lookup_bishop_attacks(king, occ) & (ours[B] | ours[Q])) ||
           (lookup_rook_attacks(king, occ) & (ours[R] | ours[Q]));
}

// The slider squares are seen through today's board: a slider that leaves
// a square on its own line to the king could not have been shut out by that
// square, or the king would stand in check now.
check_squares find_check_squares(const position& pos) {
    const int us = pos.side, them = us ^ 1;
    const bitboard occ = pos.occupancies[BOTH];
    check_squares checks;
    checks.king = lowest_square(pos.bitboards[make_piece(them, K)]);
    const int king = checks.king;
    checks.by_kind[P] = pawn_attacks[them][king];
    checks.by_kind[N] = knight_attacks[king];
    checks.by_kind[B] = lookup_bishop_attacks(king, occ);
    checks.by_kind[R] = lookup_rook_attacks(king, occ);
    checks.by_kind[Q] = checks.by_kind[B] | checks.by_kind[R];
    checks.by_kind[K] = 0;
    const bitboard* ours = pos.bitboards + make_piece(us, P);
    bitboard snipers =
        (lookup_bishop_attacks(king, 0) & (ours[B] | ours[Q])) | (lookup_rook_attacks(king, 0) & (ours[R] | ours[Q]));
    checks.uncovering = 0;
    while (snipers) {
        const bitboard between = between_squares[king][pop_lowest(snipers)] & occ;
        if (bit_count(between) == 1) checks.uncovering |= between & pos.occupancies[us];
    }
    return checks;
}

int make_move(position& pos, move_word move, move_filter filter) {
    if (filter == CAPTURES_ONLY && !get_move_capture(move)) return 0;
    // Decided on the board before the move, so a refused move touches nothing.
    if (!leaves_king_safe(pos, move)) return 0;

    const int source = get_move_source(move);
    const int target = get_move_target(move);
    const int piece = get_move_piece(move);
    const int promoted = get_move_promoted(move);
    const int mover = pos.side;
    pos.hash_key = key_after(pos, move);

    if (get_move_capture(move) || piece_kind(piece) == P)
        pos.fifty = 0;
    else
        pos.fifty++;

    if (get_move_capture(move)) {
        const int captured = pos.mailbox[target];
        if (captured != NO_PIECE && get_bit(pos.bitboards[captured], target)) pop_bit(pos.bitboards[captured], target);
    }

    if (get_move_enpassant(move)) {
        const int victim_square = mover == WHITE ? target + 8 : target - 8;
        const int victim = mover == WHITE ? p : P;
        pop_bit(pos.bitboards[victim], victim_square);
        pos.mailbox[victim_square] = NO_PIECE;
    }

    if (get_move_castling(move)) [[unlikely]] {
        move_castling_pieces(pos, move);
    } else {
        pop_bit(pos.bitboards[piece], source);
        set_bit(pos.bitboards[piece], target);
        pos.mailbox[source] = NO_PIECE;
        pos.mailbox[target] = piece;

        if (promoted) {
            const int pawn = mover == WHITE ? P : p;
            pop_bit(pos.bitboards[pawn], target);
            set_bit(pos.bitboards[promoted], target);
            pos.mailbox[target] = promoted;
        }
    }

    pos.enpassant = get_move_double(move) ? (mover == WHITE ? target + 8 : target - 8) : NO_SQUARE;
    pos.castle &= pos.castling_rights[source] & pos.castling_rights[target];

    const bitboard* bb = pos.bitboards;
    pos.occupancies[WHITE] = bb[P] | bb[N] | bb[B] | bb[R] | bb[Q] | bb[K];
    pos.occupancies[BLACK] = bb[p] | bb[n] | bb[b] | bb[r] | bb[q] | bb[k];
    pos.occupancies[BOTH] = pos.occupancies[WHITE] | pos.occupancies[BLACK];

    pos.side ^= 1;
    return 1;
}

void make_null_move(position& pos) {
    if (pos.enpassant != NO_SQUARE) pos.hash_key ^= keys.enpassant_keys[pos.enpassant];
    pos.enpassant = NO_SQUARE;
    pos.side ^= 1;
    pos.hash_key ^= keys.side_key;
}

// ---------------------------------------------------------------------------
// History and draws

namespace {

// The game line keeps at most this many keys, so the deepest search path
// (one key per ply, null moves included) still fits in the table.
constexpr std::uint32_t GAME_HISTORY_LIMIT = REPETITION_TABLE_SIZE - MAX_PLY - 2;
// Keys kept when the game line is compacted: more than the fifty-move rule
// lets any position repeat across.
constexpr std::uint32_t GAME_HISTORY_KEPT = 400;

}  // namespace

bool play_game_move(position& pos, move_word move) {
    const std::uint64_t key = pos.hash_key;
    if (!make_move(pos, move)) return false;
    if (pos.repetition_index >= GAME_HISTORY_LIMIT) {
        // Keep the most recent keys; older ones can no longer repeat.
        std::memmove(pos.repetition_table + 1, pos.repetition_table + pos.repetition_index - GAME_HISTORY_KEPT + 1,
                     GAME_HISTORY_KEPT * sizeof(std::uint64_t));
        pos.repetition_index = GAME_HISTORY_KEPT;
    }
    pos.repetition_index++;
    pos.repetition_table[pos.repetition_index] = key;
    return true;
}

bool is_repetition(const position& pos) {
    // A count rather than a flag: the compiler turns the count into vector
    // compares, and a long game's history is a few hundred keys.
    std::uint64_t matches = 0;
    for (std::uint32_t i = 0; i < pos.repetition_index; i++) matches += pos.repetition_table[i] == pos.hash_key;
    return matches != 0;
}

bool is_insufficient_material(const position& pos) {
    const int count = bit_count(pos.occupancies[BOTH]);
    const bitboard* bb = pos.bitboards;
    if (count == 2) return true;
    if (count == 3) return bit_count(bb[N] | bb[n] | bb[B] | bb[b]) == 1;
    if (count == 4) return bit_count(bb[N] | bb[n]) == 2 || (bit_count(bb[B]) == 1 && bit_count(bb[b]) == 1);
    return false;
}
