// Start positions for data generation: the command's words, book lines, and
// starts that are legal, distinct, balanced and the same for the same seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "genfens.h"
#include "search.h"
#include "test_helpers.h"
#include "test_init.h"
#include "transposition.h"

namespace {

// The count is required and must be a plain number, the seed falls back to 0, and both "None" and
// a missing book word mean no book. Words after the book are ignored.
TEST(Genfens, CommandWords) {
    struct {
        const char* line;
        bool accepted;
        std::uint64_t count, seed;
        const char* book;  // null: none
    } const cases[] = {
        {"genfens 40 seed 7 book None", true, 40, 7, nullptr},
        {"genfens 40 seed 7 book None extra words 3\n", true, 40, 7, nullptr},
        {"genfens 5 seed 18446744073709551 book /tmp/a.epd", true, 5, 18446744073709551ULL, "/tmp/a.epd"},
        {"genfens 2", true, 2, 0, nullptr},
        {"genfens", false, 0, 0, nullptr},
        {"genfens -3 seed 1 book None", false, 0, 0, nullptr},
        {"genfens ten seed 1 book None", false, 0, 0, nullptr},
        {"genfensx 3", false, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        const auto request = parse_genfens(c.line);
        // Stops the test on a mismatch, so the request is read below only when it holds a value.
        ASSERT_EQ(request.has_value(), c.accepted) << c.line;
        if (!request) continue;
        EXPECT_EQ(request->count, c.count) << c.line;
        EXPECT_EQ(request->seed, c.seed) << c.line;
        EXPECT_EQ(request->book.has_value(), c.book != nullptr) << c.line;
        if (c.book && request->book) {
            EXPECT_EQ(*request->book, c.book) << c.line;
        }
    }
}

TEST(Genfens, BookLinesKeepTheirCountersAndDropTheRest) {
    const std::string path = testing::TempDir() + "genfens_book.epd";
    {
        std::ofstream out(path);
        out << "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\n"
            << "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - bm Bb5; id \"a\";\n"
            << "\n[Event \"?\"]\n1. e4 e5 *\n"
            << "8/8/8/8/8/8/8/8 w - - 0 1\n"  // no kings
            << "4k3/8/8/8/8/8/4P3/4K3 w - - 7 40\n";
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(read_book(path, lines));
    // Three of the lines survive: the second had no counters and gets "0 1", its operations
    // dropped, while the last keeps its own 7 and 40. Game text, blank lines and the board without
    // kings are skipped.
    const std::vector<std::string> expected = {
        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 1",
        "4k3/8/8/8/8/8/4P3/4K3 w - - 7 40",
    };
    EXPECT_EQ(lines, expected);
    std::remove(path.c_str());
    // With the file deleted, reading must report failure.
    EXPECT_FALSE(read_book(path, lines));
}

struct GenfensTest : testing::Test {
    void SetUp() override { init_engine_once(); }

    std::vector<std::string> run(std::uint64_t count, std::uint64_t seed, const std::vector<std::string>& book = {}) {
        // Entries left by an earlier run could change search scores and with them which starts are
        // kept, so two runs with one seed are comparable only from an empty table.
        clear_hash_table();
        std::vector<std::string> fens;
        const std::uint64_t made = generate_fens(test_engine().pool.threads[0], count, seed, book, false,
                                                 [&](const std::string& fen) { fens.push_back(fen); });
        // The returned count must agree with the number of FENs handed to the callback.
        EXPECT_EQ(made, fens.size());
        return fens;
    }
};

TEST_F(GenfensTest, StartsAreLegalDistinctBalancedAndRepeatable) {
    const std::vector<std::string> fens = run(60, 7);
    ASSERT_EQ(fens.size(), 60u);
    // The order has to match as well, since whole vectors are compared.
    EXPECT_EQ(run(60, 7), fens);
    EXPECT_NE(run(60, 8), fens);
    // A set drops duplicates, so equal sizes mean that no start came twice.
    EXPECT_EQ(std::set<std::string>(fens.begin(), fens.end()).size(), fens.size());
    searchinfo& thread = test_engine().pool.threads[0];
    for (const std::string& fen : fens) {
        position pos = from_fen(fen.c_str());
        EXPECT_FALSE(legal_moves(pos).empty()) << fen;
        // The side that just moved is not in check.
        EXPECT_FALSE(is_square_attacked(pos, king_square(pos, opponent(pos.side)), as_side(pos.side))) << fen;
        // A longer search than the one that kept it still finds it far from decided.
        std::memset(static_cast<void*>(&thread), 0, sizeof(searchinfo));
        int score = 0;
        search_silently(thread, pos, 12000, 60000, score);
        EXPECT_LT(std::abs(score), 4 * INTERNAL_PER_PAWN) << fen;
    }
}

// The keys of the positions `plies` legal moves from `pos`.
void reachable(position& pos, int plies, std::set<std::uint64_t>& keys) {
    // Only positions at the full depth are inserted, not those passed on the way.
    if (plies == 0) {
        keys.insert(pos.hash_key);
        return;
    }
    for (int move : legal_moves(pos)) {
        board_copy copy;
        // The board is saved before each move and restored after the recursion, so the next move
        // starts from the same position and the caller gets pos back unchanged.
        save_board(pos, copy);
        make_move(pos, move);
        reachable(pos, plies - 1, keys);
        restore_board(pos, copy);
    }
}

TEST_F(GenfensTest, BookStartsAreAFewPliesFromTheirLine) {
    const std::string line = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 10";
    std::set<std::uint64_t> keys;
    position root = from_fen(line.c_str());
    // Both depths go into one set, as a start may lie two or three plies from the line.
    reachable(root, 2, keys);
    reachable(root, 3, keys);
    const std::vector<std::string> fens = run(20, 3, {line});
    ASSERT_EQ(fens.size(), 20u);
    for (const std::string& fen : fens) {
        // The key shows that the position can be reached, and the move number narrows the depth:
        // from White's move 10, two plies give White's move 11 and three give Black's move 11,
        // while one ply would still read 10 and four would read 12.
        EXPECT_TRUE(keys.count(from_fen(fen.c_str()).hash_key)) << fen;
        // Two or three plies from White's move 10.
        EXPECT_TRUE(fen.ends_with(" 11")) << fen;
    }
}

}  // namespace
