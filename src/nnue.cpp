/*
 * Evaluates positions with a neural network whose first layer is kept up to date move by move.
 * nnue_init loads the weights from a file or the embedded image, reorders the output weights and
 * has nnue_prepare make 8-bit copies; this must be done before an accumulator is built.
 * init_accumulator sums the rows of the pieces from scratch, while the apply functions derive a
 * child from its parent by adding and subtracting the few rows a move changes. The weighted sum of
 * both halves then passes through nnue_output_from_sum to become the score.
 */
#include "nnue.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitboards.h"
#include "simd.h"

// The default network, embedded verbatim at build time.
#ifndef FERROLAN_NET_PATH
#error "FERROLAN_NET_PATH must name the default network file"
#endif
// The assembler copies the network's bytes between two labels in read-only data and stores their
// distance as a 32-bit size. The closing .text returns to the code section, so that what follows
// is not placed in .rodata.
asm(".section .rodata\n"
    ".global gEVALData\n"
    ".balign 64\n"
    "gEVALData:\n"
    ".incbin \"" FERROLAN_NET_PATH
    "\"\n"
    ".global gEVALEnd\n"
    "gEVALEnd:\n"
    ".balign 4\n"
    ".global gEVALSize\n"
    "gEVALSize:\n"
    ".int gEVALEnd - gEVALData\n"
    ".text\n");
extern "C" const unsigned char gEVALData[];
extern "C" const unsigned char gEVALEnd[];
extern "C" const unsigned int gEVALSize;

nnue_network nnue;

namespace {

// Output weights in the order they are stored, bucket index last; a staging area until
// transpose_output_weights has run.
std::int16_t raw_weights[2][NNUE_HIDDEN][NNUE_BUCKETS];

// The feature rows whose weights all fit in 8 bits, a second time in 8 bits:
// an update reads them at half the bytes (the rows are most of what a node's
// evaluation moves), and the sums come out the same.
alignas(64) std::int8_t narrow_weights[NNUE_INPUTS][NNUE_HIDDEN];
// Must stay in step with nnue.feature_weights, since update_pass chooses its table by these flags.
// For a row marked false the 8-bit copy is not filled and must not be read.
bool row_is_narrow[NNUE_INPUTS];
// The same for each output bucket whose weights fit.
alignas(64) std::int8_t narrow_output[NNUE_BUCKETS][2][NNUE_HIDDEN];
bool bucket_is_narrow[NNUE_BUCKETS];

bool fits_in_8_bits(const std::int16_t* weights) {
    // Narrows and compares: 127 survives the cast, while 128 comes back as -128 and fails.
    return std::all_of(weights, weights + NNUE_HIDDEN, [](std::int16_t w) { return w == static_cast<std::int8_t>(w); });
}

// Brings the bucket index to the front, so the weights of one bucket and half lie side by side and
// can be loaded a register at a time.
void transpose_output_weights() {
    for (int stm = 0; stm < 2; stm++)
        for (int weight = 0; weight < NNUE_HIDDEN; weight++)
            for (int bucket = 0; bucket < NNUE_BUCKETS; bucket++)
                nnue.output_weights[bucket][stm][weight] = raw_weights[stm][weight][bucket];
}

// The blocks follow each other without gaps, each offset being the previous one plus that block's
// size. nnue_init reads a file in the same order, so a change of layout has to be made in both
// places.
constexpr std::size_t FEATURE_WEIGHTS_OFFSET = NNUE_HEADER_SIZE;
constexpr std::size_t FEATURE_BIAS_OFFSET = FEATURE_WEIGHTS_OFFSET + sizeof(nnue.feature_weights);
constexpr std::size_t OUTPUT_WEIGHTS_OFFSET = FEATURE_BIAS_OFFSET + sizeof(nnue.feature_bias);
constexpr std::size_t OUTPUT_BIAS_OFFSET = OUTPUT_WEIGHTS_OFFSET + sizeof(raw_weights);
static_assert(OUTPUT_BIAS_OFFSET + sizeof(nnue.output_bias) == NNUE_IMAGE_SIZE);

}  // namespace

// Returns 0 on refusal, before anything in `nnue` is touched. After success the output weights are
// still only in raw_weights; the caller has to transpose them and run nnue_prepare.
int nnue_init_incbin() {
    // A file too short for a network, embedded with EVALFILE, is refused
    // rather than read past its end; trailing bytes are ignored as a file's are.
    if (gEVALSize < NNUE_IMAGE_SIZE) return 0;
    char version_string[NNUE_HEADER_SIZE + 1];
    std::memcpy(version_string, gEVALData, NNUE_HEADER_SIZE);
    version_string[NNUE_HEADER_SIZE] = 0;
    // Two headers are accepted, the mirrored one and NNUE_HEADER; which one it is decides how
    // init_accumulator sets the flips.
    const bool mirrored = is_mirrored_header(version_string);
    if (!mirrored && std::strcmp(version_string, NNUE_HEADER) != 0) return 0;
    nnue.mirrored = mirrored;
    std::memcpy(nnue.feature_weights, gEVALData + FEATURE_WEIGHTS_OFFSET, sizeof(nnue.feature_weights));
    std::memcpy(nnue.feature_bias, gEVALData + FEATURE_BIAS_OFFSET, sizeof(nnue.feature_bias));
    std::memcpy(raw_weights, gEVALData + OUTPUT_WEIGHTS_OFFSET, sizeof(raw_weights));
    std::memcpy(nnue.output_bias, gEVALData + OUTPUT_BIAS_OFFSET, sizeof(nnue.output_bias));
    return 1;
}

// A file that opens takes precedence, and the embedded network is used only when the open fails. A
// short file ends the process instead of falling back, because `nnue` is by then partly
// overwritten. Returns 1 for the file and 0 for the embedded network.
int nnue_init(const char* nnue_file_name) {
    std::FILE* file = std::fopen(nnue_file_name, "rb");
    const bool from_file = file != nullptr;
    if (from_file) {
        char version_string[NNUE_HEADER_SIZE + 1];
        std::size_t read = std::fread(version_string, 1, NNUE_HEADER_SIZE, file);
        version_string[NNUE_HEADER_SIZE] = 0;
        read += std::fread(nnue.feature_weights, 2, NNUE_INPUTS * NNUE_HIDDEN, file);
        read += std::fread(nnue.feature_bias, 2, NNUE_HIDDEN, file);
        read += std::fread(raw_weights, 2, 2 * NNUE_HIDDEN * NNUE_BUCKETS, file);
        read += std::fread(nnue.output_bias, 2, NNUE_BUCKETS, file);
        // fread returns objects, not bytes: the header counts one per byte, the weights and biases
        // one per 16-bit value, so this total is smaller than the file's size in bytes.
        const std::size_t objects_expected =
            NNUE_HEADER_SIZE + NNUE_INPUTS * NNUE_HIDDEN + NNUE_HIDDEN + 2 * NNUE_HIDDEN * NNUE_BUCKETS + NNUE_BUCKETS;
        if (read != objects_expected) {
            std::printf("We read: %zu but the expected is %zu\n", read, objects_expected);
            std::printf("Error loading the net, aborting\n");
            std::exit(1);
        }
        std::fclose(file);
        nnue.mirrored = is_mirrored_header(version_string);
    } else if (!nnue_init_incbin()) {
        std::printf("Failed to load network from incbin. Exiting\n");
        std::exit(1);
    }
    // Both sources arrive here with raw_weights filled. The transposition has to come first, as
    // nnue_prepare reads nnue.output_weights.
    transpose_output_weights();
    nnue_prepare();
    return from_file ? 1 : 0;
}

// Has to run again after any change to the weights in `nnue`; otherwise updates would go on using
// the old 8-bit copies and flags.
void nnue_prepare() {
    for (int row = 0; row < NNUE_INPUTS; row++) {
        const std::int16_t* weights = nnue.feature_weights[row];
        row_is_narrow[row] = fits_in_8_bits(weights);
        if (row_is_narrow[row]) std::copy(weights, weights + NNUE_HIDDEN, narrow_weights[row]);
    }
    for (int bucket = 0; bucket < NNUE_BUCKETS; bucket++) {
        const auto& weights = nnue.output_weights[bucket];
        // Both halves must fit, because one flag decides for the pair when
        // accumulator_apply_and_evaluate sets its pointers.
        bucket_is_narrow[bucket] = fits_in_8_bits(weights[0]) && fits_in_8_bits(weights[1]);
        for (int half = 0; half < 2 && bucket_is_narrow[bucket]; half++)
            std::copy(weights[half], weights[half] + NNUE_HIDDEN, narrow_output[bucket][half]);
    }
}

// Builds both halves from nothing: each starts at the bias and gains one row per piece. Half 0
// indexes the pieces with white_idx, half 1 with black_idx, whichever side is to move.
void init_accumulator(const position& pos, struct accumulator& acc) {
    std::memcpy(acc.accumulator[0], nnue.feature_bias, sizeof(nnue.feature_bias));
    std::memcpy(acc.accumulator[1], nnue.feature_bias, sizeof(nnue.feature_bias));
    // The flips have to be set before the loop, since each row index depends on them; children
    // later inherit them unchanged.
    for (int half = 0; half < 2; half++)
        acc.flip[half] = static_cast<std::uint8_t>(half_flip(pos, half, nnue.mirrored));
    for (int piece = P; piece <= k; piece++) {
        bitboard bb = pos.bitboards[piece];
        while (bb) {
            const int sq = pop_lowest(bb);
            const std::int16_t* w = nnue.feature_weights[white_idx(piece, sq, acc.flip[WHITE])];
            const std::int16_t* bw = nnue.feature_weights[black_idx(piece, sq, acc.flip[BLACK])];
            for (int i = 0; i < NNUE_HIDDEN; i++) {
                acc.accumulator[0][i] = static_cast<std::int16_t>(acc.accumulator[0][i] + w[i]);
                acc.accumulator[1][i] = static_cast<std::int16_t>(acc.accumulator[1][i] + bw[i]);
            }
        }
    }
}

namespace {

// One pass per half: the rows of a move's added and removed features are
// combined lane by lane, reading the parent and writing the child. When the
// child is about to be evaluated, the same pass also forms its weighted sum,
// so its values are used while still in registers.
struct feature {
    int piece, sq;
};

inline int feature_index(int half, feature f, int flip) {
    return half == 0 ? white_idx(f.piece, f.sq, flip) : black_idx(f.piece, f.sq, flip);
}

// The output weights each half meets in the weighted sum, also in 8 bits
// when the bucket has them so (else null).
struct sum_weights {
    const std::int16_t* half[2];
    const std::int8_t* narrow[2];
};

// Chooses the load by element size, so half_pass is written once for both widths; the result is
// 16-bit lanes either way.
template <typename T>
inline simd::vec_i16 load_widened(const T* p) {
    if constexpr (sizeof(T) == 1)
        return simd::load_i8_as_i16(p);
    else
        return simd::load_i16(p);
}

// One half's pass with the rows taken from `table` and the output weights
// from `w`, each 8- or 16-bit.
template <int ADDS, int SUBS, bool SUM, typename W, typename ROW>
void half_pass(const std::int16_t* in, std::int16_t* out, const W* w, const ROW (*table)[NNUE_HIDDEN],
               const int (&add_index)[ADDS], const int (&sub_index)[SUBS], simd::vec_i32 (&sum)[2]) {
    using namespace simd;
    const vec_i16 zero = set1_i16(0), ceiling = set1_i16(NNUE_ACTIVATION_SCALE);
    const ROW* add_rows[ADDS];
    const ROW* sub_rows[SUBS];
    for (int j = 0; j < ADDS; j++) add_rows[j] = table[add_index[j]];
    for (int j = 0; j < SUBS; j++) sub_rows[j] = table[sub_index[j]];
    // Handles one register of values: the parent's, plus the added rows, minus the removed ones,
    // stored to the child before any clipping. The stored values stay unclipped because the next
    // update starts from them.
    auto lane_block = [&](int i, vec_i32& s) {
        vec_i16 v = load_i16(in + i);
        for (int j = 0; j < ADDS; j++) v = add_i16(v, load_widened(add_rows[j] + i));
        for (int j = 0; j < SUBS; j++) v = sub_i16(v, load_widened(sub_rows[j] + i));
        store_i16(out + i, v);
        if constexpr (SUM) {
            const vec_i16 clipped = min_i16(max_i16(v, zero), ceiling);
            // Sums clipped * clipped * weight. The weight goes into the first product, which keeps
            // only 16 bits; the multiply-add then brings in the second clipped factor at 32 bits.
            // A clipped value of 10 and a weight of -3 give -30, then -300.
            s = madd_add_i16(s, mullo_i16(clipped, load_widened(w + i)), clipped);
        }
    };
    // Two independent sums keep the multiply-adds from waiting on each other.
    for (int i = 0; i < NNUE_HIDDEN; i += 2 * I16_LANES) {
        lane_block(i, sum[0]);
        lane_block(i + I16_LANES, sum[1]);
    }
}

// Runs half_pass for both halves and returns their joint weighted sum, or 0 without SUM. The
// numbers of added and removed rows are template arguments, so each kind of move gets loops of
// fixed length.
template <int ADDS, int SUBS, bool SUM>
std::int32_t update_pass(const struct accumulator& parent, struct accumulator& child, const feature (&adds)[ADDS],
                         const feature (&subs)[SUBS], const sum_weights& weights) {
    using namespace simd;
    vec_i32 sum[2] = {zero_i32(), zero_i32()};
    for (int half = 0; half < 2; half++) {
        // The parent's values were summed from rows chosen with this flip, so the child must keep
        // it. A move that changes a flip cannot be applied as an update.
        const int flip = parent.flip[half];
        child.flip[half] = static_cast<std::uint8_t>(flip);
        int add_index[ADDS], sub_index[SUBS];
        bool narrow = true;
        // The subscript also stores the index, and &= evaluates it each time; a short-circuiting
        // && would leave later indexes unset once a wide row is met.
        for (int j = 0; j < ADDS; j++) narrow &= row_is_narrow[add_index[j] = feature_index(half, adds[j], flip)];
        for (int j = 0; j < SUBS; j++) narrow &= row_is_narrow[sub_index[j] = feature_index(half, subs[j], flip)];
        // The argument's type fixes the width of the output weights, `narrow` that of the rows, so
        // each combination gets its own half_pass. One wide row sends all rows of this half to the
        // 16-bit table.
        auto pass = [&](const auto* w) {
            const std::int16_t* in = parent.accumulator[half];
            std::int16_t* out = child.accumulator[half];
            if (narrow)
                half_pass<ADDS, SUBS, SUM>(in, out, w, narrow_weights, add_index, sub_index, sum);
            else
                half_pass<ADDS, SUBS, SUM>(in, out, w, nnue.feature_weights, add_index, sub_index, sum);
        };
        if constexpr (SUM) {
            if (weights.narrow[half]) {
                pass(weights.narrow[half]);
                continue;
            }
        }
        pass(weights.half[half]);
    }
    // `sum` was carried from the first half into the second, so this is the total over both.
    return SUM ? reduce_add_i32(add_i32(sum[0], sum[1])) : 0;
}

template <bool SUM>
std::int32_t accumulator_add_sub(const struct accumulator& parent, struct accumulator& child, feature add, feature sub,
                                 const sum_weights& w) {
    return update_pass<1, 1, SUM>(parent, child, {add}, {sub}, w);
}

template <bool SUM>
std::int32_t accumulator_add_sub_sub(const struct accumulator& parent, struct accumulator& child, feature add,
                                     feature sub1, feature sub2, const sum_weights& w) {
    return update_pass<1, 2, SUM>(parent, child, {add}, {sub1, sub2}, w);
}

template <bool SUM>
std::int32_t accumulator_add_add_sub_sub(const struct accumulator& parent, struct accumulator& child, feature add1,
                                         feature add2, feature sub1, feature sub2, const sum_weights& w) {
    return update_pass<2, 2, SUM>(parent, child, {add1, add2}, {sub1, sub2}, w);
}

// Sorts the move into one of three row patterns. `side` is the side to move after the move, so the
// mover is the other one: when it is BLACK, the promoting pawn is P. Without SUM the result is 0.
template <bool SUM>
std::int32_t apply_move(const struct accumulator& parent, struct accumulator& child, int side, move_word move,
                        int captured, const sum_weights& w) {
    assert(!accumulator_needs_rebuild(move));
    const int from = get_move_source(move);
    const int to = get_move_target(move);
    const int moving_piece = get_move_piece(move);
    const int promoted_piece = get_move_promoted(move);

    if (promoted_piece) {
        const int pawn = side == BLACK ? P : p;
        if (get_move_capture(move))
            return accumulator_add_sub_sub<SUM>(parent, child, {promoted_piece, to}, {pawn, from}, {captured, to}, w);
        return accumulator_add_sub<SUM>(parent, child, {promoted_piece, to}, {pawn, from}, w);
    }
    if (get_move_enpassant(move)) {
        // The captured pawn stands one rank behind the target, seen from the mover. When Black
        // takes on d3 (43), `side` is WHITE and the white pawn leaves d4, 43 - 8 = 35.
        const int remove_square = side == WHITE ? to - 8 : to + 8;
        return accumulator_add_sub_sub<SUM>(parent, child, {moving_piece, to}, {moving_piece, from},
                                            {captured, remove_square}, w);
    }
    if (get_move_capture(move))
        return accumulator_add_sub_sub<SUM>(parent, child, {moving_piece, to}, {moving_piece, from}, {captured, to}, w);
    if (get_move_castling(move)) {
        // In Chess960 the move's target is the rook's square, so the king's landing square comes
        // from castling_of and not from `to`. Squares may overlap, as when the king lands where
        // the rook stood; the rows differ by piece, so that needs no special case.
        const castling_squares c = castling_of(move);
        return accumulator_add_add_sub_sub<SUM>(parent, child, {moving_piece, c.king_to}, {c.rook, c.rook_to},
                                                {moving_piece, from}, {c.rook, c.rook_from}, w);
    }
    return accumulator_add_sub<SUM>(parent, child, {moving_piece, to}, {moving_piece, from}, w);
}

// Counts pieces beyond the two kings: bare kings give 0 and bucket 0, and each further
// BUCKET_DIVISOR pieces move one bucket up.
int output_bucket(const position& pos) { return (bit_count(pos.occupancies[BOTH]) - 2) / BUCKET_DIVISOR; }

}  // namespace

void accumulator_make_move(const struct accumulator& parent, struct accumulator& child, int side, move_word move,
                           const std::uint8_t* mailbox) {
    // The mailbox must still show the board before the move; afterwards the target would hold the
    // moving piece instead of the captured one.
    int captured = NO_PIECE;
    if (get_move_enpassant(move))
        captured = mailbox[side == WHITE ? get_move_target(move) - 8 : get_move_target(move) + 8];
    else if (get_move_capture(move))
        captured = mailbox[get_move_target(move)];
    accumulator_apply(parent, child, side, move, captured);
}

void accumulator_apply(const struct accumulator& parent, struct accumulator& child, int side, move_word move,
                       int captured) {
    // Null weights are fine here, since without SUM no pass reads them.
    apply_move<false>(parent, child, side, move, captured, {{nullptr, nullptr}, {nullptr, nullptr}});
}

int accumulator_apply_and_evaluate(const struct accumulator& parent, struct accumulator& child, const position& pos,
                                   move_word move, int captured) {
    // `pos` is the position after the move: its piece count picks the bucket and its side to move
    // is what apply_move expects, while `parent` still belongs to the position before.
    const int bucket = output_bucket(pos);
    sum_weights w;
    // Weight set 0 belongs to the side to move, but accumulator halves are fixed by colour.
    // Indexing by pos.side pairs them, so with Black to move half 1 gets set 0.
    w.half[pos.side] = nnue.output_weights[bucket][0];
    w.half[pos.side ^ 1] = nnue.output_weights[bucket][1];
    w.narrow[pos.side] = bucket_is_narrow[bucket] ? narrow_output[bucket][0] : nullptr;
    w.narrow[pos.side ^ 1] = bucket_is_narrow[bucket] ? narrow_output[bucket][1] : nullptr;
    return nnue_output_from_sum(pos, apply_move<true>(parent, child, pos.side, move, captured, w));
}

// Forms the same sum as half_pass with SUM, from a finished accumulator and with the 16-bit
// weights; the two must be changed together.
std::int32_t nnue_weighted_sum(const std::int16_t* us, const std::int16_t* them, const std::int16_t* weights_us,
                               const std::int16_t* weights_them) {
    using namespace simd;
    const vec_i16 zero = set1_i16(0), ceiling = set1_i16(NNUE_ACTIVATION_SCALE);
    // Four independent sums keep the multiply-adds from waiting on each other.
    vec_i32 sum[4] = {zero_i32(), zero_i32(), zero_i32(), zero_i32()};
    for (int half = 0; half < 2; half++) {
        const std::int16_t* acc = half == 0 ? us : them;
        const std::int16_t* w = half == 0 ? weights_us : weights_them;
        // Four registers a turn, so NNUE_HIDDEN must be a multiple of 4 * I16_LANES here.
        for (int i = 0; i < NNUE_HIDDEN; i += 4 * I16_LANES) {
            for (int j = 0; j < 4; j++) {
                const int lane = i + j * I16_LANES;
                const vec_i16 v = min_i16(max_i16(load_i16(acc + lane), zero), ceiling);
                sum[j] = madd_add_i16(sum[j], mullo_i16(v, load_i16(w + lane)), v);
            }
        }
    }
    return reduce_add_i32(add_i32(add_i32(sum[0], sum[1]), add_i32(sum[2], sum[3])));
}

int nnue_output(const position& pos, const struct accumulator& acc) {
    const int bucket = output_bucket(pos);
    return nnue_output_from_sum(pos, nnue_weighted_sum(acc.accumulator[pos.side], acc.accumulator[pos.side ^ 1],
                                                       nnue.output_weights[bucket][0], nnue.output_weights[bucket][1]));
}

int nnue_output_from_sum(const position& pos, std::int32_t sum) {
    // The sum holds the activation squared and so carries its scale twice; one division takes one
    // factor out before the bias is added. Both divisions truncate toward zero, so changing their
    // order could change scores.
    const int bucket = output_bucket(pos);
    // 32-bit arithmetic that wraps as the integer units do, without overflow UB.
    const auto scaled =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(nnue.output_bias[bucket] + sum / NNUE_ACTIVATION_SCALE) *
                                  static_cast<std::uint32_t>(NNUE_OUTPUT_SCALE));
    return scaled / NNUE_OUTPUT_BIAS_SCALE;
}
