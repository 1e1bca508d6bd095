#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "attacks.h"
#include "evaluate.h"
#include "movegen.h"
#include "nnue.h"
#include "position.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

// The weighted sum lane by lane, in the wrapping 16- and 32-bit arithmetic
// of the vector code: the reference it is checked against.
std::int32_t nnue_weighted_sum_scalar(const std::int16_t* us, const std::int16_t* them, const std::int16_t* weights_us,
                                      const std::int16_t* weights_them) {
    std::uint32_t sum = 0;
    for (int half = 0; half < 2; half++) {
        const std::int16_t* acc = half == 0 ? us : them;
        const std::int16_t* w = half == 0 ? weights_us : weights_them;
        for (int i = 0; i < NNUE_HIDDEN; i++) {
            const int v = acc[i] < 0 ? 0 : acc[i] > NNUE_ACTIVATION_SCALE ? NNUE_ACTIVATION_SCALE : acc[i];
            const auto product = static_cast<std::int16_t>(v * w[i]);
            sum += static_cast<std::uint32_t>(product * v);
        }
    }
    return static_cast<std::int32_t>(sum);
}

// Tests overwrite the process-wide network with crafted ones; every test
// gets the built-in network back so the rest of the binary is unaffected.
class NnueTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { init_engine_once(); }
    void TearDown() override { nnue_init(""); }
};

void clear_network() { std::memset(&nnue, 0, sizeof(nnue)); }

// ---------------------------------------------------------------------------
// Output layer arithmetic

struct aligned_halves {
    alignas(64) std::int16_t us[NNUE_HIDDEN];
    alignas(64) std::int16_t them[NNUE_HIDDEN];
    alignas(64) std::int16_t weights_us[NNUE_HIDDEN];
    alignas(64) std::int16_t weights_them[NNUE_HIDDEN];
};

TEST_F(NnueTest, WeightedSumSingleLaneProducts) {
    // One non-zero lane; the expected sums are worked out by hand from the
    // 16-bit product rule.
    struct lane_case {
        bool in_us;
        int lane;
        std::int16_t value, weight;
        std::int32_t sum;
    };
    const lane_case cases[] = {
        {true, 0, 10, 3, 300},
        {false, 2047, 255, -128, -8323200},
        // 200 x 200 = 40000 keeps its low 16 bits: -25536, times 200.
        {true, 17, 200, 200, -5107200},
        // 1000 clips to 255; 255 x -32768 has low 16 bits 0x8000 = -32768.
        {false, 100, 1000, -32768, -8355840},
        // 255 x 32767 = 8355585, low 16 bits 0x7F01 = 32513, times 255.
        {true, 1023, 32767, 32767, 8290815},
        {true, 5, -1, 127, 0},
        {false, 6, -32768, -32768, 0},
        {true, 7, 256, 1, 65025},
    };
    auto h = std::make_unique<aligned_halves>();
    for (const lane_case& c : cases) {
        std::memset(h.get(), 0, sizeof(aligned_halves));
        (c.in_us ? h->us : h->them)[c.lane] = c.value;
        (c.in_us ? h->weights_us : h->weights_them)[c.lane] = c.weight;
        EXPECT_EQ(nnue_weighted_sum(h->us, h->them, h->weights_us, h->weights_them), c.sum)
            << c.value << " x " << c.weight;
        EXPECT_EQ(nnue_weighted_sum_scalar(h->us, h->them, h->weights_us, h->weights_them), c.sum)
            << c.value << " x " << c.weight;
    }

    // Every lane of both halves at 255 with weight 128: 4096 x 8323200
    // wraps modulo 2^32 to -267911168.
    for (int i = 0; i < NNUE_HIDDEN; i++) {
        h->us[i] = h->them[i] = 255;
        h->weights_us[i] = h->weights_them[i] = 128;
    }
    EXPECT_EQ(nnue_weighted_sum(h->us, h->them, h->weights_us, h->weights_them), -267911168);
    EXPECT_EQ(nnue_weighted_sum_scalar(h->us, h->them, h->weights_us, h->weights_them), -267911168);
}

TEST_F(NnueTest, WeightedSumVectorMatchesScalar) {
    std::mt19937 rng(20240611);
    const std::int16_t edge_values[] = {-32768, -256, -1, 0, 1, 127, 128, 254, 255, 256, 300, 32767};
    const std::int16_t edge_weights[] = {-32768, 32767, 127, -127, 128, -128, 0, 1, -1, 255, -255};
    auto any_i16 = [&] { return static_cast<std::int16_t>(rng()); };
    auto pick = [&](const auto& table) { return table[rng() % (sizeof(table) / sizeof(table[0]))]; };
    auto h = std::make_unique<aligned_halves>();
    for (int trial = 0; trial < 400; trial++) {
        const int mode = trial % 4;
        for (int i = 0; i < NNUE_HIDDEN; i++) {
            for (std::int16_t* acc : {h->us, h->them}) {
                switch (mode) {
                    case 0: acc[i] = any_i16(); break;
                    case 1: acc[i] = static_cast<std::int16_t>(static_cast<int>(rng() % 700) - 200); break;
                    default: acc[i] = rng() % 2 ? pick(edge_values) : any_i16(); break;
                }
            }
            for (std::int16_t* w : {h->weights_us, h->weights_them}) {
                switch (mode) {
                    case 0: w[i] = any_i16(); break;
                    case 1: w[i] = static_cast<std::int16_t>(static_cast<int>(rng() % 257) - 128); break;
                    case 2: w[i] = pick(edge_weights); break;
                    default: w[i] = rng() % 2 ? pick(edge_weights) : any_i16(); break;
                }
            }
        }
        ASSERT_EQ(nnue_weighted_sum(h->us, h->them, h->weights_us, h->weights_them),
                  nnue_weighted_sum_scalar(h->us, h->them, h->weights_us, h->weights_them))
            << "trial " << trial;
    }
}

TEST_F(NnueTest, OutputBucketFollowsPieceCount) {
    struct bucket_case {
        const char* fen;
        int bucket;
    };
    const bucket_case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 7},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
        {"4k3/8/8/8/8/8/8/1NBRK3 b - - 0 1", 0},
        {"4k3/8/8/8/8/8/8/QNBRK3 w - - 0 1", 1},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPP3/RNBQKBNR w KQkq - 0 1", 6},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPP2/RNBQKBNR b KQkq - 0 1", 7},
    };
    clear_network();
    // Bias 1632 x (b + 1) gives the output 40 x (b + 1).
    for (int b = 0; b < NNUE_BUCKETS; b++) nnue.output_bias[b] = static_cast<std::int16_t>(1632 * (b + 1));
    auto acc = std::make_unique<accumulator>();
    std::memset(acc.get(), 0, sizeof(accumulator));
    for (const bucket_case& c : cases) {
        const position pos = from_fen(c.fen);
        EXPECT_EQ(nnue_output(pos, *acc), 40 * (c.bucket + 1)) << c.fen;
    }
}

TEST_F(NnueTest, OutputSideToMoveHalfMeetsFirstWeights) {
    clear_network();
    // Half 0 is fully active (values at and above the ceiling clip to 255),
    // half 1 is dead (negative values contribute nothing).
    auto acc = std::make_unique<accumulator>();
    const std::int16_t live[] = {255, 256, 1000, 32767};
    const std::int16_t dead[] = {0, -1, -255, -32768};
    for (int i = 0; i < NNUE_HIDDEN; i++) {
        acc->accumulator[0][i] = live[i % 4];
        acc->accumulator[1][i] = dead[i % 4];
    }
    // Bucket 7 weighs the side to move by 1 and the other side by -1; other
    // buckets have weights that would give other results.
    for (int b = 0; b < NNUE_BUCKETS; b++)
        for (int i = 0; i < NNUE_HIDDEN; i++) {
            nnue.output_weights[b][0][i] = static_cast<std::int16_t>(b == 7 ? 1 : 3);
            nnue.output_weights[b][1][i] = static_cast<std::int16_t>(b == 7 ? -1 : 2);
        }
    // 2048 x 255 x 255 x 1 / 255 = 522240; x 400 / 16320 = 12800.
    position pos = from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(nnue_output(pos, *acc), 12800);
    pos.side = BLACK;
    EXPECT_EQ(nnue_output(pos, *acc), -12800);
}

TEST_F(NnueTest, OutputTruncatesTowardZero) {
    // One lane of value 1 makes the weighted sum equal to its weight.
    struct truncation_case {
        std::int16_t sum, bias;
        int output;
    };
    const truncation_case cases[] = {
        {-254, 41, 1},        // -254 / 255 is 0, 41 x 400 / 16320 = 1.0049
        {-254, -41, -1},      // -16400 / 16320 = -1.0049
        {0, -40, 0},          // -16000 / 16320 = -0.98
        {-256, 42, 1},        // -256 / 255 is -1, 41 x 400 / 16320
        {-509, 0, 0},         // -509 / 255 = -1, -400 / 16320 = -0.02
        {-10709, 0, -1},      // -10709 / 255 = -41, -16400 / 16320
        {32767, 16320, 403},  // 32767 / 255 = 128; 16448 x 400 / 16320 = 403.1
    };
    const position pos = from_fen("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    auto acc = std::make_unique<accumulator>();
    std::memset(acc.get(), 0, sizeof(accumulator));
    acc->accumulator[WHITE][5] = 1;
    for (const truncation_case& c : cases) {
        clear_network();
        nnue.output_weights[0][0][5] = c.sum;
        nnue.output_bias[0] = c.bias;
        EXPECT_EQ(nnue_output(pos, *acc), c.output) << "sum " << c.sum << " bias " << c.bias;
    }
}

TEST_F(NnueTest, EvaluateScalesByMaterialAndHalfMoveClock) {
    // The network output comes from the bias alone: output = bias x 400 / 16320.
    struct scaling_case {
        const char* fen;
        int fifty;
        std::int16_t bias;
        int score;
    };
    const char* const start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const char* const pawns = "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1";
    const scaling_case cases[] = {
        {start, 0, 16320, 412},    // 400 x 264 / 256 = 412.5
        {start, 0, -16320, -412},  // -412.5 truncates toward zero
        {start, 50, 16320, 206},
        {start, 50, -16320, -206},
        {start, 100, 16320, 0},
        {start, 100, -32768, 0},
        {pawns, 0, 16320, 312},  // 400 x 200 / 256 = 312.5
        {pawns, 0, -16320, -312},
        // 96 -> 75; 75 x 0.84f is 62.99999 in single precision (63 exactly
        // in integers and in double precision).
        {pawns, 16, 3917, 62},
        {pawns, 16, -3917, -62},
        // 192 -> 150; 150 x 0.82f is 123.000004, where double gives 122.
        {pawns, 18, 7834, 123},
        {"4k3/8/8/8/8/8/8/RNBQK3 w - - 0 1", 0, 16320, 345},     // phase 21
        {"rnbqk3/8/8/8/8/8/8/RNBQK3 b - - 0 1", 0, 16320, 378},  // phase 42
        {"4k3/8/8/8/8/8/8/4K2R w - - 0 1", 0, 16320, 320},       // phase 5
        {"4k1n1/8/8/8/8/8/8/4KB2 w - - 0 1", 0, 16320, 321},     // phase 6
        {"3qk3/8/8/8/8/8/8/3QK3 w - - 0 1", 0, 16320, 343},      // phase 20
    };
    auto acc = std::make_unique<accumulator>();
    std::memset(acc.get(), 0, sizeof(accumulator));
    for (const scaling_case& c : cases) {
        clear_network();
        for (int b = 0; b < NNUE_BUCKETS; b++) nnue.output_bias[b] = c.bias;
        position pos = from_fen(c.fen);
        pos.fifty = static_cast<std::uint32_t>(c.fifty);
        EXPECT_EQ(evaluate(pos, *acc), c.score) << c.fen << " fifty " << c.fifty << " bias " << c.bias;
    }
}

// However much material or however long the clock, a static evaluation stays
// below the mate scores: a search window must be able to hold it.
TEST_F(NnueTest, EvaluationStaysBelowMateScores) {
    struct bound_case {
        const char* fen;
        int fifty;
        int network_output;
        int score;
    };
    const char* const start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const char* const queens = "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1";
    const bound_case cases[] = {
        {start, 0, 29089, 29998},  // 29089 x 264 / 256, just inside
        {start, 0, 29091, EVAL_LIMIT},
        {start, 0, -29091, -EVAL_LIMIT},
        {queens, 0, 131000, EVAL_LIMIT},  // the largest the network can give
        {queens, 0, -131000, -EVAL_LIMIT},
        {queens, 50, 131000, EVAL_LIMIT},
        // A clock far past fifty moves turns the fade into a huge factor.
        {start, 2000000000, 1000, -EVAL_LIMIT},
        {start, 2000000000, -1000, EVAL_LIMIT},
    };
    for (const bound_case& c : cases) {
        position pos = from_fen(c.fen);
        pos.fifty = static_cast<std::uint32_t>(c.fifty);
        EXPECT_EQ(scale_evaluation(pos, c.network_output), c.score)
            << c.fen << " fifty " << c.fifty << " output " << c.network_output;
    }
}

// A bare king against mating material: pushed to the edge (to a corner of
// the bishop's colour against bishop and knight), the kings together; other
// endings keep the network's score.
TEST_F(NnueTest, BareKingEndingsPushTheKingToTheEdge) {
    const struct {
        const char* better;  // the winner to move in both
        const char* worse;
    } ordered[] = {
        {"8/8/8/8/8/8/2K4R/k7 w - - 0 1", "8/8/8/4k3/8/8/2K4R/8 w - - 0 1"},       // rook: corner, centre
        {"8/8/8/8/3k4/8/3K4/7Q w - - 0 1", "8/8/8/8/3k4/8/8/K6Q w - - 0 1"},       // queen: kings together
        {"8/8/8/8/8/2K5/8/k1B2N2 w - - 0 1", "k7/8/2K5/8/8/8/8/2B2N2 w - - 0 1"},  // dark bishop: a1, not a8
        {"k7/8/1K6/8/8/8/8/3B1N2 w - - 0 1", "7k/8/6K1/8/8/8/8/3B1N2 w - - 0 1"},  // light bishop: a8, not h8
        {"k7/8/1K6/8/8/8/8/2BB4 w - - 0 1", "8/8/8/3k4/8/1K6/8/2BB4 w - - 0 1"},   // two bishops
    };
    for (const auto& c : ordered) {
        const position better = from_fen(c.better), worse = from_fen(c.worse);
        const int b = bare_king_evaluation(better, 0), w = bare_king_evaluation(worse, 0);
        EXPECT_GT(b, w) << c.better << " against " << c.worse;
        EXPECT_GT(w, 0) << c.worse;
        // The same board with the bare king to move: the same score, negated.
        position turned = better;
        turned.side ^= 1;
        EXPECT_EQ(bare_king_evaluation(turned, 0), -b) << c.better;
    }
    // Without pawns a known win, whatever the network said; with them the
    // network's score plus the push.
    const position rook = from_fen("8/8/8/8/8/8/2K4R/k7 w - - 0 1");
    EXPECT_EQ(bare_king_evaluation(rook, -500), bare_king_evaluation(rook, 700));
    const position pawn = from_fen("8/8/8/8/8/P7/2K4R/k7 w - - 0 1");
    EXPECT_EQ(bare_king_evaluation(pawn, 700) - bare_king_evaluation(pawn, -500), 1200);
    EXPECT_GT(bare_king_evaluation(pawn, 0), 0);
    EXPECT_LT(bare_king_evaluation(rook, 0), MATE_BOUND);
    const char* const unchanged[] = {
        "8/8/8/8/8/2K5/8/k4N2 w - - 0 1",    // a knight
        "8/8/8/8/8/2K5/8/k3NN2 w - - 0 1",   // two knights
        "8/8/8/8/8/2K5/8/k1B1B3 w - - 0 1",  // two bishops of one colour
        "8/8/8/8/8/P1K5/8/k7 w - - 0 1",     // a pawn
        "8/8/8/8/8/2K5/p6R/k7 w - - 0 1",    // no bare king
        "4k3/8/8/8/8/8/8/4K3 w - - 0 1",     // two bare kings
    };
    for (const char* fen : unchanged) EXPECT_EQ(bare_king_evaluation(from_fen(fen), 123), 123) << fen;
}

// ---------------------------------------------------------------------------
// Accumulator

bool same_accumulator(const accumulator& a, const accumulator& b, std::string& where) {
    if (a.flip[0] != b.flip[0] || a.flip[1] != b.flip[1]) {
        where = "flips " + std::to_string(a.flip[0]) + "," + std::to_string(a.flip[1]) + " vs " +
                std::to_string(b.flip[0]) + "," + std::to_string(b.flip[1]);
        return false;
    }
    if (std::memcmp(&a, &b, sizeof(accumulator)) == 0) return true;
    for (int half = 0; half < 2; half++)
        for (int i = 0; i < NNUE_HIDDEN; i++)
            if (a.accumulator[half][i] != b.accumulator[half][i]) {
                where = "half " + std::to_string(half) + " lane " + std::to_string(i) + ": " +
                        std::to_string(a.accumulator[half][i]) + " vs " + std::to_string(b.accumulator[half][i]);
                return false;
            }
    return true;
}

// Random 16-bit weights; with `mixed`, every other feature row and output
// bucket within 8 bits and the output weights random too, so that updates
// meet both the 8-bit and the 16-bit tables, alone and together.
void random_network(std::uint32_t seed, bool mixed = false) {
    std::mt19937 rng(seed);
    auto weight = [&](bool narrow) {
        return narrow ? static_cast<std::int16_t>(static_cast<int>(rng() % 256) - 128)
                      : static_cast<std::int16_t>(rng());
    };
    for (int row = 0; row < NNUE_INPUTS; row++)
        for (std::int16_t& w : nnue.feature_weights[row]) w = weight(mixed && row % 2);
    for (std::int16_t& w : nnue.feature_bias) w = static_cast<std::int16_t>(rng());
    if (mixed)
        for (int bucket = 0; bucket < NNUE_BUCKETS; bucket++)
            for (auto& half : nnue.output_weights[bucket])
                for (std::int16_t& w : half) w = weight(bucket % 2);
    nnue_prepare();
}

TEST_F(NnueTest, FeatureIndicesOfBothHalves) {
    // Row r of an identity network adds 1 to lane r only, so the lanes show
    // which features a position activates.
    clear_network();
    for (int i = 0; i < NNUE_HIDDEN; i++) nnue.feature_bias[i] = static_cast<std::int16_t>(i % 7 - 3);
    for (int r = 0; r < NNUE_INPUTS; r++) nnue.feature_weights[r][r] = 1;

    struct index_case {
        const char* fen;
        std::vector<int> white_half, black_half;
        bool mirrored = false;
    };
    // White's half: own pieces 0-5, a1 = 0; Black's half: colours exchanged,
    // a8 = 0, files kept.
    const index_case cases[] = {
        {"r3k3/8/8/8/8/8/7P/4K1N1 w - - 0 1",
         {15, 70, 5 * 64 + 4, 9 * 64 + 56, 11 * 64 + 60},
         {3 * 64 + 0, 5 * 64 + 4, 6 * 64 + 55, 7 * 64 + 62, 11 * 64 + 60}},
        {"7k/8/8/8/8/8/8/K7 b - - 0 1", {5 * 64 + 0, 11 * 64 + 63}, {11 * 64 + 56, 5 * 64 + 7}},
        {"4k3/8/8/1q6/8/8/8/4K3 w - - 0 1",  // black queen b5 = square 25
         {5 * 64 + 4, 10 * 64 + 33, 11 * 64 + 60},
         {4 * 64 + 25, 5 * 64 + 4, 11 * 64 + 60}},
        // Mirrored: White's king on e1 flips White's half (h2 reads as a2,
        // g1 as b1); Black's king on d8 leaves Black's half as it is.
        {"r2k4/8/8/8/8/8/7P/4K1N1 w - - 0 1",
         {8, 65, 5 * 64 + 3, 9 * 64 + 63, 11 * 64 + 60},
         {3 * 64 + 0, 5 * 64 + 3, 6 * 64 + 55, 7 * 64 + 62, 11 * 64 + 60},
         true},
    };
    auto acc = std::make_unique<accumulator>();
    for (const index_case& c : cases) {
        nnue.mirrored = c.mirrored;
        init_accumulator(from_fen(c.fen), *acc);
        for (int half = 0; half < 2; half++) {
            const std::vector<int>& active = half == 0 ? c.white_half : c.black_half;
            for (int i = 0; i < NNUE_HIDDEN; i++) {
                const bool on = std::find(active.begin(), active.end(), i) != active.end();
                ASSERT_EQ(acc->accumulator[half][i], nnue.feature_bias[i] + (on ? 1 : 0))
                    << c.fen << " half " << half << " lane " << i;
            }
        }
    }

    // An empty board leaves both halves at the bias.
    nnue.mirrored = false;
    random_network(7);
    const position empty{};
    init_accumulator(empty, *acc);
    EXPECT_EQ(std::memcmp(acc->accumulator[0], nnue.feature_bias, sizeof(nnue.feature_bias)), 0);
    EXPECT_EQ(std::memcmp(acc->accumulator[1], nnue.feature_bias, sizeof(nnue.feature_bias)), 0);
}

enum coverage_kind {
    WHITE_EN_PASSANT,
    BLACK_EN_PASSANT,
    WHITE_PROMOTION,
    WHITE_CAPTURE_PROMOTION,
    BLACK_PROMOTION,
    BLACK_CAPTURE_PROMOTION,
    CASTLE_G1,
    CASTLE_C1,
    CASTLE_G8,
    CASTLE_C8,
    CASTLE_KING_STAYS,           // Chess960: the king starts on its target
    CASTLE_KING_ON_ROOK_SQUARE,  // Chess960: the king lands where its rook stood
    CAPTURE,
    NULL_MOVE,
    KING_ACROSS_MIRROR,  // a mirrored network's half flips: rebuilt, not updated
    COVERAGE_KINDS
};

void count_move(int move, int mover, int (&seen)[COVERAGE_KINDS]) {
    if (get_move_enpassant(move)) seen[mover == WHITE ? WHITE_EN_PASSANT : BLACK_EN_PASSANT]++;
    if (get_move_promoted(move)) {
        const bool capture = get_move_capture(move);
        if (mover == WHITE)
            seen[capture ? WHITE_CAPTURE_PROMOTION : WHITE_PROMOTION]++;
        else
            seen[capture ? BLACK_CAPTURE_PROMOTION : BLACK_PROMOTION]++;
    } else if (get_move_capture(move) && !get_move_enpassant(move)) {
        seen[CAPTURE]++;
    }
    if (get_move_castling(move)) {
        const castling_squares c = castling_of(move);
        if (c.king_to == get_move_source(move)) seen[CASTLE_KING_STAYS]++;
        if (c.king_to == c.rook_from) seen[CASTLE_KING_ON_ROOK_SQUARE]++;
        switch (c.king_to) {
            case g1: seen[CASTLE_G1]++; break;
            case c1: seen[CASTLE_C1]++; break;
            case g8: seen[CASTLE_G8]++; break;
            case c8: seen[CASTLE_C8]++; break;
            default: break;
        }
    }
}

TEST_F(NnueTest, IncrementalUpdatesMatchRebuild) {
    const struct {
        const char* fen;
        bool chess960;
    } starts[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false},
        {"rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 3", false},
        {"1n6/P1k5/8/8/8/8/1p4K1/2N5 w - - 0 1", false},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false},
        // Chess960 castlings: the king or the rook on its target already,
        // or each landing where the other stood.
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
        {"1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w KQkq - 0 1", true},
        {"2rk1r2/8/8/8/8/8/8/2RK1R2 b KQkq - 0 1", true},
        {"r5rk/8/8/8/8/8/8/RK4R1 w KQkq - 0 1", true},
    };
    // Games 0-3 with the plain network, 4-5 with it read as mirrored.
    constexpr int GAMES_PER_FEN = 6;
    constexpr int GAME_LENGTH = 50;
    // The mirrored games draw from their own generator, so the plain ones
    // play the games they always have.
    std::mt19937 plain_rng(4242), mirrored_rng(4343);
    int seen[COVERAGE_KINDS] = {};
    std::vector<accumulator> stack(GAME_LENGTH + 1);
    auto fresh = std::make_unique<accumulator>();
    auto in_place = std::make_unique<accumulator>();
    auto fused = std::make_unique<accumulator>();
    auto before = std::make_unique<accumulator>();
    std::string where;

    for (const auto& start : starts) {
        const char* fen = start.fen;
        for (int game = 0; game < GAMES_PER_FEN; game++) {
            random_network(99, game % 2);
            nnue.mirrored = game >= 4;
            std::mt19937& rng = nnue.mirrored ? mirrored_rng : plain_rng;
            position pos = from_fen(fen, start.chess960);
            init_accumulator(pos, stack[0]);
            for (int ply = 0; ply < GAME_LENGTH; ply++) {
                std::vector<int> legal = legal_moves(pos);
                if (legal.empty()) break;
                accumulator& parent = stack[ply];
                accumulator& child = stack[ply + 1];

                if (rng() % 10 == 0 && !in_check(pos)) {
                    child = parent;
                    pos.side ^= 1;
                    pos.enpassant = NO_SQUARE;
                    pos.hash_key = generate_hash_key(pos);
                    seen[NULL_MOVE]++;
                    init_accumulator(pos, *fresh);
                    ASSERT_TRUE(same_accumulator(child, *fresh, where))
                        << fen << " null move, ply " << ply << ", " << where;
                    continue;
                }

                // A sibling first: its child entry is left behind and the
                // parent must be untouched when the board is restored.
                {
                    *before = parent;
                    const int sibling = legal[rng() % legal.size()];
                    board_copy copy;
                    save_board(pos, copy);
                    ASSERT_TRUE(make_move(pos, sibling));
                    if (accumulator_needs_rebuild(sibling))
                        init_accumulator(pos, child);
                    else
                        accumulator_make_move(parent, child, pos.side, sibling, copy.mailbox);
                    init_accumulator(pos, *fresh);
                    ASSERT_TRUE(same_accumulator(child, *fresh, where))
                        << fen << " sibling " << move_text(sibling) << ", ply " << ply << ", " << where;
                    restore_board(pos, copy);
                    ASSERT_TRUE(same_accumulator(parent, *before, where))
                        << fen << " parent after " << move_text(sibling) << ", ply " << ply << ", " << where;
                }

                // Lean toward the rare updates (en passant, promotions,
                // castling), then captures, so that every kind is met.
                std::vector<int> rare, captures;
                for (int m : legal) {
                    if (get_move_enpassant(m) || get_move_promoted(m) || get_move_castling(m))
                        rare.push_back(m);
                    else if (get_move_capture(m))
                        captures.push_back(m);
                }
                int move = legal[rng() % legal.size()];
                if (!rare.empty() && rng() % 4 != 0)
                    move = rare[rng() % rare.size()];
                else if (!captures.empty() && rng() % 2)
                    move = captures[rng() % captures.size()];
                const int mover = pos.side;
                board_copy copy;
                save_board(pos, copy);
                ASSERT_TRUE(make_move(pos, move));
                count_move(move, mover, seen);
                if (accumulator_needs_rebuild(move)) {
                    // The next move's update starts from the rebuilt half.
                    seen[KING_ACROSS_MIRROR]++;
                    init_accumulator(pos, child);
                    continue;
                }
                accumulator_make_move(parent, child, pos.side, move, copy.mailbox);
                *in_place = parent;
                accumulator_make_move(*in_place, pos.side, move, copy.mailbox);
                init_accumulator(pos, *fresh);
                ASSERT_TRUE(same_accumulator(child, *fresh, where))
                    << fen << " move " << move_text(move) << ", ply " << ply << ", " << where;
                ASSERT_TRUE(same_accumulator(*in_place, *fresh, where))
                    << fen << " in place " << move_text(move) << ", ply " << ply << ", " << where;
                // The pass that also evaluates gives the same values and output.
                const int output =
                    accumulator_apply_and_evaluate(parent, *fused, pos, move, captured_piece(copy.mailbox, move));
                ASSERT_TRUE(same_accumulator(*fused, *fresh, where))
                    << fen << " evaluated " << move_text(move) << ", ply " << ply << ", " << where;
                ASSERT_EQ(output, nnue_output(pos, *fresh)) << fen << " " << move_text(move) << ", ply " << ply;
            }
        }
    }
    const char* const names[COVERAGE_KINDS] = {"white en passant",
                                               "black en passant",
                                               "white promotion",
                                               "white capturing promotion",
                                               "black promotion",
                                               "black capturing promotion",
                                               "O-O white",
                                               "O-O-O white",
                                               "O-O black",
                                               "O-O-O black",
                                               "king staying on its target",
                                               "king on its rook's square",
                                               "capture",
                                               "null move",
                                               "king across the mirror"};
    for (int kind = 0; kind < COVERAGE_KINDS; kind++) EXPECT_GT(seen[kind], 0) << names[kind] << " never played";
}

TEST_F(NnueTest, MirroredNetworkScoresBothWingsAlike) {
    // A position and its left-right mirror (no castling rights, which do not
    // mirror) put every piece on the same row of a mirrored network.
    const char* const pairs[][2] = {
        {"6k1/5ppp/8/8/2N5/8/5PPP/6K1 w - - 0 1", "1k6/ppp5/8/8/5N2/8/PPP5/1K6 w - - 0 1"},
        {"r3k3/1b6/8/2q5/8/2N5/4PP2/3K3R b - - 0 1", "3k3r/6b1/8/5q2/8/5N2/2PP4/R3K3 b - - 0 1"},
    };
    random_network(5, true);
    nnue.mirrored = true;
    auto left = std::make_unique<accumulator>(), right = std::make_unique<accumulator>();
    for (const auto& pair : pairs) {
        const position a = from_fen(pair[0]), b = from_fen(pair[1]);
        init_accumulator(a, *left);
        init_accumulator(b, *right);
        EXPECT_EQ(nnue_output(a, *left), nnue_output(b, *right)) << pair[0];
    }
    // Read as plain, the same weights tell the wings apart.
    nnue.mirrored = false;
    const position a = from_fen(pairs[0][0]), b = from_fen(pairs[0][1]);
    init_accumulator(a, *left);
    init_accumulator(b, *right);
    EXPECT_NE(nnue_output(a, *left), nnue_output(b, *right));
}

TEST_F(NnueTest, SearchStackFollowsMirroredKings) {
    // The search's path: moves deferred, evaluated at some plies only, so
    // that chains of updates meet the rebuilds of kings crossing the mirror.
    random_network(11, true);
    nnue.mirrored = true;
    auto stack = std::make_unique<accumulator_stack>();
    auto fresh = std::make_unique<accumulator>();
    std::mt19937 rng(17);
    int crossings = 0, evaluations = 0;
    for (int game = 0; game < 40; game++) {
        position pos = from_fen("r3k2r/pppq1ppp/2n2n2/3pp3/3PP3/2N2N2/PPPQ1PPP/R3K2R w KQkq - 0 1");
        pos.ply = 0;
        set_root_accumulator(*stack, pos);
        for (int ply = 1; ply < 60; ply++) {
            std::vector<int> legal = legal_moves(pos);
            if (legal.empty()) break;
            std::vector<int> king_moves;
            for (int m : legal)
                if (piece_kind(get_move_piece(m)) == K) king_moves.push_back(m);
            const int move = !king_moves.empty() && rng() % 3 == 0 ? king_moves[rng() % king_moves.size()]
                                                                   : legal[rng() % legal.size()];
            board_copy copy;
            save_board(pos, copy);
            ASSERT_TRUE(make_move(pos, move));
            pos.ply = ply;
            crossings += accumulator_needs_rebuild(move);
            defer_move_accumulator(*stack, pos, move, captured_piece(copy.mailbox, move));
            if (rng() % 4 == 0) {
                evaluations++;
                init_accumulator(pos, *fresh);
                ASSERT_EQ(evaluate_node(*stack, pos), evaluate(pos, *fresh))
                    << "game " << game << " ply " << ply << " " << move_text(move);
            }
        }
    }
    EXPECT_GT(crossings, 20);
    EXPECT_GT(evaluations, 200);
}

// ---------------------------------------------------------------------------
// Loading

struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ferrolan_nnue_XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

std::vector<std::uint8_t> random_image(std::uint32_t seed, const char* header, std::size_t extra) {
    std::vector<std::uint8_t> image(NNUE_IMAGE_SIZE + extra);
    std::mt19937 rng(seed);
    for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(rng());
    std::memcpy(image.data(), header, NNUE_HEADER_SIZE);
    return image;
}

bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::int16_t le16(const std::vector<std::uint8_t>& image, std::size_t offset) {
    return static_cast<std::int16_t>(image[offset] | image[offset + 1] << 8);
}

// Compares every parameter with the image at the offsets of the format.
void expect_network_is(const std::vector<std::uint8_t>& image, const char* name) {
    int wrong = 0;
    auto check = [&](std::int16_t value, std::size_t offset, const char* what, int i, int j, int m) {
        if (value == le16(image, offset) || wrong++ >= 5) return;
        ADD_FAILURE() << name << ": " << what << " [" << i << "][" << j << "][" << m << "] is " << value << ", byte "
                      << offset << " holds " << le16(image, offset);
    };
    for (int f = 0; f < NNUE_INPUTS; f++)
        for (int n = 0; n < NNUE_HIDDEN; n++)
            check(nnue.feature_weights[f][n], 20 + 2 * (static_cast<std::size_t>(f) * 2048 + n), "feature weight", f, n,
                  0);
    for (int n = 0; n < NNUE_HIDDEN; n++) check(nnue.feature_bias[n], 3145748 + 2 * n, "feature bias", n, 0, 0);
    for (int b = 0; b < NNUE_BUCKETS; b++)
        for (int p = 0; p < 2; p++)
            for (int n = 0; n < NNUE_HIDDEN; n++)
                check(nnue.output_weights[b][p][n], 3149844 + 2 * ((static_cast<std::size_t>(p) * 2048 + n) * 8 + b),
                      "output weight", b, p, n);
    for (int b = 0; b < NNUE_BUCKETS; b++) check(nnue.output_bias[b], 3215380 + 2 * b, "output bias", b, 0, 0);
    EXPECT_EQ(wrong, 0) << name;
}

TEST_F(NnueTest, LoadPlacesEveryArrayAtItsOffset) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const auto first = random_image(1, NNUE_HEADER, 0);
    // The header of a file is not checked and trailing bytes are ignored.
    const auto second = random_image(2, "not a network header", 1000);
    // The mirrored header alone says the network is read mirrored.
    const auto third = random_image(3, NNUE_MIRRORED_HEADER, 0);
    ASSERT_TRUE(write_file(dir.path / "first.nnue", first));
    ASSERT_TRUE(write_file(dir.path / "second.nnue", second));
    ASSERT_TRUE(write_file(dir.path / "third.nnue", third));

    nnue_init((dir.path / "first.nnue").c_str());
    expect_network_is(first, "first");
    EXPECT_FALSE(nnue.mirrored);
    nnue_init((dir.path / "third.nnue").c_str());
    expect_network_is(third, "third");
    EXPECT_TRUE(nnue.mirrored);
    nnue_init((dir.path / "second.nnue").c_str());
    expect_network_is(second, "second");
    EXPECT_FALSE(nnue.mirrored);
}

}  // namespace
