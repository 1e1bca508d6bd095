// The engine: the game, the search records, the network file, the go
// thread and the listener its searches report to (the front end's), driven
// by the protocol front end (uci) and the bench.
//
// The engine owns the game position and hands each "go" to one go thread,
// so that the front end can answer "isready", "stop" and "quit" while it
// thinks. Whatever changes records a running search uses (the position, the
// records, the table, the network, the tunables) first calls settle_go,
// which stops a search and waits for the go thread; a perft is waited for
// instead, so that a script can queue work behind it. "stop" and "quit" end
// a perft too (stop_search), and its report then says it was stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "position.h"
#include "search.h"
#include "search_records.h"
#include "strength.h"
#include "threads.h"
#include "timeman.h"

constexpr int DEFAULT_HASH_MB = 16;
constexpr int MIN_HASH_MB = 4;
constexpr int MAX_HASH_MB = 65536;

// The options added to the specified ones; the defaults leave every search
// as it was.
constexpr int MAX_MULTIPV = 500;
constexpr int DEFAULT_ELO = 1500;
struct engine_settings {
    int multipv = 1;                                        // root lines per depth
    bool ponder = false;                                    // "bestmove X ponder Y"
    std::int64_t move_overhead = DEFAULT_MOVE_OVERHEAD_MS;  // ms kept back from every move's time
    bool show_wdl = false;                                  // win/draw/loss on the info lines
    bool limit_strength = false;                            // play at the level of `elo`
    int elo = DEFAULT_ELO;                                  // UCI_Elo (strength.h)
    bool chess960 = false;  // how the next "position" reads castling, so how castling is written
    // Tablebases (the tables themselves are the tablebases module's).
    int syzygy_probe_depth = 1;  // the shallowest depth the search probes at
    bool syzygy_rule50 = true;   // cursed wins and blessed losses are draws
    int syzygy_probe_limit = 7;  // the most pieces the search probes
};

struct engine {
    position game;  // the game line's last position: the root of the next search
    thread_pool pool;
    // The network file as last set; shown even when the built-in network is in use.
    std::string network_file = "nn.nnue";
    // The file set could not be read: the built-in network is in use. (The
    // default name stands for the built-in network unless such a file is in
    // the working directory.)
    bool network_unread = false;
    engine_settings settings;

    // How searches report: the front end's listener (none: silent).
    search_listener listener;

    // The go thread and what it was asked.
    native_thread go_thread;
    std::atomic<bool> perft_running{false};
    go_limits go;
    search_limits limits;
    // Searches since "ucinewgame": with the position's key, the seed of a
    // strength level's choice, so that the same game replays the same moves.
    std::uint64_t search_count = 0;
};

// Attack tables, keys, reductions, a 16 MB table and the network (the named
// file if it opens, else the built-in one): every program linking the engine
// core runs this first.
void init_all(const char* network);

// One search record and an empty game (the front end sets the start
// position once the tables exist); false when the memory cannot be had.
bool engine_start(engine& e);
void engine_free(engine& e);

// Starts the go thread on a search (or perft) of the game position, once
// the last one is settled.
void start_go(engine& e, const go_limits& go);
// Stops a running search or perft and waits for the go thread.
void stop_search(engine& e);
// The opponent played the move pondered on: the search goes on, now on the clock.
void ponderhit(engine& e);
// Stops a running search, or waits for a running perft to finish.
void settle_go(engine& e);
// Waits for a search or perft to end by itself; one that would wait for
// "stop" (infinite, ponder) is stopped. Commands given on the command line
// run one after another this way.
void finish_go(engine& e);

// "ucinewgame" (once the last go is settled): no table entry or history of
// the last game is kept.
void new_game(engine& e);
// Replaces the search records with `count` fresh ones; false (the old
// records kept) when the memory cannot be had.
bool set_thread_count(engine& e, int count);
// Loads the network file; false when it could not be read and the built-in
// network is used instead.
bool set_network(engine& e, const std::string& file);
