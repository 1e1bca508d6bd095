/*
 * Trains the network, held as one flat float array, and saves or loads its state. train_batch
 * sizes the buffers in trainer_state and hands run_batch to a pool of threads, which decode
 * records into sparse features, run the forward pass, the loss and the backward pass chunk by
 * chunk, then apply Adam. Decoding and loss are split by samples, the other phases by columns of
 * the hidden layer, so threads write to separate elements. A barrier stands wherever a phase reads
 * what other threads have just written. Gradients add up in state.grad until the optimiser clears
 * them.
 */
#include "train_step.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace {

constexpr int COLUMN_UNIT = 16;  // floats per 64-byte line
constexpr int COLUMN_UNITS = NNUE_HIDDEN / COLUMN_UNIT;

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

struct column_range {
    int lo, n;
};

// Splits the hidden layer in whole units of 16 floats, so n is a multiple of 16 and one range ends
// where the next begins. With 8 units and 3 threads the ranges start at units 0, 2 and 5.
column_range columns_of(int thread, int threads) {
    const int first = COLUMN_UNITS * thread / threads;
    const int last = COLUMN_UNITS * (thread + 1) / threads;
    return {first * COLUMN_UNIT, (last - first) * COLUMN_UNIT};
}

// acc = bias + the rows of the active features, over n columns.
void gather(float* __restrict acc, const float* __restrict weights, const float* __restrict bias,
            const std::uint16_t* features, int count, int n) {
    // weights and bias already point at the first wanted column. Rows stay NNUE_HIDDEN apart even
    // when n is only a thread's share of them.
    for (int i = 0; i < n; i++) acc[i] = bias[i];
    int f = 0;
    // Two rows per pass load and store acc half as often; with 5 features the pairs start at 0 and
    // 2, and row 4 is left for the step below.
    for (; f + 1 < count; f += 2) {
        const float* __restrict r0 = weights + static_cast<std::size_t>(features[f]) * NNUE_HIDDEN;
        const float* __restrict r1 = weights + static_cast<std::size_t>(features[f + 1]) * NNUE_HIDDEN;
        for (int i = 0; i < n; i++) acc[i] += r0[i] + r1[i];
    }
    if (f < count) {
        const float* __restrict r0 = weights + static_cast<std::size_t>(features[f]) * NNUE_HIDDEN;
        for (int i = 0; i < n; i++) acc[i] += r0[i];
    }
}

// Sum of screlu(acc) x w, in eight lanes so it vectorises without
// reassociating floats. Leaves the clipped activation h in acc for the
// backward pass.
float screlu_dot(float* __restrict acc, const float* __restrict w, int n) {
    float lanes[8] = {};
    // n must be a multiple of 8, because the inner loop handles eight floats whatever is left;
    // columns_of guarantees it.
    for (int i = 0; i < n; i += 8)
        for (int l = 0; l < 8; l++) {
            // An accumulator of 0.5 adds 0.25 x w, 1.5 is cut to 1 and adds w, and -0.2 adds
            // nothing.
            const float h = std::min(std::max(acc[i + l], 0.0f), 1.0f);
            acc[i + l] = h;
            lanes[l] += h * h * w[i + l];
        }
    float sum = 0.0f;
    for (float lane : lanes) sum += lane;
    return sum;
}

// Gradient of one half from its activations h: output weights get d x h^2,
// the first layer d x w x 2h inside the clipped range (h < 1 exactly when
// the accumulator was below 1; below 0, h is 0).
void backward_half(const float* __restrict act, const float* __restrict w, float* __restrict w_grad,
                   float* __restrict acc_grad, float d, int n) {
    for (int i = 0; i < n; i++) {
        const float h = act[i];
        w_grad[i] += d * h * h;
        // Assigned, not added: acc_grad is scratch for one sample, while w_grad sums over the
        // batch. With d = 0.1, h = 0.5 and w = 2, w_grad grows by 0.025 and acc_grad becomes 0.2.
        acc_grad[i] = h < 1.0f ? 2.0f * d * h * w[i] : 0.0f;
    }
}

// The reverse of gather: an active feature enters the accumulator with factor 1, so its row
// receives the accumulator's gradient unchanged.
void scatter(float* __restrict grad, const float* __restrict acc_grad, const std::uint16_t* features, int count,
             int n) {
    for (int f = 0; f < count; f++) {
        float* __restrict row = grad + static_cast<std::size_t>(features[f]) * NNUE_HIDDEN;
        for (int i = 0; i < n; i++) row[i] += acc_grad[i];
    }
}

// corrected_lr includes Adam's bias correction and scales the moment term; the plain lr scales
// weight decay. decay is handed to adam_update separately, so that biases can pass 0 instead.
struct adam_step {
    float lr, corrected_lr, decay, beta1, beta2, epsilon;
};

void adam_update(float* __restrict p, float* __restrict g, float* __restrict m, float* __restrict v, int n,
                 const adam_step& s, float decay, float bound) {
    for (int i = 0; i < n; i++) {
        m[i] = s.beta1 * m[i] + (1.0f - s.beta1) * g[i];
        v[i] = s.beta2 * v[i] + (1.0f - s.beta2) * g[i] * g[i];
        // Decay is taken from the parameter directly and not mixed into g, so the moments never
        // see it; this is what makes it AdamW.
        const float next = p[i] - s.corrected_lr * m[i] / (std::sqrt(v[i]) + s.epsilon) - s.lr * decay * p[i];
        p[i] = std::min(std::max(next, -bound), bound);
        // Clearing here lets the next batch add to zero. train_batch does not clear grad itself,
        // so a batch that runs backward without the optimiser leaves its sums in place.
        g[i] = 0.0f;
    }
}

}  // namespace

// The ends are exclusive and must ascend, and each needs its entry in score_scales. With ends
// {100, 250} and scales {1.0, 0.8}, record 99 gets 1.0, record 100 gets 0.8, and records from 250
// on keep the last scale.
float record_score_scale(const train_settings& settings, std::uint64_t index) {
    for (std::size_t k = 0; k < settings.score_scale_ends.size(); k++)
        if (index < settings.score_scale_ends[k]) return settings.score_scales[k];
    return settings.score_scales.empty() ? settings.score_scale : settings.score_scales.back();
}

void decode_sample(const marlin_record& rec, const train_settings& settings, train_sample& sample, float score_scale) {
    const int side = record_side(rec);
    int flip[2] = {0, 0};
    // The flips need a pass of their own: pieces arrive in square order, so a king may come after
    // pieces whose feature index depends on it.
    if (settings.mirrored)
        for_each_piece(rec, [&](int piece, int sq) {
            if (piece_kind(piece) == K) flip[piece == K ? WHITE : BLACK] = king_flip(sq);
        });
    int count = 0, phase = 0;
    for_each_piece(rec, [&](int piece, int sq) {
        const int white = white_idx(piece, sq, flip[WHITE]), black = black_idx(piece, sq, flip[BLACK]);
        // Slot 0 is the view of the side to move and slot 1 the opponent's. Output weights are
        // chosen by this slot, so the order must match in training and prediction.
        sample.features[0][count] = static_cast<std::uint16_t>(side == WHITE ? white : black);
        sample.features[1][count] = static_cast<std::uint16_t>(side == WHITE ? black : white);
        phase += PHASE_OF_KIND[piece_kind(piece)];
        count++;
    });
    sample.count = static_cast<std::uint8_t>(count);
    // Two bare kings give 0 and so bucket 0; the clamp also keeps a damaged record's piece count
    // within the buckets.
    sample.bucket = static_cast<std::uint8_t>(std::clamp((count - 2) / BUCKET_DIVISOR, 0, NNUE_BUCKETS - 1));
    sample.scaling = eval_scaling(phase, std::min<int>(rec.halfmove, 100));
    const float score = (side == WHITE ? rec.score : -rec.score) * score_scale;
    // Result bytes above 2 count as a White win, which keeps the target between 0 and 1.
    const float result = std::min<int>(rec.result, 2) * 0.5f;
    const float result_stm = side == WHITE ? result : 1.0f - result;
    // With lambda 0.25, a won game and a score of 0, the target is 0.25 x 1 + 0.75 x 0.5 = 0.625.
    sample.target = settings.lambda * result_stm + (1.0f - settings.lambda) * sigmoid(score / settings.sigmoid_scale);
}

// The forward pass over the full width on one thread, without the sigmoid. It must stay in step
// with forward_columns and output_loss, though rounding can differ because they sum in another
// order.
float sample_prediction(const float_buffer& params, const train_sample& sample) {
    alignas(64) float acc[NNUE_HIDDEN];
    const float* weights = params.data() + FEATURE_WEIGHTS_AT;
    const float* bias = params.data() + FEATURE_BIAS_AT;
    float out = params[OUTPUT_BIAS_AT + sample.bucket];
    for (int half = 0; half < 2; half++) {
        gather(acc, weights, bias, sample.features[half], sample.count, NNUE_HIDDEN);
        out +=
            screlu_dot(acc, params.data() + OUTPUT_WEIGHTS_AT + (sample.bucket * 2 + half) * NNUE_HIDDEN, NNUE_HIDDEN);
    }
    return out * sample.scaling;
}

// Moments and step count are reset together, since the bias correction assumes that the moments
// were zero at step 0.
void init_trainer(trainer_state& state, float_buffer params) {
    state.params = std::move(params);
    state.grad.assign(PARAMETER_COUNT, 0.0f);
    state.moment1.assign(PARAMETER_COUNT, 0.0f);
    state.moment2.assign(PARAMETER_COUNT, 0.0f);
    state.adam_step = 0;
}

// Threads that live as long as the trainer state: a batch wakes them
// instead of creating them.
struct worker_pool {
    // Includes the thread that calls run, so a count of 1 starts no workers.
    const int count;

    explicit worker_pool(int threads) : count(threads) {
        // Started in the body, when all members are initialised, because loop uses the lock and
        // counters at once.
        for (int t = 1; t < threads; t++) workers.emplace_back([this, t] { loop(t); });
    }
    ~worker_pool() {
        {
            // quit changes under the lock; otherwise a worker that had just tested it but was not
            // yet asleep could miss the wake-up and join would hang.
            const std::lock_guard<std::mutex> guard(lock);
            quit = true;
        }
        wake.notify_all();
        for (std::thread& worker : workers) worker.join();
    }
    // task(t) for every t in [0, count), 0 on the calling thread; returns
    // when all have returned.
    void run(const std::function<void(int)>& task) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            // Only a pointer is kept. The caller's function outlives its use because run waits for
            // every worker, and for the same reason calls to run must not overlap.
            current = &task;
            generation++;
            pending = count - 1;
        }
        wake.notify_all();
        task(0);
        std::unique_lock<std::mutex> guard(lock);
        finished.wait(guard, [this] { return pending == 0; });
        current = nullptr;
    }

 private:
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable wake, finished;
    const std::function<void(int)>* current = nullptr;
    // Raised once per run. A worker compares it with the last value it served, so it takes each
    // task once and ignores spurious wake-ups.
    std::uint64_t generation = 0;
    int pending = 0;
    bool quit = false;

    void loop(int t) {
        // Starting at 0 means a worker that first gets the lock after run has raised generation to
        // 1 still takes that task.
        std::uint64_t done = 0;
        for (;;) {
            const std::function<void(int)>* task = nullptr;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [&] { return quit || generation != done; });
                if (quit) return;
                done = generation;
                task = current;
            }
            (*task)(t);
            const std::lock_guard<std::mutex> guard(lock);
            if (--pending == 0) finished.notify_one();
        }
    }
};

namespace {

// One batch's work, shared by its threads; thread t owns the samples
// [first, last) of its share (of the batch or of a chunk) and the columns
// of columns_of(t).
struct batch_job {
    trainer_state& state;
    const train_settings& settings;
    const marlin_record* data;
    const std::uint32_t* order;
    int count, threads;
    batch_mode mode;
    adam_step step;
    int chunk;

    // The product is formed in 64 bits so it cannot overflow an int. Ten samples on 4 threads
    // start at 0, 2, 5 and 7; with fewer samples than threads some shares are empty.
    int share(int t, int lo, int hi) const { return lo + static_cast<int>(std::int64_t{hi - lo} * t / threads); }
    float* partial(int t) { return state.partial.data() + static_cast<std::size_t>(t) * count; }
    // One row of flags per thread lets decoding mark features without locks; optimise_columns
    // combines the rows.
    std::uint8_t* touched(int t) { return state.touched.data() + static_cast<std::size_t>(t) * NNUE_INPUTS; }
    // Activations of the chunk's position j (from its first), both halves.
    float* activations(int t, int j, int columns) {
        return state.activations[t].data() + static_cast<std::size_t>(j) * 2 * columns;
    }
};

// Each bucket has two rows of hidden weights, one per half: bucket 3, half 1 is row 7.
std::size_t output_row(int bucket, int half) { return OUTPUT_WEIGHTS_AT + (bucket * 2 + half) * NNUE_HIDDEN; }

// 0. Sparse inputs of the thread's samples, and the feature rows they use.
void decode_inputs(batch_job& job, int t) {
    std::uint8_t* touched = job.touched(t);
    for (int j = job.share(t, 0, job.count); j < job.share(t + 1, 0, job.count); j++) {
        train_sample& s = job.state.samples[j];
        // order maps a batch slot to a record number, and that number, not the slot, selects the
        // score scale.
        const std::uint32_t index = job.order[j];
        decode_sample(job.data[index], job.settings, s, record_score_scale(job.settings, index));
        for (int half = 0; half < 2; half++)
            for (int f = 0; f < s.count; f++) touched[s.features[half][f]] = 1;
    }
}

// 1. Outputs of the samples [lo, hi) summed over the thread's columns only,
// keeping their activations.
void forward_columns(batch_job& job, int t, int lo, int hi) {
    const column_range cols = columns_of(t, job.threads);
    const float* params = job.state.params.data();
    const float* weights = params + FEATURE_WEIGHTS_AT + cols.lo;
    const float* bias = params + FEATURE_BIAS_AT + cols.lo;
    float* partial = job.partial(t);
    for (int j = lo; j < hi; j++) {
        const train_sample& s = job.state.samples[j];
        // Activations are indexed from the chunk's start, so their buffer is reused by each chunk,
        // while partial and samples are indexed by batch slot.
        float* act = job.activations(t, j - lo, cols.n);
        float sum = 0.0f;
        for (int half = 0; half < 2; half++) {
            float* half_act = act + half * cols.n;
            gather(half_act, weights, bias, s.features[half], s.count, cols.n);
            sum += screlu_dot(half_act, params + output_row(s.bucket, half) + cols.lo, cols.n);
        }
        partial[j] = sum;
    }
}

// 2. Loss and gradient at the output of the thread's share of [lo, hi).
void output_loss(batch_job& job, int t, int lo, int hi) {
    const float scale = job.settings.sigmoid_scale;
    const float* params = job.state.params.data();
    for (int j = job.share(t, lo, hi); j < job.share(t + 1, lo, hi); j++) {
        const train_sample& s = job.state.samples[j];
        // The output bias is added here once; inside the column sums it would be counted once per
        // thread.
        float out = params[OUTPUT_BIAS_AT + s.bucket];
        for (int u = 0; u < job.threads; u++) out += job.partial(u)[j];
        const float predicted = sigmoid(out * s.scaling / scale);
        const float error = predicted - s.target;
        job.state.squared_error[j] = static_cast<double>(error) * error;
        // Derivative of the squared error through the sigmoid, divided by the batch size because
        // the loss is a mean. With predicted 0.5 and target 0.625, the part before scaling is 2 x
        // -0.125 x 0.25 = -0.0625.
        job.state.output_grad[j] = 2.0f * error * predicted * (1.0f - predicted) * s.scaling / scale / job.count;
    }
}

// 3. Gradients of the thread's columns from the samples [lo, hi).
void backward_columns(batch_job& job, int t, int lo, int hi) {
    const column_range cols = columns_of(t, job.threads);
    const float* params = job.state.params.data();
    float* grad = job.state.grad.data();
    float* weights_grad = grad + FEATURE_WEIGHTS_AT + cols.lo;
    float* bias_grad = grad + FEATURE_BIAS_AT + cols.lo;
    alignas(64) float acc_grad[2][NNUE_HIDDEN];
    for (int j = lo; j < hi; j++) {
        const train_sample& s = job.state.samples[j];
        const float d = job.state.output_grad[j];
        // A zero output gradient would add only zeros, so the sample's rows need not be visited.
        if (d == 0.0f) continue;
        const float* act = job.activations(t, j - lo, cols.n);
        for (int half = 0; half < 2; half++) {
            const std::size_t at = output_row(s.bucket, half) + cols.lo;
            backward_half(act + half * cols.n, params + at, grad + at, acc_grad[half], d, cols.n);
            scatter(weights_grad, acc_grad[half], s.features[half], s.count, cols.n);
        }
        // Both halves use the same feature weights and bias, so their gradients add.
        for (int i = 0; i < cols.n; i++) bias_grad[i] += acc_grad[0][i] + acc_grad[1][i];
    }
}

// 4. AdamW on the thread's columns. Rows no position of the batch touched
// have no gradient; leaving their moments alone is the usual sparse (lazy)
// Adam.
void optimise_columns(batch_job& job, int t) {
    const column_range cols = columns_of(t, job.threads);
    trainer_state& state = job.state;
    const adam_step& step = job.step;
    auto update = [&](std::size_t at, int n, float decay, float bound) {
        adam_update(state.params.data() + at, state.grad.data() + at, state.moment1.data() + at,
                    state.moment2.data() + at, n, step, decay, bound);
    };
    for (int f = 0; f < NNUE_INPUTS; f++) {
        bool used = false;
        // A row counts as used if any thread's samples touched it: this thread holds its columns
        // for the whole batch. Unused rows also skip weight decay.
        for (int u = 0; u < job.threads && !used; u++) used = job.touched(u)[f];
        if (used)
            update(FEATURE_WEIGHTS_AT + static_cast<std::size_t>(f) * NNUE_HIDDEN + cols.lo, cols.n, step.decay,
                   FEATURE_BOUND);
    }
    update(FEATURE_BIAS_AT + cols.lo, cols.n, 0.0f, FEATURE_BOUND);
    // These rows are updated even for a bucket without samples in the batch; their gradient is
    // zero, but old momentum and decay still move them.
    for (int row = 0; row < NNUE_BUCKETS * 2; row++)
        update(OUTPUT_WEIGHTS_AT + static_cast<std::size_t>(row) * NNUE_HIDDEN + cols.lo, cols.n, step.decay,
               OUTPUT_WEIGHT_BOUND);
    // The output biases belong to no column, so one thread alone must update them.
    if (t == 0) update(OUTPUT_BIAS_AT, NNUE_BUCKETS, 0.0f, OUTPUT_BIAS_BOUND);
}

adam_step adam_step_for(trainer_state& state, const train_settings& settings, float lr) {
    // Counted before use, as step 0 would divide by zero. With betas 0.9 and 0.999, the first
    // step's factor is sqrt(0.001) / 0.1, about 0.316.
    state.adam_step++;
    const double t = static_cast<double>(state.adam_step);
    const double correction = std::sqrt(1.0 - std::pow(settings.beta2, t)) / (1.0 - std::pow(settings.beta1, t));
    return {lr,
            static_cast<float>(lr * correction),
            settings.weight_decay,
            settings.beta1,
            settings.beta2,
            settings.epsilon};
}

// The batch on thread t: the samples' inputs, then chunk by chunk the
// forward pass, the loss (once every thread's partial output is in) and the
// backward pass (once every output gradient is in); the optimiser last.
void run_batch(batch_job& job, std::barrier<>& sync, int t) {
    decode_inputs(job, t);
    sync.arrive_and_wait();
    for (int lo = 0; lo < job.count; lo += job.chunk) {
        const int hi = std::min(job.count, lo + job.chunk);
        forward_columns(job, t, lo, hi);
        sync.arrive_and_wait();
        output_loss(job, t, lo, hi);
        // No barrier is needed here: the next chunk writes other slots of partial than those a
        // slower thread may still be reading.
        if (job.mode == batch_mode::EVALUATE) continue;
        sync.arrive_and_wait();
        backward_columns(job, t, lo, hi);
    }
    if (job.mode == batch_mode::EVALUATE) return;
    // Every output gradient was finished before the last barrier, so one thread can sum the whole
    // batch.
    if (t == 0)
        for (int j = 0; j < job.count; j++)
            job.state.grad[OUTPUT_BIAS_AT + job.state.samples[j].bucket] += job.state.output_grad[j];
    // This can start while others are still in backward_columns, because they read only their own
    // columns of the parameters.
    if (job.mode == batch_mode::STEP) optimise_columns(job, t);
}

}  // namespace

double train_batch(trainer_state& state, const train_settings& settings, const marlin_record* data,
                   const std::uint32_t* order, int count, float lr, batch_mode mode) {
    // The upper limit gives each thread at least one unit of columns.
    const int threads = std::clamp(settings.threads, 1, COLUMN_UNITS);
    if (!state.pool || state.pool->count != threads) state.pool = std::make_shared<worker_pool>(threads);
    state.samples.resize(count);
    state.partial.assign(static_cast<std::size_t>(threads) * count, 0.0f);
    state.output_grad.assign(count, 0.0f);
    state.squared_error.assign(count, 0.0);
    state.touched.assign(static_cast<std::size_t>(threads) * NNUE_INPUTS, 0);
    // At least 1 even for an empty batch, since a chunk of 0 would never advance the loop in
    // run_batch.
    const int chunk = std::clamp(settings.chunk, 1, std::max(count, 1));
    state.activations.resize(threads);
    for (int t = 0; t < threads; t++)
        state.activations[t].resize(static_cast<std::size_t>(chunk) * 2 * columns_of(t, threads).n);
    batch_job job{state, settings, data, order, count, threads, mode, {}, chunk};
    if (mode == batch_mode::STEP) job.step = adam_step_for(state, settings, lr);

    // Each thread must arrive equally often. The loop in run_batch depends only on shared values,
    // so the arrivals match.
    std::barrier<> sync(threads);
    state.pool->run([&](int t) { run_batch(job, sync, t); });

    // Summed per thread share and then over threads, as the loss always was.
    double loss = 0.0;
    // The order of additions is fixed by the thread count, so a different count may change the
    // last bits of the loss.
    for (int t = 0; t < threads; t++) {
        double share = 0.0;
        for (int j = job.share(t, 0, count); j < job.share(t + 1, 0, count); j++) share += state.squared_error[j];
        loss += share;
    }
    return count ? loss / count : 0.0;
}

namespace {

constexpr char CHECKPOINT_MAGIC[8] = {'F', 'R', 'L', 'N', 'C', 'K', 'P', '1'};

// Written to disk as it lies in memory, so changing a field's order or size makes existing
// checkpoints unreadable.
struct checkpoint_header {
    char magic[8];
    std::uint64_t parameters;
    std::uint64_t adam_step;
    std::uint64_t epoch;
    std::uint64_t batch;
    std::uint64_t positions;
    double seconds;
};

}  // namespace

bool save_checkpoint(const std::string& path, const trainer_state& state, const train_progress& progress) {
    checkpoint_header header{};
    std::copy_n(CHECKPOINT_MAGIC, 8, header.magic);
    header.parameters = PARAMETER_COUNT;
    header.adam_step = state.adam_step;
    header.epoch = progress.epoch;
    header.batch = progress.batch;
    header.positions = progress.positions;
    header.seconds = progress.seconds;
    // Written aside and renamed, so an interrupted save never spoils the last one.
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(&header, sizeof(header), 1, file) == 1;
    // load_checkpoint reads the three buffers back in this same order.
    for (const float_buffer* buffer : {&state.params, &state.moment1, &state.moment2})
        ok = ok && std::fwrite(buffer->data(), sizeof(float), PARAMETER_COUNT, file) == PARAMETER_COUNT;
    // fclose comes first in the expression so the file is closed even after a failed write; its
    // result matters because buffered data may fail only now.
    ok = std::fclose(file) == 0 && ok;
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool load_checkpoint(const std::string& path, trainer_state& state, train_progress& progress) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    checkpoint_header header{};
    bool ok = std::fread(&header, sizeof(header), 1, file) == 1 &&
              std::equal(CHECKPOINT_MAGIC, CHECKPOINT_MAGIC + 8, header.magic) && header.parameters == PARAMETER_COUNT;
    // Read into locals, so a short or foreign file leaves the caller's state and progress
    // untouched.
    float_buffer buffers[3];
    for (float_buffer& buffer : buffers) {
        buffer.assign(PARAMETER_COUNT, 0.0f);
        ok = ok && std::fread(buffer.data(), sizeof(float), PARAMETER_COUNT, file) == PARAMETER_COUNT;
    }
    std::fclose(file);
    if (!ok) return false;
    // Must come before the moments and step are set, because it zeroes them.
    init_trainer(state, std::move(buffers[0]));
    state.moment1 = std::move(buffers[1]);
    state.moment2 = std::move(buffers[2]);
    state.adam_step = header.adam_step;
    progress = {header.epoch, header.batch, header.positions, header.seconds};
    return true;
}

// Tests only the leading magic; a truncated checkpoint passes here and is rejected by
// load_checkpoint. An unreadable file gives false.
bool is_checkpoint(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char magic[8] = {};
    const bool ok = std::fread(magic, 1, 8, file) == 8 && std::equal(magic, magic + 8, CHECKPOINT_MAGIC);
    std::fclose(file);
    return ok;
}
