// The shared transposition table: one array of 16-byte entries on huge
// pages (four to a cache line), one entry per index, no buckets and no
// ageing. The index is the high half of key x entries (no division); an
// entry is verified by the key's low 32 bits. A store replaces the slot unless it holds the same key searched
// more than 3 plies deeper and the new score is not exact. Mate scores are
// stored relative to the storing node and made relative to the root again on
// reading. Every field is read and written with relaxed atomics: threads may
// see fields of two stores mixed, which only misleads the search (the move is
// always checked against generated moves).
#pragma once

#include <cstddef>
#include <cstdint>

#include "position.h"

enum hash_flag : std::uint8_t {
    HASH_FLAG_EMPTY = 0,
    HASH_FLAG_EXACT = 1,
    HASH_FLAG_ALPHA = 2,  // upper bound
    HASH_FLAG_BETA = 3    // lower bound
};

// No network evaluation stored: the node was in check, or its result came
// from the tablebases.
constexpr int EVAL_NONE = SCORE_INFINITE;

// key, move, then score (16 bits), depth (8) and flag (8) packed in one word,
// and the network's evaluation of the position, so that a node found in the
// table need not evaluate again; each word accessed atomically.
struct tt_entry {
    std::uint32_t key;
    std::int32_t move;
    std::uint32_t data;
    std::int32_t eval;
};
static_assert(sizeof(tt_entry) == 16);

struct transposition_table {
    tt_entry* hash_entry = nullptr;
    std::uint64_t num_of_entries = 0;
};

// The engine's table, which its search threads share. A tool running
// independent searches on several threads gives each search record a table
// of its own (search_records.h).
extern transposition_table tt;

// (Re)creates a table of `mb` megabytes; tables made here start empty.
bool allocate_table(transposition_table& table, std::uint64_t mb);
void release_table(transposition_table& table);

struct tt_probe {
    move_word move;
    int score;
    int depth;
    int flag;
    int eval;
};

void init_hash_table(std::uint64_t mb);
void free_hash_table();
void clear_hash_table();
int hash_full();

inline std::uint64_t hash_index(std::uint64_t key, const transposition_table& table) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(key) * table.num_of_entries) >> 64);
}

// A hit is decided by the key alone, whatever the flag.
bool read_hash_entry(const transposition_table& table, const position& pos, tt_probe& out);
void write_hash_entry(const transposition_table& table, const position& pos, int score, int depth, move_word move,
                      int flag, int eval = EVAL_NONE);

inline void prefetch_hash_entry(const transposition_table& table, std::uint64_t key) {
    __builtin_prefetch(&table.hash_entry[hash_index(key, table)], 0, 3);
}
