/*
 * Keeps search results in an array indexed by position key. A table must be allocated before it is
 * probed or stored to. A store shifts win and loss scores by the node's ply and packs score, depth
 * and flag into one word; a probe undoes both, and leaves `out` untouched on a miss.
 */
#include "transposition.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "utils.h"

transposition_table tt;

namespace {

std::uint32_t pack_data(int score, int depth, int flag) {
    // The 16-bit cast stops a negative score's sign bits from spilling into depth and flag: -5
    // becomes 0xfffb.
    return static_cast<std::uint16_t>(score) | static_cast<std::uint32_t>(depth & 0xff) << 16 |
           static_cast<std::uint32_t>(flag & 0xff) << 24;
}

}  // namespace

void free_hash_table() { release_table(tt); }

void init_hash_table(std::uint64_t mb) {
    if (tt.hash_entry) std::printf("    Clearing hash memory...\n");
    while (!allocate_table(tt, mb)) {
        std::printf("    Couldn't allocate memory for hash table, trying with half\n");
        mb >>= 1;
    }
}

void clear_hash_table() { std::memset(static_cast<void*>(tt.hash_entry), 0, tt.num_of_entries * sizeof(tt_entry)); }

int hash_full() {
    int used = 0;
    // A flag byte of 0 marks an unused slot, so 1000 samples give the fill in permille.
    for (int i = 0; i < 1000; i++) used += (load_relaxed(tt.hash_entry[i].data) >> 24) != 0;
    return used;
}

bool allocate_table(transposition_table& table, std::uint64_t mb) {
    // Release comes first because it passes num_of_entries as the old block's size, which is
    // overwritten below.
    release_table(table);
    // Never fewer entries than hash_full samples.
    table.num_of_entries = std::max<std::uint64_t>(mb * 1048576 / sizeof(tt_entry), 1000);
    table.hash_entry = static_cast<tt_entry*>(allocate_large(table.num_of_entries * sizeof(tt_entry)));
    return table.hash_entry != nullptr;
}

void release_table(transposition_table& table) {
    release_large(table.hash_entry, table.num_of_entries * sizeof(tt_entry));
    table.hash_entry = nullptr;
}

bool read_hash_entry(const transposition_table& table, const position& pos, tt_probe& out) {
    tt_entry& entry = table.hash_entry[hash_index(pos.hash_key, table)];
    if (load_relaxed(entry.key) != static_cast<std::uint32_t>(pos.hash_key)) return false;
    const std::uint32_t data = load_relaxed(entry.data);
    int score = static_cast<std::int16_t>(data & 0xffff);
    // A mate at ply 10 (30990) stored from ply 4 becomes 30994; read at ply 6 it is 30988.
    if (score < -MATE_BOUND) score += pos.ply;
    if (score > MATE_BOUND) score -= pos.ply;
    out.move = static_cast<int>(load_relaxed(reinterpret_cast<std::uint32_t&>(entry.move)));
    out.score = score;
    out.depth = (data >> 16) & 0xff;
    out.flag = data >> 24;
    out.eval = load_relaxed(entry.eval);
    return true;
}

void write_hash_entry(const transposition_table& table, const position& pos, int score, int depth, move_word move,
                      int flag, int eval) {
    tt_entry& entry = table.hash_entry[hash_index(pos.hash_key, table)];
    const auto key = static_cast<std::uint32_t>(pos.hash_key);
    // Against a stored depth of 10, the same key at depth 6 is dropped (9 < 10), while depth 7
    // replaces it.
    if (load_relaxed(entry.key) == key && depth + 3 < static_cast<int>((load_relaxed(entry.data) >> 16) & 0xff) &&
        flag != HASH_FLAG_EXACT)
        return;
    if (score < -MATE_BOUND) score -= pos.ply;
    if (score > MATE_BOUND) score += pos.ply;
    store_relaxed(entry.key, key);
    store_relaxed(reinterpret_cast<std::uint32_t&>(entry.move), static_cast<std::uint32_t>(move));
    store_relaxed(entry.data, pack_data(score, depth, flag));
    store_relaxed(entry.eval, static_cast<std::int32_t>(eval));
}
