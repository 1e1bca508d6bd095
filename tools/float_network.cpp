/*
 * Builds, bounds, converts and evaluates a network held as one flat float array. The array is
 * filled either with random weights or from a quantised image, clip_network keeps it within range,
 * and network_image turns it back into bytes. Image and array hold the feature part in the same
 * order but the output weights in different orders, so writing and reading must run the same
 * nested loops. float_evaluate uses the same offsets to score a position directly from the floats.
 */
#include "float_network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bitboards.h"
#include "utils.h"

namespace {

// The top 53 bits of the draw fill a double's precision exactly, and dividing by 2^53 gives a unit
// in [0, 1). This is then stretched around zero: a unit of 0.75 with bound 0.1 gives 0.05.
float uniform(std::uint64_t& state, float bound) {
    const double unit = static_cast<double>(splitmix64_next(state) >> 11) / 9007199254740992.0;
    return static_cast<float>((2.0 * unit - 1.0) * bound);
}

// Small enough that about half the neurons start inside the clipped range.
constexpr float INIT_FEATURE_BOUND = 0.1f;
constexpr float INIT_OUTPUT_BOUND = 0.05f;

// The clamp comes before the cast because converting a float outside the int16 range is undefined.
// At scale 255, 0.5 becomes 127.5 and rounds away from zero to 128.
std::int16_t quantise(float value, float scale) {
    const float q = std::round(value * scale);
    return static_cast<std::int16_t>(std::clamp(q, -32767.0f, 32767.0f));
}

// Writes the low byte first on any host: 300 (0x012c) becomes 2c 01.
void put_i16(std::string& out, std::int16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

}  // namespace

// Biases keep the zero from assign. One generator state runs through both loops, so a seed fixes
// the network only while the loops keep their order and lengths.
void init_random_network(float_buffer& params, std::uint64_t seed) {
    params.assign(PARAMETER_COUNT, 0.0f);
    std::uint64_t state = seed;
    for (std::size_t i = FEATURE_WEIGHTS_AT; i < FEATURE_BIAS_AT; i++) params[i] = uniform(state, INIT_FEATURE_BOUND);
    for (std::size_t i = OUTPUT_WEIGHTS_AT; i < OUTPUT_BIAS_AT; i++) params[i] = uniform(state, INIT_OUTPUT_BOUND);
}

void clip_network(float_buffer& params) {
    for (std::size_t i = 0; i < PARAMETER_COUNT; i++) {
        // The tests rely on the array's layout: everything before the output weights is a feature
        // weight or feature bias, and these share one bound.
        const float bound = i < OUTPUT_WEIGHTS_AT ? FEATURE_BOUND
                            : i < OUTPUT_BIAS_AT  ? OUTPUT_WEIGHT_BOUND
                                                  : OUTPUT_BIAS_BOUND;
        params[i] = std::clamp(params[i], -bound, bound);
    }
}

void mirror_feature_rows(float_buffer& params) {
    for (int row = 0; row < NNUE_INPUTS; row++) {
        // The file is the low three bits of a row, so the xor pairs row 0 with 7 and row 8 with
        // 15.
        const int other = row ^ 7;  // same piece, file mirrored
        // Each pair is swapped only from its lower row; a second swap from the upper one would
        // undo it.
        if (other < row) continue;
        std::swap_ranges(params.begin() + FEATURE_WEIGHTS_AT + std::size_t{NNUE_HIDDEN} * row,
                         params.begin() + FEATURE_WEIGHTS_AT + std::size_t{NNUE_HIDDEN} * (row + 1),
                         params.begin() + FEATURE_WEIGHTS_AT + std::size_t{NNUE_HIDDEN} * other);
    }
}

std::string network_image(const float_buffer& params, bool mirrored) {
    // The explicit length keeps any zero bytes of the header.
    std::string out(mirrored ? NNUE_MIRRORED_HEADER : NNUE_HEADER, NNUE_HEADER_SIZE);
    out.reserve(NNUE_IMAGE_SIZE + IMAGE_PADDING);
    for (std::size_t i = FEATURE_WEIGHTS_AT; i < OUTPUT_WEIGHTS_AT; i++)
        put_i16(out, quantise(params[i], FEATURE_SCALE));
    // The image keeps output weights [perspective][neuron][bucket].
    for (int half = 0; half < 2; half++)
        for (int neuron = 0; neuron < NNUE_HIDDEN; neuron++)
            for (int bucket = 0; bucket < NNUE_BUCKETS; bucket++)
                put_i16(out, quantise(params[OUTPUT_WEIGHTS_AT + (bucket * 2 + half) * NNUE_HIDDEN + neuron],
                                      OUTPUT_WEIGHT_SCALE));
    // Sections follow one another without markers, so their order is the format.
    for (int bucket = 0; bucket < NNUE_BUCKETS; bucket++)
        put_i16(out, quantise(params[OUTPUT_BIAS_AT + bucket], OUTPUT_BIAS_SCALE));
    out.append(IMAGE_PADDING, '\0');
    return out;
}

bool write_network_image(const float_buffer& params, const std::string& path, bool mirrored) {
    const std::string image = network_image(params, mirrored);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    // fclose runs first so the file is closed even after a short write, and so that an error
    // flushing buffered bytes also counts as failure.
    return std::fclose(file) == 0 && ok;
}

bool read_network_image(const std::string& path, float_buffer& params, bool* mirrored) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string image(NNUE_IMAGE_SIZE, '\0');
    const std::size_t read = std::fread(image.data(), 1, image.size(), file);
    std::fclose(file);
    // Both outputs are still untouched here, so a failed read leaves the caller's network as it
    // was.
    if (read != image.size()) return false;
    if (mirrored) *mirrored = is_mirrored_header(image.data());
    auto get = [&](std::size_t index) {
        std::int16_t v;
        std::memcpy(&v, image.data() + NNUE_HEADER_SIZE + 2 * index, 2);
        return static_cast<float>(v);
    };
    params.assign(PARAMETER_COUNT, 0.0f);
    for (std::size_t i = FEATURE_WEIGHTS_AT; i < OUTPUT_WEIGHTS_AT; i++) params[i] = get(i) / FEATURE_SCALE;
    // From here the index follows the image's order while the target follows the array's. For
    // perspective 0, neuron 5, bucket 1, the image offset is 5 x 8 + 1 = 41 and the array offset 2
    // x 2048 + 5 = 4101.
    std::size_t index = OUTPUT_WEIGHTS_AT;
    for (int half = 0; half < 2; half++)
        for (int neuron = 0; neuron < NNUE_HIDDEN; neuron++)
            for (int bucket = 0; bucket < NNUE_BUCKETS; bucket++)
                params[OUTPUT_WEIGHTS_AT + (bucket * 2 + half) * NNUE_HIDDEN + neuron] =
                    get(index++) / OUTPUT_WEIGHT_SCALE;
    for (int bucket = 0; bucket < NNUE_BUCKETS; bucket++)
        params[OUTPUT_BIAS_AT + bucket] = get(index++) / OUTPUT_BIAS_SCALE;
    return true;
}

float eval_scaling(int phase, int fifty) {
    // Held as floats so that the divisions below do not truncate.
    constexpr float base = EVAL_MATERIAL_BASE, divisor = EVAL_MATERIAL_DIVISOR, span = EVAL_HALF_MOVE_SPAN;
    return EVAL_SCALE * (base + static_cast<float>(phase)) / divisor * (span - static_cast<float>(fifty)) / span;
}

float float_evaluate(const float_buffer& params, const position& pos, bool mirrored) {
    const int flip[2] = {half_flip(pos, WHITE, mirrored), half_flip(pos, BLACK, mirrored)};
    std::vector<float> halves(2 * NNUE_HIDDEN);
    // Both perspectives start from the same biases; each piece then adds one weight row to each
    // half.
    for (int half = 0; half < 2; half++)
        std::copy_n(params.begin() + FEATURE_BIAS_AT, NNUE_HIDDEN, halves.begin() + half * NNUE_HIDDEN);
    for (int piece = P; piece <= k; piece++) {
        bitboard bb = pos.bitboards[piece];
        while (bb) {
            const int sq = pop_lowest(bb);
            const int rows[2] = {white_idx(piece, sq, flip[WHITE]), black_idx(piece, sq, flip[BLACK])};
            for (int half = 0; half < 2; half++)
                for (int i = 0; i < NNUE_HIDDEN; i++)
                    halves[half * NNUE_HIDDEN + i] += params[FEATURE_WEIGHTS_AT + rows[half] * NNUE_HIDDEN + i];
        }
    }
    // The two kings are not counted, so bare kings give bucket 0 and a full board 30 /
    // BUCKET_DIVISOR.
    const int bucket = (bit_count(pos.occupancies[BOTH]) - 2) / BUCKET_DIVISOR;
    double out = params[OUTPUT_BIAS_AT + bucket];
    for (int perspective = 0; perspective < 2; perspective++) {
        // Halves are indexed by colour but output weights by side to move first, so with Black to
        // move perspective 0 reads Black's half.
        const int half = perspective == 0 ? pos.side : pos.side ^ 1;
        const float* w = params.data() + OUTPUT_WEIGHTS_AT + (bucket * 2 + perspective) * NNUE_HIDDEN;
        for (int i = 0; i < NNUE_HIDDEN; i++) {
            // The activation is clipped, then squared: 0.5 gives 0.25, 1.5 gives 1, and a negative
            // sum adds nothing.
            const float h = std::clamp(halves[half * NNUE_HIDDEN + i], 0.0f, 1.0f);
            out += static_cast<double>(h * h * w[i]);
        }
    }
    return static_cast<float>(out) * eval_scaling(material_phase(pos), static_cast<int>(pos.fifty));
}
