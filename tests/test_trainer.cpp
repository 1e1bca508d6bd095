/*
 * Checks the tools that label positions and train the evaluation network, from packed record to
 * finished weights. FEN strings become positions, `pack_record` turns those into 32-byte records,
 * and the records feed either `decode_sample` for one position or `train_batch` for many. Network
 * weights take a second path: float parameters are written as an integer image, which both the
 * engine and the trainer read back and must agree on. The engine's network is the global `nnue`,
 * so a test that loads an image changes it for whatever runs next in the process. The last tests
 * cover the win/draw/loss fit, the score scale and the command line flags.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tools/flags.h"
#include "../tools/float_network.h"
#include "../tools/marlinformat.h"
#include "../tools/material_search.h"
#include "../tools/train_step.h"
#include "../tools/wdl.h"
#include "evaluate.h"
#include "movegen.h"
#include "nnue.h"
#include "position.h"
#include "search_records.h"
#include "test_init.h"

namespace {

// The suite hooks run once around the whole suite, not around each test, so a network loaded by
// one test stays loaded for the next until something calls `nnue_init` again.
class TrainerTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { init_engine_once(); }
    // Other suites in this process expect the built-in network.
    static void TearDownTestSuite() { nnue_init(""); }
};

// The process id keeps test processes running side by side out of each other's files. Within one
// process the same name gives the same path, so each test removes its file once it has been read.
std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() / ("ferrolan_" + std::to_string(getpid()) + "_" + name)).string();
}

// `EXPECT_TRUE` reports a bad FEN without stopping, so the caller still gets a position back, in
// whatever state `load_fen` left it.
position from_fen(const char* fen) {
    position pos{};
    EXPECT_TRUE(load_fen(pos, fen)) << fen;
    return pos;
}

// Two pieces share a byte, the even index in the low half: index 5 is byte 2 shifted right by 4.
// The index counts occupied squares upwards from a1, it is not a square number.
int nibble_at(const marlin_record& rec, int index) { return (rec.pieces[index / 2] >> (4 * (index % 2))) & 0xf; }

// Tests pick entries by index, so the order matters: 0 is the start position, 2 has Black to move
// with partial castling rights, 3 and 4 carry en passant squares. `RecordRoundTrip` keeps a
// parallel table of labels, and the synthetic games start from 0 and 1.
const char* const SAMPLE_FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b Kq - 3 17",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 3",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K2R w K - 50 80",
    "8/8/4k3/8/8/3K4/8/8 b - - 99 120",
};

// ---------------------------------------------------------------------------
// Records

TEST_F(TrainerTest, RecordRoundTrip) {
    // `fullmove` is passed to `pack_record` separately from the position, so it has to be listed
    // next to the labels.
    struct labelled {
        int score, result, fullmove;
    };
    // One entry for each sample FEN, in the same order. `fullmove` must equal the last field of
    // that FEN, or the text comparison below fails. The scores reach 32767 and -32767 to cover the
    // ends of the 16-bit field.
    const labelled labels[] = {{0, DRAW, 1},           {-523, BLACK_WIN, 1}, {32767, WHITE_WIN, 17}, {1, DRAW, 3},
                               {-32767, BLACK_WIN, 3}, {977, WHITE_WIN, 1},  {12, DRAW, 80},         {-5, DRAW, 120}};
    for (std::size_t i = 0; i < std::size(SAMPLE_FENS); i++) {
        const position pos = from_fen(SAMPLE_FENS[i]);
        const marlin_record rec = pack_record(pos, labels[i].score, labels[i].result, labels[i].fullmove);
        // Comparing the whole text covers side, castling rights, en passant square and both move
        // counters in one go.
        EXPECT_EQ(record_to_fen(rec), SAMPLE_FENS[i]);
        // Compares just the number of pieces; that they stand on the right squares is shown by the
        // FEN above and the bitboards below.
        EXPECT_EQ(std::popcount(rec.occupancy), std::popcount(pos.occupancies[BOTH])) << SAMPLE_FENS[i];
        EXPECT_EQ(rec.score, labels[i].score);
        EXPECT_EQ(rec.result, labels[i].result);
        EXPECT_EQ(rec.fullmove, labels[i].fullmove);
        EXPECT_EQ(rec.halfmove, pos.fifty);
        EXPECT_EQ(rec.extra, 0);

        position back{};
        // A refused record would leave nothing worth comparing, hence the fatal check.
        ASSERT_TRUE(unpack_record(rec, back)) << SAMPLE_FENS[i];
        EXPECT_EQ(0, std::memcmp(back.bitboards, pos.bitboards, sizeof(pos.bitboards))) << SAMPLE_FENS[i];
        EXPECT_EQ(back.side, pos.side);
        EXPECT_EQ(back.castle, pos.castle);
        EXPECT_EQ(back.enpassant, pos.enpassant);
        EXPECT_EQ(back.fifty, pos.fifty);
        // The key has to come out as `load_fen` made it, so unpacking must account for side,
        // castling and en passant as well as the pieces.
        EXPECT_EQ(back.hash_key, pos.hash_key);
    }
}

// Fixes the layout by literal values. A round trip alone would still pass if packing and unpacking
// shared the same mistake, while files exchanged with other programs would be unreadable.
TEST_F(TrainerTest, RecordBitLayout) {
    // Start position: a1 is square 0 and the first nibble; rooks with their
    // castling right are 6, Black's pieces carry bit 3.
    const marlin_record start = pack_record(from_fen(SAMPLE_FENS[0]), -300, WHITE_WIN, 1);
    // The low 16 bits are ranks 1 and 2, the high 16 bits ranks 7 and 8.
    EXPECT_EQ(start.occupancy, 0xffff00000000ffffULL);
    // From a1 to h1: knight 1, bishop 2, queen 4, king 5, and 6 in place of the plain rook code
    // while that rook may still castle.
    const int expected_first_rank[8] = {6, 1, 2, 4, 5, 2, 1, 6};
    for (int i = 0; i < 8; i++) EXPECT_EQ(nibble_at(start, i), expected_first_rank[i]) << i;
    EXPECT_EQ(nibble_at(start, 8), 0);                  // a2 pawn
    // White's 16 pieces take nibbles 0 to 15, so the first black piece met going up the board, on
    // a7, is nibble 16.
    EXPECT_EQ(nibble_at(start, 16), MARLIN_BLACK | 0);  // a7 pawn
    EXPECT_EQ(nibble_at(start, 24), MARLIN_BLACK | 6);  // a8 rook, right kept
    EXPECT_EQ(start.stm_ep, MARLIN_NO_SQUARE);

    // Black to move with only Kq: h1 and a8 keep the rook-with-right code.
    const marlin_record kq = pack_record(from_fen(SAMPLE_FENS[2]), 0, DRAW, 17);
    // One byte holds both the side to move, as a flag, and the en passant square, with a reserved
    // value when there is none.
    EXPECT_EQ(kq.stm_ep, MARLIN_BLACK_TO_MOVE | MARLIN_NO_SQUARE);
    EXPECT_EQ(nibble_at(kq, 0), R);  // a1 rook lost its right
    // h1 is square 7, so its nibble index is the number of occupied squares below it: a1 and e1
    // here, giving index 2.
    int h1_index = std::popcount(kq.occupancy & ((1ULL << 7) - 1));
    EXPECT_EQ(nibble_at(kq, h1_index), 6);

    // En passant square in a1 = 0 numbering: f6 is 45, d3 is 19.
    EXPECT_EQ(pack_record(from_fen(SAMPLE_FENS[3]), 0, DRAW, 3).stm_ep, 45);
    // The square is rank times 8 plus file, both from 0: f6 is 5 * 8 + 5 and d3 is 2 * 8 + 3. With
    // Black to move the flag is set on top.
    EXPECT_EQ(pack_record(from_fen(SAMPLE_FENS[4]), 0, DRAW, 3).stm_ep, MARLIN_BLACK_TO_MOVE | 19);

    // Fields at their public offsets, little-endian.
    unsigned char bytes[32];
    // Reads the record as raw bytes, the way it lies in a file, so that a reordered or padded
    // field shows up.
    std::memcpy(bytes, &start, 32);
    EXPECT_EQ(bytes[0], 0xff);
    EXPECT_EQ(bytes[7], 0xff);
    EXPECT_EQ(bytes[24], MARLIN_NO_SQUARE);
    EXPECT_EQ(bytes[26] | bytes[27] << 8, 1);
    // The two bytes join into a positive int, 65236 for this score; the cast to 16 bits brings
    // back the sign, 65236 - 65536 = -300.
    EXPECT_EQ(static_cast<std::int16_t>(bytes[28] | bytes[29] << 8), -300);
    EXPECT_EQ(bytes[30], WHITE_WIN);
}

// ---------------------------------------------------------------------------
// Network image and evaluation

// A random network whose outputs reach a few hundred units.
float_buffer test_network(std::uint64_t seed) {
    float_buffer params;
    init_random_network(params, seed);
    // A positive bias in every hidden unit, so that fewer of them sit at zero and drop out of the
    // result.
    for (std::size_t i = FEATURE_BIAS_AT; i < OUTPUT_WEIGHTS_AT; i++) params[i] = 0.2f;
    for (std::size_t i = OUTPUT_WEIGHTS_AT; i < OUTPUT_BIAS_AT; i++) params[i] *= 12.0f;
    // Each bucket gets its own bias, from -0.15 for bucket 0 upwards in steps of 0.05, so
    // evaluating with the wrong bucket shifts the output.
    for (int b = 0; b < NNUE_BUCKETS; b++) params[OUTPUT_BIAS_AT + b] = 0.05f * (b - 3);
    // Has to come last: multiplying by 12 can push weights beyond the range the integer image
    // holds.
    clip_network(params);
    return params;
}

// Sets a few marked parameters in an otherwise zero network and looks for each at its exact byte
// offset. Feature weights and biases are scaled by 255, output weights by 64 and output biases by
// 255 * 64 = 16320, so 0.25 becomes 4080.
TEST_F(TrainerTest, ImageLayout) {
    float_buffer params(PARAMETER_COUNT, 0.0f);
    params[FEATURE_WEIGHTS_AT + 100 * NNUE_HIDDEN + 7] = 0.5f;           // 127.5 rounds to 128
    params[FEATURE_WEIGHTS_AT + 767 * NNUE_HIDDEN + 2047] = -5.0f;       // clipped to -989
    params[FEATURE_BIAS_AT + 2047] = -0.1f;                              // -25.5 rounds to -26
    params[OUTPUT_WEIGHTS_AT + (5 * 2 + 1) * NNUE_HIDDEN + 777] = 1.0f;  // bucket 5, them, 777
    params[OUTPUT_WEIGHTS_AT + (0 * 2 + 0) * NNUE_HIDDEN + 1] = -3.0f;   // clipped to -127
    params[OUTPUT_BIAS_AT + 6] = 0.25f;
    clip_network(params);
    const std::string image = network_image(params);
    // 20 bytes of header, 768 * 2048 feature weights, 2048 feature biases, 2 * 2048 * 8 output
    // weights and 8 output biases at two bytes each end at 3215396; 48 bytes of padding make up
    // the rest.
    ASSERT_EQ(image.size(), 3215444u);
    EXPECT_EQ(image.substr(0, 20), "4275636B657432303438");
    // Offsets are in bytes, so callers double the element index. Copying with `memcpy` avoids
    // reading a 16-bit value through a pointer that may not be aligned for it.
    auto at = [&](std::size_t offset) {
        std::int16_t v;
        std::memcpy(&v, image.data() + offset, 2);
        return v;
    };
    EXPECT_EQ(at(20 + 2 * (100 * 2048 + 7)), 128);
    EXPECT_EQ(at(20 + 2 * (767 * 2048 + 2047)), -989);
    EXPECT_EQ(at(3145748 + 2 * 2047), -26);
    // The image orders output weights by side, neuron, then bucket, while the parameters run
    // bucket, side, neuron. The writer has to transpose them; a plain copy would put this 64
    // elsewhere.
    EXPECT_EQ(at(3149844 + 2 * ((1 * 2048 + 777) * 8 + 5)), 64);
    EXPECT_EQ(at(3149844 + 2 * ((0 * 2048 + 1) * 8 + 0)), -127);
    EXPECT_EQ(at(3215380 + 2 * 6), 4080);
    EXPECT_TRUE(std::all_of(image.begin() + 3215396, image.end(), [](char c) { return c == 0; }));

    // The engine finds the weights where the trainer put them.
    const std::string path = temp_path("layout.nnue");
    ASSERT_TRUE(write_network_image(params, path));
    nnue_init(path.c_str());
    // The engine indexes by bucket first again, so its loader must undo the transposition.
    EXPECT_EQ(nnue.output_weights[5][1][777], 64);
    EXPECT_EQ(nnue.feature_weights[100][7], 128);
    EXPECT_EQ(nnue.output_bias[6], 4080);

    // Dequantising gives back every value to within half a step.
    float_buffer back;
    // The parameters were clipped before writing, so the originals compared below lie within the
    // range the image can hold. The tolerance is half a step of the output weights, the coarsest
    // scale here at 1/64.
    ASSERT_TRUE(read_network_image(path, back));
    std::filesystem::remove(path);
    for (std::size_t i : {FEATURE_WEIGHTS_AT + 100 * NNUE_HIDDEN + 7, FEATURE_BIAS_AT + 2047,
                          OUTPUT_WEIGHTS_AT + (5 * 2 + 1) * NNUE_HIDDEN + 777, OUTPUT_BIAS_AT + 6})
        EXPECT_NEAR(back[i], params[i], 0.5f / 64.0f) << i;
}

// A warm start across shapes: with both kings on files e-h the mirrored
// rows play as the plain network, and with both on a-d as it plays the
// mirror image.
TEST_F(TrainerTest, MirroredRowsKeepTheSourcesPlay) {
    const float_buffer plain = test_network(4);
    float_buffer mirrored = plain;
    mirror_feature_rows(mirrored);
    // Each pair is one position and its left-right reflection with the same side to move. Neither
    // side may castle, since castling rights have no mirror image.
    const char* const cases[][2] = {
        // kings on e-h, its mirror image with kings on a-d
        {"6k1/5ppp/8/3n4/8/2N5/5PPP/6K1 w - - 0 1", "1k6/ppp5/8/4n3/8/5N2/PPP5/1K6 w - - 0 1"},
        {"r3k2r/pbppqpb1/1n2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R4RK1 b - - 1 12",
         "r2k3r/1bpqppbp/1pnp2n1/3NP3/3P2p1/p1Q2N2/PPPBBPPP/1KR4R b - - 1 12"},
    };
    for (const auto& c : cases) {
        const position eh = from_fen(c[0]), ad = from_fen(c[1]);
        // The plain network's score of the e-h position is the reference for both checks. The a-d
        // position is not scored with the plain network, which is free to rate a reflection
        // differently.
        const float expected = float_evaluate(plain, eh);
        EXPECT_FLOAT_EQ(float_evaluate(mirrored, eh, true), expected) << c[0];
        EXPECT_FLOAT_EQ(float_evaluate(mirrored, ad, true), expected) << c[1];
        // The rows moved: read plainly, the position's score is another.
        EXPECT_GT(std::fabs(float_evaluate(mirrored, eh) - expected), 1.0f) << c[0];
    }
    // Swapping twice gives the source back.
    mirror_feature_rows(mirrored);
    // Exact equality is expected, because swapping rows moves values without any arithmetic on
    // them.
    EXPECT_TRUE(mirrored == plain);
}

TEST_F(TrainerTest, QuantisedEngineAgreesWithFloatNetwork) {
    // Both shapes: the image's header tells the engine which one it reads.
    for (const bool mirrored : {false, true}) {
        // Both rounds use the same file name, which works because the file is removed once the
        // trainer and the engine have read it.
        const std::string path = temp_path("agree.nnue");
        ASSERT_TRUE(write_network_image(test_network(3), path, mirrored));
        // Compare against the dequantised weights: what is left is the
        // engine's integer truncations, a few units at most.
        float_buffer params;
        // Starts as the wrong answer, so a reader that never sets the flag fails the check below.
        bool read_mirrored = !mirrored;
        ASSERT_TRUE(read_network_image(path, params, &read_mirrored));
        EXPECT_EQ(read_mirrored, mirrored);
        nnue_init(path.c_str());
        std::filesystem::remove(path);
        // Fatal, because an engine using the other shape would make every comparison below
        // meaningless.
        ASSERT_EQ(nnue.mirrored, mirrored);

        train_settings settings;
        // Must match the network's shape, or `decode_sample` would choose feature rows meant for
        // the other one.
        settings.mirrored = mirrored;
        float largest = 0.0f;
        for (const char* fen : SAMPLE_FENS) {
            const position pos = from_fen(fen);
            struct accumulator acc;
            // Builds the hidden layer sums from scratch for this position under the network just
            // loaded; `evaluate` reads its result from them.
            init_accumulator(pos, acc);
            const int engine = evaluate(pos, acc);
            const float reference = float_evaluate(params, pos, mirrored);
            EXPECT_NEAR(engine, reference, 3.0f) << fen << (mirrored ? " mirrored" : "");

            // The trainer's sparse inputs from the record give the same value.
            train_sample sample;
            // The score and result are dummies: they shape the training target, not the prediction
            // compared here.
            decode_sample(pack_record(pos, 0, DRAW, 1), settings, sample);
            // An absolute part for scores near zero plus a relative one for float rounding: at a
            // reference of 500 the allowance is 0.05 + 0.05 = 0.1.
            EXPECT_NEAR(sample_prediction(params, sample), reference, 0.05f + 1e-4f * std::fabs(reference))
                << fen << (mirrored ? " mirrored" : "");
            largest = std::max(largest, std::fabs(reference));
        }
        // Otherwise agreement would say nothing.
        EXPECT_GT(largest, 100.0f);
    }
    // Puts the expected network back for whatever runs next. An `ASSERT` failing above returns
    // early and skips this, in which case the suite's teardown does it.
    nnue_init("");
}

// ---------------------------------------------------------------------------
// Labeller and training

TEST_F(TrainerTest, MaterialLabels) {
    // The expected score is from the side to move's point of view.
    struct label_case {
        const char* fen;
        int score;
    };
    // The numbers fit a pawn of 244, a knight of 750, a rook of 1200 and a queen of 2300. In the
    // fourth case standing pat gives 1200 - 750 - 244 = 206, and taking the knight would end at
    // -244. In the last case standing pat is 1200 - 2300 - 244 = -1344, so ending at -244 is the
    // better choice.
    const label_case cases[] = {
        {SAMPLE_FENS[0], 0},
        {"4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1", 1200},    // the rook takes the hanging queen
        {"4k3/8/8/3q4/8/8/8/3RK3 b - - 0 1", 1100},    // Qxd1 Kxd1 would throw the lead away
        {"4k3/8/2p5/3n4/8/8/8/3RK3 w - - 0 1", 206},   // Rxd5 cxd5 loses: stand pat
        {"4k3/8/2p5/3q4/8/8/8/3RK3 w - - 0 1", -244},  // Rxd5 cxd5 still gains
    };
    for (const label_case& c : cases) {
        position pos = from_fen(c.fen);
        EXPECT_EQ(material_score(pos), c.score) << c.fen;
    }
}

// Records of short random games labelled by the material search.
std::vector<marlin_record> synthetic_records(int count) {
    std::vector<marlin_record> records;
    // A fixed seed gives the same records on every run, and a shorter request returns the
    // beginning of a longer one.
    std::uint64_t rng = 12345;
    // Each pass starts a new game and adds at least one record, since neither start position is in
    // check or without moves. That guarantees the loop ends.
    while (static_cast<int>(records.size()) < count) {
        position pos = from_fen(SAMPLE_FENS[records.size() % 2]);
        for (int ply = 0; ply < 40 && static_cast<int>(records.size()) < count; ply++) {
            moves legal;
            generate_legal_moves(pos, legal);
            if (!legal.count) break;
            // Positions in check get no record, as a material count says little in the middle of a
            // forced reply, but the game still goes on from them.
            if (!in_check(pos)) {
                // `material_score` speaks for the side to move and records hold White's view, so
                // the sign flips when Black is to move. The result is then taken from the same
                // sign, which keeps both labels consistent.
                const int score = material_score(pos) * (pos.side == WHITE ? 1 : -1);
                records.push_back(pack_record(pos, score, score > 0 ? WHITE_WIN : score < 0 ? BLACK_WIN : DRAW, 1));
            }
            make_move(pos, legal.entry[splitmix64_next(rng) % legal.count].move);
        }
    }
    return records;
}

// Compares the gradient from the backward pass with the slope measured by nudging one parameter,
// which needs the forward pass alone. Testing the largest gradient of each group keeps float noise
// small beside the signal.
TEST_F(TrainerTest, ThreadedGradientMatchesFiniteDifferences) {
    const std::vector<marlin_record> records = synthetic_records(12);
    std::vector<std::uint32_t> order(records.size());
    for (std::uint32_t i = 0; i < order.size(); i++) order[i] = i;
    train_settings settings;
    settings.threads = 2;
    settings.lambda = 0.3f;
    trainer_state state;
    init_trainer(state, test_network(5));
    const int n = static_cast<int>(records.size());
    // `GRADIENT` mode has to leave the parameters alone, since the slopes below are measured
    // around the same point. `EVALUATE` must in turn leave `state.grad` alone, because it is read
    // again after those calls.
    train_batch(state, settings, records.data(), order.data(), n, 0.0f, batch_mode::GRADIENT);

    // The steepest parameter of each group, checked against a central difference.
    const std::size_t groups[5] = {FEATURE_WEIGHTS_AT, FEATURE_BIAS_AT, OUTPUT_WEIGHTS_AT, OUTPUT_BIAS_AT,
                                   PARAMETER_COUNT};
    for (int g = 0; g < 4; g++) {
        std::size_t steepest = groups[g];
        for (std::size_t i = groups[g]; i < groups[g + 1]; i++)
            if (std::fabs(state.grad[i]) > std::fabs(state.grad[steepest])) steepest = i;
        // A gradient of zero would mean the group took no part, and comparing 0 with 0 would pass
        // without testing anything.
        ASSERT_GT(std::fabs(state.grad[steepest]), 0.0f) << g;
        const float original = state.params[steepest];
        constexpr float EPSILON = 1e-3f;
        state.params[steepest] = original + EPSILON;
        const double up = train_batch(state, settings, records.data(), order.data(), n, 0.0f, batch_mode::EVALUATE);
        state.params[steepest] = original - EPSILON;
        const double down = train_batch(state, settings, records.data(), order.data(), n, 0.0f, batch_mode::EVALUATE);
        // Restored before the next group, whose slope would otherwise be measured on a changed
        // network.
        state.params[steepest] = original;
        // Stepping both ways cancels the second-order error that a one-sided difference would
        // keep.
        const double numeric = (up - down) / (2.0 * EPSILON);
        EXPECT_NEAR(state.grad[steepest], numeric, 0.03 * std::fabs(numeric)) << "group " << g;
    }
}

TEST_F(TrainerTest, ThreadedStepsAreTheSameInChunks) {
    // Chunks keep activations between the passes and meet at barriers; a
    // lost or stale activation, gradient or partial output would change the
    // step. Gradients are summed in position order, so the result is exact.
    const std::vector<marlin_record> records = synthetic_records(40);
    std::vector<std::uint32_t> order(records.size());
    // 7 and 40 share no factor, so this visits every record once, in the order 0, 7, 14, 21, 28,
    // 35, 2 and so on.
    for (std::uint32_t i = 0; i < order.size(); i++) order[i] = (i * 7) % order.size();
    const int n = static_cast<int>(records.size());
    // Makes sure a chunk of 7 really splits the batch: 40 records give five full chunks and a last
    // one of 5, and 7 does not divide evenly among three threads.
    ASSERT_GT(n, 20);
    train_settings settings;
    settings.threads = 3;
    settings.lambda = 0.3f;
    trainer_state whole, chunked;
    // The same seed gives both states identical weights, leaving the chunk size as the one
    // difference between them.
    init_trainer(whole, test_network(9));
    init_trainer(chunked, test_network(9));
    for (int step = 0; step < 3; step++) {
        settings.chunk = n;
        const double whole_loss =
            train_batch(whole, settings, records.data(), order.data(), n, 0.01f, batch_mode::STEP);
        settings.chunk = 7;
        const double chunked_loss =
            train_batch(chunked, settings, records.data(), order.data(), n, 0.01f, batch_mode::STEP);
        // Compared without tolerance. Any drift in one step also feeds into the next, so three
        // steps make a small error easier to catch.
        EXPECT_EQ(whole_loss, chunked_loss) << step;
    }
    EXPECT_TRUE(whole.params == chunked.params);
    EXPECT_TRUE(whole.moment2 == chunked.moment2);
    settings.chunk = 5;
    EXPECT_EQ(train_batch(whole, settings, records.data(), order.data(), n, 0.0f, batch_mode::EVALUATE),
              train_batch(chunked, settings, records.data(), order.data(), n, 0.0f, batch_mode::EVALUATE));
}

TEST_F(TrainerTest, TrainingLowersLossAndResumes) {
    // 384 is four batches of 96, so the offset below runs through 0, 96, 192 and 288 and no batch
    // reads past the end of `order`. The 24 steps make six passes over the data.
    const std::vector<marlin_record> records = synthetic_records(384);
    std::vector<std::uint32_t> order(records.size());
    for (std::uint32_t i = 0; i < order.size(); i++) order[i] = i;
    const int n = static_cast<int>(records.size());
    train_settings settings;
    settings.threads = 3;
    trainer_state state;
    float_buffer params;
    init_random_network(params, 11);
    init_trainer(state, params);

    const double before = train_batch(state, settings, records.data(), order.data(), n, 0.0f, batch_mode::EVALUATE);
    constexpr int BATCH = 96;
    for (int step = 0; step < 24; step++)
        train_batch(state, settings, records.data(), order.data() + (step * BATCH) % n, BATCH, 0.005f,
                    batch_mode::STEP);
    const double after = train_batch(state, settings, records.data(), order.data(), n, 0.0f, batch_mode::EVALUATE);
    // Measured on the training records themselves: it shows that the steps descend, not that the
    // network generalises.
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
    // Steps must keep the output weights within the bound, or the integer image could not hold
    // them.
    for (std::size_t i = OUTPUT_WEIGHTS_AT; i < OUTPUT_BIAS_AT; i++)
        ASSERT_LE(std::fabs(state.params[i]), OUTPUT_WEIGHT_BOUND);

    // A checkpoint restores parameters, moments and progress exactly.
    const std::string path = temp_path("checkpoint.bin");
    // 2304 is the 24 steps of 96 positions taken above.
    const train_progress progress{2, 7, 2304, 1.5};
    ASSERT_TRUE(save_checkpoint(path, state, progress));
    ASSERT_TRUE(is_checkpoint(path));
    // Left uninitialised on purpose: `load_checkpoint` has to size the buffers as well as fill
    // them.
    trainer_state loaded;
    train_progress loaded_progress;
    ASSERT_TRUE(load_checkpoint(path, loaded, loaded_progress));
    std::filesystem::remove(path);
    EXPECT_TRUE(loaded.params == state.params);
    EXPECT_TRUE(loaded.moment1 == state.moment1);
    EXPECT_TRUE(loaded.moment2 == state.moment2);
    EXPECT_EQ(loaded.adam_step, state.adam_step);
    EXPECT_EQ(loaded_progress.epoch, 2u);
    EXPECT_EQ(loaded_progress.batch, 7u);
    EXPECT_EQ(loaded_progress.positions, 2304u);
}

// ---------------------------------------------------------------------------
// Win/draw/loss model and the score scale

TEST_F(TrainerTest, WdlFitRecoversTheModelThatMadeTheOutcomes) {
    // Outcome counts in the exact proportions of a known model; the fit must
    // give it back, and the factor that moves its even chance to 100 cp.
    wdl_model truth;
    // Coefficients run from the cubic term to the constant, and the variable is 1 at material 58:
    // there a is -200 + 700 = 500 and b is 80 + 150 = 230.
    truth.a = {0.0, 0.0, -200.0, 700.0};  // 500 internal units at material 58
    truth.b = {0.0, 0.0, 80.0, 150.0};
    wdl_counts counts;
    for (int material = 20; material <= 78; material += 2)
        for (int score = -2500; score <= 2500; score += 25) {
            // The chances per mille serve as record counts, so each score adds 1000 records. They
            // are rounded to whole numbers, which is why the fit is checked to within 2 units and
            // not exactly.
            const wdl_permille p = wdl_of_score(truth, score, material);
            // The third argument is the outcome for the side to move: 2 a win, 1 a draw, 0 a loss.
            counts.add(material, score, 2, p.win);
            counts.add(material, score, 1, p.draw);
            counts.add(material, score, 0, p.loss);
        }
    const std::vector<material_fit> fits = fit_by_material(counts, 1000);
    // One fit for each even material from 20 to 78.
    ASSERT_EQ(fits.size(), 30u);
    for (const material_fit& fit : fits) {
        EXPECT_NEAR(fit.a, wdl_a(truth, fit.material), 2.0) << fit.material;
        EXPECT_NEAR(fit.b, wdl_b(truth, fit.material), 2.0) << fit.material;
    }
    wdl_model model;
    ASSERT_TRUE(fit_cubics(fits, model));
    // 17 lies below the lowest material fitted, so the cubic must also extrapolate sensibly.
    for (int material : {17, 30, 58, 78}) {
        EXPECT_NEAR(wdl_a(model, material), wdl_a(truth, material), 2.0) << material;
        EXPECT_NEAR(wdl_b(model, material), wdl_b(truth, material), 2.0) << material;
    }
    // The even chance at 500 units has to move to 244, the units in 100 cp, a factor of 0.488.
    // Asking for 130 cp instead raises it by 1.3.
    EXPECT_NEAR(even_chance_scale(model), 244.0 / 500.0, 0.003);
    EXPECT_NEAR(even_chance_scale(model, 130.0), 1.3 * 244.0 / 500.0, 0.004);
    // The model that made the counts must explain them better than one whose even chance sits at
    // 250.
    EXPECT_LT(wdl_log_loss(counts, model), wdl_log_loss(counts, wdl_model{{0, 0, 0, 250}, {0, 0, 0, 150}}));
    // Three points cannot determine the four coefficients of a cubic, so the fit must refuse.
    EXPECT_FALSE(fit_cubics({fits.begin(), fits.begin() + 3}, model));
}

TEST_F(TrainerTest, WdlFitKeepsASteepCurveWithDecidedScoresFarOut) {
    // A curve about as steep as a network's own games give, and records out
    // at the end of the score range, where the draw chance is below what
    // 1 - win - loss can hold: the fit must still find the curve.
    const wdl_model truth{{0, 0, 0, 250}, {0, 0, 0, 100}};
    wdl_counts counts;
    for (int score = -2000; score <= 2000; score += 25) {
        const wdl_permille p = wdl_of_score(truth, score, 58);
        counts.add(58, score, 2, p.win);
        counts.add(58, score, 1, p.draw);
        counts.add(58, score, 0, p.loss);
    }
    // Decided games in the two end bins, where a chance rounded to zero would break the logarithm
    // in the fit.
    counts.add(58, wdl_counts::SCORE_RANGE, 2, 500);
    counts.add(58, -wdl_counts::SCORE_RANGE, 0, 500);
    const std::vector<material_fit> fits = fit_by_material(counts, 1000);
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_NEAR(fits[0].a, 250.0, 2.0);
    EXPECT_NEAR(fits[0].b, 100.0, 2.0);
    // The logarithm of a zero chance is infinite, and one such record would spoil the whole sum.
    EXPECT_TRUE(std::isfinite(wdl_log_loss(counts, truth)));
}

TEST_F(TrainerTest, WdlCountsTakeTheSideToMovesView) {
    // Black to move, White 300 up and White won: a loss at -300 for the mover.
    const position pos = from_fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
    wdl_counts counts;
    counts.add(pack_record(pos, 300, WHITE_WIN, 1));
    counts.add(pack_record(pos, -40, DRAW, 1));
    // Pawns count 1, knights and bishops 3, rooks 5 and queens 9: 16 + 24 + 20 + 18 = 78 for a
    // full board.
    EXPECT_EQ(record_material(pack_record(pos, 0, DRAW, 1)), 78);
    EXPECT_EQ(counts.at(78, -300)[0], 1u);
    // -40 in White's view is +40 for Black, who is to move, and a draw stays a draw.
    EXPECT_EQ(counts.at(78, 40)[1], 1u);
    EXPECT_EQ(counts.records(), 2u);
    // Bare kings count as the lowest material; huge scores as the end bins.
    counts.add(0, 30000, 2);
    EXPECT_EQ(counts.at(WDL_MATERIAL_MIN, wdl_counts::SCORE_RANGE)[2], 1u);

    // Per mille that add up, and the mover's win is the other side's loss.
    const wdl_model model{{0, 0, -200, 700}, {0, 0, 80, 150}};
    // -1, 0 and 1-unit neighbourhoods are where rounding could favour one side; the large scores
    // are where the draw chance could slip below zero.
    for (int score : {-3000, -500, -1, 0, 244, 500, 3000}) {
        const wdl_permille p = wdl_of_score(model, score, 58), q = wdl_of_score(model, -score, 58);
        EXPECT_EQ(p.win + p.draw + p.loss, 1000) << score;
        EXPECT_EQ(p.win, q.loss) << score;
        EXPECT_GE(p.draw, 0) << score;
    }
    // At a score equal to a, the win chance is one half by definition.
    EXPECT_EQ(wdl_of_score(model, 500, 58).win, 500);
}

// Halving the scale on a score of -600 must give the same target as a score of -300 at full scale,
// while everything derived from the position stays as it was.
TEST_F(TrainerTest, ScoreScaleRescalesTheTargetsOnly) {
    const position pos = from_fen(SAMPLE_FENS[2]);  // Black to move
    train_settings plain, halved;
    plain.lambda = halved.lambda = 0.25f;
    halved.score_scale = 0.5f;
    // Zeroed first, so feature slots that decoding leaves unused compare equal in the `memcmp`
    // below.
    train_sample a{}, b{}, c{};
    decode_sample(pack_record(pos, -600, BLACK_WIN, 17), halved, a);
    decode_sample(pack_record(pos, -300, BLACK_WIN, 17), plain, b);
    decode_sample(pack_record(pos, -600, BLACK_WIN, 17), plain, c);
    EXPECT_EQ(a.target, b.target);
    EXPECT_GT(c.target, a.target);  // the mover's +600 was halved to +300
    EXPECT_EQ(a.bucket, c.bucket);
    EXPECT_EQ(a.scaling, c.scaling);
    EXPECT_EQ(0, std::memcmp(a.features, c.features, sizeof(a.features)));
}

TEST_F(TrainerTest, EachFilesScoreScaleHoldsForItsOwnRecords) {
    // Three files, the middle one recorded on twice the others' scale and
    // given half their factor: the loss of plain records, in a shuffled
    // batch and in one that starts past the first file (the hold-out's).
    const std::vector<marlin_record> plain = synthetic_records(96);
    std::vector<marlin_record> doubled = plain;
    // Twice the score at 0.4 equals the plain score at 0.8. Doubling is exact in binary floating
    // point, which allows the losses to be compared without tolerance.
    for (std::size_t i = 32; i < 64; i++) doubled[i].score = static_cast<std::int16_t>(doubled[i].score * 2);
    train_settings flat, per_file;
    flat.lambda = per_file.lambda = 0.25f;
    flat.score_scale = 0.8f;
    // Each end is one past the file's last record: the second file holds records 32 to 63, and
    // record 64 already belongs to the third.
    per_file.score_scale_ends = {32, 64, 96};
    per_file.score_scales = {0.8f, 0.4f, 0.8f};
    std::vector<std::uint32_t> order(96);
    // 37 and 96 share no factor, so every record appears once and files are mixed within a batch.
    for (std::uint32_t i = 0; i < order.size(); i++) order[i] = (i * 37) % 96;
    trainer_state state;
    init_trainer(state, test_network(3));
    // `from` skips entries of `order`, not records, so the scale must be looked up by record
    // number and not by place in the batch.
    auto loss = [&](const train_settings& settings, const std::vector<marlin_record>& records, int from) {
        return train_batch(state, settings, records.data(), order.data() + from, 96 - from, 0.0f, batch_mode::EVALUATE);
    };
    for (int from : {0, 40}) {
        EXPECT_EQ(loss(per_file, doubled, from), loss(flat, plain, from)) << from;
        // The counter-check: one flat scale on the doubled records must give another loss, or the
        // equality above would prove nothing.
        EXPECT_NE(loss(flat, doubled, from), loss(flat, plain, from)) << from;
    }
    EXPECT_EQ(record_score_scale(per_file, 63), 0.4f);
    EXPECT_EQ(record_score_scale(per_file, 64), 0.8f);
    // With no files listed, the single `score_scale` applies to every record.
    EXPECT_EQ(record_score_scale(flat, 64), 0.8f);
}

// ---------------------------------------------------------------------------
// Flags

TEST(FlagParser, ReadsValuesAndRejectsWhatIsMalformed) {
    using outcome = flag_parser::outcome;
    struct parse_case {
        std::vector<std::string> args;
        outcome expected;
        const char* message;  // printed for a failure
    };
    // The large count is the highest 64-bit value and must parse; one more must be refused, not
    // wrapped to 0.
    const parse_case cases[] = {
        {{"--out", "o", "--epochs", "3", "--count", "18446744073709551615", "--rate", "0.25"}, outcome::PARSED, ""},
        {{"--out", "o", "--data", "a", "--data", "b"}, outcome::PARSED, ""},
        {{"--out", "o", "-h"}, outcome::HELP, "usage: tool"},
        {{"--epochs", "3"}, outcome::FAILED, "--out is required"},
        {{"--out", "o", "--epochs"}, outcome::FAILED, "--epochs needs a value"},
        {{"--out", "o", "--epochs", "3x"}, outcome::FAILED, "bad value for --epochs: 3x"},
        {{"--out", "o", "--epochs", "0"}, outcome::FAILED, "bad value for --epochs: 0"},
        {{"--out", "o", "--epochs", ""}, outcome::FAILED, "bad value for --epochs"},
        {{"--out", "o", "--count", "-1"}, outcome::FAILED, "bad value for --count: -1"},
        {{"--out", "o", "--count", "18446744073709551616"}, outcome::FAILED, "bad value for --count"},
        {{"--out", "o", "--rate", "nan"}, outcome::FAILED, "bad value for --rate"},
        {{"--out", "o", "--mode", "slow"}, outcome::FAILED, "bad value for --mode: slow"},
        {{"--out", "o", "--nope", "1"}, outcome::FAILED, "unknown flag --nope"},
        {{"--out", "o", "out"}, outcome::FAILED, "unknown flag out"},
    };
    for (const parse_case& c : cases) {
        // Declared afresh for each case, since parsing writes into these variables, and their
        // starting values are the defaults.
        std::string out, mode = "fast";
        std::vector<std::string> data;
        int epochs = 1;
        std::uint64_t count = 7;
        float rate = 0.5f;
        flag_parser flags("tool --out FILE");
        flags.add("--out", "FILE", out, "output").must_be_given();
        // A vector target collects repeated flags in the order given.
        flags.add("--data", "FILE", data, "input");
        // The last argument is the smallest value accepted, which is why 0 epochs is refused.
        flags.add("--epochs", "N", epochs, "passes", 1);
        flags.add("--count", "N", count, "records");
        flags.add("--rate", "F", rate, "rate");
        // The callback stores the word before judging it, so `mode` holds a refused value too;
        // returning false is what makes the parse fail.
        flags.add(
            "--mode", "M", [&mode](const char* v) { return (mode = v) == "fast" || mode == "exact"; }, "mode", mode);
        // The pointers refer to strings in `c.args`, which outlive the call, and the first entry
        // stands for the program name.
        std::vector<char*> argv{const_cast<char*>("tool")};
        for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
        // Messages go to standard output, so the capture has to surround the parse and end before
        // the checks.
        testing::internal::CaptureStdout();
        const outcome got = flags.parse(static_cast<int>(argv.size()), argv.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string label = c.args.back();
        EXPECT_EQ(got, c.expected) << label;
        EXPECT_NE(printed.find(c.message), std::string::npos) << label << ": " << printed;
        if (got == outcome::PARSED) {
            EXPECT_EQ(out, "o");
            EXPECT_TRUE(flags.given("--out"));
            // Holds because a case that parses either leaves out `--epochs` or gives a value other
            // than the default 1.
            EXPECT_EQ(flags.given("--epochs"), epochs != 1);
        }
        // The argument count picks out the first case here and the repeated `--data` case below. A
        // new case with 8 or 6 arguments would be held to the same values.
        if (c.args.size() == 8) {
            EXPECT_EQ(epochs, 3);
            EXPECT_EQ(count, 18446744073709551615ULL);
            EXPECT_EQ(rate, 0.25f);
        }
        if (c.args.size() == 6) {
            EXPECT_EQ(data, (std::vector<std::string>{"a", "b"}));
        }
    }

    // The usage shows each flag's default as the tool starts with it.
    int threads = 12;
    flag_parser flags("tool");
    flags.add("--threads", "N", threads, "workers");
    // `shows` replaces the printed default, for flags whose starting number would tell the user
    // little.
    flags.add("--cores", "N", threads, "workers").shows("all cores");
    testing::internal::CaptureStdout();
    flags.print_usage();
    const std::string usage = testing::internal::GetCapturedStdout();
    // Descriptions line up in one column: the shorter `--cores N` is padded by two more spaces
    // than `--threads N`.
    EXPECT_NE(usage.find("--threads N  workers (12)"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--cores N    workers (all cores)"), std::string::npos) << usage;
}

}  // namespace
