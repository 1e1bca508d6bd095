// The engine's one-time start-up for the unit tests: the search records and
// every table, built once per process whichever test runs first.
#pragma once

#include "ferrolan.h"
#include "threads.h"
#include "uci.h"

inline void init_engine_once() {
    static const bool initialised = [] {
        thread_count = 1;
        threads = init_threads(1);
        // No network file: the built-in network is used.
        init_all("");
        return true;
    }();
    (void)initialised;
}
