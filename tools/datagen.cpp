// datagen: self-play training data for the trainer (32-byte records).
//
//   datagen --out FILE --positions N [--net FILE] [--threads N] [--seed N]
//           [--soft-nodes N] [--hard-nodes N] [--hash MB] [--book FILE]
//           [--random-plies MIN-MAX] [--skip-plies N] [--report SECONDS]
//
// Rerunning with the same output file continues where the last run stopped
// (FILE.progress holds the next game); the settings must be the same. The
// output for a seed is the same whatever the number of threads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datagen_core.h"
#include "engine.h"
#include "nnue.h"

namespace {

constexpr const char* DEFAULT_BOOK = "/work/shared/openings/noob_3moves.epd";
// The hard cap only catches an iteration that explodes; at 20x it cuts
// almost no search short.
constexpr int HARD_PER_SOFT = 20;

void usage() {
    const datagen_settings d;
    std::printf(
        "usage: datagen --out FILE --positions N [options]\n"
        "  --net FILE            network file (default: the built-in network)\n"
        "  --threads N           worker threads, one game each (default: all cores)\n"
        "  --seed N              games are a function of the seed and their index (default 1)\n"
        "  --soft-nodes N        no new iteration past N nodes (default %llu)\n"
        "  --hard-nodes N        a search stops at N nodes (default %d x soft nodes)\n"
        "  --hash MB             table per worker (default 16)\n"
        "  --book FILE           EPD start lines (default %s)\n"
        "  --random-plies A-B    random legal plies after the book line (default %d-%d)\n"
        "  --skip-plies N        plies after the start not recorded (default %d)\n"
        "  --report SECONDS      progress line interval, 0 for none (default 10)\n",
        static_cast<unsigned long long>(d.soft_nodes), HARD_PER_SOFT, DEFAULT_BOOK,
        d.random_plies_min, d.random_plies_max, d.skip_plies);
}

bool parse_number(const char* text, unsigned long long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
    datagen_run run;
    run.threads = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    std::string book_path = DEFAULT_BOOK;
    bool have_target = false, have_hard = false;

    for (int i = 1; i < argc; i++) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            usage();
            return 0;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            std::printf("datagen: %s needs a value\n", flag.c_str());
            return 2;
        }
        i++;
        unsigned long long n = 0;
        const bool numeric = parse_number(value, n);
        if (flag == "--out") {
            run.out_path = value;
        } else if (flag == "--net") {
            run.net = value;
        } else if (flag == "--book") {
            book_path = value;
        } else if (flag == "--random-plies") {
            int low = 0, high = 0;
            if (std::sscanf(value, "%d-%d", &low, &high) != 2 || low < 0 || high < low) {
                std::printf("datagen: --random-plies wants MIN-MAX\n");
                return 2;
            }
            run.settings.random_plies_min = low;
            run.settings.random_plies_max = high;
        } else if (!numeric) {
            std::printf("datagen: unknown flag %s or bad number %s\n", flag.c_str(), value);
            return 2;
        } else if (flag == "--positions") {
            run.target_positions = n;
            have_target = n > 0;
        } else if (flag == "--threads") {
            run.threads = static_cast<int>(std::max(1ULL, n));
        } else if (flag == "--seed") {
            run.seed = n;
        } else if (flag == "--soft-nodes") {
            run.settings.soft_nodes = std::max(1ULL, n);
        } else if (flag == "--hard-nodes") {
            run.settings.hard_nodes = n;
            have_hard = true;
        } else if (flag == "--hash") {
            run.hash_mb = std::max(1ULL, n);
        } else if (flag == "--skip-plies") {
            run.settings.skip_plies = static_cast<int>(n);
        } else if (flag == "--report") {
            run.report_seconds = static_cast<int>(n);
        } else {
            std::printf("datagen: unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    if (run.out_path.empty() || !have_target) {
        usage();
        return 2;
    }
    if (!have_hard) run.settings.hard_nodes = run.settings.soft_nodes * HARD_PER_SOFT;
    if (run.settings.hard_nodes && run.settings.hard_nodes < run.settings.soft_nodes) {
        std::printf("datagen: --hard-nodes is below --soft-nodes\n");
        return 2;
    }

    std::vector<std::string> book;
    if (!load_book(book_path.c_str(), book)) {
        std::printf("datagen: cannot read start lines from %s\n", book_path.c_str());
        return 1;
    }

    init_all("");
    if (!run.net.empty()) {
        // The loader falls back to the built-in network silently; a typo must not.
        FILE* f = std::fopen(run.net.c_str(), "rb");
        if (!f) {
            std::printf("datagen: cannot open network %s\n", run.net.c_str());
            return 1;
        }
        std::fclose(f);
        nnue_init(run.net.c_str());
    }
    return run_datagen(run, book) ? 0 : 1;
}
