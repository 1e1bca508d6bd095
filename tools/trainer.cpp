// Trainer for the engine's network: reads marlinformat records, trains the
// float network with AdamW on all cores and writes quantised images.
//
// A run lives in its output directory: checkpoint.bin (float parameters,
// optimiser moments and progress), loss.csv, net-epoch<N>.nnue after each
// epoch and final.nnue. Rerunning with the same directory resumes from the
// checkpoint; the data, seed and batch size must be the same for the resumed
// run to continue the same shuffle.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "float_network.h"
#include "marlinformat.h"
#include "train_step.h"

namespace {

struct options {
    std::vector<std::string> data;
    std::string out;
    std::string init;
    int epochs = 1;
    std::uint64_t limit = 0;
    std::uint64_t validation = 0;
    int batch = 16384;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    float lr = 0.001f;
    float lr_end = 0.01f;  // final rate as a fraction of lr (cosine)
    std::string schedule = "cosine";
    int step_epochs = 1;
    float gamma = 0.3f;
    float lambda = 0.0f;
    float wdecay = 0.01f;
    float scale = DEFAULT_SIGMOID_SCALE;
    std::uint64_t seed = 1;
    double save_minutes = 10.0;
};

void usage() {
    std::printf(
        "usage: trainer --data FILE [--data FILE ...] --out DIR [options]\n"
        "  --epochs N        passes over the data (1)\n"
        "  --limit N         use only the first N records (all)\n"
        "  --validation N    hold out the last N records for a validation loss (0)\n"
        "  --batch N         positions per step (16384)\n"
        "  --threads N       worker threads (all cores)\n"
        "  --lr F            AdamW learning rate (0.001)\n"
        "  --schedule S      cosine (to lr x lr-end) or step (x gamma every step-epochs)\n"
        "  --lr-end F        cosine's final fraction of lr (0.01)\n"
        "  --step-epochs N   step schedule period (1)\n"
        "  --gamma F         step schedule factor (0.3)\n"
        "  --lambda F        weight of the game result in the target (0)\n"
        "  --wdecay F        decoupled weight decay (0.01)\n"
        "  --scale F         logistic scale of scores, internal units (976)\n"
        "  --seed N          initialisation and shuffle seed (1)\n"
        "  --init FILE       warm start from a .nnue image or a checkpoint\n"
        "  --save-minutes F  checkpoint interval within an epoch (10)\n");
}

bool parse_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; i++) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") return false;
        if (i + 1 >= argc) {
            std::printf("missing value for %s\n", flag.c_str());
            return false;
        }
        const char* value = argv[++i];
        if (flag == "--data") o.data.push_back(value);
        else if (flag == "--out") o.out = value;
        else if (flag == "--init") o.init = value;
        else if (flag == "--epochs") o.epochs = std::atoi(value);
        else if (flag == "--limit") o.limit = std::strtoull(value, nullptr, 10);
        else if (flag == "--validation") o.validation = std::strtoull(value, nullptr, 10);
        else if (flag == "--batch") o.batch = std::atoi(value);
        else if (flag == "--threads") o.threads = std::atoi(value);
        else if (flag == "--lr") o.lr = std::strtof(value, nullptr);
        else if (flag == "--lr-end") o.lr_end = std::strtof(value, nullptr);
        else if (flag == "--schedule") o.schedule = value;
        else if (flag == "--step-epochs") o.step_epochs = std::atoi(value);
        else if (flag == "--gamma") o.gamma = std::strtof(value, nullptr);
        else if (flag == "--lambda") o.lambda = std::strtof(value, nullptr);
        else if (flag == "--wdecay") o.wdecay = std::strtof(value, nullptr);
        else if (flag == "--scale") o.scale = std::strtof(value, nullptr);
        else if (flag == "--seed") o.seed = std::strtoull(value, nullptr, 10);
        else if (flag == "--save-minutes") o.save_minutes = std::strtod(value, nullptr);
        else {
            std::printf("unknown option %s\n", flag.c_str());
            return false;
        }
    }
    if (o.data.empty() || o.out.empty()) return false;
    if (o.epochs < 1 || o.batch < 1 || o.threads < 1 || o.step_epochs < 1) return false;
    if (o.schedule != "cosine" && o.schedule != "step") return false;
    return true;
}

bool load_records(const options& o, std::vector<marlin_record>& records) {
    for (const std::string& name : o.data) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(name, error);
        if (error) {
            std::printf("cannot read %s\n", name.c_str());
            return false;
        }
        std::FILE* file = std::fopen(name.c_str(), "rb");
        if (!file) return false;
        const std::size_t count = bytes / sizeof(marlin_record);
        const std::size_t start = records.size();
        records.resize(start + count);
        const std::size_t read = std::fread(records.data() + start, sizeof(marlin_record), count, file);
        std::fclose(file);
        if (read != count) {
            std::printf("short read of %s\n", name.c_str());
            return false;
        }
        if (o.limit && records.size() >= o.limit) break;
    }
    if (o.limit && records.size() > o.limit) records.resize(o.limit);
    return true;
}

// The epoch's order: a Fisher-Yates shuffle seeded by the run seed and the
// epoch, so a resumed run regenerates it.
void shuffle_epoch(std::vector<std::uint32_t>& order, std::uint64_t seed, std::uint64_t epoch) {
    for (std::uint32_t i = 0; i < order.size(); i++) order[i] = i;
    std::uint64_t state = seed * 0x2545f4914f6cdd1dULL + epoch;
    for (std::size_t i = order.size(); i > 1; i--) {
        const std::size_t j = splitmix64(state) % i;
        std::swap(order[i - 1], order[j]);
    }
}

float learning_rate(const options& o, std::uint64_t step, std::uint64_t total_steps, std::uint64_t epoch) {
    if (o.schedule == "step") return o.lr * std::pow(o.gamma, static_cast<float>(epoch / o.step_epochs));
    const double t = total_steps > 1 ? static_cast<double>(step) / static_cast<double>(total_steps - 1) : 1.0;
    const double end = o.lr * o.lr_end;
    return static_cast<float>(end + 0.5 * (o.lr - end) * (1.0 + std::cos(std::numbers::pi * t)));
}

std::string duration_text(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof(text), "%ldh%02ldm", s / 3600, s / 60 % 60);
    else std::snprintf(text, sizeof(text), "%ldm%02lds", s / 60, s % 60);
    return text;
}

double validation_loss(trainer_state& state, const train_settings& settings, const marlin_record* records,
                       std::uint64_t count, int batch) {
    std::vector<std::uint32_t> order(count);
    for (std::uint32_t i = 0; i < count; i++) order[i] = i;
    double total = 0.0;
    for (std::uint64_t at = 0; at < count; at += batch) {
        const int n = static_cast<int>(std::min<std::uint64_t>(batch, count - at));
        total += train_batch(state, settings, records, order.data() + at, n, 0.0f, batch_mode::EVALUATE) * n;
    }
    return count ? total / static_cast<double>(count) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse_options(argc, argv, o)) {
        usage();
        return 1;
    }
    std::vector<marlin_record> records;
    if (!load_records(o, records)) return 1;
    if (records.size() <= o.validation || records.size() - o.validation < 1) {
        std::printf("not enough records (%zu)\n", records.size());
        return 1;
    }
    if (records.size() > UINT32_MAX) {
        std::printf("too many records for one run\n");
        return 1;
    }
    const std::uint64_t train_count = records.size() - o.validation;
    const int batch = static_cast<int>(std::min<std::uint64_t>(o.batch, train_count));
    const std::uint64_t batches_per_epoch = train_count / batch;
    const std::uint64_t total_batches = batches_per_epoch * o.epochs;

    train_settings settings;
    settings.threads = o.threads;
    settings.lambda = o.lambda;
    settings.sigmoid_scale = o.scale;
    settings.weight_decay = o.wdecay;

    std::filesystem::create_directories(o.out);
    const std::string checkpoint = o.out + "/checkpoint.bin";
    trainer_state state;
    train_progress progress;
    if (load_checkpoint(checkpoint, state, progress)) {
        std::printf("resuming %s at epoch %llu batch %llu\n", checkpoint.c_str(),
                    static_cast<unsigned long long>(progress.epoch + 1),
                    static_cast<unsigned long long>(progress.batch));
    } else {
        float_buffer params;
        if (o.init.empty()) {
            init_random_network(params, o.seed);
        } else if (is_checkpoint(o.init)) {
            train_progress ignored;
            if (!load_checkpoint(o.init, state, ignored)) {
                std::printf("cannot load checkpoint %s\n", o.init.c_str());
                return 1;
            }
            params = state.params;
        } else if (!read_network_image(o.init, params)) {
            std::printf("cannot load network %s\n", o.init.c_str());
            return 1;
        }
        clip_network(params);
        init_trainer(state, std::move(params));
    }

    std::printf("%zu records (%llu training, %llu validation), %d threads, batch %d, %llu batches per epoch\n",
                records.size(), static_cast<unsigned long long>(train_count),
                static_cast<unsigned long long>(o.validation), std::clamp(o.threads, 1, NNUE_HIDDEN / 16), batch,
                static_cast<unsigned long long>(batches_per_epoch));

    const std::string log_name = o.out + "/loss.csv";
    const bool new_log = !std::filesystem::exists(log_name);
    std::FILE* log = std::fopen(log_name.c_str(), "a");
    if (!log) {
        std::printf("cannot write %s\n", log_name.c_str());
        return 1;
    }
    if (new_log) std::fprintf(log, "epoch,batch,positions,train_loss,validation_loss,lr,seconds\n");

    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    const double seconds_before = progress.seconds;
    auto elapsed = [&] { return seconds_before + std::chrono::duration<double>(clock::now() - started).count(); };
    auto last_print = clock::now(), last_save = clock::now();
    std::uint64_t positions_at_print = progress.positions;
    double window_loss = 0.0;
    int window_batches = 0;
    constexpr int LOG_EVERY = 16;

    std::vector<std::uint32_t> order(train_count);
    for (std::uint64_t epoch = progress.epoch; epoch < static_cast<std::uint64_t>(o.epochs); epoch++) {
        shuffle_epoch(order, o.seed, epoch);
        for (std::uint64_t b = progress.batch; b < batches_per_epoch; b++) {
            const std::uint64_t step = epoch * batches_per_epoch + b;
            const float lr = learning_rate(o, step, total_batches, epoch);
            const double loss = train_batch(state, settings, records.data(), order.data() + b * batch, batch, lr,
                                            batch_mode::STEP);
            progress.batch = b + 1;
            progress.positions += batch;
            window_loss += loss;
            window_batches++;
            if (window_batches == LOG_EVERY) {
                std::fprintf(log, "%llu,%llu,%llu,%.7f,,%.7g,%.1f\n", static_cast<unsigned long long>(epoch + 1),
                             static_cast<unsigned long long>(b + 1),
                             static_cast<unsigned long long>(progress.positions), window_loss / window_batches, lr,
                             elapsed());
                std::fflush(log);
                window_loss = 0.0;
                window_batches = 0;
            }
            const auto now = clock::now();
            const double since_print = std::chrono::duration<double>(now - last_print).count();
            if (since_print >= 5.0 || step + 1 == total_batches) {
                const double rate = static_cast<double>(progress.positions - positions_at_print) / since_print;
                const double left = static_cast<double>((total_batches - step - 1) * batch) / std::max(rate, 1.0);
                std::printf("epoch %llu/%d batch %llu/%llu | %.0f pos/s | loss %.6f | lr %.3g | %s elapsed | ETA %s\n",
                            static_cast<unsigned long long>(epoch + 1), o.epochs,
                            static_cast<unsigned long long>(b + 1), static_cast<unsigned long long>(batches_per_epoch),
                            rate, loss, lr, duration_text(elapsed()).c_str(), duration_text(left).c_str());
                std::fflush(stdout);
                last_print = now;
                positions_at_print = progress.positions;
            }
            if (std::chrono::duration<double>(now - last_save).count() >= o.save_minutes * 60.0) {
                progress.seconds = elapsed();
                if (!save_checkpoint(checkpoint, state, progress)) std::printf("cannot save %s\n", checkpoint.c_str());
                last_save = now;
            }
        }
        progress.epoch = epoch + 1;
        progress.batch = 0;
        progress.seconds = elapsed();
        if (o.validation) {
            const double val = validation_loss(state, settings, records.data() + train_count, o.validation, batch);
            std::printf("epoch %llu validation loss %.6f\n", static_cast<unsigned long long>(epoch + 1), val);
            std::fprintf(log, "%llu,%llu,%llu,,%.7f,,%.1f\n", static_cast<unsigned long long>(epoch + 1),
                         static_cast<unsigned long long>(batches_per_epoch),
                         static_cast<unsigned long long>(progress.positions), val, elapsed());
            std::fflush(log);
        }
        if (!save_checkpoint(checkpoint, state, progress)) std::printf("cannot save %s\n", checkpoint.c_str());
        last_save = clock::now();
        const std::string net = o.out + "/net-epoch" + std::to_string(epoch + 1) + ".nnue";
        if (!write_network_image(state.params, net)) std::printf("cannot write %s\n", net.c_str());
    }
    std::fclose(log);

    const std::string final_net = o.out + "/final.nnue";
    if (!write_network_image(state.params, final_net)) {
        std::printf("cannot write %s\n", final_net.c_str());
        return 1;
    }
    std::printf("wrote %s after %llu positions in %s\n", final_net.c_str(),
                static_cast<unsigned long long>(progress.positions), duration_text(elapsed()).c_str());
    return 0;
}
