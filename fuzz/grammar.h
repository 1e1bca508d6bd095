// Random UCI command sequences, one per engine process, from a grammar of
// the protocol: GUI-like games on the clock, analysis with "go infinite" and
// "stop", option changes with values in and far out of range, perft, FENs
// valid and broken, move lists legal and not, very long lines, garbage, and
// "isready", "stop", "ucinewgame" and "quit" interleaved. A seed always gives
// the same sequence: nothing here reads the engine's answers.
//
// Besides commands a sequence holds three directives for the driver: sleep
// (keep reading output), wait (for every search and perft to end by itself;
// only placed where each one has a small limit) and the end of input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct option_info {
    std::string name, type, default_value;
    long long min = 0, max = 0;
    bool ranged = false;
};

struct grammar_settings {
    std::vector<option_info> options;  // as the engine lists them for "uci"
    int max_threads = 4;               // beyond this only the rare absurd values
    long long max_hash_mb = 64;        // never more: a table is cleared whole, and may need a gigabyte a second
    std::string net_file;              // a network the engine may load, or empty
    std::string syzygy_dir;            // a folder of tablebases the engine may load, or empty
    int max_commands = 120;
};

enum class step_kind { command, sleep, wait, eof };

struct step {
    step_kind kind = step_kind::command;
    std::string text;
    int ms = 0;
};

struct sequence {
    std::vector<step> steps;
    // FENs the core read other than the grammar meant: a fault found without the engine.
    std::vector<std::string> fen_faults;
};

sequence generate_sequence(std::uint64_t seed, const grammar_settings& settings);

// The replay file: one command a line with control bytes escaped, and the
// directives "@sleep N", "@wait" and "@eof"; lines starting with # are comments.
std::string format_sequence(const sequence& seq);
bool parse_sequence(const std::string& text, sequence& seq);
int command_count(const sequence& seq);
