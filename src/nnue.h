// The network: 768 inputs (piece code x square, seen from each side) ->
// 2 x 2048 hidden (one accumulator half per perspective, shared weights) ->
// squared clipped ReLU -> 8 output buckets chosen by the number of pieces.
//
// Fixed point: feature weights, biases and accumulator values in 1/255,
// output weights in 1/64, output biases in 1/16320. Accumulator arithmetic is
// 16-bit and wraps, so an incrementally updated accumulator always equals a
// rebuild. Output weights are kept bucket-major (transposed at load time) so
// one evaluation reads two contiguous runs of 2048 weights. The feature rows
// and output buckets whose weights all fit in 8 bits are also kept in 8 bits
// for the updates.
#pragma once

#include <cstdint>
#include <cstring>

#include "position.h"

constexpr int NNUE_INPUTS = 768;
constexpr int NNUE_HIDDEN = 2048;
constexpr int NNUE_BUCKETS = 8;
constexpr int BUCKET_DIVISOR = 4;

// The fixed-point scales: a real value v is stored as v x its scale. An
// accumulator value of 1 (NNUE_ACTIVATION_SCALE) is where the clipped ReLU
// clips; the output bias is in the units of activation x output weight; the
// network output x NNUE_OUTPUT_SCALE is internal units (before evaluate()'s
// scalings).
constexpr int NNUE_ACTIVATION_SCALE = 255;
constexpr int NNUE_OUTPUT_WEIGHT_SCALE = 64;
constexpr int NNUE_OUTPUT_BIAS_SCALE = NNUE_ACTIVATION_SCALE * NNUE_OUTPUT_WEIGHT_SCALE;  // 16320
constexpr int NNUE_OUTPUT_SCALE = 400;

struct nnue_network {
    alignas(64) std::int16_t feature_weights[NNUE_INPUTS][NNUE_HIDDEN];
    alignas(64) std::int16_t feature_bias[NNUE_HIDDEN];
    alignas(64) std::int16_t output_weights[NNUE_BUCKETS][2][NNUE_HIDDEN];
    alignas(64) std::int16_t output_bias[NNUE_BUCKETS];
    bool mirrored;  // from the header
};

extern nnue_network nnue;

struct accumulator {
    alignas(64) std::int16_t accumulator[2][NNUE_HIDDEN];
    // Per half, what its squares are XORed with: 7 while a mirrored
    // network flips that half, else 0.
    std::uint8_t flip[2];
};

// Image layout: 20-byte header, then the four arrays as little-endian int16,
// output weights stored [perspective][neuron][bucket].
constexpr std::size_t NNUE_HEADER_SIZE = 20;
constexpr const char* NNUE_HEADER = "4275636B657432303438";
// The same layout for a mirrored network: each half sees its board flipped
// left to right while its own king stands on the e-h files, so that king is
// always on a-d and one row serves both wings.
constexpr const char* NNUE_MIRRORED_HEADER = "4D6972726F7232303438";
// Whether an image's first NNUE_HEADER_SIZE bytes name the mirrored shape;
// any other header reads as the plain network.
inline bool is_mirrored_header(const char* header) {
    return std::memcmp(header, NNUE_MIRRORED_HEADER, NNUE_HEADER_SIZE) == 0;
}
constexpr std::size_t NNUE_IMAGE_SIZE = 3215396;

// Loads the named file, or the built-in image when it cannot be opened, and
// returns 1 for the file, 0 for the built-in image. A file too short to hold
// a network ends the process with status 1.
int nnue_init(const char* nnue_file_name);
int nnue_init_incbin();
// Derives the tables the updates read besides the weights (8-bit copies of
// the feature rows and output buckets that fit). nnue_init calls it; so must whoever writes feature
// weights by hand before updating accumulators.
void nnue_prepare();

inline int white_idx(int piece, int sq, int flip = 0) { return piece * 64 + (sq ^ 56 ^ flip); }
inline int black_idx(int piece, int sq, int flip = 0) { return (piece < 6 ? piece + 6 : piece - 6) * 64 + (sq ^ flip); }
// The flip of a mirrored network's half whose king stands on `king_sq`.
constexpr int king_flip(int king_sq) { return king_sq & 4 ? 7 : 0; }
// The flip of `half` (WHITE or BLACK) of `pos` under a network of that shape.
inline int half_flip(const position& pos, int half, bool mirrored) {
    const bitboard king = pos.bitboards[half == WHITE ? K : k];
    return mirrored && king ? king_flip(lowest_square(king)) : 0;
}

void init_accumulator(const position& pos, struct accumulator& acc);

// Whether `move` takes a king across the d/e line under a mirrored network:
// every row of its side's half changes, so the position's accumulator is
// built anew (init_accumulator) instead of updated; the updates below must
// not be given such a move. Inline: the search asks at every move made.
inline bool accumulator_needs_rebuild(move_word move) {
    if (!nnue.mirrored || piece_kind(get_move_piece(move)) != K) return false;
    const int to = get_move_castling(move) ? castling_of(move).king_to : get_move_target(move);
    return king_flip(get_move_source(move)) != king_flip(to);
}

// Brings `child` to the position after `move` from `parent`, the accumulator
// of the position before it (they may be the same record). `side` is the side
// to move after the move; `mailbox` is the board before it.
void accumulator_make_move(const struct accumulator& parent, struct accumulator& child, int side, move_word move,
                           const std::uint8_t* mailbox);
// The same with the captured piece given (NO_PIECE when the move takes
// nothing), for callers that defer the update.
void accumulator_apply(const struct accumulator& parent, struct accumulator& child, int side, move_word move,
                       int captured);
inline void accumulator_make_move(struct accumulator& acc, int side, move_word move, const std::uint8_t* mailbox) {
    const struct accumulator parent = acc;
    accumulator_make_move(parent, acc, side, move, mailbox);
}

int nnue_output(const position& pos, const struct accumulator& acc);
int nnue_output_from_sum(const position& pos, std::int32_t sum);
// Brings `child` to `pos` (the position after `move`) from `parent` and
// returns the network output of `pos` from the same pass.
int accumulator_apply_and_evaluate(const struct accumulator& parent, struct accumulator& child, const position& pos,
                                   move_word move, int captured);
// The weighted sum of both halves before any scaling, exposed for tests.
std::int32_t nnue_weighted_sum(const std::int16_t* us, const std::int16_t* them, const std::int16_t* weights_us,
                               const std::int16_t* weights_them);
