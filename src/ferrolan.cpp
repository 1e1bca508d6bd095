// Start-up: the key generator, the table initialisation and the engine's
// entry point (main itself lives in main.cpp so tests and tools can link
// everything else).
#include "ferrolan.h"

#include <cstdio>

#include "attacks.h"
#include "nnue.h"
#include "search.h"
#include "threads.h"
#include "transposition.h"
#include "uci.h"

std::uint32_t random_state = 1804289383;

std::uint32_t get_random_U32_number() {
    std::uint32_t x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state = x;
    return x;
}

std::uint64_t get_random_uint64_number() {
    const std::uint64_t n1 = get_random_U32_number() & 0xffff;
    const std::uint64_t n2 = get_random_U32_number() & 0xffff;
    const std::uint64_t n3 = get_random_U32_number() & 0xffff;
    const std::uint64_t n4 = get_random_U32_number() & 0xffff;
    return n1 | n2 << 16 | n3 << 32 | n4 << 48;
}

void fill_zobrist_keys() {
    for (int piece = 0; piece < 12; piece++)
        for (int sq = 0; sq < 64; sq++) keys.piece_keys[piece][sq] = get_random_uint64_number();
    for (int sq = 0; sq < 64; sq++) keys.enpassant_keys[sq] = get_random_uint64_number();
    for (int rights = 0; rights < 16; rights++) keys.castle_keys[rights] = get_random_uint64_number();
    keys.side_key = get_random_uint64_number();
}

void init_all(const char* network) {
    random_state = 1804289383;
    init_leapers_attacks();
    init_sliders_attacks();
    fill_zobrist_keys();
    init_reductions();
    init_hash_table(16);
    nnue_init(network);
}

int engine_main(int argc, char** argv) {
    thread_count = 1;
    threads = init_threads(thread_count);
    if (!threads) {
        std::printf("info string could not allocate the search records\n");
        return 1;
    }
    init_all("nn.nnue");
    uci_loop(argc, argv);
    free_hash_table();
    return 0;
}
