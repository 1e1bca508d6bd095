// Start-up: the table initialisation and the engine's
// entry point (main itself lives in main.cpp so tests and tools can link
// everything else).
#include "ferrolan.h"

#include <cstdio>

#include "attacks.h"
#include "nnue.h"
#include "parameters.h"
#include "position.h"
#include "search.h"
#include "threads.h"
#include "transposition.h"
#include "uci.h"

void init_all(const char* network) {
    init_leapers_attacks();
    init_sliders_attacks();
    init_keys();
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
