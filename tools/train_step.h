// One optimiser step of the trainer: forward and backward over a batch of
// records on all threads, then AdamW with clipping.
//
// Threads split the 2048 hidden neurons, not the batch: each thread owns a
// column range (a multiple of 16 floats, so no cache line is shared) of every
// feature row, of the biases and of the output weights, and runs every
// position of the batch over its columns. Gradients therefore need no
// reduction and no locks, the working set of a thread is its own columns of
// the weights and gradients, and the result does not depend on scheduling.
//
// The threads live as long as the trainer state. Phases, separated by
// barriers:
//   0. decode records into sparse inputs (threads split the batch);
//   1. first layer and a partial output per thread's columns, keeping the
//      activations;
//   2. loss and output gradient per position (threads split the batch);
//   3. backward over the thread's columns from the kept activations, then
//      AdamW on the rows the batch touched.
// A batch beyond settings.chunk positions runs 1-3 in chunks of that size,
// which bounds the memory of the kept activations.
//
// Loss: mean of (sigmoid(prediction / scale) - target)^2 with
// prediction = 400 x output x evaluate()'s two scalings (so it is in the
// engine's score units) and target = lambda x result + (1 - lambda) x
// sigmoid(score_scale x score / scale), both from the side to move's point
// of view. score_scale (1 by default) rescales the recorded scores, so the
// trained network's scores can be moved to where their win chances put
// them (tools/wdl.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "float_network.h"
#include "marlinformat.h"

// Default logistic scale: 400 centipawns in internal units (a pawn is 244).
constexpr float DEFAULT_SIGMOID_SCALE = 976.0f;

struct train_settings {
    int threads = 1;
    float lambda = 0.0f;
    float sigmoid_scale = DEFAULT_SIGMOID_SCALE;
    float score_scale = 1.0f;
    // Data of several generations, each played by its own network on its
    // own scale: the records before score_scale_ends[k] (and from the end
    // before) take score_scales[k]. Empty: all take score_scale.
    std::vector<std::uint64_t> score_scale_ends;
    std::vector<float> score_scales;
    float weight_decay = 0.01f;
    float beta1 = 0.9f;
    float beta2 = 0.999f;
    float epsilon = 1e-8f;
    // Positions per pass of forward, loss and backward. Their activations
    // are kept for the backward pass instead of gathered again, 16 KB a
    // position over all threads (64 MB at this size). Each chunk costs two
    // barriers, which a shared machine makes slow; smaller chunks stay in
    // cache. Gradients are summed in position order whatever the chunk, so
    // it does not change the result.
    int chunk = 4096;
    // The network's inputs as a mirrored image reads them (nnue.h).
    bool mirrored = false;
};

// Sparse inputs of one position; features[0] is the side to move's half.
struct train_sample {
    std::uint16_t features[2][32];
    std::uint8_t count;
    std::uint8_t bucket;
    float scaling;  // eval_scaling of the position
    float target;
};

// The score factor of the index-th record of the run.
float record_score_scale(const train_settings& settings, std::uint64_t index);
void decode_sample(const marlin_record& rec, const train_settings& settings, train_sample& sample, float score_scale);
inline void decode_sample(const marlin_record& rec, const train_settings& settings, train_sample& sample) {
    decode_sample(rec, settings, sample, settings.score_scale);
}
// Reference forward pass of one sample: the prediction in score units.
float sample_prediction(const float_buffer& params, const train_sample& sample);

struct worker_pool;

struct trainer_state {
    float_buffer params, grad, moment1, moment2;
    std::uint64_t adam_step = 0;
    // Scratch reused between batches, and the batch's threads.
    std::vector<train_sample> samples;
    std::vector<float> partial, output_grad;
    std::vector<double> squared_error;
    std::vector<std::uint8_t> touched;
    std::vector<float_buffer> activations;  // per thread
    std::shared_ptr<worker_pool> pool;
};

// Fresh optimiser state for `params` (taken over).
void init_trainer(trainer_state& state, float_buffer params);

// What train_batch does after the forward pass: nothing (validation), add
// the batch's gradient to state.grad (checks), or an optimiser step.
enum class batch_mode { EVALUATE, GRADIENT, STEP };

// Runs the batch data[order[0..count)]; returns its mean loss.
double train_batch(trainer_state& state, const train_settings& settings, const marlin_record* data,
                   const std::uint32_t* order, int count, float lr, batch_mode mode);

// Where a run stands; saved with the checkpoint so a rerun resumes exactly
// (the epoch's shuffle is regenerated from the seed).
struct train_progress {
    std::uint64_t epoch = 0;
    std::uint64_t batch = 0;  // batches done within the epoch
    std::uint64_t positions = 0;
    double seconds = 0.0;
};

bool save_checkpoint(const std::string& path, const trainer_state& state, const train_progress& progress);
// Loads parameters, moments and progress; false unless the file is a whole
// checkpoint of this network.
bool load_checkpoint(const std::string& path, trainer_state& state, train_progress& progress);
bool is_checkpoint(const std::string& path);
