// The win/draw/loss model of scores: the engine's UCI_ShowWDL figures, and
// the curve the tools fit on self-play (tools/wdl.h).
//
// From the side to move's view, for a score v (internal units, 244 a pawn)
// on a board with material M (P + 3N + 3B + 5R + 9Q of both sides, clamped
// to 17..78):
//   win(v)  = 1 / (1 + exp((a - v) / b))
//   loss(v) = win(-v)
//   draw(v) = 1 - win(v) - loss(v)
// with a and b cubics in m = M / 58: a = ((a0 m + a1) m + a2) m + a3, the
// same for b. At v = a the side to move wins half its games; b is how fast
// the chance rises around that point. In per mille, win and loss are rounded
// and draw is the rest.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

constexpr int WDL_MATERIAL_MIN = 17;
constexpr int WDL_MATERIAL_MAX = 78;
constexpr int WDL_MATERIAL_ANCHOR = 58;  // m = 1

struct wdl_model {
    std::array<double, 4> a{}, b{};  // highest power first
};

// The shipped network's curve (generation 10, fitted on 400,000 records
// of its own self-play at 5,000 nodes a move; net/README.md, "Score scale
// and win/draw/loss"). A network loaded from a file is shown with it too.
constexpr wdl_model NETWORK_WDL = {{-2350.613, 6518.069, -5862.123, 1964.171},
                                   {-601.588, 1541.487, -1187.174, 452.190}};

inline int clamp_wdl_material(int material) { return std::clamp(material, WDL_MATERIAL_MIN, WDL_MATERIAL_MAX); }

inline double wdl_cubic(const std::array<double, 4>& c, int material) {
    const double m = static_cast<double>(clamp_wdl_material(material)) / WDL_MATERIAL_ANCHOR;
    return ((c[0] * m + c[1]) * m + c[2]) * m + c[3];
}

inline double wdl_a(const wdl_model& model, int material) { return wdl_cubic(model.a, material); }
inline double wdl_b(const wdl_model& model, int material) { return wdl_cubic(model.b, material); }

inline double wdl_logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

struct wdl_permille {
    int win, draw, loss;
};

inline wdl_permille wdl_of_score(const wdl_model& model, double score, int material) {
    const double a = wdl_a(model, material), b = wdl_b(model, material);
    const int win = static_cast<int>(std::lround(1000.0 * wdl_logistic((score - a) / b)));
    const int loss = std::min(static_cast<int>(std::lround(1000.0 * wdl_logistic((-score - a) / b))), 1000 - win);
    return {win, 1000 - win - loss, loss};
}

// A proven mate is a certain result; `mate_moves` as on the info line.
inline wdl_permille wdl_of_mate(int mate_moves) {
    return mate_moves > 0 ? wdl_permille{1000, 0, 0} : wdl_permille{0, 0, 1000};
}
