#include "engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "attacks.h"
#include "movegen.h"
#include "nnue.h"
#include "parameters.h"
#include "perft.h"
#include "search.h"
#include "strength.h"
#include "tablebases.h"
#include "threads.h"
#include "transposition.h"
#include "utils.h"

void init_all(const char* network) {
    init_leapers_attacks();
    init_sliders_attacks();
    init_keys();
    init_reductions();
    init_hash_table(DEFAULT_HASH_MB);
    nnue_init(network);
}

bool engine_start(engine& e) {
    e.pool = {init_threads(1), 1};
    if (!e.pool.threads) return false;
    std::memset(static_cast<void*>(&e.game), 0, sizeof(e.game));
    return true;
}

void engine_free(engine& e) {
    if (!e.pool.threads) return;
    settle_go(e);
    free_threads(e.pool.threads);
    e.pool = {};
}

// ---------------------------------------------------------------------------
// The go thread

namespace {

void* go_thread_main(void* record) {
    engine& e = *static_cast<engine*>(record);
    if (e.go.perft) {
        perft_test(e.game, *e.go.perft, e.pool.threads[0].stopped);
        e.perft_running = false;
        return nullptr;
    }
    search_position(e.game, e.pool, e.limits, e.listener);
    return nullptr;
}

// The moves of "go searchmoves" that the game position has, as move words;
// a word that is no move of the position ends the list.
void read_searchmoves(const engine& e, search_limits& limits) {
    limits.searchmove_count = 0;
    for (const std::string& text : e.go.searchmoves) {
        const int move = parse_move(e.game, text.c_str());
        if (!move || text.size() != (get_move_promoted(move) ? 5u : 4u)) break;
        if (limits.searchmove_count < MAX_MOVES) limits.searchmoves[limits.searchmove_count++] = move;
    }
}

// UCI_LimitStrength: the level's choice of line, seeded by the position and
// the search count, and its node budget, which a smaller "go nodes" lowers
// further. A level at the top of the range is full strength: nothing is limited.
void set_strength(search_limits& limits, const engine_settings& settings, const position& pos,
                  std::uint64_t search_count) {
    limits.level = level_for_elo(settings.elo);
    limits.limit_strength = settings.limit_strength && (limits.level.nodes || limits.level.lines > 1);
    limits.choice_seed = choice_seed(pos.hash_key, search_count);
    if (!limits.limit_strength || !limits.level.nodes) return;
    limits.node_limit = limits.node_limit ? std::min(limits.node_limit, limits.level.nodes) : limits.level.nodes;
    limits.level_budget = 1;
    if (limits.level.lines > 1)
        print_line("info string UCI_Elo %d: at most %llu nodes, a weighted pick among %d lines\n", settings.elo,
                   static_cast<unsigned long long>(limits.level.nodes), limits.level.lines);
    else
        print_line("info string UCI_Elo %d: at most %llu nodes, the best line\n", settings.elo,
                   static_cast<unsigned long long>(limits.level.nodes));
}

}  // namespace

void start_go(engine& e, const go_limits& go) {
    settle_go(e);
    e.go = go;
    e.perft_running = go.perft.has_value();
    // The limits (and the cleared stop and pondering flags) are set before
    // the thread starts, so a "stop" or "ponderhit" sent right after "go" is
    // never lost.
    if (!e.perft_running) {
        e.limits = limits_of(go, e.game.side, get_time_ms(), e.settings.move_overhead);
        read_searchmoves(e, e.limits);
        e.limits.multipv = e.settings.multipv;
        e.limits.show_wdl = e.settings.show_wdl;
        e.limits.offer_ponder = e.settings.ponder;
        e.limits.tb_pieces = std::min(e.settings.syzygy_probe_limit, tablebase_pieces());
        e.limits.tb_probe_depth = e.settings.syzygy_probe_depth;
        e.limits.tb_rule50 = e.settings.syzygy_rule50;
        set_strength(e.limits, e.settings, e.game, e.search_count++);
    }
    store_relaxed(e.pool.threads[0].stopped, std::uint8_t{0});
    store_relaxed(e.pool.threads[0].pondering, static_cast<std::uint8_t>(!e.perft_running && e.limits.ponder));
    if (!start_thread(e.go_thread, go_thread_main, &e)) {
        e.perft_running = false;
        print_line("info string could not start the search thread\n");
    }
}

// Every search thread is told at once, so that none waits for the main
// thread to be scheduled before it stops. A perft stops too.
void stop_search(engine& e) {
    for (int i = 0; i < e.pool.count; i++) store_relaxed(e.pool.threads[i].stopped, std::uint8_t{1});
    join_thread(e.go_thread);
}

void ponderhit(engine& e) {
    searchinfo& main = e.pool.threads[0];
    if (!e.go_thread.running || !load_acquire(main.pondering)) return;
    // The search starts its clock from this moment once it sees the flag fall.
    store_relaxed(main.ponderhit_time, get_time_ms());
    store_release(main.pondering, std::uint8_t{0});
}

void settle_go(engine& e) {
    if (e.perft_running)
        join_thread(e.go_thread);
    else
        stop_search(e);
}

void finish_go(engine& e) {
    if (e.go_thread.running && !e.perft_running && (e.go.infinite || e.go.ponder))
        stop_search(e);
    else
        join_thread(e.go_thread);
}

// ---------------------------------------------------------------------------
// Game and settings

void new_game(engine& e) {
    settle_go(e);
    clear_hash_table();
    e.search_count = 0;
    for (int i = 0; i < e.pool.count; i++) {
        searchinfo& t = e.pool.threads[i];
        std::memset(t.quiet_history, 0, sizeof(t.quiet_history));
        std::memset(t.capture_history, 0, sizeof(t.capture_history));
        std::memset(t.continuation_history, 0, sizeof(t.continuation_history));
        std::memset(t.pawn_correction, 0, sizeof(t.pawn_correction));
        std::memset(t.material_correction, 0, sizeof(t.material_correction));
    }
}

bool set_thread_count(engine& e, int count) {
    searchinfo* fresh = init_threads(count);
    if (!fresh) return false;
    free_threads(e.pool.threads);
    e.pool = {fresh, count};
    return true;
}

bool set_network(engine& e, const std::string& file) {
    e.network_file = file;
    e.network_unread = !nnue_init(e.network_file.c_str());
    return !e.network_unread;
}
