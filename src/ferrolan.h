// Process start-up: the fixed-seed key generator and the one-time table
// initialisation that every program linking the engine core runs first.
#pragma once

#include <cstdint>

extern std::uint32_t random_state;

std::uint32_t get_random_U32_number();
std::uint64_t get_random_uint64_number();
void fill_zobrist_keys();

// Attack tables, keys, reductions, a 16 MB table and the network (the named
// file if it opens, else the built-in one).
void init_all(const char* network);
int engine_main(int argc, char** argv);
