// Self-play data generation: games of the engine against itself at a fixed
// node budget, recorded as 32-byte training records.
//
// A game is a pure function of (seed, game index, settings, book, network):
// its start line, random plies and every search come from a generator seeded
// by the index, and each game runs on a freshly cleared search record and
// table. The generator writes whole games in index order, so the output for a
// seed does not depend on the number of threads, and a run stopped at any
// point continues from the first game it had not written (the progress file
// beside the output holds that index and the output size that goes with it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlinformat.h"
#include "transposition.h"

struct searchinfo;

struct datagen_settings {
    std::uint64_t soft_nodes = 5000;    // no new iteration once reached
    std::uint64_t hard_nodes = 100000;  // the search stops here
    int random_plies_min = 4;           // random legal plies after the book line
    int random_plies_max = 8;
    int start_attempts = 16;    // fresh starts tried before a decided one is kept
    int max_start_score = 600;  // a start searched beyond this is already decided
    int win_score = 2000;       // about 8 pawns
    int win_plies = 6;          // consecutive plies beyond win_score, both sides agreeing
    int draw_score = 20;
    int draw_plies = 16;       // consecutive plies within draw_score ...
    int draw_after_move = 40;  // ... from this full move on
    int max_plies = 600;       // keeps the repetition history far from its end
    int skip_plies = 0;        // plies after the start that are not recorded
    int chess960 = 0;          // starts: 0 book lines, 1 Chess960, 2 double Chess960
};

enum game_end : int {
    END_MATE,
    END_STALEMATE,
    END_REPETITION,
    END_FIFTY_MOVES,
    END_MATERIAL,
    END_ADJUDICATED_WIN,
    END_ADJUDICATED_DRAW,
    END_LENGTH,
    END_STOPPED,  // the run ended during the game; nothing of it is kept
    END_ERROR     // the search gave no playable move (an engine fault); no records
};

struct played_game {
    std::string start_fen;  // after the book line and the random plies
    std::vector<int> line;  // the searched moves played from start_fen
    std::vector<marlin_record> records;
    int result = DRAW;  // a marlin_result
    int end = END_STOPPED;
    std::uint64_t searches = 0, nodes = 0;  // the game line's searches
    std::uint64_t cut_searches = 0;         // stopped by the hard limit
    int start_searches = 0;                 // starts tried before this one was kept
};

// One worker's search record and table, owned by the thread that plays on it.
struct game_worker {
    searchinfo* thread = nullptr;
    transposition_table table;
};

// The engine tables (init_all) must exist.
bool worker_init(game_worker& worker, std::uint64_t hash_mb);
void worker_release(game_worker& worker);

std::uint64_t game_seed(std::uint64_t seed, std::uint64_t index);

// Plays one game on the calling thread, on the worker's table, from a book
// line or, with settings.chess960, a Chess960 start (the book unused).
// A set `stop` flag ends the game early with END_STOPPED.
played_game play_game(game_worker& worker, const datagen_settings& settings, const std::vector<std::string>& book,
                      std::uint64_t seed, std::uint64_t index, const std::uint8_t* stop = nullptr);

// The same from a given position (its FEN's move number is kept), without
// random plies or a check of the start.
played_game play_from_fen(game_worker& worker, const datagen_settings& settings, const std::string& fen,
                          const std::uint8_t* stop = nullptr);

struct datagen_run {
    std::string out_path;
    std::uint64_t target_positions = 0;
    int threads = 1;
    std::uint64_t seed = 1;
    std::uint64_t hash_mb = 16;
    int report_seconds = 10;  // 0: no progress lines
    std::string net;          // the network's name, kept with the settings
    datagen_settings settings;
};

// Plays games until the output holds at least the target number of records,
// appending to what an earlier run with the same settings wrote. Returns
// false (with a message) when it cannot start or write.
bool run_datagen(const datagen_run& run, const std::vector<std::string>& book);
