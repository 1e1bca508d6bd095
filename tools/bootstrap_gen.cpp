// Bootstrap data: games of mostly random moves from an opening book,
// labelled by the material-only quiescence search, written as marlinformat
// records. It gives a first network the piece values without borrowing any
// other engine's evaluation.
//
// Each game is seeded from the run seed and its game number, and thread t
// plays games t, t + T, t + 2T, ... until its share of positions is full; the
// threads' records are written in thread order. So a seed and a thread count
// fix the output byte for byte.
//
// Labels: the quiescence score of every position not in check (by default
// only of quiet ones, where no capture gains material: the network cannot see
// hanging pieces, and tactical positions would teach it that having the move
// is worth material), faded by
// (100 - halfmove clock) / 100 as the engine's evaluation is, so the trainer
// (which models that fade) learns the unfaded material value. Results: random
// games are decided by the rules when they end in mate, stalemate, repetition,
// the fifty-move rule or bare kings; a game stopped at the ply cap is
// adjudicated by its final material (more than three pawns ahead wins). The
// results are mostly noise: train on this data with lambda 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "flags.h"
#include "float_network.h"
#include "marlinformat.h"
#include "material_search.h"
#include "movegen.h"
#include "openings.h"
#include "position.h"

namespace {

struct options {
    std::string openings;  // empty: the initial position
    std::string out;
    std::uint64_t positions = 1000000;
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::uint64_t seed = 1;
    int ply_cap = 300;
    double capture_rate = 0.25;
    bool quiet_only = true;
};

constexpr int ADJUDICATION_MARGIN = 3 * MATERIAL_VALUES[P];
constexpr int REPETITIONS_FOR_DRAW = 3;

// False (with the usage printed) unless the flags are complete and valid;
// `status` is then the exit status.
bool parse_options(int argc, char** argv, options& o, int& status) {
    int quiet_only = o.quiet_only;
    flag_parser flags("bootstrap_gen --out FILE [options]");
    flags.add("--out", "FILE", o.out, "records are written here").must_be_given();
    flags.add("--positions", "N", o.positions, "records to write");
    flags.add("--threads", "N", o.threads, "worker threads", 1).shows("all cores");
    flags.add("--seed", "N", o.seed, "run seed");
    flags.add("--openings", "FILE", o.openings, "EPD opening book").shows("the initial position");
    flags.add("--ply-cap", "N", o.ply_cap, "plies before a game is adjudicated", 1);
    flags.add("--capture-rate", "F", o.capture_rate, "chance of playing the best capture instead of a random move");
    flags.add("--quiet-only", "B", quiet_only, "1: record only positions where no capture gains material");
    const flag_parser::outcome outcome = flags.parse(argc, argv);
    status = flag_parser::exit_status(outcome);
    o.quiet_only = quiet_only != 0;
    return outcome == flag_parser::outcome::PARSED;
}

// Full FENs of the book's lines, or of the initial position without a book.
std::vector<std::string> read_openings(const std::string& name) {
    std::vector<std::string> fens;
    if (name.empty())
        fens.push_back(INITIAL_POSITION);
    else
        load_book(name.c_str(), fens);
    for (std::string& fen : fens) fen += " 0 1";
    return fens;
}

double unit(std::uint64_t& rng) { return static_cast<double>(splitmix64_next(rng) >> 11) / 9007199254740992.0; }

bool repeated(const std::vector<std::uint64_t>& history) {
    const std::uint64_t key = history.back();
    return std::count(history.begin(), history.end(), key) >= REPETITIONS_FOR_DRAW;
}

// The capture that wins the most by the labeller's reckoning, or 0 if none.
int best_capture(position& pos, const moves& legal) {
    board_copy copy;
    save_board(pos, copy);
    int best = 0, best_score = -1000000;
    for (std::uint32_t i = 0; i < legal.count; i++) {
        const int m = legal.entry[i].move;
        if (!get_move_capture(m) || !make_move(pos, m)) continue;
        const int score = -material_score(pos);
        restore_board(pos, copy);
        if (score > best_score) best_score = score, best = m;
    }
    return best;
}

// Plays one game and appends its records; returns how many it added.
std::size_t play_game(const options& o, const std::vector<std::string>& openings, std::uint64_t game,
                      std::vector<marlin_record>& out) {
    std::uint64_t rng = o.seed * 0x9e3779b97f4a7c15ULL ^ (game + 1) * 0xd1b54a32d192ed03ULL;
    position pos{};
    if (!load_fen(pos, openings[splitmix64_next(rng) % openings.size()].c_str())) return 0;
    const std::size_t first = out.size();
    std::vector<std::uint64_t> history{pos.hash_key};
    int fullmove = 1;
    int result = -1;
    moves legal;
    for (int ply = 0; ply < o.ply_cap; ply++) {
        generate_legal_moves(pos, legal);
        const bool check = in_check(pos);
        if (legal.count == 0) {
            result = !check ? DRAW : pos.side == WHITE ? BLACK_WIN : WHITE_WIN;
            break;
        }
        if (pos.fifty >= 100 || insufficient_material(pos) || repeated(history)) {
            result = DRAW;
            break;
        }
        if (!check) {
            const int score = material_score(pos);
            if (!o.quiet_only || score == material_balance(pos)) {
                const int faded = score * (100 - static_cast<int>(pos.fifty)) / 100;
                out.push_back(pack_record(pos, pos.side == WHITE ? faded : -faded, DRAW, fullmove));
            }
        }
        int chosen = 0;
        if (unit(rng) < o.capture_rate) chosen = best_capture(pos, legal);
        if (!chosen) chosen = legal.entry[splitmix64_next(rng) % legal.count].move;
        make_move(pos, chosen);
        history.push_back(pos.hash_key);
        if (pos.side == WHITE) fullmove++;
    }
    if (result < 0) {
        const int score = material_score(pos) * (pos.side == WHITE ? 1 : -1);
        result = score > ADJUDICATION_MARGIN ? WHITE_WIN : score < -ADJUDICATION_MARGIN ? BLACK_WIN : DRAW;
    }
    for (std::size_t i = first; i < out.size(); i++) out[i].result = static_cast<std::uint8_t>(result);
    return out.size() - first;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    int status = 0;
    if (!parse_options(argc, argv, o, status)) return status;
    init_all("");
    const std::vector<std::string> openings = read_openings(o.openings);
    if (openings.empty()) {
        std::printf("no openings in %s\n", o.openings.c_str());
        return 1;
    }
    std::printf("%zu openings, %llu positions on %d threads, seed %llu\n", openings.size(),
                static_cast<unsigned long long>(o.positions), o.threads, static_cast<unsigned long long>(o.seed));

    std::vector<std::vector<marlin_record>> shards(o.threads);
    std::atomic<std::uint64_t> done{0}, games{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < o.threads; t++) {
        workers.emplace_back([&, t] {
            const std::uint64_t quota =
                o.positions / o.threads + (static_cast<std::uint64_t>(t) < o.positions % o.threads);
            std::vector<marlin_record>& shard = shards[t];
            shard.reserve(quota + o.ply_cap);
            for (std::uint64_t game = t; shard.size() < quota; game += o.threads) {
                done.fetch_add(play_game(o, openings, game, shard), std::memory_order_relaxed);
                games.fetch_add(1, std::memory_order_relaxed);
            }
            // The share ends inside the last game; its tail is dropped.
            done.fetch_sub(shard.size() - quota, std::memory_order_relaxed);
            shard.resize(quota);
        });
    }

    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    std::thread progress([&] {
        while (done.load(std::memory_order_relaxed) < o.positions) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double n = static_cast<double>(done.load(std::memory_order_relaxed));
            const double rate = n / std::max(seconds(), 1e-3);
            std::printf("%.0f/%llu positions | %llu games | %.0f pos/s | ETA %.0fs\n", n,
                        static_cast<unsigned long long>(o.positions),
                        static_cast<unsigned long long>(games.load(std::memory_order_relaxed)), rate,
                        (static_cast<double>(o.positions) - n) / std::max(rate, 1.0));
            std::fflush(stdout);
        }
    });
    for (std::thread& w : workers) w.join();
    progress.join();

    std::FILE* file = std::fopen(o.out.c_str(), "wb");
    if (!file) {
        std::printf("cannot write %s\n", o.out.c_str());
        return 1;
    }
    bool ok = true;
    for (const auto& shard : shards)
        ok = ok && std::fwrite(shard.data(), sizeof(marlin_record), shard.size(), file) == shard.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::printf("cannot write %s\n", o.out.c_str());
        return 1;
    }
    std::printf("wrote %llu records from %llu games to %s in %.1fs\n", static_cast<unsigned long long>(o.positions),
                static_cast<unsigned long long>(games.load()), o.out.c_str(), seconds());
    return 0;
}
