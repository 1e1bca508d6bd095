// datagen: self-play training data for the trainer (32-byte records).
//
//   datagen --out FILE --positions N [--net FILE] [--threads N] [--seed N]
//           [--soft-nodes N] [--hard-nodes N] [--hash MB] [--book FILE]
//           [--starts book|chess960|double-chess960]
//           [--random-plies MIN-MAX] [--skip-plies N] [--report SECONDS]
//
// Rerunning with the same output file continues where the last run stopped
// (FILE.progress holds the next game); the settings must be the same. The
// output for a seed is the same whatever the number of threads.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "datagen_core.h"
#include "engine.h"
#include "flags.h"
#include "nnue.h"
#include "openings.h"

namespace {

// The hard cap only catches an iteration that explodes; at 20x it cuts
// almost no search short.
constexpr int HARD_PER_SOFT = 20;

bool parse_ply_range(const char* text, datagen_settings& s) {
    int low = 0, high = 0, end = 0;
    if (std::sscanf(text, "%d-%d%n", &low, &high, &end) != 2 || text[end] || low < 0 || high < low) return false;
    s.random_plies_min = low;
    s.random_plies_max = high;
    return true;
}

// False (with the usage or an error printed) unless the flags are complete
// and valid; `status` is then the exit status.
bool read_flags(int argc, char** argv, datagen_run& run, std::string& book_path, int& status) {
    datagen_settings& s = run.settings;
    std::uint64_t threads = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    std::uint64_t skip_plies = s.skip_plies, report = run.report_seconds;
    const std::string random_plies = std::to_string(s.random_plies_min) + "-" + std::to_string(s.random_plies_max);
    const std::string hard_default = std::to_string(HARD_PER_SOFT) + " x soft nodes";

    flag_parser flags("datagen --out FILE --positions N [options]");
    flags.add("--out", "FILE", run.out_path, "records are appended here").must_be_given();
    flags.add("--positions", "N", run.target_positions, "records to reach").must_be_given();
    flags.add("--net", "FILE", run.net, "network file").shows("the built-in network");
    flags.add("--threads", "N", threads, "worker threads, one game each").shows("all cores");
    flags.add("--seed", "N", run.seed, "games are a function of the seed and their index");
    flags.add("--soft-nodes", "N", s.soft_nodes, "no new iteration past N nodes");
    flags.add("--hard-nodes", "N", s.hard_nodes, "a search stops at N nodes").shows(hard_default);
    flags.add("--hash", "MB", run.hash_mb, "table per worker");
    flags.add("--book", "FILE", book_path, "EPD start lines").shows("the initial position");
    flags.add(
        "--starts", "KIND",
        [&s](const char* v) {
            const std::string kind = v;
            s.chess960 = kind == "chess960" ? 1 : kind == "double-chess960" ? 2 : 0;
            return s.chess960 || kind == "book";
        },
        "book, chess960 or double-chess960 (each side its own)", "book");
    flags.add(
        "--random-plies", "A-B", [&s](const char* v) { return parse_ply_range(v, s); },
        "random legal plies after the book line", random_plies);
    flags.add("--skip-plies", "N", skip_plies, "plies after the start not recorded");
    flags.add("--report", "SECONDS", report, "progress line interval, 0 for none");
    const flag_parser::outcome outcome = flags.parse(argc, argv);
    status = flag_parser::exit_status(outcome);
    if (outcome != flag_parser::outcome::PARSED) return false;

    if (run.target_positions == 0) {
        flags.print_usage();
        return false;
    }
    run.threads = static_cast<int>(std::clamp<std::uint64_t>(threads, 1, INT32_MAX));
    s.soft_nodes = std::max<std::uint64_t>(1, s.soft_nodes);
    run.hash_mb = std::max<std::uint64_t>(1, run.hash_mb);
    s.skip_plies = static_cast<int>(std::min<std::uint64_t>(skip_plies, INT32_MAX));
    run.report_seconds = static_cast<int>(std::min<std::uint64_t>(report, INT32_MAX));
    if (s.chess960 && flags.given("--book")) {
        std::printf("datagen: --book and Chess960 starts exclude each other\n");
        return false;
    }
    if (!flags.given("--hard-nodes")) s.hard_nodes = s.soft_nodes * HARD_PER_SOFT;
    if (s.hard_nodes && s.hard_nodes < s.soft_nodes) {
        std::printf("datagen: --hard-nodes is below --soft-nodes\n");
        return false;
    }
    return true;
}

bool load_start_lines(const std::string& path, std::vector<std::string>& book) {
    if (path.empty()) {
        book.push_back(INITIAL_POSITION);
        return true;
    }
    if (load_book(path.c_str(), book)) return true;
    std::printf("datagen: cannot read start lines from %s\n", path.c_str());
    return false;
}

// The engine's tables and network; `net` empty for the built-in one.
bool init_engine(const std::string& net) {
    init_all("");
    if (net.empty()) return true;
    // The loader falls back to the built-in network silently; a typo must not.
    FILE* f = std::fopen(net.c_str(), "rb");
    if (!f) {
        std::printf("datagen: cannot open network %s\n", net.c_str());
        return false;
    }
    std::fclose(f);
    nnue_init(net.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    datagen_run run;
    std::string book_path;
    int status = 0;
    if (!read_flags(argc, argv, run, book_path, status)) return status;
    std::vector<std::string> book;
    if ((!run.settings.chess960 && !load_start_lines(book_path, book)) || !init_engine(run.net)) return 1;
    return run_datagen(run, book) ? 0 : 1;
}
