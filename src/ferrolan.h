// Process start-up: the one-time table initialisation that every program
// linking the engine core runs first.
#pragma once

// Attack tables, keys, reductions, a 16 MB table and the network (the named
// file if it opens, else the built-in one).
void init_all(const char* network);
int engine_main(int argc, char** argv);
