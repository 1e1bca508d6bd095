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

#include "flags.h"
#include "float_network.h"
#include "marlinformat.h"
#include "train_step.h"
#include "utils.h"
#include "wdl.h"

namespace {

// Filled once by parse_options and then only read: main copies what train_batch needs into
// train_settings, and training_run keeps a reference to the rest.
struct options {
    std::vector<std::string> data;
    std::string out;
    std::string init;
    int epochs = 1;
    // Zero means no limit, as load_records tests the value before it cuts.
    std::uint64_t limit = 0;
    // Counted from the end of what --limit left, so the held-out records come from the last file
    // or files given.
    std::uint64_t validation = 0;
    int batch = 16384;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    float lr = 0.001f;
    float lr_end = 0.01f;  // final rate as a fraction of lr (cosine)
    std::string schedule = "cosine";
    int step_epochs = 1;
    float gamma = 0.3f;
    float lambda = 0.0f;
    float wdecay = 0.01f;
    float scale = DEFAULT_SIGMOID_SCALE;
    float score_scale = 1.0f;
    bool fit_score_scale = false;
    double even_chance_cp = 100.0;
    std::uint64_t seed = 1;
    double save_minutes = 10.0;
    bool mirrored = false;
};

// False (with the usage printed) unless the flags are complete and valid;
// `status` is then the exit status.
bool parse_options(int argc, char** argv, options& o, int& status) {
    flag_parser flags("trainer --data FILE [--data FILE ...] --out DIR [options]");
    flags.add("--data", "FILE", o.data, "marlinformat records, in the order given").must_be_given();
    flags.add("--out", "DIR", o.out, "the run's directory").must_be_given();
    flags.add("--epochs", "N", o.epochs, "passes over the data", 1);
    flags.add("--limit", "N", o.limit, "use only the first N records").shows("all");
    flags.add("--validation", "N", o.validation, "hold out the last N records for a validation loss");
    flags.add("--batch", "N", o.batch, "positions per step", 1);
    flags.add("--threads", "N", o.threads, "worker threads", 1).shows("all cores");
    flags.add("--lr", "F", o.lr, "AdamW learning rate");
    // learning_rate tests only for "step" and takes all else as cosine, so a misspelt name has to
    // be caught here.
    flags.add(
        "--schedule", "S",
        [&o](const char* v) {
            o.schedule = v;
            return o.schedule == "cosine" || o.schedule == "step";
        },
        "cosine (to lr x lr-end) or step (x gamma every step-epochs)", o.schedule);
    flags.add("--lr-end", "F", o.lr_end, "cosine's final fraction of lr");
    flags.add("--step-epochs", "N", o.step_epochs, "step schedule period", 1);
    flags.add("--gamma", "F", o.gamma, "step schedule factor");
    flags.add("--lambda", "F", o.lambda, "weight of the game result in the target");
    flags.add("--wdecay", "F", o.wdecay, "decoupled weight decay");
    flags.add("--scale", "F", o.scale, "logistic scale of scores, internal units");
    // The fit flag is set anew on each call, so the last --score-scale given decides: a number
    // after "fit" switches the fit off again.
    flags.add(
        "--score-scale", "F|fit",
        [&o](const char* v) {
            o.fit_score_scale = std::string(v) == "fit";
            double x = 0.0;
            if (o.fit_score_scale) return true;
            // A factor of zero would turn each recorded score into an even chance, and a negative
            // one would swap the sides.
            if (!parse_real(v, x) || x <= 0.0) return false;
            o.score_scale = static_cast<float>(x);
            return true;
        },
        "factor on the recorded scores; fit: the one that gives +100 cp (--even-chance) an even "
        "chance on the training records (as fit_wdl prints it), each file's own",
        "1");
    flags.add(
        "--even-chance", "CP",
        [&o](const char* v) { return parse_real(v, o.even_chance_cp) && o.even_chance_cp > 0.0; },
        "with --score-scale fit: the cp at which the side to move is to win half its games", "100");
    flags.add("--seed", "N", o.seed, "initialisation and shuffle seed");
    flags.add("--init", "FILE", o.init, "warm start from a .nnue image or a checkpoint");
    flags.add("--save-minutes", "F", o.save_minutes, "checkpoint interval within an epoch");
    flags.add(
        "--shape", "plain|mirrored",
        [&o](const char* v) {
            o.mirrored = std::string(v) == "mirrored";
            return o.mirrored || std::string(v) == "plain";
        },
        "the network's inputs: plain, or each half mirrored to put its king on files a-d", "plain");
    const flag_parser::outcome outcome = flags.parse(argc, argv);
    status = flag_parser::exit_status(outcome);
    return outcome == flag_parser::outcome::PARSED;
}

// ends[k]: the records of the first k + 1 files, after --limit.
bool load_records(const options& o, std::vector<marlin_record>& records, std::vector<std::uint64_t>& ends) {
    // The files are laid end to end in one vector, and a record's index in it later decides which
    // file's score scale it takes.
    for (const std::string& name : o.data) {
        std::uint64_t count = 0;
        std::FILE* file = file_records(name, count) ? std::fopen(name.c_str(), "rb") : nullptr;
        if (!file) {
            std::printf("cannot read %s\n", name.c_str());
            return false;
        }
        // The whole file is read at the end of the vector even when --limit needs only part of it;
        // the cut comes afterwards.
        const std::size_t start = records.size();
        records.resize(start + count);
        const std::size_t read = std::fread(records.data() + start, sizeof(marlin_record), count, file);
        std::fclose(file);
        if (read != count) {
            std::printf("short read of %s\n", name.c_str());
            return false;
        }
        // With --limit 1000 and files of 700 and 600 records, ends becomes {700, 1000}. Later
        // files are not opened, so ends can be shorter than o.data, but ends[k] still belongs to
        // o.data[k].
        const bool full = o.limit && records.size() >= o.limit;
        if (full) records.resize(o.limit);
        ends.push_back(records.size());
        if (full) break;
    }
    return true;
}

// The epoch's order: a Fisher-Yates shuffle seeded by the run seed and the
// epoch, so a resumed run regenerates it.
void shuffle_epoch(std::vector<std::uint32_t>& order, std::uint64_t seed, std::uint64_t epoch) {
    // Starting from the identity makes the order depend on seed and epoch alone. Shuffling the
    // previous epoch's order further would give a resumed run, which never made that order, a
    // different one.
    for (std::uint32_t i = 0; i < order.size(); i++) order[i] = i;
    // The multiplier keeps neighbouring runs apart: with a plain sum, seed 1 at epoch 2 and seed 2
    // at epoch 1 would shuffle alike.
    std::uint64_t state = seed * 0x2545f4914f6cdd1dULL + epoch;
    // The index j may equal i - 1, which leaves an entry in place, as a fair shuffle must allow.
    // Orders of zero or one entry skip the loop.
    for (std::size_t i = order.size(); i > 1; i--) {
        const std::size_t j = splitmix64_next(state) % i;
        std::swap(order[i - 1], order[j]);
    }
}

// The rate follows from the step's place in the whole run and from no stored state, so a resumed
// run carries on along the same curve. With the defaults the cosine starts at 0.001, passes
// 0.000505 halfway and ends at 0.00001.
float learning_rate(const options& o, std::uint64_t step, std::uint64_t total_steps, std::uint64_t epoch) {
    // The integer division makes the steps: with step_epochs 2 and gamma 0.3, epochs 0 and 1 take
    // lr, 2 and 3 take 0.3 lr, 4 and 5 take 0.09 lr.
    if (o.schedule == "step") return o.lr * std::pow(o.gamma, static_cast<float>(epoch / o.step_epochs));
    // Dividing by total_steps - 1 lets the last batch reach t = 1 and so the final rate exactly. A
    // run of a single step would divide by zero and takes the final rate instead.
    const double t = total_steps > 1 ? static_cast<double>(step) / static_cast<double>(total_steps - 1) : 1.0;
    const double end = o.lr * o.lr_end;
    return static_cast<float>(end + 0.5 * (o.lr - end) * (1.0 + std::cos(std::numbers::pi * t)));
}

// Seconds are dropped from an hour up: 125 gives "2m05s", 3725 gives "1h02m". Negative times count
// as zero.
std::string duration_text(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%ldh%02ldm", s / 3600, s / 60 % 60);
    else
        std::snprintf(text, sizeof(text), "%ldm%02lds", s / 60, s % 60);
    return text;
}

// Over the records [first, first + count): indices into the whole run, so
// each record takes its own file's score scale.
double validation_loss(trainer_state& state, const train_settings& settings, const marlin_record* records,
                       std::uint64_t first, std::uint64_t count, int batch) {
    // The records are taken in file order, since a mean loss needs no shuffle. EVALUATE mode makes
    // no optimiser step, so the rate of 0 passed below plays no part.
    std::vector<std::uint32_t> order(count);
    for (std::uint32_t i = 0; i < count; i++) order[i] = static_cast<std::uint32_t>(first + i);
    double total = 0.0;
    for (std::uint64_t at = 0; at < count; at += batch) {
        // The last batch may be short, and train_batch returns a mean, so each mean is weighted by
        // its size. 20000 records in batches of 16384 give means over 16384 and 3616 positions.
        const int n = static_cast<int>(std::min<std::uint64_t>(batch, count - at));
        total += train_batch(state, settings, records, order.data() + at, n, 0.0f, batch_mode::EVALUATE) * n;
    }
    return count ? total / static_cast<double>(count) : 0.0;
}

// --score-scale fit: the factor that gives `even_chance_cp` an even chance on
// the training records. A resumed run fits the same records to the same factor.
bool fit_score_scale(const marlin_record* records, std::uint64_t count, double even_chance_cp, float& scale,
                     const char* of = "") {
    // On failure `scale` keeps its value and the caller ends the run. fit_records fails when fewer
    // than four material counts have enough records, or when their cubics cannot be solved.
    wdl_model model;
    if (!fit_records(records, count, model)) {
        std::printf("too few records to fit the score scale%s\n", of);
        return false;
    }
    scale = static_cast<float>(even_chance_scale(model, even_chance_cp));
    std::printf("score scale %.4f%s: an even chance at %.0f internal units (material %d) becomes %.0f cp\n", scale, of,
                wdl_a(model, WDL_MATERIAL_ANCHOR), WDL_MATERIAL_ANCHOR, even_chance_cp);
    return true;
}

// With several files, each was played by its own network on its own scale:
// each file's training records are fitted apart.
bool fit_file_scales(const options& o, const std::vector<marlin_record>& records,
                     const std::vector<std::uint64_t>& ends, std::uint64_t train_count, train_settings& settings) {
    // One entry in ends means one scale for all, even if --limit stopped within the first of
    // several files. The per-file lists then stay empty, which makes score_scale apply to each
    // record.
    if (ends.size() == 1) return fit_score_scale(records.data(), train_count, o.even_chance_cp, settings.score_scale);
    std::uint64_t begin = 0;
    for (std::size_t k = 0; k < ends.size(); k++) {
        // Held-out records stay out of the fit. With ends {700, 1000} and 100 held out, the second
        // file is fitted on records 700 to 899.
        const std::uint64_t end = std::min(ends[k], train_count);
        const std::string of = " of " + o.data[k];
        // A file that lies wholly in the held-out tail has nothing to fit, yet its records would
        // need a scale for the validation loss, so the run stops.
        if (end <= begin) {
            std::printf("no training records to fit the score scale%s\n", of.c_str());
            return false;
        }
        float scale = 1.0f;
        if (!fit_score_scale(records.data() + begin, end - begin, o.even_chance_cp, scale, of.c_str())) return false;
        // The file's full end goes in, not the one cut at train_count, so that its held-out
        // records take the same scale as its training records.
        settings.score_scale_ends.push_back(ends[k]);
        settings.score_scales.push_back(scale);
        begin = ends[k];
    }
    return true;
}

// The run's starting point: its own checkpoint when it resumes, else the
// warm start of --init or a random network.
bool start_state(const options& o, const std::string& checkpoint, trainer_state& state, train_progress& progress) {
    // The directory's own checkpoint comes first: once it loads, --init and the random start are
    // not looked at. Its progress is what train continues from.
    if (load_checkpoint(checkpoint, state, progress)) {
        std::printf("resuming %s at epoch %llu batch %llu\n", checkpoint.c_str(),
                    static_cast<unsigned long long>(progress.epoch + 1),
                    static_cast<unsigned long long>(progress.batch));
        return true;
    }
    float_buffer params;
    if (o.init.empty()) {
        init_random_network(params, o.seed);
    } else if (is_checkpoint(o.init)) {
        // Only the parameters of a checkpoint given to --init are used. Its progress is thrown
        // away here and its moments give way to the fresh ones of init_trainer, so the run starts
        // at epoch 1.
        train_progress ignored;
        if (!load_checkpoint(o.init, state, ignored)) {
            std::printf("cannot load checkpoint %s\n", o.init.c_str());
            return false;
        }
        params = state.params;
    } else {
        bool init_mirrored = false;
        if (!read_network_image(o.init, params, &init_mirrored)) {
            std::printf("cannot load network %s\n", o.init.c_str());
            return false;
        }
        // Kings stand mostly on files e-h, where the two shapes read the
        // board differently: rows swapped there keep the source's play.
        if (init_mirrored != o.mirrored) {
            mirror_feature_rows(params);
            std::printf("%s is the other shape: its rows swapped file for file for the warm start\n", o.init.c_str());
        }
    }
    // Random and warm starts alike are clipped before the optimiser takes them over; a resumed run
    // has already returned above.
    clip_network(params);
    init_trainer(state, std::move(params));
    return true;
}

std::FILE* open_log(const std::string& name) {
    // This has to be asked before fopen, because append mode creates a missing file. A resumed run
    // thus adds rows below the old ones without a second header.
    const bool new_log = !std::filesystem::exists(name);
    std::FILE* log = std::fopen(name.c_str(), "a");
    if (!log) {
        std::printf("cannot write %s\n", name.c_str());
        return nullptr;
    }
    if (new_log) std::fprintf(log, "epoch,batch,positions,train_loss,validation_loss,lr,seconds\n");
    return log;
}

using clock_type = std::chrono::steady_clock;
using ull = unsigned long long;

// Everything a run's loop reads and writes.
struct training_run {
    // References to main's objects, which must outlive the run and stay unchanged, as
    // records.data() is handed to train_batch for each batch.
    const options& o;
    const std::vector<marlin_record>& records;
    // The first train_count records are for training and the rest are held out. The batch counts
    // cover full batches only.
    std::uint64_t train_count = 0, batches_per_epoch = 0, total_batches = 0;
    int batch = 0;
    train_settings settings;
    trainer_state state;
    train_progress progress;
    std::string checkpoint;
    std::FILE* log = nullptr;

    // Set at the start of train, so elapsed() and save() have meaningful times only from then on.
    clock_type::time_point started, last_print, last_save;
    // Training time of earlier sessions, taken from the checkpoint, so that the log's seconds go
    // on rising over a resume.
    double seconds_before = 0.0;
    std::uint64_t positions_at_print = 0;
    // Sum of the batch losses since the last loss line. It is not saved, so a resumed run begins a
    // new window.
    double window_loss = 0.0;
    int window_batches = 0;

    training_run(const options& options_, const std::vector<marlin_record>& records_)
        : o(options_), records(records_) {}
    double elapsed() const {
        return seconds_before + std::chrono::duration<double>(clock_type::now() - started).count();
    }
    // Writes progress as it stands, so callers must bring its fields up to date first. The timer
    // restarts even after a failed save, which spaces the next attempt by a full interval.
    void save() {
        if (!save_checkpoint(checkpoint, state, progress)) std::printf("cannot save %s\n", checkpoint.c_str());
        last_save = clock_type::now();
    }
};

constexpr int LOG_EVERY = 16;  // batches per loss.csv line

// After a batch: the loss line every LOG_EVERY batches, the progress line
// every 5 seconds and at the end, a checkpoint every --save-minutes.
void after_batch(training_run& run, std::uint64_t epoch, std::uint64_t b, double loss, float lr) {
    // Counted from zero over the whole run, so step + 1 equals total_batches only at the very last
    // batch.
    const std::uint64_t step = epoch * run.batches_per_epoch + b;
    run.window_loss += loss;
    // The window ignores epoch borders and can span two epochs. Its line holds the mean of the 16
    // losses and leaves the validation field empty.
    if (++run.window_batches == LOG_EVERY) {
        std::fprintf(run.log, "%llu,%llu,%llu,%.7f,,%.7g,%.1f\n", static_cast<ull>(epoch + 1), static_cast<ull>(b + 1),
                     static_cast<ull>(run.progress.positions), run.window_loss / run.window_batches, lr, run.elapsed());
        std::fflush(run.log);
        run.window_loss = 0.0;
        run.window_batches = 0;
    }
    const auto now = clock_type::now();
    const double since_print = std::chrono::duration<double>(now - run.last_print).count();
    if (since_print >= 5.0 || step + 1 == run.total_batches) {
        // The rate covers only the time since the last progress line, so the ETA follows changes
        // in speed. The floor of 1 keeps the division finite: 1000 batches of 16384 left at a
        // million positions a second show as 0m16s.
        const double rate = static_cast<double>(run.progress.positions - run.positions_at_print) / since_print;
        const double left = static_cast<double>((run.total_batches - step - 1) * run.batch) / std::max(rate, 1.0);
        std::printf("epoch %llu/%d batch %llu/%llu | %.0f pos/s | loss %.6f | lr %.3g | %s elapsed | ETA %s\n",
                    static_cast<ull>(epoch + 1), run.o.epochs, static_cast<ull>(b + 1),
                    static_cast<ull>(run.batches_per_epoch), rate, loss, lr, duration_text(run.elapsed()).c_str(),
                    duration_text(left).c_str());
        std::fflush(stdout);
        run.last_print = now;
        // Must move together with last_print, since the next rate divides the difference of the
        // one by that of the other.
        run.positions_at_print = run.progress.positions;
    }
    if (std::chrono::duration<double>(now - run.last_save).count() >= run.o.save_minutes * 60.0) {
        // The time has to be stored before save, which writes it out. progress.batch already names
        // the next batch, so a resume does not repeat this one.
        run.progress.seconds = run.elapsed();
        run.save();
    }
}

// At an epoch's end: the validation loss, a checkpoint and the epoch's image.
void finish_epoch(training_run& run, std::uint64_t epoch) {
    // Progress moves to the start of the next epoch before the save, so a resume does not redo
    // this one. The zero batch also matters to the running loop: train starts each epoch at
    // progress.batch and would otherwise skip the whole next epoch.
    run.progress.epoch = epoch + 1;
    run.progress.batch = 0;
    run.progress.seconds = run.elapsed();
    if (run.o.validation) {
        const double val =
            validation_loss(run.state, run.settings, run.records.data(), run.train_count, run.o.validation, run.batch);
        std::printf("epoch %llu validation loss %.6f\n", static_cast<ull>(epoch + 1), val);
        std::fprintf(run.log, "%llu,%llu,%llu,,%.7f,,%.1f\n", static_cast<ull>(epoch + 1),
                     static_cast<ull>(run.batches_per_epoch), static_cast<ull>(run.progress.positions), val,
                     run.elapsed());
        std::fflush(run.log);
    }
    run.save();
    const std::string net = run.o.out + "/net-epoch" + std::to_string(epoch + 1) + ".nnue";
    if (!write_network_image(run.state.params, net, run.o.mirrored)) std::printf("cannot write %s\n", net.c_str());
}

void train(training_run& run) {
    // The clock starts only here, so loading the records and fitting the scales do not count as
    // training time.
    run.started = run.last_print = run.last_save = clock_type::now();
    run.seconds_before = run.progress.seconds;
    // Without this the first rate of a resumed run would count the positions of earlier sessions.
    run.positions_at_print = run.progress.positions;
    std::vector<std::uint32_t> order(run.train_count);
    // A finished run that is started again skips this loop and goes straight to final.nnue. With a
    // larger --epochs it trains on, the cosine then being spread over the new total.
    for (std::uint64_t epoch = run.progress.epoch; epoch < static_cast<std::uint64_t>(run.o.epochs); epoch++) {
        shuffle_epoch(order, run.o.seed, epoch);
        // Above zero only in the first epoch after a resume within an epoch; finish_epoch clears
        // it for the later ones.
        for (std::uint64_t b = run.progress.batch; b < run.batches_per_epoch; b++) {
            const float lr = learning_rate(run.o, epoch * run.batches_per_epoch + b, run.total_batches, epoch);
            // Batch b takes the slice from b x batch of the shuffled order. The remainder that
            // fills no batch is left out for this epoch, and the next shuffle picks a new
            // remainder.
            const double loss = train_batch(run.state, run.settings, run.records.data(), order.data() + b * run.batch,
                                            run.batch, lr, batch_mode::STEP);
            // Both counters move before after_batch, which logs the positions and may save the
            // progress.
            run.progress.batch = b + 1;
            run.progress.positions += run.batch;
            after_batch(run, epoch, b, loss, lr);
        }
        finish_epoch(run, epoch);
    }
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    int status = 0;
    if (!parse_options(argc, argv, o, status)) return status;
    std::vector<marlin_record> records;
    std::vector<std::uint64_t> file_ends;
    if (!load_records(o, records, file_ends)) return 1;
    // At least one training record must remain, or the batch size below would be 0 and the
    // division by it would fail. This also catches empty input.
    if (records.size() <= o.validation) {
        std::printf("not enough records (%zu)\n", records.size());
        return 1;
    }
    // The shuffled order and the validation order hold 32-bit indices into the records.
    if (records.size() > UINT32_MAX) {
        std::printf("too many records for one run\n");
        return 1;
    }

    training_run run(o, records);
    run.train_count = records.size() - o.validation;
    // A batch larger than the training set shrinks to it, so an epoch has at least one batch:
    // 10000 records with the default size give one batch of 10000.
    run.batch = static_cast<int>(std::min<std::uint64_t>(o.batch, run.train_count));
    // Rounds down: 100000 records in batches of 16384 make 6 batches, which leaves 1696 records
    // out of each epoch.
    run.batches_per_epoch = run.train_count / run.batch;
    run.total_batches = run.batches_per_epoch * o.epochs;
    run.settings.threads = o.threads;
    run.settings.lambda = o.lambda;
    run.settings.sigmoid_scale = o.scale;
    run.settings.weight_decay = o.wdecay;
    run.settings.score_scale = o.score_scale;
    run.settings.mirrored = o.mirrored;
    // Needs train_count, to keep held-out records out of the fit. It comes before the directory is
    // made, so a failed fit leaves nothing on disk.
    if (o.fit_score_scale && !fit_file_scales(o, records, file_ends, run.train_count, run.settings)) return 1;

    std::filesystem::create_directories(o.out);
    run.checkpoint = o.out + "/checkpoint.bin";
    if (!start_state(o, run.checkpoint, run.state, run.progress)) return 1;
    // The thread count is shown as clamped: each thread needs at least 16 of the 2048 columns, so
    // 200 threads asked for print as 128.
    std::printf("%zu records (%llu training, %llu validation), %d threads, batch %d, %llu batches per epoch\n",
                records.size(), static_cast<ull>(run.train_count), static_cast<ull>(o.validation),
                std::clamp(o.threads, 1, NNUE_HIDDEN / 16), run.batch, static_cast<ull>(run.batches_per_epoch));
    run.log = open_log(o.out + "/loss.csv");
    if (!run.log) return 1;
    train(run);
    std::fclose(run.log);

    const std::string final_net = o.out + "/final.nnue";
    if (!write_network_image(run.state.params, final_net, o.mirrored)) {
        std::printf("cannot write %s\n", final_net.c_str());
        return 1;
    }
    std::printf("wrote %s after %llu positions in %s\n", final_net.c_str(), static_cast<ull>(run.progress.positions),
                duration_text(run.elapsed()).c_str());
    return 0;
}
