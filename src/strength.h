// Playing strength for people: UCI_LimitStrength with UCI_Elo.
//
// A level is a node budget per move, growing with the level, and a choice
// among the best few root lines of the last finished depth (the search runs
// them as MultiPV internally). The choice is a random pick weighted by score,
// deterministic for a seed, so that a game can be replayed; the engine's seed
// is the position's key mixed with the count of searches since "ucinewgame".
#pragma once

#include <cstdint>

constexpr int ELO_MIN = 1350;
// The top of the range stands for full strength at 10+0.1 (measured against
// Stockfish's levels, README): no limit at all.
constexpr int ELO_MAX = 2580;

struct strength_level {
    std::uint64_t nodes;  // node budget per move; 0: none
    int lines;            // root lines the choice is made among
    int temperature;      // score units (244 to 100 cp) a line may trail the best by per factor e of its weight
};

strength_level level_for_elo(int elo);
// Index of the line to play among `count` lines sorted best first, given
// their scores.
int pick_line(const int* scores, int count, const strength_level& level, std::uint64_t seed);
// The seed of one search: reproducible from the game, different move to move.
std::uint64_t choice_seed(std::uint64_t position_key, std::uint64_t search_count);
