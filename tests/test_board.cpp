// The board foundation: attack tables, Zobrist keys, FEN, move generation,
// move making, move text and the position command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "attacks.h"
#include "bitboards.h"
#include "movegen.h"
#include "position.h"
#include "test_helpers.h"
#include "test_init.h"
#include "uci.h"

namespace {

// gtest runs SetUpTestSuite once for each suite derived from this class, before that suite's first
// test. A full run therefore calls init_engine_once several times in one process, and the attack
// tables and keys are ready before a test body reads them.
class BoardTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { init_engine_once(); }
};

// The empty fixtures give every area its own suite name, so that a filter such as Zobrist.* runs
// one area alone, still with the inherited set-up.
class Attacks : public BoardTest {};
class Zobrist : public BoardTest {};
class MakeMove : public BoardTest {};
class Fen : public BoardTest {};
class MoveGen : public BoardTest {};
class MoveText : public BoardTest {};
class PositionCommand : public BoardTest {};

// Squares count from a8 = 0 along each rank down to h1 = 63: "e4" gives 4 + (8 - 4) * 8 = 36. The
// text must be a file letter a to h followed by a digit 1 to 8, since nothing here checks it.
int square_of(const char* name) { return (name[0] - 'a') + (8 - (name[1] - '0')) * 8; }

// Builds an expected attack set from square names. A name given twice sets the same bit again, and
// an empty list gives the empty set.
bitboard squares(std::initializer_list<const char*> names) {
    bitboard set = 0;
    for (const char* name : names) set |= 1ULL << square_of(name);
    return set;
}

// Lists the moves in the generator's own order, without asking whether they leave the king in
// check. The order tests compare this sequence directly, and a pinned piece's moves appear in it
// too.
std::vector<std::string> generated_texts(const position& pos) {
    moves list;
    generate_moves(pos, list);
    std::vector<std::string> texts;
    for (std::uint32_t i = 0; i < list.count; i++) texts.push_back(move_text(list.entry[i].move));
    return texts;
}

// Looks a move up by its text among the generated moves and returns its packed word, or 0 if the
// generator offers no such move. The result may still be refused by make_move, which several tests
// rely on to see a refusal.
int find_move(const position& pos, const char* text) {
    moves list;
    generate_moves(pos, list);
    for (std::uint32_t i = 0; i < list.count; i++)
        if (move_text(list.entry[i].move) == text) return list.entry[i].move;
    return 0;
}

// The fields make_move may change.
bool same_board(const position& a, const position& b) {
    // Compares whole arrays by their bytes. The castling rook squares, the key history and the ply
    // are left out: same_castling_rooks and same_position look at those.
    return std::memcmp(a.bitboards, b.bitboards, sizeof(a.bitboards)) == 0 &&
           std::memcmp(a.occupancies, b.occupancies, sizeof(a.occupancies)) == 0 &&
           std::memcmp(a.mailbox, b.mailbox, sizeof(a.mailbox)) == 0 && a.hash_key == b.hash_key && a.side == b.side &&
           a.enpassant == b.enpassant && a.castle == b.castle && a.fifty == b.fifty;
}

// Everything load_fen writes, history included.
bool same_position(const position& a, const position& b) {
    // The whole repetition table is compared, slots beyond repetition_index included. Keys left
    // over from an earlier game therefore make two positions differ even when their indexes agree.
    return same_board(a, b) && a.repetition_index == b.repetition_index &&
           std::memcmp(a.repetition_table, b.repetition_table, sizeof(a.repetition_table)) == 0 && a.ply == b.ply;
}

// Piece sets, mailbox and occupancies agree, one king a side, and the key is
// the one computed from scratch.
::testing::AssertionResult consistent(const position& pos) {
    // The set grows piece by piece, so a square held by two piece sets is caught when the second
    // one is met. After the loop it is the union of all twelve sets, which the BOTH occupancy must
    // equal.
    bitboard seen = 0;
    for (int piece = P; piece <= k; piece++) {
        if (pos.bitboards[piece] & seen) return ::testing::AssertionFailure() << "piece sets overlap";
        seen |= pos.bitboards[piece];
    }
    // Derives what each mailbox entry should be from the piece sets. The sets are known not to
    // overlap by now, so at most one piece matches a square, and NO_PIECE stays where none does.
    for (int sq = 0; sq < 64; sq++) {
        int expected = NO_PIECE;
        for (int piece = P; piece <= k; piece++)
            if (get_bit(pos.bitboards[piece], sq)) expected = piece;
        if (pos.mailbox[sq] != expected)
            return ::testing::AssertionFailure() << "mailbox differs on " << square_to_coordinates[sq];
    }
    const bitboard* bb = pos.bitboards;
    if (pos.occupancies[WHITE] != (bb[P] | bb[N] | bb[B] | bb[R] | bb[Q] | bb[K]) ||
        pos.occupancies[BLACK] != (bb[p] | bb[n] | bb[b] | bb[r] | bb[q] | bb[k]) || pos.occupancies[BOTH] != seen)
        return ::testing::AssertionFailure() << "occupancies are not the unions of the piece sets";
    // Exactly one king a side is needed by code that looks up the king's square, such as
    // reference_make.
    if (bit_count(bb[K]) != 1 || bit_count(bb[k]) != 1) return ::testing::AssertionFailure() << "king count";
    // make_move updates the key step by step. A term forgotten or applied twice there shows up
    // here as a difference from the key built from the finished position.
    if (pos.hash_key != generate_hash_key(pos)) return ::testing::AssertionFailure() << "key differs from scratch";
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Attack tables

TEST_F(Attacks, SliderLookupsMatchTheRayWalkForEveryBlockerSubset) {
    // With a8 as bit 0, the lowest byte is rank 8 and the highest is rank 1; the lowest bit of
    // every byte is the a-file and the highest the h-file. The inner constant is the board without
    // those four edges.
    constexpr bitboard edge_ranks = 0xff000000000000ffULL;
    constexpr bitboard edge_files = 0x8181818181818181ULL;
    constexpr bitboard inner = 0x007e7e7e7e7e7e00ULL;
    // The fixed seed gives the same extra blockers in every run, so a failure can be repeated.
    std::mt19937_64 rng(2024);
    // Failures are counted and the first one described, as a broken table could otherwise print a
    // message for each of many thousand subsets.
    int failures = 0;
    std::string first_failure;
    for (int sq = 0; sq < 64; sq++) {
        // The rank and file the slider stands on are kept out of the edges to be removed. Without
        // this a rook on a1 would lose the whole a-file and first rank from its expected mask.
        const bitboard own_rank = 0xffULL << (sq / 8 * 8);
        const bitboard own_file = 0x0101010101010101ULL << (sq % 8);
        // Relevance masks: the rays without their last square on the edge.
        EXPECT_EQ(bishop_masks[sq], bishop_attacks_on_the_fly(sq, 0) & inner) << sq;
        // An edge square counts only if the rook can see past it. From a1 the 14 attacked squares
        // lose a8 and h1, leaving 12; from d4 they lose d1, d8, a4 and h4, leaving 10.
        EXPECT_EQ(rook_masks[sq],
                  rook_attacks_on_the_fly(sq, 0) & ~((edge_ranks & ~own_rank) | (edge_files & ~own_file)))
            << sq;
        // The bit counts are kept in tables of their own, so they must agree with the masks; a
        // difference would make the number of subsets per square wrong.
        EXPECT_EQ(bit_count(bishop_masks[sq]), bishop_relevant_bits[sq]) << sq;
        EXPECT_EQ(bit_count(rook_masks[sq]), rook_relevant_bits[sq]) << sq;

        // The same checks run for both sliders: pass 0 is the bishop, pass 1 the rook, each with
        // its mask, its slow ray walk and its table lookup.
        for (int slider = 0; slider < 2; slider++) {
            const bitboard mask = slider == 0 ? bishop_masks[sq] : rook_masks[sq];
            const auto walk = slider == 0 ? bishop_attacks_on_the_fly : rook_attacks_on_the_fly;
            const auto lookup = slider == 0 ? lookup_bishop_attacks : lookup_rook_attacks;
            const int bits = bit_count(mask);
            // Every index below 2 to the power of the mask's size stands for one set of blockers.
            // A rook on a1 has 12 mask squares and so 4096 subsets.
            for (int index = 0; index < (1 << bits); index++) {
                // Each set bit of the index puts a blocker on one mask square: index 5, binary
                // 101, must give exactly two blockers, both inside the mask.
                const bitboard occ = set_occupancy(index, bits, mask);
                // Blockers outside the mask never change the attack set.
                const bitboard extra = rng() & ~mask;
                const bitboard expected = walk(sq, occ);
                // The lookup must equal the ray walk both with the bare subset and with random
                // pieces added outside the mask. Running the walk on the extended set as well
                // shows that the mask itself leaves out nothing that matters.
                const bool ok = (occ & ~mask) == 0 && bit_count(occ) == bit_count(index) &&
                                lookup(sq, occ) == expected && lookup(sq, occ | extra) == expected &&
                                walk(sq, occ | extra) == expected;
                // The counter goes up only when the check failed, and its old value is 0 just
                // once, so the text keeps the first failure and later ones are merely counted.
                if (!ok && failures++ == 0)
                    first_failure = std::string(slider == 0 ? "bishop" : "rook") + " on " + square_to_coordinates[sq] +
                                    ", subset " + std::to_string(index);
            }
        }
    }
    EXPECT_EQ(failures, 0) << "first: " << first_failure;
}

// Hand-counted sets guard against an error shared by the table and the ray walk, which the
// comparison of the two cannot show.
TEST_F(Attacks, SliderFacts) {
    EXPECT_EQ(bit_count(lookup_rook_attacks(a1, 0)), 14);
    // The a-file and the first rank share a1, so their union has 15 squares; taking away the
    // rook's own square leaves the 14 expected.
    EXPECT_EQ(lookup_rook_attacks(a1, 0), (0x0101010101010101ULL | 0xff00000000000000ULL) & ~squares({"a1"}));
    // From d4 the four diagonals have 4, 3, 3 and 3 squares, 13 in all. The queen adds the rook's
    // 14 to reach 27.
    EXPECT_EQ(bit_count(lookup_bishop_attacks(d4, 0)), 13);
    EXPECT_EQ(bit_count(lookup_queen_attacks(d4, 0)), 27);
    // The blocker's square belongs to the attack set, as the piece there may be captured; the
    // squares behind it do not. The set does not depend on the blocker's colour, so callers must
    // mask out their own pieces.
    const bitboard rook = lookup_rook_attacks(d4, squares({"d6"}));
    EXPECT_TRUE(get_bit(rook, d5) && get_bit(rook, d6));
    EXPECT_FALSE(get_bit(rook, d7) || get_bit(rook, d8));
    // The blocker on b2 hides a3 and the one on e3 hides f4 and beyond, which leaves d2 and the
    // two blockers.
    const bitboard bishop = lookup_bishop_attacks(c1, squares({"e3", "b2"}));
    EXPECT_EQ(bishop, squares({"d2", "e3", "b2"}));
}

// Leaper sets against their geometric definition, for every pair of squares.
TEST_F(Attacks, LeaperSetsAreTheGeometricMoves) {
    // All 4096 pairs are compared, squares outside the set as well as inside it. A shift that
    // wraps round the board edge, from the h-file to the a-file for example, is thus seen as an
    // extra bit.
    for (int from = 0; from < 64; from++) {
        for (int to = 0; to < 64; to++) {
            const int df = std::abs(file_of(to) - file_of(from));
            // The rank difference keeps its sign because pawns attack in one direction: plus one
            // rank for White, minus one for Black. The knight and king rules use its absolute
            // value.
            const int dr = rank_of(to) - rank_of(from);
            const int adr = std::abs(dr);
            EXPECT_EQ(get_bit(knight_attacks[from], to), (df == 1 && adr == 2) || (df == 2 && adr == 1))
                << square_to_coordinates[from] << square_to_coordinates[to];
            // The larger of the two distances is 1 for the eight neighbours and 0 for the square
            // itself, so a king does not attack its own square.
            EXPECT_EQ(get_bit(king_attacks[from], to), std::max(df, adr) == 1)
                << square_to_coordinates[from] << square_to_coordinates[to];
            // Pawn sets are checked on all 64 squares, the first and last rank included, although
            // no pawn can stand there. The rule is the same everywhere and gives an empty set
            // where the board ends.
            EXPECT_EQ(get_bit(pawn_attacks[WHITE][from], to), df == 1 && dr == 1)
                << square_to_coordinates[from] << square_to_coordinates[to];
            EXPECT_EQ(get_bit(pawn_attacks[BLACK][from], to), df == 1 && dr == -1)
                << square_to_coordinates[from] << square_to_coordinates[to];
        }
    }
    EXPECT_EQ(knight_attacks[a8], squares({"b6", "c7"}));
    EXPECT_EQ(king_attacks[h1], squares({"g1", "g2", "h2"}));
    EXPECT_EQ(pawn_attacks[WHITE][a2], squares({"b3"}));
    EXPECT_EQ(pawn_attacks[BLACK][h7], squares({"g6"}));
}

TEST_F(Attacks, SquareAttackedBySide) {
    // The side is the attacker asked about, not the side to move: every case has White to move,
    // and some ask about Black's attacks. The last field is 0 or 1, the value is_square_attacked
    // must return.
    struct attack_case {
        const char* fen;
        const char* square;
        int side;
        int attacked;
    };
    // Most cases come in pairs that differ in one thing. Pawns on d3 and f3 attack e4 while pawns
    // on d5 and f5 do not, which fails if the pawn table of the wrong colour is used for the
    // reverse lookup.
    const attack_case cases[] = {
        {"4k3/8/8/8/8/3P4/8/4K3 w - - 0 1", "e4", WHITE, 1},
        {"4k3/8/8/8/8/5P2/8/4K3 w - - 0 1", "e4", WHITE, 1},
        {"4k3/8/8/3P4/8/8/8/4K3 w - - 0 1", "e4", WHITE, 0},
        {"4k3/8/8/5P2/8/8/8/4K3 w - - 0 1", "e4", WHITE, 0},
        {"4k3/8/8/3p4/8/8/8/4K3 w - - 0 1", "e4", BLACK, 1},
        {"4k3/8/8/3p4/8/8/8/4K3 w - - 0 1", "e4", WHITE, 0},
        // A blocked ray stops at the blocker, whose square is attacked.
        {"4k3/8/8/8/R1n5/8/8/4K3 w - - 0 1", "e4", WHITE, 0},
        {"4k3/8/8/8/R1n5/8/8/4K3 w - - 0 1", "c4", WHITE, 1},
        {"4k3/8/8/8/8/8/1B6/4K3 w - - 0 1", "g7", WHITE, 1},
        {"4k3/8/8/8/8/2n5/1B6/4K3 w - - 0 1", "g7", WHITE, 0},
        {"4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", "a8", WHITE, 1},
        {"4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", "h8", WHITE, 1},
        {"4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", "b3", WHITE, 0},
        {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", "c3", WHITE, 1},
        {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", "b3", WHITE, 0},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "d2", WHITE, 1},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "d2", BLACK, 0},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", "f7", BLACK, 1},
    };
    for (const attack_case& c : cases) {
        const position pos = from_fen(c.fen);
        EXPECT_EQ(is_square_attacked(pos, as_square(square_of(c.square)), as_side(c.side)), c.attacked)
            << c.fen << " " << c.square << " side " << c.side;
    }
}

// ---------------------------------------------------------------------------
// Zobrist keys

// A zero key leaves its feature out of every key; two equal keys make
// different positions collide.
TEST_F(Zobrist, KeysAreDistinctAndNonZero) {
    // The two-dimensional piece keys are read as one run of 12 * 64 values from the first element
    // onward.
    std::set<std::uint64_t> distinct(&keys.piece_keys[0][0], &keys.piece_keys[0][0] + 12 * 64);
    distinct.insert(std::begin(keys.enpassant_keys), std::end(keys.enpassant_keys));
    distinct.insert(std::begin(keys.castle_keys), std::end(keys.castle_keys));
    distinct.insert(keys.side_key);
    // The sum is 768 piece keys, 64 en-passant keys, 16 castling keys and the side key, 849 in
    // all. Two equal keys would merge in the set and make it smaller.
    EXPECT_EQ(distinct.size(), 12u * 64 + 64 + 16 + 1);
    EXPECT_EQ(distinct.count(0), 0u);
}

// The same position gets the same key in every run and build: table
// entries, the bench signature and stored games depend on it.
TEST_F(Zobrist, KeysAreStableAcrossRuns) {
    // Running init_keys a second time must rebuild the same values, so its generator has to start
    // afresh on each call. As keys is shared by all tests, different values would also upset the
    // tests that follow.
    const zobrist_keys before = keys;
    init_keys();
    EXPECT_EQ(std::memcmp(&before, &keys, sizeof(keys)), 0);
    // The literal keys pin the result across builds. Changing the generator, the order in which
    // keys are drawn or the terms of the key changes them. The third case includes the e3 square
    // after the double push, though no black pawn could capture there.
    const struct {
        const char* fen;
        std::uint64_t key;
    } cases[] = {
        {start_position, 0x6ed57b118ae99580ULL},
        {KIWIPETE, 0xb6a3e0ee0ff9bed8ULL},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0xe31eb47239560bd3ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(from_fen(c.fen).hash_key, c.key) << c.fen;
}

TEST_F(Zobrist, KeyFromScratchTerms) {
    // Castling rights 0 still contribute their key.
    const position bare = from_fen("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    // Two kings and the castling entry for no rights are all the terms there are: White to move
    // adds no side key, and an absent en-passant square adds nothing.
    EXPECT_EQ(bare.hash_key, keys.piece_keys[K][e1] ^ keys.piece_keys[k][e8] ^ keys.castle_keys[0]);
    const position black = from_fen("4k3/8/8/8/8/8/8/4K3 b - - 0 1");
    EXPECT_EQ(black.hash_key, bare.hash_key ^ keys.side_key);

    // The same board with and without an en-passant square.
    const position with_ep = from_fen("4k3/8/8/p7/8/8/8/4K3 w - a6 0 1");
    // The key takes in the en-passant square whenever load_fen keeps it, here a6 behind the pawn
    // on a5, even with no white pawn near enough to capture.
    const position without = from_fen("4k3/8/8/p7/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(with_ep.hash_key, without.hash_key ^ keys.enpassant_keys[a6]);

    position pos = from_fen(start_position);
    const std::uint64_t start_key = pos.hash_key;
    // The expected key spells out what e2e4 changes: the pawn leaves e2 and appears on e4, e3
    // becomes the en-passant square and the side flips. The castling term is missing because the
    // rights stay as they were.
    ASSERT_EQ(make_move(pos, find_move(pos, "e2e4")), 1);
    EXPECT_EQ(pos.hash_key,
              start_key ^ keys.piece_keys[P][e2] ^ keys.piece_keys[P][e4] ^ keys.enpassant_keys[e3] ^ keys.side_key);
}

// ---------------------------------------------------------------------------
// Move making against a reference played on the mailbox alone

struct reference_board {
    // The state expected after a move, held as plainly as possible. The capture and legal fields
    // describe the move itself; the others are compared with the position that make_move leaves
    // behind.
    std::uint8_t mailbox[64];
    int side, enpassant, castle, fifty;
    bool capture, legal;
};

// Works out a generated move's result without calling make_move. It changes a copy of the mailbox,
// derives the clock, rights and en-passant square from the move, then rebuilds piece sets from
// that mailbox to ask whether the mover's king is attacked. The given position stays as it was.
reference_board reference_make(const position& pos, int move) {
    reference_board ref;
    std::memcpy(ref.mailbox, pos.mailbox, 64);
    const int from = get_move_source(move), to = get_move_target(move);
    const int piece = get_move_piece(move), promoted = get_move_promoted(move);
    const int us = pos.side;
    // This is read before any piece moves. The colour test is needed for Chess960 castling, whose
    // target square holds the king's own rook and must not count as a capture; en passant is a
    // capture onto an empty square.
    ref.capture = (pos.mailbox[to] != NO_PIECE && piece_colour(pos.mailbox[to]) != us) || get_move_enpassant(move);
    if (get_move_castling(move)) {
        // Standard castling names the king's target, Chess960 the rook's
        // square; either way the king ends on the g or c file, the rook beside
        // it toward the centre.
        const int rook_from = pos.chess960 ? to : to == g1 ? h1 : to == c1 ? a1 : to == g8 ? h8 : a8;
        // The wing follows from which side of the king the rook stands on, not from its file. A
        // king on b8 with its rook on c8 castles kingside.
        const bool kingside = file_of(rook_from) > file_of(from);
        const int rank = rank_of(from);
        const int rook = ref.mailbox[rook_from];
        // Both squares are emptied before either piece is put down, as the new squares may be the
        // old ones. With the king on f1 and the rook on g1 the two simply change places, and
        // clearing later would erase one of them.
        ref.mailbox[from] = ref.mailbox[rook_from] = NO_PIECE;
        ref.mailbox[make_square(kingside ? 6 : 2, rank)] = static_cast<std::uint8_t>(piece);
        ref.mailbox[make_square(kingside ? 5 : 3, rank)] = static_cast<std::uint8_t>(rook);
    } else {
        // A promoted value of 0 means no promotion, so the moving piece itself lands on the
        // target.
        ref.mailbox[from] = NO_PIECE;
        ref.mailbox[to] = promoted ? promoted : piece;
    }
    // The captured pawn stands one rank behind the target as the mover sees it. For e5f6 the
    // target f6 is 21, and 21 + 8 = 29 is f5.
    if (get_move_enpassant(move)) ref.mailbox[us == WHITE ? to + 8 : to - 8] = NO_PIECE;
    // A right goes when its king or its rook leaves home or is taken there.
    ref.castle = pos.castle;
    // The rights are in the order K, Q, k, q, so right / 2 is the side and the bit is 1 << right.
    // For h1h8 with all four rights, h1 clears bit 0 and h8 clears bit 2, turning 15 into 10.
    // Clearing a right that was not held changes nothing.
    for (int right = 0; right < 4; right++) {
        const int king = king_square(pos, as_side(right / 2)), rook = pos.castling_rook_square[right];
        if (from == king || from == rook || to == king || to == rook) ref.castle &= ~(1 << right);
    }
    // The square passed over is the middle of the two: e2 is 52 and e4 is 36, which gives 44, e3.
    ref.enpassant = get_move_double(move) ? (from + to) / 2 : NO_SQUARE;
    // Captures and all pawn moves, promotions included, reset the clock; every other move,
    // castling among them, adds one.
    ref.fifty = ref.capture || piece_kind(piece) == P ? 0 : pos.fifty + 1;
    ref.side = us ^ 1;

    // One scratch position is reused for all calls, and just its piece sets and the BOTH occupancy
    // are refreshed. The attack test below may therefore depend on nothing else in it.
    static position after;
    std::memset(after.bitboards, 0, sizeof(after.bitboards));
    int king = -1;
    for (int sq = 0; sq < 64; sq++) {
        if (ref.mailbox[sq] == NO_PIECE) continue;
        set_bit(after.bitboards[ref.mailbox[sq]], sq);
        // The king is looked for on the board after the move, so that king moves and castlings are
        // judged on the square where the king ends up.
        if (ref.mailbox[sq] == make_piece(us, K)) king = sq;
    }
    after.occupancies[BOTH] = 0;
    for (int piece_code = P; piece_code <= k; piece_code++) after.occupancies[BOTH] |= after.bitboards[piece_code];
    // A move is legal if the opponent does not attack the mover's king afterwards. This covers
    // pins, steps into check and the castling target with a single test.
    ref.legal = !is_square_attacked(after, as_square(king), opponent(us));
    return ref;
}

::testing::AssertionResult matches(const position& pos, const reference_board& ref) {
    // The mailbox is tied to the reference first, then consistent ties the piece sets, occupancies
    // and key to the mailbox. The messages stay short because play_random_game adds the move and
    // the line that led to it.
    if (std::memcmp(pos.mailbox, ref.mailbox, 64) != 0) return ::testing::AssertionFailure() << "board";
    if (pos.side != ref.side) return ::testing::AssertionFailure() << "side";
    if (pos.enpassant != ref.enpassant) return ::testing::AssertionFailure() << "en passant";
    if (pos.castle != ref.castle) return ::testing::AssertionFailure() << "castling rights";
    if (pos.fifty != static_cast<std::uint32_t>(ref.fifty)) return ::testing::AssertionFailure() << "halfmove clock";
    return consistent(pos);
}

// Counts legal moves by kind over many games. The tests demand that the counters they read end
// above zero, since a random walk that never reached a castling or an en-passant capture would
// prove nothing about it.
struct move_kinds {
    int captures = 0, quiet_promotions = 0, capture_promotions = 0, double_pushes = 0;
    int enpassant[2] = {0, 0};
    int castles[4] = {0, 0, 0, 0};                   // by right: K, Q, k, q
    int king_stays = 0, king_takes_rook_square = 0;  // Chess960 castlings
};

// The rights of the two positions name the same rooks.
bool same_castling_rooks(const position& a, const position& b) {
    // Rook squares are compared just for the rights the first position holds, as the entry for a
    // missing right has no meaning. Callers compare the rights themselves beforehand through
    // same_board.
    for (int right = 0; right < 4; right++)
        if ((a.castle & (1 << right)) && a.castling_rook_square[right] != b.castling_rook_square[right]) return false;
    return true;
}

// Plays one random game and checks, at every ply, every generated move
// against the reference, the capture list, the legal count, the move text
// and the snapshot restore. Special moves are preferred so that the games
// reach castling, en passant and promotions.
::testing::AssertionResult play_random_game(const char* fen, unsigned seed, int plies, move_kinds& seen,
                                            bool chess960 = false) {
    // The generator is used with plain remainders instead of the library's distributions, whose
    // results may differ between standard libraries. A seed therefore names the same game
    // everywhere.
    std::mt19937 rng(seed);
    position pos{};
    if (!load_fen(pos, fen, chess960)) return ::testing::AssertionFailure() << "refused: " << fen;
    std::string game;
    for (int ply = 0; ply < plies; ply++) {
        const std::string where = std::string(fen) + " moves" + game;
        if (!consistent(pos)) return ::testing::AssertionFailure() << consistent(pos).message() << " after " << where;
        // Writing the position as FEN and loading it must give back the same board, clock and key.
        // The rook squares are compared apart because same_board does not cover them, and in
        // Chess960 the letters could name the wrong rook.
        position reread{};
        if (!load_fen(reread, to_fen(pos).c_str(), chess960) || !same_board(reread, pos) ||
            !same_castling_rooks(reread, pos))
            return ::testing::AssertionFailure() << "FEN " << to_fen(pos) << " does not read back at " << where;
        moves list, captures;
        generate_moves(pos, list);
        generate_captures(pos, captures);
        // The capture generator must yield exactly the flagged captures of the full list, in the
        // same order. En-passant and capturing promotions belong to them, quiet promotions do not.
        std::vector<int> capture_subsequence;
        for (std::uint32_t i = 0; i < list.count; i++)
            if (get_move_capture(list.entry[i].move)) capture_subsequence.push_back(list.entry[i].move);
        if (captures.count != capture_subsequence.size())
            return ::testing::AssertionFailure() << "capture list size at " << where;
        for (std::uint32_t i = 0; i < captures.count; i++)
            if (captures.entry[i].move != capture_subsequence[i])
                return ::testing::AssertionFailure() << "capture list order at " << where;

        std::vector<int> legal, special;
        for (std::uint32_t i = 0; i < list.count; i++) {
            const int move = list.entry[i].move;
            const std::string text = move_text(move);
            const reference_board ref = reference_make(pos, move);
            if (ref.capture != get_move_capture(move))
                return ::testing::AssertionFailure() << "capture flag of " << text << " at " << where;
            // The text must lead back to the very same move word, flags included. This also shows
            // that no two generated moves share a text.
            if (parse_move(pos, text.c_str()) != move)
                return ::testing::AssertionFailure() << "text " << text << " does not parse back at " << where;
            const position before = pos;
            board_copy copy;
            save_board(pos, copy);
            // In CAPTURES_ONLY mode a quiet move must be refused with the board untouched. It is
            // tried before the real move, so that it starts from the unchanged position.
            if (!get_move_capture(move) && (make_move(pos, move, CAPTURES_ONLY) != 0 || !same_board(pos, before)))
                return ::testing::AssertionFailure() << "quiet " << text << " made as a capture at " << where;
            const int made = make_move(pos, move);
            // make_move returns 1 for a move it played and 0 for one that would leave the king
            // attacked, which must agree with the reference.
            if (made != static_cast<int>(ref.legal))
                return ::testing::AssertionFailure() << text << " legality " << made << " at " << where;
            // A refused move has to undo itself, so nothing is restored here. It is also left out
            // of the legal list and the counters.
            if (!made) {
                if (!same_board(pos, before))
                    return ::testing::AssertionFailure() << "refused " << text << " changed the board at " << where;
                continue;
            }
            const ::testing::AssertionResult after = matches(pos, ref);
            if (!after) return ::testing::AssertionFailure() << after.message() << " after " << text << " at " << where;
            // The position must be back before the lines below, which read pos.side as the side
            // that moved, and before the next move of the list is tried.
            restore_board(pos, copy);
            if (!same_board(pos, before))
                return ::testing::AssertionFailure() << "restore after " << text << " at " << where;

            legal.push_back(move);
            const bool promotes = get_move_promoted(move) != 0;
            if (ref.capture) seen.captures++;
            // The conditional picks one of the two counters and the increment applies to the one
            // picked.
            if (promotes) (ref.capture ? seen.capture_promotions : seen.quiet_promotions)++;
            if (get_move_double(move)) seen.double_pushes++;
            if (get_move_enpassant(move)) seen.enpassant[pos.side]++;
            if (get_move_castling(move)) {
                const int source = get_move_source(move), target = get_move_target(move);
                // On one rank a higher square number is nearer the h-file, so a target above the
                // source is kingside. White's e1c1 goes from 60 to 58 and is counted under index
                // 1, Q.
                seen.castles[2 * pos.side + (target > source ? 0 : 1)]++;
                // These read the reference board after the castling. In the first case the king
                // stands where its rook was, as with f1g1; in the second it has not moved at all,
                // as with g1h1.
                if (chess960 && ref.mailbox[target] == get_move_piece(move)) seen.king_takes_rook_square++;
                if (ref.mailbox[source] == get_move_piece(move)) seen.king_stays++;
            }
            if (ref.capture || promotes || get_move_double(move) || get_move_castling(move)) special.push_back(move);
        }
        // count_legal_moves has its own way to the number, so it is checked against the moves that
        // were really accepted one by one.
        if (count_legal_moves(pos) != static_cast<int>(legal.size()))
            return ::testing::AssertionFailure()
                   << "legal count " << count_legal_moves(pos) << " instead of " << legal.size() << " at " << where;
        // With no legal move the game ends in mate or stalemate, and the remainder below would
        // otherwise divide by zero.
        if (legal.empty()) break;
        // When special moves exist, about half the draws take from them alone; the other half use
        // the full legal list, which contains them too.
        const std::vector<int>& pool = !special.empty() && rng() % 2 ? special : legal;
        const int chosen = pool[rng() % pool.size()];
        // The moves are collected as text so that a failure message gives a start and a move list
        // from which the position can be replayed.
        game += " " + move_text(chosen);
        make_move(pos, chosen);
    }
    return ::testing::AssertionSuccess();
}

// Ten starts with four games each make 40 games of at most 60 plies, with seeds 1 to 40. The
// starts are chosen close to castling, promotion and en passant, which a game from the usual start
// position would seldom reach.
TEST_F(MakeMove, RandomGamesAgreeWithTheReferenceAndKeepTheKey) {
    const char* const starts[] = {
        start_position,
        KIWIPETE,
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
        "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
        "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 3",
    };
    move_kinds seen;
    // The seed goes up with every game, so changing the order of the starts or the number of games
    // changes all the later games and the kinds of move they reach.
    unsigned seed = 1;
    for (const char* fen : starts)
        for (int game = 0; game < 4; game++) ASSERT_TRUE(play_random_game(fen, seed++, 60, seen));
    EXPECT_GT(seen.captures, 0);
    EXPECT_GT(seen.quiet_promotions, 0);
    EXPECT_GT(seen.capture_promotions, 0);
    EXPECT_GT(seen.double_pushes, 0);
    EXPECT_GT(seen.enpassant[WHITE], 0);
    EXPECT_GT(seen.enpassant[BLACK], 0);
    for (int castle = 0; castle < 4; castle++) EXPECT_GT(seen.castles[castle], 0) << castle;
}

// Chess960 starts and positions whose kings and rooks stand on or next to
// their castling targets, some with the two sides set up differently.
TEST_F(MakeMove, RandomChess960GamesAgreeWithTheReferenceAndKeepTheKey) {
    // Nine starts with six games each use the seeds 100 to 153. Several have the king already on
    // its castling target or the rook on the king's, where moving the pieces in the wrong order
    // would lose one.
    const char* const starts[] = {
        "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
        "qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9",
        "r1k4r/pppppppp/8/8/8/8/PPPPPPPP/R1K4R w KQkq - 0 1",
        "1rk3r1/pppppppp/8/8/8/8/PPPPPPPP/R5KR w KQkq - 0 1",
        "rk5r/pppppppp/8/8/8/8/PPPPPPPP/2R1KR2 b KQkq - 0 1",
        "3rkr2/p6p/8/8/8/8/P6P/3RKR2 w KQkq - 0 1",
        "2rk2r1/8/8/8/8/8/8/1RK3R1 w GBgc - 0 1",
        "r3k2r/8/8/8/8/7b/8/1K3R1R b Fh - 0 1",
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
    };
    move_kinds seen;
    unsigned seed = 100;
    for (const char* fen : starts)
        for (int game = 0; game < 6; game++) ASSERT_TRUE(play_random_game(fen, seed++, 60, seen, true));
    for (int castle = 0; castle < 4; castle++) EXPECT_GT(seen.castles[castle], 0) << castle;
    EXPECT_GT(seen.king_stays, 0);
    EXPECT_GT(seen.king_takes_rook_square, 0);
}

// gives_check against the made move, over every move of a small tree from
// positions full of discovered checks, promotions, en passant and castling
// (Chess960's too), counted by kind so that each kind is seen to check.
TEST_F(MakeMove, GivesCheckAgreesWithTheMadeMove) {
    // Positions in which a king, rook, pawn or hidden slider can give check in one or two moves.
    // The flag tells from_fen how to read the castling field and how castling moves are written.
    const struct {
        const char* fen;
        bool chess960;
    } starts[] = {
        {KIWIPETE, false},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
        {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false},
        {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
        {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", false},
        {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", false},
        {"8/4k3/8/3pP3/8/8/8/4K3 w - d6 0 1", false},
        {"8/8/8/R2pP2k/8/8/8/4K3 w - d6 0 1", false},
        {"2rk2r1/8/8/8/8/8/8/1RK3R1 w GBgc - 0 1", true},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
    };
    int checks = 0, castling_checks = 0, promotion_checks = 0, enpassant_checks = 0;
    // The walk needs a std::function because it calls itself, and it returns void because the
    // ASSERT macros leave the function with a plain return.
    std::function<void(position&, int)> walk = [&](position& pos, int depth) {
        for (int move : legal_moves(pos)) {
            board_copy copy;
            save_board(pos, copy);
            // The prediction is made before the move. The second form takes the check squares
            // worked out beforehand for the position, and must give the same answer as the one
            // that finds them itself.
            const bool predicted = gives_check(pos, move);
            ASSERT_EQ(gives_check(pos, find_check_squares(pos), move), predicted)
                << to_fen(pos) << " " << move_text(move);
            make_move(pos, move);
            // After the move the other side is to move, so in_check now speaks of the king that
            // the move was meant to check.
            ASSERT_EQ(predicted, in_check(pos)) << to_fen(pos) << " after " << move_text(move);
            checks += predicted;
            castling_checks += predicted && get_move_castling(move);
            promotion_checks += predicted && get_move_promoted(move);
            enpassant_checks += predicted && get_move_enpassant(move);
            // A depth of 3 plays three plies. Each level keeps its own board copy, so the restore
            // below undoes just the move of that level.
            if (depth > 1) walk(pos, depth - 1);
            restore_board(pos, copy);
        }
    };
    for (const auto& start : starts) {
        position pos = from_fen(start.fen, start.chess960);
        walk(pos, 3);
    }
    // The lower bounds make sure that real checks of each special kind were met; agreement on
    // moves that give no check would say little.
    EXPECT_GT(checks, 1000);
    EXPECT_GT(castling_checks, 0);
    EXPECT_GT(promotion_checks, 0);
    EXPECT_GT(enpassant_checks, 0);
}

TEST_F(MakeMove, SpecialMovesOnTheBoard) {
    // En passant removes the pawn behind the target square.
    position pos = from_fen("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
    // f6 is empty before the capture, so the taken pawn has to be removed from f5, not from the
    // target square.
    ASSERT_EQ(make_move(pos, find_move(pos, "e5f6")), 1);
    EXPECT_EQ(pos.mailbox[f6], P);
    EXPECT_EQ(pos.mailbox[f5], NO_PIECE);
    EXPECT_EQ(pos.mailbox[e5], NO_PIECE);
    EXPECT_EQ(pos.fifty, 0u);

    // Castling moves the rook and spends both rights of the side.
    pos = from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 1");
    const int castle = find_move(pos, "e1g1");
    // The literal fixes the packed layout. Its low six bits are 60 (e1), the next six are 62 (g1),
    // then comes 5 for the white king, and the one bit left above marks castling.
    EXPECT_EQ(castle, 0x805fbc);
    ASSERT_EQ(make_move(pos, castle), 1);
    EXPECT_EQ(pos.mailbox[f1], R);
    EXPECT_EQ(pos.mailbox[h1], NO_PIECE);
    EXPECT_EQ(pos.castle, BLACK_KINGSIDE | BLACK_QUEENSIDE);
    // Castling is neither a capture nor a pawn move, so the clock goes on from 3 to 4.
    EXPECT_EQ(pos.fifty, 4u);
    EXPECT_EQ(find_move(pos, "e8c8"), 0x80b084);

    // Taking a rook at home takes its right away.
    pos = from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    // This one move ends two rights: the white rook leaves h1 and the black rook on h8 is taken.
    ASSERT_EQ(make_move(pos, find_move(pos, "h1h8")), 1);
    EXPECT_EQ(pos.castle, WHITE_QUEENSIDE | BLACK_QUEENSIDE);

    // A pinned piece may not leave its line; the refusal changes nothing.
    pos = from_fen("4k3/4r3/8/8/8/8/4B3/4K3 w - - 5 1");
    const position before = pos;
    // The bishop on e2 shields its king from the rook on e7. The move is generated all the same
    // and make_move refuses it.
    EXPECT_EQ(make_move(pos, find_move(pos, "e2d3")), 0);
    EXPECT_TRUE(same_board(pos, before));
    EXPECT_EQ(pos.fifty, 5u);
}

// ---------------------------------------------------------------------------
// FEN

TEST_F(Fen, StartPosition) {
    position pos{};
    // load_fen writes the board, the clock and the history but not the ply, which belongs to the
    // search. The value set here must still be there afterwards.
    pos.ply = 7;
    ASSERT_TRUE(load_fen(pos, start_position));
    for (int sq = 0; sq < 64; sq++) {
        const int piece = pos.mailbox[sq];
        // Square numbers below 16 are ranks 8 and 7, from 48 on they are ranks 2 and 1, and -1
        // stands for the empty squares between.
        const int expected_colour = sq < 16 ? BLACK : sq >= 48 ? WHITE : -1;
        EXPECT_EQ(piece == NO_PIECE ? -1 : piece_colour(piece), expected_colour) << sq;
    }
    EXPECT_EQ(pos.mailbox[e1], K);
    EXPECT_EQ(pos.mailbox[d8], q);
    EXPECT_EQ(pos.side, WHITE);
    EXPECT_EQ(pos.castle, 15);
    EXPECT_EQ(pos.enpassant, NO_SQUARE);
    EXPECT_EQ(pos.fifty, 0u);
    EXPECT_EQ(pos.repetition_index, 0u);
    EXPECT_EQ(pos.ply, 7u);
    EXPECT_TRUE(consistent(pos));
}

TEST_F(Fen, AcceptedTextsAndTheirFields) {
    struct fen_case {
        const char* fen;
        int side, castle, enpassant, fifty;
        int pieces;
        const char* pawn;  // a square that must hold a pawn, or null
    };
    // The castle field adds the bits K = 1, Q = 2, k = 4 and q = 8, so "Kq" is 9. A white king on
    // d1 costs White both rights, 15 - 3 = 12; a black rook on h1 costs just K and leaves 14.
    const fen_case cases[] = {
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", WHITE, 0, NO_SQUARE, 0, 3, "e2"},
        {"4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", BLACK, 0, e3, 0, 3, "e4"},
        {"4k3/8/8/p7/8/8/8/4K3 w - a6 0 14", WHITE, 0, a6, 0, 3, "a5"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 12 30", WHITE, 0, NO_SQUARE, 12, 2, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 1", BLACK, 0, NO_SQUARE, 0, 2, nullptr},
        // Anything but "w" is Black, a capital W included.
        {"4k3/8/8/8/8/8/4P3/4K3 W - - 0 1", BLACK, 0, NO_SQUARE, 0, 3, "e2"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", WHITE, 9, NO_SQUARE, 0, 6, nullptr},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", WHITE, 15, NO_SQUARE, 0, 6, nullptr},
        // Missing trailing fields give their defaults.
        {"4k3/8/8/8/8/8/8/4K3 w - -", WHITE, 0, NO_SQUARE, 0, 2, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w -", WHITE, 0, NO_SQUARE, 0, 2, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w", WHITE, 0, NO_SQUARE, 0, 2, nullptr},
        {"4k3/8/8/8/8/8/8/4K3 w - - 7 1\n", WHITE, 0, NO_SQUARE, 7, 2, nullptr},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQ\n", BLACK, 3, NO_SQUARE, 0, 6, nullptr},
        // Text after the FEN is not read.
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 3 9 moves e2e4 e8d8", WHITE, 0, NO_SQUARE, 3, 3, "e2"},
        // The side to move may be in check.
        {"4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", WHITE, 0, NO_SQUARE, 0, 3, nullptr},
        // Castling rights need king and rook at home.
        {"4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", WHITE, 0, NO_SQUARE, 0, 2, nullptr},
        {"r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", WHITE, 9, NO_SQUARE, 0, 4, nullptr},
        {"r3k2r/8/8/8/8/8/8/R2K3R w KQkq - 0 1", WHITE, 12, NO_SQUARE, 0, 6, nullptr},
        {"r3k2r/8/8/8/8/8/8/R3K2r w KQkq - 0 1", WHITE, 14, NO_SQUARE, 0, 6, nullptr},
        {"1r2k2r/8/8/8/8/8/8/R3K1R1 b KQkq - 0 1", BLACK, 6, NO_SQUARE, 0, 6, nullptr},
        // An en-passant square needs the just-pushed enemy pawn in front of it.
        {"4k3/8/8/8/8/8/8/4K3 b - e3 0 1", BLACK, 0, NO_SQUARE, 0, 2, nullptr},
        {"4k3/8/8/8/4P3/8/8/4K3 w - e3 0 1", WHITE, 0, NO_SQUARE, 0, 3, "e4"},
        {"4k3/8/8/8/4p3/8/8/4K3 b - e3 0 1", BLACK, 0, NO_SQUARE, 0, 3, "e4"},
        {"4k3/8/8/8/4P3/4N3/8/4K3 b - e3 0 1", BLACK, 0, NO_SQUARE, 0, 4, "e4"},
        {"4k3/8/8/4P3/8/8/8/4K3 w - e6 0 1", WHITE, 0, NO_SQUARE, 0, 3, "e5"},
        {"4k3/8/8/8/4P3/8/8/4K3 b - z9 0 1", BLACK, 0, NO_SQUARE, 0, 3, "e4"},
    };
    for (const fen_case& c : cases) {
        position pos{};
        pos.ply = 3;
        ASSERT_TRUE(load_fen(pos, c.fen)) << c.fen;
        EXPECT_EQ(pos.side, c.side) << c.fen;
        EXPECT_EQ(pos.castle, c.castle) << c.fen;
        EXPECT_EQ(pos.enpassant, c.enpassant) << c.fen;
        EXPECT_EQ(pos.fifty, static_cast<std::uint32_t>(c.fifty)) << c.fen;
        EXPECT_EQ(bit_count(pos.occupancies[BOTH]), c.pieces) << c.fen;
        // The pawn square is optional; a null pointer marks the cases without a pawn and must not
        // reach square_of.
        if (c.pawn) {
            EXPECT_EQ(piece_kind(pos.mailbox[square_of(c.pawn)]), P) << c.fen;
        }
        EXPECT_EQ(pos.repetition_index, 0u) << c.fen;
        EXPECT_EQ(pos.ply, 3u) << c.fen;
        EXPECT_TRUE(consistent(pos)) << c.fen;
    }
}

// The text written is the position read, with the rights and the en-passant
// square the board supports.
TEST_F(Fen, WrittenTextReadsBackAsThePosition) {
    // The full-move number is handed to to_fen by the caller, as the last case shows: its text has
    // none, and the 7 passed in is what appears.
    const struct {
        const char* fen;
        int fullmove;
        const char* written;
    } cases[] = {
        {start_position, 1, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        {KIWIPETE, 1, KIWIPETE},
        {"4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", 1, "4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1"},
        {"4k3/8/8/p7/8/8/8/4K3 w - a6 0 14", 14, "4k3/8/8/p7/8/8/8/4K3 w - a6 0 14"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 12 30", 30, "4k3/8/8/8/8/8/8/4K3 w - - 12 30"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", 1, "r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1"},
        {"r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", 1, "r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1"},
        {"4k3/8/8/8/4P3/8/8/4K3 w - e3 0 1", 1, "4k3/8/8/8/4P3/8/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 b", 7, "4k3/8/8/8/8/8/8/4K3 b - - 0 7"},
    };
    for (const auto& c : cases) {
        const position pos = from_fen(c.fen);
        const std::string written = to_fen(pos, c.fullmove);
        EXPECT_EQ(written, c.written) << c.fen;
        // The written text may differ from the text read, for instance "Kq" after "KQkq" with two
        // rooks missing, yet it must describe the same board and key.
        EXPECT_TRUE(same_board(from_fen(written.c_str()), pos)) << c.fen;
    }
}

// Which rook each right names, read from X-FEN or Shredder-FEN, and the
// X-FEN written back: KQkq for the outermost rook of a wing, the file
// letter for an inner one.
TEST_F(Fen, Chess960CastlingRightsNameTheirRooks) {
    // In the rook lists 0 fills the rights that are not held, and those entries are skipped. Where
    // the right is held, 0 is the true square a8.
    const struct {
        const char* fen;
        bool chess960;
        int castle;
        int rooks[4];         // by right: K, Q, k, q
        const char* written;  // the castling field written back
    } cases[] = {
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, 15, {h1, f1, h8, f8}, "KQkq"},
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w KQkq - 2 9", true, 15, {h1, f1, h8, f8}, "KQkq"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", true, 15, {h1, a1, h8, a8}, "KQkq"},
        // An inner rook is named by its file; K would mean the outer one.
        {"4k3/8/8/8/8/8/8/1K3R1R w F - 0 1", true, WHITE_KINGSIDE, {f1, 0, 0, 0}, "F"},
        {"4k3/8/8/8/8/8/8/1K3R1R w K - 0 1", true, WHITE_KINGSIDE, {h1, 0, 0, 0}, "K"},
        {"1rr1k3/8/8/8/8/8/8/4K3 b c - 0 1", true, BLACK_QUEENSIDE, {0, 0, 0, c8}, "c"},
        // The first letter of a wing holds; letters without their rook go.
        {"4k3/8/8/8/8/8/8/1K3R1R w FH - 0 1", true, WHITE_KINGSIDE, {f1, 0, 0, 0}, "F"},
        {"4k3/8/8/8/8/8/8/1K3R1R w G - 0 1", true, 0, {0, 0, 0, 0}, "-"},
        {"4k3/8/8/8/8/8/1K6/R6R w KQ - 0 1", true, 0, {0, 0, 0, 0}, "-"},
        {"rk5r/8/8/8/8/8/8/4K3 b ha - 0 1", true, BLACK_KINGSIDE | BLACK_QUEENSIDE, {0, 0, h8, a8}, "kq"},
        {"6kr/8/8/8/8/8/8/RK6 w hQ - 0 1", true, WHITE_QUEENSIDE | BLACK_KINGSIDE, {0, a1, h8, 0}, "Qk"},
        {"6kr/8/8/8/8/8/8/RK6 w Hq - 0 1", true, 0, {0, 0, 0, 0}, "-"},
        // Standard chess reads only KQkq, for the king and rooks at home.
        {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false, 0, {0, 0, 0, 0}, "-"},
        {"4k3/8/8/8/8/8/8/1K3R1R w K - 0 1", false, 0, {0, 0, 0, 0}, "-"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, 15, {h1, a1, h8, a8}, "KQkq"},
    };
    for (const auto& c : cases) {
        const position pos = from_fen(c.fen, c.chess960);
        EXPECT_EQ(pos.castle, c.castle) << c.fen;
        for (int right = 0; right < 4; right++) {
            if (c.castle & (1 << right)) {
                EXPECT_EQ(pos.castling_rook_square[right], c.rooks[right]) << c.fen << " right " << right;
            }
        }
        const std::string written = to_fen(pos, 9);
        // The castling field starts three characters after the first space: the space, the side
        // letter and another space. Comparing one character more than the expected text, a space,
        // stops "K" from matching the start of "KQ".
        EXPECT_EQ(written.substr(written.find(' ') + 3, std::strlen(c.written) + 1), std::string(c.written) + " ")
            << written;
        const position reread = from_fen(written.c_str(), c.chess960);
        EXPECT_TRUE(same_board(reread, pos) && same_castling_rooks(reread, pos)) << written;
        EXPECT_TRUE(consistent(pos)) << c.fen;
    }
    // Both notations give the same position, key included.
    EXPECT_TRUE(same_board(from_fen("1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1", true),
                           from_fen("1r2k1r1/8/8/8/8/8/8/1R2K1R1 w KQkq - 0 1", true)));
}

TEST_F(Fen, MalformedTextsAreRefusedAndTheTargetKept) {
    const char* const malformed[] = {
        "",
        "4k3/8/8",
        // Ranks and squares.
        "rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/08/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/44P/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/5P3/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/7PP/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/ w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1",
        // Characters that are no piece letter.
        "rnbqkbnx/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnz/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbn~/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbn\xe9/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR_w KQkq - 0 1",
        // Kings.
        "8/8/8/8/8/8/8/4K3 w - - 0 1",
        "4k3/8/8/8/8/8/8/8 w - - 0 1",
        "4k3/8/8/8/8/8/8/3KK3 w - - 0 1",
        "3kk3/8/8/8/8/8/8/4K3 w - - 0 1",
        // Pawns on the first or last rank.
        "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
        "4k3/8/8/8/8/8/8/p3K3 w - - 0 1",
        "p3k3/8/8/8/8/8/8/4K3 w - - 0 1",
        "4k3/8/8/8/8/8/8/P3K3 w - - 0 1",
        // The side not to move in check.
        "4k3/8/8/8/8/8/4R3/4K3 w - - 0 1",
        "4k3/4r3/8/8/8/8/8/4K3 b - - 0 1",
        "4k3/8/8/8/8/8/3p4/4K3 b - - 0 1",
        // No side field.
        "4k3/8/8/8/8/8/8/4K3",
        "4k3/8/8/8/8/8/8/4K3 ",
        "4k3/8/8/8/8/8/8/4K3\n",
        "4k3/8/8/8/8/8/8/4K3 \n",
        "4k3/8/8/8/8/8/8/4K3  w - - 0 1",
    };
    // The target is given a played game and a ply of its own, so that anything load_fen wrote
    // before finding the fault would be seen. An empty target could hide a cleared history.
    position target{};
    parse_position(target, "position startpos moves e2e4 e7e5 g1f3");
    target.ply = 5;
    ASSERT_EQ(target.repetition_index, 3u);
    const position kept = target;
    for (const char* fen : malformed) {
        // The same target serves for all texts, which works because each refusal must leave it
        // exactly as it was.
        EXPECT_FALSE(load_fen(target, fen)) << fen;
        EXPECT_TRUE(same_position(target, kept)) << fen;
    }
}

// ---------------------------------------------------------------------------
// Move generation

TEST_F(MoveGen, StartPositionOrder) {
    const position pos = from_fen(start_position);
    // Pawns come first, file by file with the single step before the double, then the knights.
    // Tests that cut the list to its first moves depend on pawns leading it.
    const std::vector<std::string> expected = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3",
                                               "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4",
                                               "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
    EXPECT_EQ(generated_texts(pos), expected);
    moves captures;
    // The false count shows that the generator resets the list itself, and does not append to what
    // was there.
    captures.count = 99;
    generate_captures(pos, captures);
    EXPECT_EQ(captures.count, 0u);
    EXPECT_EQ(find_move(pos, "e2e4"), double_push(e2, e4, P));
}

TEST_F(MoveGen, PromotionsInOrderQueenRookBishopKnight) {
    const position pos = from_fen("r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    moves list;
    generate_moves(pos, list);
    std::vector<std::string> from_b7;
    for (std::uint32_t i = 0; i < list.count; i++) {
        const int move = list.entry[i].move;
        // The king's moves are passed over, so the list holds the pawn's eight: four straight
        // promotions, then four that capture on a8.
        if (get_move_source(move) != b7) continue;
        from_b7.push_back(move_text(move));
        EXPECT_EQ(get_move_capture(move), get_move_target(move) == a8) << move_text(move);
        EXPECT_EQ(get_move_piece(move), P);
    }
    const std::vector<std::string> expected = {"b7b8q", "b7b8r", "b7b8b", "b7b8n", "b7a8q", "b7a8r", "b7a8b", "b7a8n"};
    EXPECT_EQ(from_b7, expected);
    EXPECT_EQ(get_move_promoted(find_move(pos, "b7b8q")), Q);

    const position black = from_fen("4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1");
    const std::vector<std::string> black_expected = {"b2b1q", "b2b1r", "b2b1b", "b2b1n",
                                                     "b2a1q", "b2a1r", "b2a1b", "b2a1n"};
    std::vector<std::string> texts = generated_texts(black);
    // Cutting the list to eight drops the king moves that follow the pawn's. Were there fewer than
    // eight moves, resize would add empty texts and the comparison would fail.
    texts.resize(8);
    EXPECT_EQ(texts, black_expected);
    EXPECT_EQ(get_move_promoted(find_move(black, "b2a1q")), q);
}

TEST_F(MoveGen, EnPassantAfterEachPawnsOtherMoves) {
    const position pos = from_fen("4k3/8/8/8/3pPp2/8/8/4K3 b - e3 0 1");
    std::vector<std::string> texts = generated_texts(pos);
    // The first four texts are the two pawns' moves. Each pawn's en-passant capture follows its
    // own push instead of being gathered at the end of the pawn moves.
    texts.resize(4);
    const std::vector<std::string> expected = {"d4d3", "d4e3", "f4f3", "f4e3"};
    EXPECT_EQ(texts, expected);
    const int capture = find_move(pos, "d4e3");
    EXPECT_TRUE(get_move_capture(capture) && get_move_enpassant(capture));
}

TEST_F(MoveGen, CastlingThroughAndIntoAttackedSquares) {
    // Generated and legal are told apart because the work is shared: the generator looks at the
    // king's square and the one it crosses, while make_move judges the square it reaches. The
    // legal field has no meaning where the move is not generated.
    struct castle_case {
        const char* fen;
        const char* move;
        bool generated;
        bool legal;
    };
    const castle_case cases[] = {
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", true, true},
        // g1 attacked: generated, refused when made.
        {"4k3/b7/8/8/8/8/8/4K2R w K - 0 1", "e1g1", true, false},
        // f1 attacked, or the king in check: not generated.
        {"4k3/8/b7/8/8/8/8/4K2R w K - 0 1", "e1g1", false, false},
        {"4k3/8/8/8/1b6/8/8/4K2R w K - 0 1", "e1g1", false, false},
        {"4k3/8/8/8/8/8/8/4KN1R w K - 0 1", "e1g1", false, false},
        // b1 may be attacked, d1 may not; b1 must be empty.
        {"4k3/7b/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", true, true},
        {"3rk3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", false, false},
        {"2r1k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", true, false},
        {"4k3/8/8/8/8/8/8/RN2K3 w Q - 0 1", "e1c1", false, false},
        {"r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", "e8g8", true, true},
        {"r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", "e8c8", true, true},
        {"r3k2r/8/8/8/8/8/8/4KR2 b kq - 0 1", "e8g8", false, false},
        {"r3k2r/8/8/8/8/8/8/1R2K3 b kq - 0 1", "e8c8", true, true},
        {"r3k2r/8/8/8/8/8/8/2R1K3 b kq - 0 1", "e8c8", true, false},
        // Without the right nothing is generated.
        {"r3k2r/8/8/8/8/8/8/4K3 b q - 0 1", "e8g8", false, false},
    };
    for (const castle_case& c : cases) {
        position pos = from_fen(c.fen);
        const int move = find_move(pos, c.move);
        EXPECT_EQ(move != 0, c.generated) << c.fen << " " << c.move;
        // With no move word there is nothing to make, so the case ends here.
        if (!move) continue;
        EXPECT_TRUE(get_move_castling(move)) << c.fen;
        EXPECT_EQ(make_move(pos, move), static_cast<int>(c.legal)) << c.fen << " " << c.move;
    }
}

// Castling is generated after the queens and before the king's own steps.
TEST_F(MoveGen, CastlingComesBeforeTheKingSteps) {
    std::vector<std::string> white = generated_texts(from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"));
    // The count is ten moves of the a1 rook, nine of the h1 rook, two castlings and five king
    // steps. The last eight hence begin with the final rook move, which shows where castling is
    // placed.
    ASSERT_EQ(white.size(), 26u);
    const std::vector<std::string> white_tail = {"h1g1", "e1g1", "e1c1", "e1d2", "e1e2", "e1f2", "e1d1", "e1f1"};
    EXPECT_EQ(std::vector<std::string>(white.end() - 8, white.end()), white_tail);
    std::vector<std::string> black = generated_texts(from_fen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1"));
    ASSERT_EQ(black.size(), 26u);
    const std::vector<std::string> black_tail = {"h8h1", "e8g8", "e8c8", "e8d8", "e8f8", "e8d7", "e8e7", "e8f7"};
    EXPECT_EQ(std::vector<std::string>(black.end() - 8, black.end()), black_tail);
}

TEST_F(MoveGen, PinnedPiecesAndKingStepsIntoAttackAreGenerated) {
    // The bishop is pinned on the e-file; the rook on a2 guards d2.
    const position pos = from_fen("4k3/4r3/8/8/8/8/r3B3/4K3 w - - 0 1");
    EXPECT_EQ(generated_texts(pos).size(), 13u);  // nine bishop moves and four king steps
    // One copy serves for all three moves, as the two refused ones must leave it unchanged for the
    // last.
    position copy = pos;
    EXPECT_EQ(make_move(copy, find_move(pos, "e2d3")), 0);
    EXPECT_EQ(make_move(copy, find_move(pos, "e1d2")), 0);
    EXPECT_EQ(make_move(copy, find_move(pos, "e1f2")), 1);
}

// The list never grows past its capacity, whatever is added.
TEST_F(MoveGen, MoveListStopsAtItsCapacity) {
    // The guard words lie right behind the list, so a write past its end would change them.
    struct guarded_list {
        moves list;
        std::uint32_t guard[8];
    } g;
    for (std::uint32_t& word : g.guard) word = 0xdeadbeef;
    g.list.count = 0;
    // Forty moves too many are offered, numbered from 1. The last entry kept must be number
    // MAX_MOVES, which shows that later moves are dropped and do not overwrite it.
    for (int i = 0; i < MAX_MOVES + 40; i++) add_move(g.list, i + 1);
    EXPECT_EQ(g.list.count, static_cast<std::uint32_t>(MAX_MOVES));
    EXPECT_EQ(g.list.entry[MAX_MOVES - 1].move, MAX_MOVES);
    for (std::uint32_t word : g.guard) EXPECT_EQ(word, 0xdeadbeefu);

    // The most crowded legal position known.
    const position crowded = from_fen("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1");
    moves list;
    generate_moves(crowded, list);
    // The generator may list moves that are refused later, so its count has a lower bound; the
    // legal count must be exactly 218.
    EXPECT_GE(list.count, 218u);
    EXPECT_EQ(count_legal_moves(crowded), 218);
}

// ---------------------------------------------------------------------------
// Move text

TEST_F(MoveText, PromotionTextsAndRefusals) {
    const position pos = from_fen("1k6/4P3/8/8/8/8/8/4K3 w - - 0 1");
    const int queen = parse_move(pos, "e7e8q");
    EXPECT_EQ(get_move_promoted(queen), Q);
    EXPECT_EQ(get_move_source(queen), e7);
    EXPECT_EQ(get_move_target(queen), e8);
    EXPECT_EQ(get_move_promoted(parse_move(pos, "e7e8n")), N);
    EXPECT_EQ(get_move_promoted(parse_move(pos, "e7e8r")), R);
    EXPECT_EQ(get_move_promoted(parse_move(pos, "e7e8b")), B);
    // A pawn reaching the last rank needs its promotion letter, in lower case and one of q, r, b
    // and n. Without it the text matches no generated move, and no queen is assumed.
    EXPECT_EQ(parse_move(pos, "e7e8"), 0);
    EXPECT_EQ(parse_move(pos, "e7e8Q"), 0);
    EXPECT_EQ(parse_move(pos, "e7e8k"), 0);
    EXPECT_EQ(move_text(queen), "e7e8q");
}

TEST_F(MoveText, CastlingIsTheKingsMove) {
    const position pos = from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    // These words differ from one another just in the target and king fields, so they show that
    // parse_move returns the full packed word and not merely the squares.
    EXPECT_EQ(parse_move(pos, "e1g1"), 0x805fbc);
    EXPECT_EQ(parse_move(pos, "e1c1"), 0x805ebc);
    const position black = from_fen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
    EXPECT_EQ(parse_move(black, "e8g8"), 0x80b184);
    EXPECT_EQ(parse_move(black, "e8c8"), 0x80b084);
}

// In Chess960 the king takes its own rook, wherever the two stand; standard
// text (the king's two-square step) then names no move.
TEST_F(MoveText, Chess960CastlingIsTheKingTakingItsRook) {
    // The last case shows that the wing depends on where the rook stands relative to the king:
    // b8c8 is kingside, so the king travels to g8 and the rook to f8.
    const struct {
        const char* fen;
        const char* text;
        int king_to, rook_from, rook_to;
    } cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1h1", g1, h1, f1},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1a1", c1, a1, d1},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8h8", g8, h8, f8},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8a8", c8, a8, d8},
        {"4k3/8/8/8/8/8/8/6KR w H - 0 1", "g1h1", g1, h1, f1},
        {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1", g1, g1, f1},
        {"4k3/8/8/8/8/8/8/2RK4 w C - 0 1", "d1c1", c1, c1, d1},
        {"1kr5/8/8/8/8/8/8/4K3 b c - 0 1", "b8c8", g8, c8, f8},
    };
    for (const auto& c : cases) {
        position pos = from_fen(c.fen, true);
        const int move = parse_move(pos, c.text);
        ASSERT_TRUE(get_move_castling(move)) << c.fen << " " << c.text;
        EXPECT_EQ(move_text(move), c.text);
        // Both pieces are read before the move, since afterwards their squares may be empty or
        // hold each other.
        const int king = pos.mailbox[get_move_source(move)], rook = pos.mailbox[c.rook_from];
        ASSERT_EQ(make_move(pos, move), 1) << c.text;
        EXPECT_EQ(pos.mailbox[c.king_to], king) << c.text;
        EXPECT_EQ(pos.mailbox[c.rook_to], rook) << c.text;
        // The number of pieces must stay the same. It would drop if the king's or the rook's new
        // square were cleared after being filled.
        EXPECT_EQ(bit_count(pos.occupancies[BOTH]), bit_count(from_fen(c.fen, true).occupancies[BOTH])) << c.text;
        EXPECT_TRUE(consistent(pos)) << c.text;
    }
    const position chess960 = from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true);
    // The king's two-square step is no way to write castling here, and in standard chess the king
    // taking its rook is none either, so each notation is refused under the other rules.
    EXPECT_EQ(parse_move(chess960, "e1g1"), 0);
    EXPECT_EQ(parse_move(chess960, "e1c1"), 0);
    const position standard = from_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    EXPECT_EQ(parse_move(standard, "e1h1"), 0);
    EXPECT_EQ(move_text(parse_move(standard, "e1g1")), "e1g1");
}

TEST_F(MoveText, ShortAndGarbageTextsGiveNoMove) {
    const position pos = from_fen(start_position);
    // The texts cover too few characters, squares off the board, capitals, characters just outside
    // the letters and a byte above 127, which is negative where char is signed. All must end in 0
    // without matching a move by accident.
    const char* const texts[] = {"",     "e",    "e2", "e2e",   "e2e5", "e7e5", "i2i4", "e9e4",   "e2e0",
                                 "e0e4", "E2E4", "zz", "e2 e4", "\n",   "2e4e", "`2e4", "e2e\xff"};
    for (const char* text : texts) EXPECT_EQ(parse_move(pos, text), 0) << text;
    // Text after the move is not read.
    EXPECT_EQ(parse_move(pos, "e2e4 e7e5"), find_move(pos, "e2e4"));
    EXPECT_EQ(parse_move(pos, "g1f3\n"), find_move(pos, "g1f3"));
}

TEST_F(MoveText, FormatWritesCoordinates) {
    // The longest move text has five characters, and the zeroed buffer leaves room behind it for
    // the end of the string that EXPECT_STREQ needs.
    char text[8] = {};
    EXPECT_EQ(format_move(text, promotion_move(e7, e8, P, Q, false)), 5);
    EXPECT_STREQ(text, "e7e8q");
    EXPECT_EQ(move_text(promotion_move(e2, e1, p, q, false)), "e2e1q");
    EXPECT_EQ(move_text(promotion_move(b2, a1, p, n, true)), "b2a1n");
    EXPECT_EQ(move_text(quiet_move(g1, f3, N)), "g1f3");
    EXPECT_EQ(move_text(capture_move(a8, h1, B)), "a8h1");
}

// Each constructor sets its own fields and flags and nothing else; the word
// is never 0, which means "no move".
TEST_F(MoveText, MoveWordConstructorsAndAccessorsAgree) {
    // These flags belong to the table below and are not the bits of the move word; they let a case
    // such as en passant state two properties at once.
    enum : unsigned { CAPTURE = 1, DOUBLE = 2, ENPASSANT = 4, CASTLING = 8 };
    const struct {
        int move, source, target, piece, promoted;
        unsigned flags;
    } cases[] = {
        {quiet_move(a8, b8, R), a8, b8, R, 0, 0},
        {capture_move(h1, a8, q), h1, a8, q, 0, CAPTURE},
        {piece_move(g1, f3, N, false), g1, f3, N, 0, 0},
        {piece_move(g1, f3, N, true), g1, f3, N, 0, CAPTURE},
        {double_push(e7, e5, p), e7, e5, p, 0, DOUBLE},
        {en_passant_capture(d5, e6, P), d5, e6, P, 0, CAPTURE | ENPASSANT},
        {promotion_move(b2, a1, p, n, true), b2, a1, p, n, CAPTURE},
        {promotion_move(a7, a8, P, Q, false), a7, a8, P, Q, 0},
        {castling_move(e8, c8, k), e8, c8, k, 0, CASTLING},
    };
    // Every accessor is read for every word, the flags that should be off included, so a
    // constructor that spills into a neighbouring field is noticed.
    for (const auto& c : cases) {
        const std::string what = move_text(c.move);
        EXPECT_NE(c.move, 0) << what;
        EXPECT_EQ(get_move_source(c.move), c.source) << what;
        EXPECT_EQ(get_move_target(c.move), c.target) << what;
        EXPECT_EQ(get_move_piece(c.move), c.piece) << what;
        EXPECT_EQ(get_move_promoted(c.move), c.promoted) << what;
        EXPECT_EQ(get_move_capture(c.move), (c.flags & CAPTURE) != 0) << what;
        EXPECT_EQ(get_move_double(c.move), (c.flags & DOUBLE) != 0) << what;
        EXPECT_EQ(get_move_enpassant(c.move), (c.flags & ENPASSANT) != 0) << what;
        EXPECT_EQ(get_move_castling(c.move), (c.flags & CASTLING) != 0) << what;
    }
}

// ---------------------------------------------------------------------------
// Position command

TEST_F(PositionCommand, StartposAndMoves) {
    position pos{};
    parse_position(pos, "position startpos\n");
    const position start = from_fen(start_position);
    EXPECT_TRUE(same_position(pos, start));

    parse_position(pos, "position startpos moves e2e4 e7e5\n");
    position expected = from_fen(start_position);
    const std::uint64_t start_key = expected.hash_key;
    make_move(expected, find_move(expected, "e2e4"));
    const std::uint64_t after_e4 = expected.hash_key;
    make_move(expected, find_move(expected, "e7e5"));
    EXPECT_EQ(pos.side, WHITE);
    EXPECT_EQ(pos.repetition_index, 2u);
    // The history starts at index 1: entry i is the key before move i. After two moves the current
    // position's key is not in the table, and the slot above the index is zero.
    EXPECT_EQ(pos.repetition_table[1], start_key);
    EXPECT_EQ(pos.repetition_table[2], after_e4);
    EXPECT_EQ(pos.repetition_table[3], 0u);
    EXPECT_TRUE(same_board(pos, expected));

    // "moves" with nothing after it, and a rest that names no position.
    parse_position(pos, "position startpos moves");
    // The two moves of the line before must leave no trace, because same_position compares the
    // whole history.
    EXPECT_TRUE(same_position(pos, start));
    parse_position(pos, "position startpos moves \n");
    EXPECT_TRUE(same_position(pos, start));
    // A word that is neither startpos nor fen falls back to the start position, and the moves
    // after it are still played.
    parse_position(pos, "position whatever moves e2e4");
    EXPECT_EQ(pos.repetition_index, 1u);
    EXPECT_EQ(pos.mailbox[e4], P);
    EXPECT_EQ(pos.side, BLACK);
}

TEST_F(PositionCommand, Chess960ReadsItsRightsAndCastlings) {
    position pos{};
    // The castlings are written as king takes rook: e1g1 puts the king on g1 and the rook on f1,
    // e8b8 puts them on c8 and d8. The flag applies to both the FEN and the moves.
    parse_position(pos, "position fen 1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w KQkq - 0 1 moves e1g1 e8b8", true);
    EXPECT_EQ(pos.repetition_index, 2u);
    EXPECT_EQ(pos.mailbox[g1], K);
    EXPECT_EQ(pos.mailbox[f1], R);
    EXPECT_EQ(pos.mailbox[c8], k);
    EXPECT_EQ(pos.mailbox[d8], r);
    EXPECT_EQ(pos.castle, 0);
    // Standard chess keeps no right for these rooks, so the castling ends the list.
    parse_position(pos, "position fen 1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w KQkq - 0 1 moves e1g1");
    EXPECT_EQ(pos.repetition_index, 0u);
    EXPECT_EQ(pos.castle, 0);
    parse_position(pos, "position startpos moves g1f3 g8f6 g2g3 g7g6 f1g2 f8g7 e1h1 e8h8", true);
    EXPECT_EQ(pos.repetition_index, 8u);
    EXPECT_EQ(pos.mailbox[g1], K);
    EXPECT_EQ(pos.mailbox[f8], r);
}

TEST_F(PositionCommand, FenWithMoves) {
    position pos{};
    // The second move can only be read if the promotion before it was played and the fifth letter
    // was passed over.
    parse_position(pos, "position fen 1k6/4P3/8/8/8/8/8/4K3 w - - 0 1 moves e7e8n b8b7\n");
    EXPECT_EQ(pos.mailbox[e8], N);
    EXPECT_EQ(pos.mailbox[b7], k);
    EXPECT_EQ(pos.repetition_index, 2u);
    EXPECT_TRUE(consistent(pos));
}

TEST_F(PositionCommand, BadMoveTextsEndTheList) {
    struct list_case {
        const char* line;
        std::uint32_t played;
    };
    // The count is the number of moves before the first bad one. Good texts after it, such as the
    // e7e5 in the first line, must not be picked up again.
    const list_case cases[] = {
        {"position startpos moves e2e4 zz e7e5", 1},
        {"position startpos moves e2e4 e7e5 e2", 2},
        {"position startpos moves e2", 0},
        {"position startpos moves e2e5 e7e5", 0},
        {"position startpos moves e2e4 E7E5", 1},
        {"position startpos moves e2e4 e7e9", 1},
        {"position fen 1k6/4P3/8/8/8/8/8/4K3 w - - 0 1 moves e7e8 b8c7", 0},
        {"position fen 1k6/4P3/8/8/8/8/8/4K3 w - - 0 1 moves e7e8Q b8c7", 0},
    };
    for (const list_case& c : cases) {
        position pos{};
        parse_position(pos, c.line);
        EXPECT_EQ(pos.repetition_index, c.played) << c.line;
        // The moves before the bad text are played, the rest are not.
        position expected{};
        const std::string line = c.line;
        // The expected position is built from the part of the line before "moves", then given the
        // good moves by hand.
        parse_position(expected, line.substr(0, line.find("moves")).c_str());
        // Five letters and a space are skipped to reach the first move; after each move the offset
        // goes on to the character behind the next space.
        std::size_t at = line.find("moves") + 6;
        for (std::uint32_t i = 0; i < c.played; i++) {
            make_move(expected, parse_move(expected, line.c_str() + at));
            at = line.find(' ', at) + 1;
        }
        // Only the boards are compared: make_move on its own records no history, while
        // parse_position does, as its index of played moves shows.
        EXPECT_TRUE(same_board(pos, expected)) << c.line;
    }
}

// A move that would leave the king in check ends the list: nothing after it
// is played and no key is pushed for it.
TEST_F(PositionCommand, IllegalMoveEndsTheList) {
    position pos{};
    // Four king moves bring both kings back, so the bishop on e2 is pinned by the rook on e7 once
    // more when e2d3 is read. e1d1 would be playable but comes after the refused move.
    parse_position(pos, "position fen 4k3/4r3/8/8/8/8/4B3/4K3 w - - 0 1 moves e1f1 e8d8 f1e1 d8e8 e2d3 e1d1");
    EXPECT_EQ(pos.repetition_index, 4u);
    EXPECT_EQ(pos.mailbox[e1], K);
    EXPECT_EQ(pos.mailbox[e2], B);
    EXPECT_EQ(pos.side, WHITE);
    // Back where it started: the start's key, not a key of the refused move.
    EXPECT_EQ(pos.repetition_table[1], pos.hash_key);
}

TEST_F(PositionCommand, RefusedFenKeepsThePositionAndDropsItsMoves) {
    position pos{};
    // The position kept is one with a move in its history, so the loss of either the board or the
    // history would be seen.
    parse_position(pos, (std::string("position fen ") + KIWIPETE + " moves e1g1").c_str());
    ASSERT_EQ(pos.repetition_index, 1u);
    const position kept = pos;
    // A line that begins with "position fen" but has no usable FEN leaves everything as it was,
    // even if nothing follows the word. It does not fall back to the start position.
    const char* const lines[] = {
        "position fen 4k3/8/8/8/8/8/8/4K3\n",
        "position fen 4k3/8/8/8/8/8/8/4K2K w - - 0 1 moves e1e2",
        "position fen rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e2e4",
        "position fen",
        "position fen ",
        "position fen\n",
    };
    for (const char* line : lines) {
        parse_position(pos, line);
        EXPECT_TRUE(same_position(pos, kept)) << line;
    }
}

// A game line longer than the history keeps its most recent keys, leaving
// room for the deepest search path, and repetitions stay visible.
TEST_F(PositionCommand, OverlongGameKeepsTheRecentHistory) {
    // Both knights go out and back, so every fourth ply brings the start position again with the
    // same key. As 1500 is a multiple of 4, the whole line ends there too.
    const char* const shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    constexpr int PLIES = 1500;
    std::string line = "position startpos moves";
    std::vector<std::uint64_t> keys_before;  // key before each ply
    position replay = from_fen(start_position);
    for (int ply = 0; ply < PLIES; ply++) {
        line += " ";
        line += shuffle[ply % 4];
        // The key is stored before the move is made, in step with what parse_position records for
        // its history.
        keys_before.push_back(replay.hash_key);
        ASSERT_EQ(make_move(replay, parse_move(replay, shuffle[ply % 4])), 1);
    }
    position pos{};
    parse_position(pos, line.c_str());
    EXPECT_TRUE(same_board(pos, replay));
    EXPECT_EQ(pos.hash_key, from_fen(start_position).hash_key);
    // Room for a full search path on top of the game line.
    EXPECT_LT(pos.repetition_index + MAX_PLY, static_cast<std::uint32_t>(REPETITION_TABLE_SIZE) - 1);
    EXPECT_GE(pos.repetition_index, 400u);
    // The kept entries are the keys before the most recent plies, oldest first.
    const std::uint32_t kept = pos.repetition_index;
    // With 400 keys kept, entry 1 would be the key before ply 1100 (counted from 0) and entry 400
    // the one before ply 1499, the last.
    for (std::uint32_t i = 1; i <= kept; i++)
        ASSERT_EQ(pos.repetition_table[i], keys_before[PLIES - kept + i - 1]) << i;
    int repetitions = 0;
    for (std::uint32_t i = 1; i <= kept; i++) repetitions += pos.repetition_table[i] == pos.hash_key;
    // The current key stood before plies 0, 4, 8 and so on up to 1496. Among the last kept keys
    // that makes one for every full group of four, which the integer division gives.
    EXPECT_EQ(repetitions, static_cast<int>(kept / 4));

    // The game goes on after the compaction.
    parse_position(pos, (line + " e2e4").c_str());
    EXPECT_EQ(pos.repetition_table[pos.repetition_index], replay.hash_key);
    EXPECT_EQ(pos.mailbox[e4], P);
}

}  // namespace
