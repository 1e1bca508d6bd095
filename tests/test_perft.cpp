#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "perft.h"
#include "position.h"
#include "test_init.h"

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

// Small positions that each stress one rule. En passant that would expose
// the king along a rank or a diagonal, or that gives check; castling that
// gives check, loses its rights or is prevented.
const perft_case enpassant_castling_cases[] = {
    {"EnPassantExposesKingOnRank", "3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1", 6, 1134888},
    {"EnPassantExposesKingOnDiagonal", "8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1", 6, 1015133},
    {"EnPassantIntoPin", "8/5bk1/8/2Pp4/8/1K6/8/8 w - d6 0 1", 6, 824064},
    {"EnPassantGivesCheck", "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", 6, 1440467},
    {"ShortCastlingGivesCheck", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", 6, 661072},
    {"LongCastlingGivesCheck", "3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", 6, 803711},
    {"CastlingRightsLost", "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", 4, 1274206},
    {"CastlingPrevented", "r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", 4, 1720476},
};

// Promotions into and out of check, discovered and double check, stalemate
// and mate.
const perft_case promotion_check_mate_cases[] = {
    {"PromoteOutOfCheck", "2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", 6, 3821001},
    {"DiscoveredCheck", "8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1", 5, 1004658},
    {"PromoteToGiveCheck", "4k3/1P6/8/8/8/8/K7/8 w - - 0 1", 6, 217342},
    {"UnderpromoteToCheck", "8/P1k5/K7/8/8/8/8/8 w - - 0 1", 6, 92683},
    {"SelfStalemate", "K1k5/8/P7/8/8/8/8/8 w - - 0 1", 6, 2217},
    {"StalemateAndCheckmate", "8/k1P5/8/1K6/8/8/8/8 w - - 0 1", 7, 567584},
    {"StalemateAndCheckmateQueen", "8/8/2k5/5q2/5n2/8/5K2/8 b - - 0 1", 4, 23527},
    // Knight and rook both give check: only the king may move (e2 or f2).
    {"DoubleCheck", "4k3/8/8/8/8/5n1R/8/r3K3 w - - 0 1", 1, 2},
    {"Checkmated", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 2, 0},
    {"Stalemated", "k7/8/1Q6/8/8/8/8/7K b - - 0 1", 3, 0},
};

// The next depth of the public positions: `make perft-deep` only.
const perft_case deep_cases[] = {
    {"StartPosition", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6, 119060324},
    {"Kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5, 193690690},
    {"EnPassantAndPins", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 7, 178633661},
    {"PromotionsAndCastling", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 5, 15833292},
    {"DiscoveredChecks", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 4, 2103487},
    {"Symmetric", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 4, 3894594},
};

const perft_case deep_chess960_cases[] = {
    {"Published1", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 6, 227689589},
    {"Published3", "b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", 6, 177654692},
};

// Chess960: the first positions of the published table of Chess960 perft
// results (Shredder-FEN rights), then small positions that each stress one
// castling rule, counted by Debian's Stockfish in Chess960 mode. The king
// castles to g1 (c1) and its rook to f1 (d1) wherever they start.
const perft_case chess960_cases[] = {
    {"Published1", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 4, 326672},
    {"Published2", "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", 4, 667366},
    {"Published3", "b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", 4, 273318},
    {"Published4", "qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9", 4, 382958},
    {"Published5", "1nbbnrkr/p1p1ppp1/3p4/1p3P1p/3Pq2P/8/PPP1P1P1/QNBBNRKR w HFhf - 0 9", 4, 1171749},
    {"Published6", "qnbnr1kr/ppp1b1pp/4p3/3p1p2/8/2NPP3/PPP1BPPP/QNB1R1KR w HEhe - 1 9", 4, 824055},
    {"Published7", "q1bnrkr1/ppppp2p/2n2p2/4b1p1/2NP4/8/PPP1PPPP/QNB1RRKB w ge - 1 9", 4, 732757},
    {"Published8", "qbn1brkr/ppp1p1p1/2n4p/3p1p2/P7/6PP/QPPPPP2/1BNNBRKR w HFhf - 0 9", 4, 465806},
    {"Published9", "qnnbbrkr/1p2ppp1/2pp3p/p7/1P5P/2NP4/P1P1PPP1/Q1NBBRKR w HFhf - 0 9", 4, 384260},
    {"Published10", "qn1rbbkr/ppp2p1p/1n1pp1p1/8/3P4/P6P/1PP1PPPK/QNNRBB1R w hd - 2 9", 4, 679699},
    // The king crosses d1, which the bishop attacks.
    {"KingCrossesAttackedSquare", "4k3/8/8/8/b7/8/8/1K4R1 w G - 0 1", 5, 469779},
    // The rook on g8 attacks g1 through the castling rook.
    {"KingLandsOnAttackedSquare", "4k1r1/8/8/8/8/8/8/1K4R1 w G - 0 1", 5, 720198},
    // Only the rook crosses b1, which the knight attacks: castling stands.
    {"RookCrossesAttackedSquare", "4k3/8/8/8/8/n7/8/R4K2 w A - 0 1", 5, 233992},
    {"KingOnItsTargetKingside", "4k3/8/8/8/8/8/8/6KR w H - 0 1", 5, 102638},
    {"KingOnItsTargetQueenside", "4k3/8/8/8/8/8/8/1RK5 w B - 0 1", 5, 114198},
    {"RookOnItsTargetKingside", "4k3/8/8/8/8/8/8/4KR2 w F - 0 1", 5, 82020},
    {"RookOnItsTargetQueenside", "4k3/8/8/8/8/8/8/3RK3 w D - 0 1", 5, 92109},
    {"KingAndRookSwapKingside", "4k3/8/8/8/8/8/8/5KR1 w G - 0 1", 5, 105989},
    {"KingAndRookSwapQueenside", "4k3/8/8/8/8/8/8/2RK4 w C - 0 1", 5, 115433},
    // The castling rook shields c1 from the queen: castling would uncover it.
    {"CastlingUncoversTheTarget", "4k3/8/8/8/8/8/8/qR1K4 w B - 0 1", 5, 468742},
    // The inner rook holds the right; taking it takes the right away.
    {"InnerRookCaptured", "4k3/8/8/8/8/7b/8/1K3R1R b F - 0 1", 5, 552313},
    // The king passes over its own castling rook.
    {"KingPassesItsRook", "4k3/8/8/8/8/8/8/1KR5 w C - 0 1", 5, 130211},
    {"BlackKingPassesItsRook", "1kr5/8/8/8/8/8/8/4K3 b c - 0 1", 5, 130211},
};

std::uint64_t count_leaves(const perft_case& c, bool chess960 = false) {
    init_engine_once();
    position pos{};
    EXPECT_TRUE(load_fen(pos, c.fen, chess960)) << c.name;
    const std::uint8_t running = 0;
    return perft_driver(pos, c.depth, running);
}

class PerftTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { init_engine_once(); }
};

TEST_F(PerftTest, PublicCounts) {
    for (const perft_case& c : perft_cases) EXPECT_EQ(count_leaves(c), c.nodes) << c.name;
}

TEST_F(PerftTest, EnPassantAndCastlingCounts) {
    for (const perft_case& c : enpassant_castling_cases) EXPECT_EQ(count_leaves(c), c.nodes) << c.name;
}

TEST_F(PerftTest, PromotionCheckAndMateCounts) {
    for (const perft_case& c : promotion_check_mate_cases) EXPECT_EQ(count_leaves(c), c.nodes) << c.name;
}

TEST_F(PerftTest, Chess960Counts) {
    for (const perft_case& c : chess960_cases) EXPECT_EQ(count_leaves(c, true), c.nodes) << c.name;
}

// Standard positions read as Chess960 (castling then written e1h1) count the
// same.
TEST_F(PerftTest, StandardPositionsCountTheSameAsChess960) {
    for (const perft_case& c : perft_cases) EXPECT_EQ(count_leaves(c, true), c.nodes) << c.name;
    for (const perft_case& c : enpassant_castling_cases) EXPECT_EQ(count_leaves(c, true), c.nodes) << c.name;
}

TEST_F(PerftTest, DeepCounts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Half a billion nodes take minutes there; the tables above already run
    // every rule under the sanitizers.
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    for (const perft_case& c : deep_cases) EXPECT_EQ(count_leaves(c), c.nodes) << c.name;
    for (const perft_case& c : deep_chess960_cases) EXPECT_EQ(count_leaves(c, true), c.nodes) << c.name;
}

// The report's total is the driver's, and the position comes back unchanged.
TEST_F(PerftTest, ReportLeavesThePositionAsItWas) {
    position pos{};
    ASSERT_TRUE(load_fen(pos, perft_cases[1].fen));
    position before;
    std::memcpy(&before, &pos, sizeof(pos));
    const std::uint8_t running = 0;
    EXPECT_EQ(perft_test(pos, 2, running), 2039u);
    EXPECT_EQ(std::memcmp(&pos, &before, sizeof(pos)), 0);
    EXPECT_EQ(perft_test(pos, 0, running), 1u);
}

// A stop flag already set: the report says so, gives no totals, and the
// position comes back unchanged.
TEST_F(PerftTest, StoppedReportHasNoTotals) {
    position pos{};
    ASSERT_TRUE(load_fen(pos, perft_cases[1].fen));
    position before;
    std::memcpy(&before, &pos, sizeof(pos));
    const std::uint8_t stopped = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(perft_test(pos, 4, stopped), 0u);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("\n  Stopped: 0 of 48 root moves\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Nodes:"), std::string::npos) << report;
    EXPECT_EQ(std::memcmp(&pos, &before, sizeof(pos)), 0);
}

}  // namespace
