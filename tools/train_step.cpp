#include "train_step.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

constexpr int COLUMN_UNIT = 16;  // floats per 64-byte line
constexpr int COLUMN_UNITS = NNUE_HIDDEN / COLUMN_UNIT;

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

struct column_range {
    int lo, n;
};

column_range columns_of(int thread, int threads) {
    const int first = COLUMN_UNITS * thread / threads;
    const int last = COLUMN_UNITS * (thread + 1) / threads;
    return {first * COLUMN_UNIT, (last - first) * COLUMN_UNIT};
}

// acc = bias + the rows of the active features, over n columns.
void gather(float* __restrict acc, const float* __restrict weights, const float* __restrict bias,
            const std::uint16_t* features, int count, int n) {
    for (int i = 0; i < n; i++) acc[i] = bias[i];
    int f = 0;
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
// reassociating floats.
float screlu_dot(const float* __restrict acc, const float* __restrict w, int n) {
    float lanes[8] = {};
    for (int i = 0; i < n; i += 8)
        for (int l = 0; l < 8; l++) {
            const float h = std::min(std::max(acc[i + l], 0.0f), 1.0f);
            lanes[l] += h * h * w[i + l];
        }
    float sum = 0.0f;
    for (float lane : lanes) sum += lane;
    return sum;
}

// Gradient of one half: output weights get d x h^2, the first layer d x w x 2h
// inside the clipped range.
void backward_half(const float* __restrict acc, const float* __restrict w, float* __restrict w_grad,
                   float* __restrict acc_grad, float d, int n) {
    for (int i = 0; i < n; i++) {
        const float a = acc[i];
        const float h = std::min(std::max(a, 0.0f), 1.0f);
        w_grad[i] += d * h * h;
        acc_grad[i] = a < 1.0f ? 2.0f * d * h * w[i] : 0.0f;
    }
}

void scatter(float* __restrict grad, const float* __restrict acc_grad, const std::uint16_t* features,
             int count, int n) {
    for (int f = 0; f < count; f++) {
        float* __restrict row = grad + static_cast<std::size_t>(features[f]) * NNUE_HIDDEN;
        for (int i = 0; i < n; i++) row[i] += acc_grad[i];
    }
}

struct adam_step {
    float lr, corrected_lr, decay, beta1, beta2, epsilon;
};

void adam_update(float* __restrict p, float* __restrict g, float* __restrict m, float* __restrict v,
                 int n, const adam_step& s, float decay, float bound) {
    for (int i = 0; i < n; i++) {
        m[i] = s.beta1 * m[i] + (1.0f - s.beta1) * g[i];
        v[i] = s.beta2 * v[i] + (1.0f - s.beta2) * g[i] * g[i];
        const float next = p[i] - s.corrected_lr * m[i] / (std::sqrt(v[i]) + s.epsilon) - s.lr * decay * p[i];
        p[i] = std::min(std::max(next, -bound), bound);
        g[i] = 0.0f;
    }
}

}  // namespace

void decode_sample(const marlin_record& rec, const train_settings& settings, train_sample& sample) {
    const int side = record_side(rec);
    int count = 0, phase = 0;
    for_each_piece(rec, [&](int piece, int sq) {
        const int white = white_idx(piece, sq), black = black_idx(piece, sq);
        sample.features[0][count] = static_cast<std::uint16_t>(side == WHITE ? white : black);
        sample.features[1][count] = static_cast<std::uint16_t>(side == WHITE ? black : white);
        static constexpr int PHASE_OF_KIND[6] = {0, 3, 3, 5, 10, 0};
        phase += PHASE_OF_KIND[piece_kind(piece)];
        count++;
    });
    sample.count = static_cast<std::uint8_t>(count);
    sample.bucket = static_cast<std::uint8_t>(std::clamp((count - 2) / BUCKET_DIVISOR, 0, NNUE_BUCKETS - 1));
    sample.scaling = eval_scaling(phase, std::min<int>(rec.halfmove, 100));
    const float score = side == WHITE ? rec.score : -rec.score;
    const float result = std::min<int>(rec.result, 2) * 0.5f;
    const float result_stm = side == WHITE ? result : 1.0f - result;
    sample.target = settings.lambda * result_stm +
                    (1.0f - settings.lambda) * sigmoid(score / settings.sigmoid_scale);
}

float sample_prediction(const float_buffer& params, const train_sample& sample) {
    alignas(64) float acc[NNUE_HIDDEN];
    const float* weights = params.data() + FEATURE_WEIGHTS_AT;
    const float* bias = params.data() + FEATURE_BIAS_AT;
    float out = params[OUTPUT_BIAS_AT + sample.bucket];
    for (int half = 0; half < 2; half++) {
        gather(acc, weights, bias, sample.features[half], sample.count, NNUE_HIDDEN);
        out += screlu_dot(acc, params.data() + OUTPUT_WEIGHTS_AT + (sample.bucket * 2 + half) * NNUE_HIDDEN,
                          NNUE_HIDDEN);
    }
    return out * sample.scaling;
}

void init_trainer(trainer_state& state, float_buffer params) {
    state.params = std::move(params);
    state.grad.assign(PARAMETER_COUNT, 0.0f);
    state.moment1.assign(PARAMETER_COUNT, 0.0f);
    state.moment2.assign(PARAMETER_COUNT, 0.0f);
    state.adam_step = 0;
}

double train_batch(trainer_state& state, const train_settings& settings, const marlin_record* data,
                   const std::uint32_t* order, int count, float lr, batch_mode mode) {
    const int threads = std::clamp(settings.threads, 1, COLUMN_UNITS);
    state.samples.resize(count);
    state.partial.assign(static_cast<std::size_t>(threads) * count, 0.0f);
    state.output_grad.assign(count, 0.0f);
    state.touched.assign(static_cast<std::size_t>(threads) * NNUE_INPUTS, 0);
    std::vector<double> losses(threads, 0.0);

    adam_step step{};
    if (mode == batch_mode::STEP) {
        state.adam_step++;
        const double t = static_cast<double>(state.adam_step);
        const double correction = std::sqrt(1.0 - std::pow(settings.beta2, t)) / (1.0 - std::pow(settings.beta1, t));
        step = {lr, static_cast<float>(lr * correction), settings.weight_decay, settings.beta1, settings.beta2,
                settings.epsilon};
    }

    std::barrier sync(threads);
    float* params = state.params.data();
    float* grad = state.grad.data();

    auto worker = [&](int t) {
        const int first = static_cast<int>(std::int64_t{count} * t / threads);
        const int last = static_cast<int>(std::int64_t{count} * (t + 1) / threads);
        const column_range cols = columns_of(t, threads);
        const float* weights = params + FEATURE_WEIGHTS_AT + cols.lo;
        const float* bias = params + FEATURE_BIAS_AT + cols.lo;
        alignas(64) float acc[2][NNUE_HIDDEN];
        alignas(64) float acc_grad[2][NNUE_HIDDEN];

        // 0. Inputs.
        std::uint8_t* touched = state.touched.data() + static_cast<std::size_t>(t) * NNUE_INPUTS;
        for (int j = first; j < last; j++) {
            train_sample& s = state.samples[j];
            decode_sample(data[order[j]], settings, s);
            for (int half = 0; half < 2; half++)
                for (int f = 0; f < s.count; f++) touched[s.features[half][f]] = 1;
        }
        sync.arrive_and_wait();

        // 1. Partial outputs over this thread's columns.
        for (int j = 0; j < count; j++) {
            const train_sample& s = state.samples[j];
            float sum = 0.0f;
            for (int half = 0; half < 2; half++) {
                gather(acc[half], weights, bias, s.features[half], s.count, cols.n);
                sum += screlu_dot(acc[half], params + OUTPUT_WEIGHTS_AT + (s.bucket * 2 + half) * NNUE_HIDDEN + cols.lo,
                                  cols.n);
            }
            state.partial[static_cast<std::size_t>(t) * count + j] = sum;
        }
        sync.arrive_and_wait();

        // 2. Loss and the gradient at the output.
        const float scale = settings.sigmoid_scale;
        for (int j = first; j < last; j++) {
            const train_sample& s = state.samples[j];
            float out = params[OUTPUT_BIAS_AT + s.bucket];
            for (int u = 0; u < threads; u++) out += state.partial[static_cast<std::size_t>(u) * count + j];
            const float predicted = sigmoid(out * s.scaling / scale);
            const float error = predicted - s.target;
            losses[t] += static_cast<double>(error) * error;
            state.output_grad[j] = 2.0f * error * predicted * (1.0f - predicted) * s.scaling / scale / count;
        }
        if (mode == batch_mode::EVALUATE) return;
        sync.arrive_and_wait();

        // 3. Backward over this thread's columns, then the optimiser on them.
        float* weights_grad = grad + FEATURE_WEIGHTS_AT + cols.lo;
        float* bias_grad = grad + FEATURE_BIAS_AT + cols.lo;
        for (int j = 0; j < count; j++) {
            const train_sample& s = state.samples[j];
            const float d = state.output_grad[j];
            if (d == 0.0f) continue;
            for (int half = 0; half < 2; half++) {
                const std::size_t at = OUTPUT_WEIGHTS_AT + (s.bucket * 2 + half) * NNUE_HIDDEN + cols.lo;
                gather(acc[half], weights, bias, s.features[half], s.count, cols.n);
                backward_half(acc[half], params + at, grad + at, acc_grad[half], d, cols.n);
                scatter(weights_grad, acc_grad[half], s.features[half], s.count, cols.n);
            }
            for (int i = 0; i < cols.n; i++) bias_grad[i] += acc_grad[0][i] + acc_grad[1][i];
        }
        if (t == 0)
            for (int j = 0; j < count; j++) grad[OUTPUT_BIAS_AT + state.samples[j].bucket] += state.output_grad[j];
        if (mode == batch_mode::GRADIENT) return;

        // Rows no position of the batch touched have no gradient; leaving
        // their moments alone is the usual sparse (lazy) Adam.
        for (int f = 0; f < NNUE_INPUTS; f++) {
            bool used = false;
            for (int u = 0; u < threads && !used; u++) used = state.touched[static_cast<std::size_t>(u) * NNUE_INPUTS + f];
            if (!used) continue;
            const std::size_t at = FEATURE_WEIGHTS_AT + static_cast<std::size_t>(f) * NNUE_HIDDEN + cols.lo;
            adam_update(params + at, grad + at, state.moment1.data() + at, state.moment2.data() + at, cols.n,
                        step, step.decay, FEATURE_BOUND);
        }
        {
            const std::size_t at = FEATURE_BIAS_AT + cols.lo;
            adam_update(params + at, grad + at, state.moment1.data() + at, state.moment2.data() + at, cols.n,
                        step, 0.0f, FEATURE_BOUND);
        }
        for (int row = 0; row < NNUE_BUCKETS * 2; row++) {
            const std::size_t at = OUTPUT_WEIGHTS_AT + static_cast<std::size_t>(row) * NNUE_HIDDEN + cols.lo;
            adam_update(params + at, grad + at, state.moment1.data() + at, state.moment2.data() + at, cols.n,
                        step, step.decay, OUTPUT_WEIGHT_BOUND);
        }
        if (t == 0) {
            const std::size_t at = OUTPUT_BIAS_AT;
            adam_update(params + at, grad + at, state.moment1.data() + at, state.moment2.data() + at,
                        NNUE_BUCKETS, step, 0.0f, OUTPUT_BIAS_BOUND);
        }
    };

    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++) pool.emplace_back(worker, t);
    worker(0);
    for (std::thread& thread : pool) thread.join();

    double loss = 0.0;
    for (double l : losses) loss += l;
    return count ? loss / count : 0.0;
}

namespace {

constexpr char CHECKPOINT_MAGIC[8] = {'F', 'R', 'L', 'N', 'C', 'K', 'P', '1'};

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
    for (const float_buffer* buffer : {&state.params, &state.moment1, &state.moment2})
        ok = ok && std::fwrite(buffer->data(), sizeof(float), PARAMETER_COUNT, file) == PARAMETER_COUNT;
    ok = std::fclose(file) == 0 && ok;
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool load_checkpoint(const std::string& path, trainer_state& state, train_progress& progress) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    checkpoint_header header{};
    bool ok = std::fread(&header, sizeof(header), 1, file) == 1 &&
              std::equal(CHECKPOINT_MAGIC, CHECKPOINT_MAGIC + 8, header.magic) &&
              header.parameters == PARAMETER_COUNT;
    float_buffer buffers[3];
    for (float_buffer& buffer : buffers) {
        buffer.assign(PARAMETER_COUNT, 0.0f);
        ok = ok && std::fread(buffer.data(), sizeof(float), PARAMETER_COUNT, file) == PARAMETER_COUNT;
    }
    std::fclose(file);
    if (!ok) return false;
    init_trainer(state, std::move(buffers[0]));
    state.moment1 = std::move(buffers[1]);
    state.moment2 = std::move(buffers[2]);
    state.adam_step = header.adam_step;
    progress = {header.epoch, header.batch, header.positions, header.seconds};
    return true;
}

bool is_checkpoint(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char magic[8] = {};
    const bool ok = std::fread(magic, 1, 8, file) == 8 && std::equal(magic, magic + 8, CHECKPOINT_MAGIC);
    std::fclose(file);
    return ok;
}
