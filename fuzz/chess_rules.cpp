/*
 * Builds boards, plays on them and converts them to and from text for the fuzzer, with the engine
 * core deciding what is attacked and which moves exist. Squares run from a8 = 0 to h1 = 63, so a
 * mailbox is already in FEN order. Legal moves are generated candidates that leave the mover's
 * king safe, and lookup, perft and random games rest on that filter. Random boards are redrawn
 * until the side not to move is out of check, while broken ones take a given FEN and add one
 * fault. init_rules has to run before attacks are tested or moves generated.
 */
#include "chess_rules.h"

#include <cstring>

#include "attacks.h"
#include "bitboards.h"
#include "move.h"
#include "movegen.h"

namespace {

// The index of a letter is its piece code, from P = 0 to k = 11. placement_of looks up by code and
// mailbox_of by letter, so the order must match the core's piece numbering.
constexpr const char* PIECE_LETTERS = "PNBRQKpnbrqk";

// A board from a mailbox, complete enough for attack tests.
position board_of(const int (&mailbox)[64], int side) {
    position pos;
    std::memset(&pos, 0, sizeof(pos));
    for (int sq = 0; sq < 64; sq++) {
        pos.mailbox[sq] = static_cast<std::uint8_t>(mailbox[sq]);
        if (mailbox[sq] == NO_PIECE) continue;
        set_bit(pos.bitboards[mailbox[sq]], sq);
        set_bit(pos.occupancies[piece_colour(mailbox[sq])], sq);
    }
    pos.occupancies[BOTH] = pos.occupancies[WHITE] | pos.occupancies[BLACK];
    pos.side = static_cast<std::uint8_t>(side);
    // The zero left by memset would mean square a8, so the absence of an en passant square has to
    // be written explicitly.
    pos.enpassant = NO_SQUARE;
    return pos;
}

std::string placement_of(const int (&mailbox)[64]) {
    std::string text;
    for (int rank = 0; rank < 8; rank++) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const int piece = mailbox[rank * 8 + file];
            if (piece == NO_PIECE) {
                empty++;
                continue;
            }
            // A run of empty squares is written just before the piece that ends it. A rank with a
            // lone white pawn on the e-file gives "4P3", the 3 coming from the flush after the
            // loop.
            if (empty) text += static_cast<char>('0' + empty), empty = 0;
            text += PIECE_LETTERS[piece];
        }
        if (empty) text += static_cast<char>('0' + empty);
        if (rank < 7) text += '/';
    }
    return text;
}

// The mailbox of a placement field that names 64 squares with known letters
// (where its slashes stand is not checked); false for anything else.
bool mailbox_of(const std::string& placement, int (&mailbox)[64]) {
    for (int& piece : mailbox) piece = NO_PIECE;
    int sq = 0;
    for (char c : placement) {
        if (c == '/') continue;
        if (c >= '1' && c <= '8') {
            // A digit may carry sq past 64, say from 60 to 68. The next letter is then refused,
            // and if none follows the final comparison fails.
            sq += c - '0';
        } else {
            const char* found = std::strchr(PIECE_LETTERS, c);
            // strchr also finds the terminating zero of the table, so a zero character in the text
            // needs its own test. The bound on sq keeps the write below inside the array.
            if (!found || !c || sq >= 64) return false;
            mailbox[sq++] = static_cast<int>(found - PIECE_LETTERS);
        }
    }
    return sq == 64;
}

int random_empty_square(const int (&mailbox)[64], fuzz_rng& rng, int first = 0, int last = 63) {
    // Squares are drawn blindly, so a full range gives -1 after 200 misses, and a nearly full one
    // may do so too.
    for (int tries = 0; tries < 200; tries++) {
        const int sq = static_cast<int>(rng.range(first, last));
        if (mailbox[sq] == NO_PIECE) return sq;
    }
    return -1;
}

// Material one side could have: pawns, the original pieces, and as many
// promoted pieces as missing pawns allow.
void random_army(int (&mailbox)[64], int side, fuzz_rng& rng, bool many_queens) {
    const int pawns = static_cast<int>(rng.range(0, 8));
    int counts[5] = {pawns, static_cast<int>(rng.range(0, 2)), static_cast<int>(rng.range(0, 2)),
                     static_cast<int>(rng.range(0, 2)), static_cast<int>(rng.range(0, 1))};
    // Promotions are paid for by missing pawns. With 2 pawns left, many_queens turns all 6 missing
    // ones into queens; otherwise a draw of 0 to 6 divided by 3 gives 0 to 2 extra pieces, each a
    // queen in 60 percent of cases and else a knight, bishop or rook.
    int promotions = many_queens ? 8 - pawns : static_cast<int>(rng.range(0, 8 - pawns)) / 3;
    while (promotions-- > 0) counts[many_queens || rng.percent(60) ? Q : static_cast<int>(rng.range(N, R))]++;
    // The loop stops short of the king, which has no slot in counts because random_fen has placed
    // both kings already.
    for (int kind = P; kind <= Q; kind++)
        for (int i = 0; i < counts[kind]; i++) {
            // Pawns never stand on the first or last rank.
            const int sq = kind == P ? random_empty_square(mailbox, rng, 8, 55) : random_empty_square(mailbox, rng);
            // A piece that finds no room is dropped, so the army can end up smaller than counts
            // but not larger.
            if (sq >= 0) mailbox[sq] = make_piece(side, kind);
        }
}

std::string castling_field(const int (&mailbox)[64], fuzz_rng& rng) {
    std::string field;
    // A right needs king and rook on their home squares and is then granted in 70 percent of
    // cases, so boards that could have a right but lack it occur as well.
    if (mailbox[e1] == K && mailbox[h1] == R && rng.percent(70)) field += 'K';
    if (mailbox[e1] == K && mailbox[a1] == R && rng.percent(70)) field += 'Q';
    if (mailbox[e8] == k && mailbox[h8] == r && rng.percent(70)) field += 'k';
    if (mailbox[e8] == k && mailbox[a8] == r && rng.percent(70)) field += 'q';
    return field.empty() ? "-" : field;
}

// A square the side not to move may just have passed with a double push.
std::string enpassant_field(const int (&mailbox)[64], int side, fuzz_rng& rng) {
    std::vector<int> squares;
    for (int file = 0; file < 8; file++) {
        // White just pushed to rank 4 (Black to move), or Black to rank 5.
        const int pawn_sq = side == BLACK ? 32 + file : 24 + file;
        const int passed = side == BLACK ? pawn_sq + 8 : pawn_sq - 8;
        const int origin = side == BLACK ? pawn_sq + 16 : pawn_sq - 16;
        // With Black to move, a white pawn on e4 (36) has passed e3 (44) and come from e2 (52).
        // Both must be empty, or the double push could not just have happened. Whether an enemy
        // pawn could capture there is not asked.
        if (mailbox[pawn_sq] == make_piece(side ^ 1, P) && mailbox[passed] == NO_PIECE && mailbox[origin] == NO_PIECE)
            squares.push_back(passed);
    }
    if (squares.empty()) return "-";
    return square_to_coordinates[rng.pick(squares)];
}

}  // namespace

void init_rules() {
    init_leapers_attacks();
    init_sliders_attacks();
    init_keys();
}

bool position_from_fen(position& pos, const char* fen, bool chess960) {
    // The old contents of pos are gone even when the text is then refused.
    std::memset(&pos, 0, sizeof(pos));
    return load_fen(pos, fen, chess960);
}

std::string move_text(int move) {
    char text[8] = {};
    return std::string(text, format_move(text, move));
}

std::vector<int> legal_moves(const position& pos) {
    moves list;
    // The generator may return moves that expose the mover's own king. leaves_king_safe drops them
    // here, and illegal_moves returns exactly the dropped ones.
    generate_moves(pos, list);
    std::vector<int> legal;
    for (std::uint32_t i = 0; i < list.count; i++)
        if (leaves_king_safe(pos, list.entry[i].move)) legal.push_back(list.entry[i].move);
    return legal;
}

std::vector<int> illegal_moves(const position& pos) {
    moves list;
    generate_moves(pos, list);
    std::vector<int> illegal;
    for (std::uint32_t i = 0; i < list.count; i++)
        if (!leaves_king_safe(pos, list.entry[i].move)) illegal.push_back(list.entry[i].move);
    return illegal;
}

int find_legal_move(const position& pos, const std::string& text) {
    // A move text has four characters, or five with a promotion letter as in e7e8q, so other
    // lengths are answered without generating moves.
    if (text.size() != 4 && text.size() != 5) return 0;
    moves list;
    generate_moves(pos, list);
    for (std::uint32_t i = 0; i < list.count; i++) {
        const int move = list.entry[i].move;
        if (move_text(move) == text && leaves_king_safe(pos, move)) return move;
    }
    return 0;
}

void play_move(position& pos, int move) { make_move(pos, move); }

// Without a king of the side to move the answer is false and in_check is not called; broken_fen
// can ask about such a board if its input has none.
bool side_in_check(const position& pos) { return pos.bitboards[make_piece(pos.side, K)] && in_check(pos); }

std::uint64_t perft_count(const position& pos, int depth) {
    if (depth == 0) return 1;
    const std::vector<int> legal = legal_moves(pos);
    // The last ply is counted rather than played: from the start position depth 2 plays 20 moves
    // and adds 20 replies for each, 400 in all. A side without legal moves adds 0.
    if (depth == 1) return legal.size();
    position next = pos;
    std::uint64_t total = 0;
    for (int move : legal) {
        board_copy copy;
        // The moves in legal belong to the board of pos, so next must be restored to it before the
        // following move is played.
        save_board(next, copy);
        play_move(next, move);
        total += perft_count(next, depth - 1);
        restore_board(next, copy);
    }
    return total;
}

std::string random_fen(fuzz_rng& rng) {
    for (;;) {
        int mailbox[64];
        for (int& piece : mailbox) piece = NO_PIECE;
        mailbox[rng.below(64)] = K;
        mailbox[random_empty_square(mailbox, rng)] = k;
        const bool many_queens = rng.percent(25);
        random_army(mailbox, WHITE, rng, many_queens);
        // Black joins in for about half of the boards where White has many queens, so both
        // lopsided and balanced ones occur.
        random_army(mailbox, BLACK, rng, many_queens && rng.percent(50));
        const int side = static_cast<int>(rng.below(2));
        // The side not to move must not be in check (it could be taken).
        const position board = board_of(mailbox, side);
        // The rejected board has already advanced rng, so the next round draws afresh instead of
        // repeating it.
        if (is_square_attacked(board, king_square(board, opponent(side)), as_side(side))) continue;
        // One board in five draws its counter from 0 to 120, which reaches past the 100 half-moves
        // of the fifty-move rule.
        const int fifty = rng.percent(80) ? 0 : static_cast<int>(rng.range(0, 120));
        return placement_of(mailbox) + (side == WHITE ? " w " : " b ") + castling_field(mailbox, rng) + " " +
               (rng.percent(30) ? enpassant_field(mailbox, side, rng) : "-") + " " + std::to_string(fifty) + " " +
               std::to_string(rng.range(1, 120));
    }
}

const std::vector<std::string>& known_fens() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> fens = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
        "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",
        "3Q4/1Q4Q1/4Q3/2Q4R/Q4Q2/3Q4/1Q4Rp/1K1BBNNk w - - 0 1",
        "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
        "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1",
        "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1",
        "8/8/8/8/8/8/8/K6k w - - 0 1",
        "8/8/8/4k3/8/8/8/4KN2 w - - 0 1",
        "8/8/4k3/8/8/4K3/4P3/8 w - - 99 80",
        "8/8/4k3/8/8/4K3/4R3/8 b - - 100 80",
        "8/P6k/8/8/8/8/6Kp/8 w - - 0 1",
        "4k3/1P6/8/8/8/8/6p1/4K3 b - - 0 1",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "8/8/8/KPp4r/8/8/8/7k w - c6 0 1",
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
        "r3k2r/8/8/8/8/5q2/8/R3K2R w KQkq - 0 1",
        "4k3/8/8/8/8/8/3r4/4K3 w - - 0 1",
        "k7/8/8/8/8/8/8/1R2K2R b - - 0 1",
        "K7/8/8/8/8/8/5q2/7k w - - 0 1",
    };
    return fens;
}

std::vector<std::string> random_game(position& pos, fuzz_rng& rng, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++) {
        const std::vector<int> legal = legal_moves(pos);
        // Mate or stalemate ends the game here. The check must precede pick, which would take a
        // remainder by zero on an empty list.
        if (legal.empty()) break;
        const int move = rng.pick(legal);
        texts.push_back(move_text(move));
        play_move(pos, move);
    }
    return texts;
}

std::string broken_fen(const std::string& fen, fuzz_rng& rng) {
    const std::size_t blank = fen.find(' ');
    if (blank == std::string::npos) return "";
    // rest keeps its leading blank, as in " w KQkq - 0 1", so the side letter is rest[1] and the
    // whole can be appended to a new placement.
    std::string placement = fen.substr(0, blank), rest = fen.substr(blank);
    int mailbox[64];
    if (!mailbox_of(placement, mailbox)) return "";
    const int side = rest.size() > 1 && rest[1] == 'w' ? WHITE : BLACK;
    switch (rng.below(6)) {
        case 0: {  // a side without its king
            const int king = rng.percent(50) ? K : k;
            for (int& piece : mailbox)
                if (piece == king) piece = NO_PIECE;
            break;
        }
        case 1: {  // a second king
            const int sq = random_empty_square(mailbox, rng);
            if (sq < 0) return "";
            mailbox[sq] = rng.percent(50) ? K : k;
            break;
        }
        case 2: {  // a pawn on the first or last rank
            // Squares 0 to 7 are rank 8 and 56 to 63 are rank 1.
            const int sq =
                rng.percent(50) ? random_empty_square(mailbox, rng, 0, 7) : random_empty_square(mailbox, rng, 56, 63);
            if (sq < 0) return "";
            mailbox[sq] = rng.percent(50) ? P : p;
            break;
        }
        case 3: {  // the side to move could take the king
            // Being in check is legal for the side to move. Handing the move to the opponent turns
            // it into the fault, so a board without a check cannot be used.
            if (!side_in_check(board_of(mailbox, side))) return "";
            rest[1] = side == WHITE ? 'b' : 'w';
            return placement_of(mailbox) + rest;
        }
        case 4: {  // a placement field that does not describe 64 squares
            std::string text = placement_of(mailbox);
            const std::size_t at = rng.below(text.size());
            static const char* const extra = "pPkK18/x09 ";
            if (rng.percent(50)) {
                text.erase(at, 1);
            } else {
                text.insert(at, 1, extra[rng.below(std::strlen(extra))]);
            }
            // A field that still counts 64 squares (a slash moved) may be
            // read as a board; only a wrong count or a foreign letter is sure.
            int check[64];
            // Dropping a slash leaves the count at 64, so that text is given up; an inserted 1
            // makes it 65 and is kept.
            if (mailbox_of(text, check)) return "";
            return text + rest;
        }
        default:  // the placement alone, or nothing
            return rng.percent(50) ? placement_of(mailbox) : "";
    }
    return placement_of(mailbox) + rest;
}
