// The shared transposition table: one array of 12-byte entries on huge
// pages, one entry per index, no buckets and no ageing. The index is the high
// half of key x entries (no division); an entry is verified by the key's low
// 32 bits. A store replaces the slot unless it holds the same key searched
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

// key, move, then score (16 bits), depth (8) and flag (8) packed in one word:
// byte for byte the 12-byte layout, with each word accessed atomically.
struct tt_entry {
    std::uint32_t key;
    std::int32_t move;
    std::uint32_t data;
};
static_assert(sizeof(tt_entry) == 12);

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
                      int flag);

// Two of every sixteen entries straddle a cache line: fetch both lines.
inline void prefetch_hash_entry(const transposition_table& table, std::uint64_t key) {
    const char* entry = reinterpret_cast<const char*>(&table.hash_entry[hash_index(key, table)]);
    __builtin_prefetch(entry, 0, 3);
    __builtin_prefetch(entry + sizeof(tt_entry) - 1, 0, 3);
}
