// Syzygy endgame tablebases, probed through the system's library (Debian's
// libfathom-dev), which only tablebases.cpp includes. The library's squares
// run a1 = 0 and ours a8 = 0: a set is flipped rank for rank on the way in,
// a square by xor 56. It knows nothing of castling, so nothing is probed
// while a castling right is left.
//
// Loading: Debian's build has no lock around the first load of a table, so
// load_tablebases loads every table it finds at once, from the one thread
// that sets the path while no search runs. Afterwards WDL probes only read
// the mapped files and may come from any number of threads; a root probe
// (the DTZ tables) is for one thread while no other probes.
//
// Scores: a tablebase win is TABLEBASE_WIN less the ply, just below the mate
// band (types.h), so a real mate still sorts above it; the table stores it
// relative to the node like a mate score.
//
// Built without the library, nothing is found and every probe fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "move.h"
#include "position.h"

// Win, draw or loss for the side to move; cursed wins and blessed losses are
// wins and losses the 50-move rule turns into draws.
enum class tb_wdl : int { loss = -2, blessed_loss = -1, draw = 0, cursed_win = 1, win = 2 };

// Whether the engine was built with the probing library.
bool tablebases_built();

struct tablebase_load {
    int tables = 0;                       // material balances with a WDL file
    std::vector<std::string> unreadable;  // folders that could not be read (their tables are not loaded)
};

// Replaces the tables by those of the folders in `paths` (separated by ':';
// empty or "<empty>": none) and loads every one of them.
tablebase_load load_tablebases(const std::string& paths);
// The most pieces (kings included) of a loaded table; 0 without tables.
int tablebase_pieces();

// The WDL result of the side to move, or nothing when there is no table for
// the balance, a castling right is left or the 50-move counter is not 0
// (the tables know nothing of the moves already played).
std::optional<tb_wdl> probe_wdl(const position& pos);

// The score of a WDL result `ply` plies from the root. With the 50-move
// rule, cursed wins and blessed losses score as draws, a little off zero.
int tablebase_score(tb_wdl wdl, int ply, bool rule50);

// The root's moves ranked by the distance to zeroing (by WDL alone when a
// DTZ table is missing), with the 50-move counter and the game's history.
struct tablebase_root {
    std::int32_t kept[MAX_MOVES];  // the legal moves that keep the best result
    int kept_count = 0;
    int moves_probed = 0;  // legal moves ranked
    int score = 0;         // of the best result, from the side to move's view
    bool dtz = false;      // ranked by DTZ, so every kept move makes progress
};

// False (and `out` says nothing) when the position has no table, or any
// root move's probe failed. `rule50`: cursed wins and blessed losses are
// draws (else wins and losses).
bool probe_root(const position& pos, bool rule50, tablebase_root& out);
