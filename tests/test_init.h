// The engine's one-time start-up for the unit tests: every table and one
// engine (its search records), built once per process whichever test runs
// first.
#pragma once

#include <gtest/gtest.h>

#include "engine.h"

inline engine& test_engine() {
    static engine e;
    return e;
}

// The engine goes back to one search record however the test ends.
struct one_search_thread_after {
    ~one_search_thread_after() { set_thread_count(test_engine(), 1); }
};

inline void init_engine_once() {
    static const bool initialised = [] {
        engine_start(test_engine());
        // No network file: the built-in network is used.
        init_all("");
        return true;
    }();
    (void)initialised;
}

// A suite whose tests need the engine's tables and records.
class EngineSuite : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { init_engine_once(); }
};
