#include <gtest/gtest.h>

#include "ferrolan.h"
#include "perft.h"
#include "threads.h"
#include "uci.h"

namespace {

struct perft_case {
    const char* name;
    const char* fen;
    int depth;
    std::uint64_t nodes;
};

// Public counts of the positions engine authors test move generators with.
const perft_case perft_cases[] = {
    {"StartPosition", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 4, 197281},
    {"Kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 3, 97862},
    {"EnPassantAndPins", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5, 674624},
    {"PromotionsAndCastling", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 4, 422333},
    {"DiscoveredChecks", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 3, 62379},
    {"Symmetric", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 3, 89890},
};

class PerftTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        static bool initialised = false;
        if (!initialised) {
            thread_count = 1;
            threads = init_threads(1);
            init_all("");
            initialised = true;
        }
    }
};

TEST_F(PerftTest, PublicCounts) {
    for (const perft_case& c : perft_cases) {
        position p{};
        ASSERT_TRUE(load_fen(p, c.fen)) << c.name;
        threads[0].nodes = 0;
        perft_driver(p, threads[0], c.depth);
        EXPECT_EQ(threads[0].nodes, c.nodes) << c.name;
    }
}

}  // namespace
