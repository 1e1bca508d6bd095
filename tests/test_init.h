// The engine's one-time start-up for the unit tests: every table and one
// engine (its search records), built once per process whichever test runs
// first.
#pragma once

#include "engine.h"

inline engine& test_engine() {
    static engine e;
    return e;
}

inline void init_engine_once() {
    static const bool initialised = [] {
        engine_start(test_engine());
        // No network file: the built-in network is used.
        init_all("");
        return true;
    }();
    (void)initialised;
}
