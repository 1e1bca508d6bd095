// Win/draw/loss expectation of a search score, for UCI_ShowWDL.
//
// A logistic model in the engine's reported centipawns (the "score cp" of the
// info line): with x the centipawns from the side to move's view,
//   win  = 1 / (1 + exp((WDL_MIDPOINT_CP - x) / WDL_SCALE_CP))
//   loss = 1 / (1 + exp((WDL_MIDPOINT_CP + x) / WDL_SCALE_CP))
//   draw = 1 - win - loss
// so a score of WDL_MIDPOINT_CP wins half the games, and draws are most
// likely at 0. A proven mate is a certain result. The three figures are per
// mille and always sum to 1000.
#pragma once

#include <algorithm>
#include <cmath>

// Fitted by maximum likelihood on 874,666 positions of 9,943 self-play games
// of the generation-5 network (datagen at 5,000 nodes a move; scores within
// 2000 cp): each position's searched score against its game's result. Those
// games are fast and weak, so real games turn an edge into a win more often
// than this says; a fit on longer games should replace it.
constexpr double WDL_MIDPOINT_CP = 328.0;
constexpr double WDL_SCALE_CP = 201.0;

struct wdl_per_mille {
    int win, draw, loss;
};

inline wdl_per_mille wdl_from_cp(int cp) {
    const double win = 1.0 / (1.0 + std::exp((WDL_MIDPOINT_CP - cp) / WDL_SCALE_CP));
    const double loss = 1.0 / (1.0 + std::exp((WDL_MIDPOINT_CP + cp) / WDL_SCALE_CP));
    const int w = static_cast<int>(std::lround(1000.0 * win));
    const int l = std::min(static_cast<int>(std::lround(1000.0 * loss)), 1000 - w);
    return {w, 1000 - w - l, l};
}

// `mate_moves` as on the info line: positive when the side to move mates.
inline wdl_per_mille wdl_from_mate(int mate_moves) {
    return mate_moves > 0 ? wdl_per_mille{1000, 0, 0} : wdl_per_mille{0, 0, 1000};
}
