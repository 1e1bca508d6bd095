// The engine's entry point; everything else is the core library that the
// tests and the tools link too.
#include <cstdio>

#include "engine.h"
#include "transposition.h"
#include "uci.h"

int main(int argc, char** argv) {
    static engine e;
    if (!engine_start(e)) {
        std::printf("info string could not allocate the search records\n");
        return 1;
    }
    init_all("nn.nnue");
    uci_loop(e, argc, argv);
    engine_free(e);
    free_hash_table();
    return 0;
}
