// The tablebase module against Debian's fathom command: known results, random
// positions of every balance in the test folder, the root's ranking, the
// score scale, and probes from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tablebase_oracle.h"
#include "tablebases.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

// Skips the test when the engine or this machine cannot probe.
#define REQUIRE_TABLES()                                                                 \
    do {                                                                                 \
        if (!tablebases_built()) GTEST_SKIP() << "built without libfathom-dev";          \
        if (const std::string why = tables_missing(); !why.empty()) GTEST_SKIP() << why; \
        init_engine_once();                                                              \
        ASSERT_GT(load_tablebases(syzygy_dir()).tables, 0);                              \
    } while (0)

std::string wdl_name(tb_wdl wdl) {
    switch (wdl) {
        case tb_wdl::win: return "Win";
        case tb_wdl::cursed_win: return "CursedWin";
        case tb_wdl::draw: return "Draw";
        case tb_wdl::blessed_loss: return "BlessedLoss";
        case tb_wdl::loss: return "Loss";
    }
    return "?";
}

// The balances of the test folder, as "KRPvKR".
std::vector<std::string> balances() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(syzygy_dir())) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.ends_with(".rtbw")) found.push_back(name.substr(0, name.size() - 5));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A random legal position of the balance: either colour may hold the first
// side, either may move, pawns off the back ranks, no castling.
position random_position(const std::string& sides, std::mt19937_64& rng) {
    const std::size_t v = sides.find('v');
    for (;;) {
        const bool first_is_white = rng() % 2;
        char board[64];
        std::fill(board, board + 64, '1');
        for (std::size_t i = 0; i < sides.size(); i++) {
            if (i == v) continue;
            const bool white = (i < v) == first_is_white;
            const char letter = white ? sides[i] : static_cast<char>(sides[i] - 'A' + 'a');
            int sq;
            do sq = static_cast<int>(rng() % 64);
            while (board[sq] != '1' || (sides[i] == 'P' && (sq < 8 || sq >= 56)));
            board[sq] = letter;
        }
        std::string fen;
        for (int rank = 0; rank < 8; rank++) fen += std::string(board + rank * 8, 8) + (rank < 7 ? "/" : "");
        fen += rng() % 2 ? " w - - 0 1" : " b - - 0 1";
        position pos{};
        if (!load_fen(pos, fen.c_str())) continue;
        if (is_square_attacked(pos, king_square(pos, opponent(pos.side)), as_side(pos.side))) continue;
        return pos;
    }
}

// The root's kept moves are among the oracle's moves of the best result.
void expect_root_agrees(const position& pos, const oracle_answer& oracle) {
    tablebase_root root;
    ASSERT_TRUE(probe_root(pos, true, root)) << to_fen(pos);
    EXPECT_TRUE(root.dtz) << to_fen(pos);
    ASSERT_GT(root.kept_count, 0) << to_fen(pos);
    const std::vector<std::string>& best = best_moves(oracle);
    for (int i = 0; i < root.kept_count; i++) {
        const std::string san = san_of(pos, root.kept[i]);
        EXPECT_NE(std::find(best.begin(), best.end(), san), best.end())
            << to_fen(pos) << ": " << san << " kept, the oracle says " << oracle.wdl;
    }
}

TEST(Tablebases, KnownPositionsHaveTheirResults) {
    REQUIRE_TABLES();
    const struct {
        const char* fen;
        tb_wdl wdl;
    } table[] = {
        {"8/8/8/8/8/3k4/8/3K1R2 w - - 0 1", tb_wdl::win},
        {"8/8/8/8/8/3k4/8/3K1R2 b - - 0 1", tb_wdl::loss},
        {"8/8/8/4k3/8/8/3R4/3K2r1 w - - 0 1", tb_wdl::draw},
        // The defending king in front of the pawn.
        {"4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", tb_wdl::draw},
        // Only the en passant capture wins.
        {"4K3/8/8/3pP3/8/2k5/8/8 w - d6 0 1", tb_wdl::win},
        {"4K3/8/8/3pP3/8/2k5/8/8 w - - 0 1", tb_wdl::draw},
        // Mate is 102 plies from the next capture: a win the 50-move rule draws.
        {"1B5k/8/8/8/4r1K1/8/8/5R2 w - - 0 1", tb_wdl::cursed_win},
    };
    for (const auto& c : table) {
        const position pos = from_fen(c.fen);
        const std::optional<tb_wdl> wdl = probe_wdl(pos);
        ASSERT_TRUE(wdl.has_value()) << c.fen;
        EXPECT_EQ(wdl_name(*wdl), wdl_name(c.wdl)) << c.fen;
        if (oracle_missing().empty()) {
            const auto oracle = ask_oracle(c.fen);
            ASSERT_TRUE(oracle) << c.fen;
            EXPECT_EQ(oracle->wdl, wdl_name(c.wdl)) << c.fen;
        }
    }
    // What the tables cannot say: a castling right left, a running 50-move
    // count, a balance without a table.
    for (const char* fen :
         {"8/8/8/8/8/3k4/8/R3K3 w Q - 0 1", "8/8/8/8/8/3k4/8/3K1R2 w - - 3 1", "7k/8/8/8/8/8/8/KQQQR3 w - - 0 1"})
        EXPECT_FALSE(probe_wdl(from_fen(fen)).has_value()) << fen;
}

TEST(Tablebases, RandomPositionsOfEveryBalanceAgreeWithTheOracle) {
    REQUIRE_TABLES();
    if (const std::string why = oracle_missing(); !why.empty()) GTEST_SKIP() << why;
    std::mt19937_64 rng(34);
    for (const std::string& sides : balances()) {
        for (int n = 0; n < 3; n++) {
            position pos = random_position(sides, rng);
            if (legal_moves(pos).empty()) continue;
            const std::string fen = to_fen(pos);
            const auto oracle = ask_oracle(fen);
            ASSERT_TRUE(oracle) << fen;
            const std::optional<tb_wdl> wdl = probe_wdl(pos);
            ASSERT_TRUE(wdl.has_value()) << fen;
            EXPECT_EQ(wdl_name(*wdl), oracle->wdl) << fen;
            expect_root_agrees(pos, *oracle);
        }
    }
}

// Near the 50-move limit only the quickest moves keep a win: here the root
// keeps Rf4 alone (its mate is 23 plies off, 77 are gone); a ply later
// the win is cursed, a win again with the rule off.
TEST(Tablebases, RootKeepsOnlyTheWinsTheFiftyMoveRuleLeaves) {
    REQUIRE_TABLES();
    const char* fen = "8/8/8/8/8/3k4/8/3K1R2 w - - 77 1";
    const position pos = from_fen(fen);
    tablebase_root root;
    ASSERT_TRUE(probe_root(pos, true, root));
    ASSERT_EQ(root.kept_count, 1);
    EXPECT_EQ(move_text(root.kept[0]), "f1f4");
    EXPECT_EQ(root.score, TABLEBASE_WIN);
    EXPECT_EQ(root.moves_probed, 12);
    if (oracle_missing().empty()) expect_root_agrees(pos, *ask_oracle(fen));

    const position later = from_fen("8/8/8/8/8/3k4/8/3K1R2 w - - 78 1");
    ASSERT_TRUE(probe_root(later, true, root));
    EXPECT_LT(root.score, TABLEBASE_WIN_IN_MAX_PLY) << "a cursed win is no win";
    ASSERT_TRUE(probe_root(later, false, root));
    EXPECT_GE(root.kept_count, 1);
    EXPECT_EQ(root.score, TABLEBASE_WIN);
}

// A real mate sorts above every tablebase win, which sorts above every
// evaluation; under the 50-move rule cursed wins are near-draws.
TEST(Tablebases, ScoresSitBetweenEvaluationsAndMates) {
    const int far_win = tablebase_score(tb_wdl::win, MAX_PLY, true);
    EXPECT_GT(far_win, MATE_BOUND);
    EXPECT_LT(tablebase_score(tb_wdl::win, 0, true), MATE_VALUE - MAX_PLY);
    EXPECT_GT(tablebase_score(tb_wdl::win, 3, true), tablebase_score(tb_wdl::win, 5, true));
    EXPECT_EQ(tablebase_score(tb_wdl::loss, 4, true), -tablebase_score(tb_wdl::win, 4, true));
    const int cursed = tablebase_score(tb_wdl::cursed_win, 2, true);
    EXPECT_GT(cursed, 0);
    EXPECT_LT(cursed, 50);
    EXPECT_LT(tablebase_score(tb_wdl::blessed_loss, 2, true), 0);
    EXPECT_EQ(tablebase_score(tb_wdl::cursed_win, 2, false), tablebase_score(tb_wdl::win, 2, false));
    EXPECT_EQ(tablebase_score(tb_wdl::blessed_loss, 2, false), tablebase_score(tb_wdl::loss, 2, false));
}

TEST(Tablebases, EmptyAndUnreadablePathsProbeNothing) {
    REQUIRE_TABLES();
    const position pos = from_fen("8/8/8/8/8/3k4/8/3K1R2 w - - 0 1");
    for (const char* paths : {"", "<empty>", "/no/such/folder"}) {
        const tablebase_load load = load_tablebases(paths);
        EXPECT_EQ(load.tables, 0) << paths;
        EXPECT_EQ(tablebase_pieces(), 0) << paths;
        EXPECT_FALSE(probe_wdl(pos).has_value()) << paths;
    }
    EXPECT_EQ(load_tablebases("/no/such/folder").unreadable, std::vector<std::string>{"/no/such/folder"});
    // An unreadable folder beside a good one leaves the good one's tables.
    const tablebase_load both = load_tablebases("/no/such/folder:" + syzygy_dir());
    EXPECT_EQ(both.unreadable.size(), 1u);
    EXPECT_EQ(both.tables, static_cast<int>(balances().size()));
    EXPECT_EQ(tablebase_pieces(), 5);
    EXPECT_TRUE(probe_wdl(pos).has_value());
}

// A probe's answer as one number: the result, or 9 when there is none.
int answer_code(const std::optional<tb_wdl>& wdl) { return wdl ? static_cast<int>(*wdl) : 9; }

// Loaded once from one thread, the tables answer eight threads at once as
// they answer one.
TEST(Tablebases, ThreadedProbesAgreeWithOneThread) {
    REQUIRE_TABLES();
    std::mt19937_64 rng(8);
    const std::vector<std::string> all = balances();
    std::vector<position> positions;
    std::vector<int> expected;
    for (int i = 0; i < 400; i++) {
        positions.push_back(random_position(all[rng() % all.size()], rng));
        expected.push_back(answer_code(probe_wdl(positions.back())));
    }
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; round++)
                for (std::size_t i = 0; i < positions.size(); i++) {
                    const std::size_t at = (i * 7 + static_cast<std::size_t>(t) * 53) % positions.size();
                    mismatches[t] += answer_code(probe_wdl(positions[at])) != expected[at];
                }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
