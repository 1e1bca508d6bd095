// The trainer's float copy of the engine's network and its conversion to and
// from the quantised image the engine loads.
//
// All parameters live in one flat array (so the optimiser's moments can use
// the same layout): feature weights [768][2048], feature biases [2048],
// output weights [bucket][perspective][2048] (bucket-major, as the engine
// keeps them after loading), output biases [8]. Units are the engine's real
// values: the image stores feature weights and biases x255, output weights
// x64 and output biases x16320, rounded to nearest. Clipping keeps every
// parameter where those integers cannot overflow (see the bounds below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "evaluate.h"
#include "nnue.h"
#include "position.h"

constexpr std::size_t FEATURE_WEIGHTS_AT = 0;
constexpr std::size_t FEATURE_BIAS_AT = FEATURE_WEIGHTS_AT + std::size_t{NNUE_INPUTS} * NNUE_HIDDEN;
constexpr std::size_t OUTPUT_WEIGHTS_AT = FEATURE_BIAS_AT + NNUE_HIDDEN;
constexpr std::size_t OUTPUT_BIAS_AT = OUTPUT_WEIGHTS_AT + std::size_t{NNUE_BUCKETS} * 2 * NNUE_HIDDEN;
constexpr std::size_t PARAMETER_COUNT = OUTPUT_BIAS_AT + NNUE_BUCKETS;

// The engine's fixed-point scales (nnue.h), in float.
constexpr float FEATURE_SCALE = NNUE_ACTIVATION_SCALE;
constexpr float OUTPUT_WEIGHT_SCALE = NNUE_OUTPUT_WEIGHT_SCALE;
constexpr float OUTPUT_BIAS_SCALE = NNUE_OUTPUT_BIAS_SCALE;
constexpr float EVAL_SCALE = NNUE_OUTPUT_SCALE;

// A perspective sums its bias and at most 32 piece rows: with every value
// within 989/255 the int16 accumulator stays within 33 x 989 = 32637, so it
// can never wrap. Output weights within 127/64 keep the engine's 16-bit
// product v x w exact; output biases within 2 fit their int16 at x16320.
constexpr float FEATURE_BOUND = 989.0f / FEATURE_SCALE;
constexpr float OUTPUT_WEIGHT_BOUND = 127.0f / OUTPUT_WEIGHT_SCALE;
constexpr float OUTPUT_BIAS_BOUND = 2.0f;

// 64-byte aligned storage, so one thread's columns never share a cache line
// with another's.
template <typename T>
struct aligned_allocator {
    using value_type = T;
    aligned_allocator() = default;
    template <typename U>
    aligned_allocator(const aligned_allocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* ptr, std::size_t) { ::operator delete (ptr, std::align_val_t{64}); }
    bool operator==(const aligned_allocator&) const { return true; }
};
using float_buffer = std::vector<float, aligned_allocator<float>>;

void init_random_network(float_buffer& params, std::uint64_t seed);
void clip_network(float_buffer& params);
// Swaps each feature row with the row of its square's mirror image across
// the d/e line: a warm start from the other shape then plays exactly as
// its source wherever both kings stand on files e-h (the usual case) and
// as the source's mirror image where both stand on a-d.
void mirror_feature_rows(float_buffer& params);

// The image exactly as the engine reads it, with the 48 padding bytes of the
// default network file.
constexpr std::size_t IMAGE_PADDING = 48;
// `mirrored` gives the image the mirrored network's header.
std::string network_image(const float_buffer& params, bool mirrored = false);
bool write_network_image(const float_buffer& params, const std::string& path, bool mirrored = false);
// Dequantises an image (warm start); false when the file is too short.
// `mirrored`, when given, says whether its header is the mirrored one.
bool read_network_image(const std::string& path, float_buffer& params, bool* mirrored = nullptr);

// The side to move's score in internal units, as evaluate() computes it but
// in float: 400 x network output x both scalings.
float float_evaluate(const float_buffer& params, const position& pos, bool mirrored = false);

// Factor applied to the network output to give the evaluation: the engine's
// evaluate() scalings (evaluate.h) in float, modelled so the network learns
// the value before them.
float eval_scaling(int phase, int fifty);
