/*
 * Counts game outcomes by material and score and fits to them a win/draw/loss curve whose two
 * parameters, a and b, are cubics in the material. The counts come from records seen from the side
 * to move, with outcome 0 for a loss, 1 for a draw and 2 for a win. fit_records runs the whole
 * chain: it fills a wdl_counts, fit_by_material searches the best a and b for each material count,
 * and fit_cubics draws the cubics through them by weighted least squares. The resulting model can
 * be scored with wdl_log_loss or turned into a factor on scores by even_chance_scale.
 */
#include "wdl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int MATERIALS = WDL_MATERIAL_MAX - WDL_MATERIAL_MIN + 1;
// One bin for each whole score from -SCORE_RANGE to SCORE_RANGE; the index is the score plus
// SCORE_RANGE.
constexpr int SCORE_BINS = 2 * wdl_counts::SCORE_RANGE + 1;

// One material's outcomes: the non-empty score bins.
struct scored_outcomes {
    int score;
    std::array<std::uint32_t, 3> counts;
};

// Mean negative log-likelihood of (a, b) over one material's outcomes;
// infinite where the model gives a draw no chance (a <= 0).
double material_loss(const std::vector<scored_outcomes>& bins, double a, double b) {
    // Keeps the logarithm finite: an outcome the curve all but rules out costs about 27.6 per
    // record instead of infinity.
    constexpr double FLOOR = 1e-12;
    if (a <= 0.0) return std::numeric_limits<double>::infinity();
    double total = 0.0, n = 0.0;
    for (const scored_outcomes& bin : bins) {
        // The draw as the difference of the two small tails, not as
        // 1 - win - loss: far out, that rounds to zero or below and would
        // rule out every steep curve.
        const double x = std::abs(bin.score);
        // `ahead` is the win chance of the side the score favours, `behind` that of the other. For
        // a score of -50, x is 50 and the side to move's win takes `behind`.
        const double ahead = wdl_logistic((x - a) / b), behind = wdl_logistic((-x - a) / b);
        const double draw = wdl_logistic((a - x) / b) - behind;
        const double win = bin.score >= 0 ? ahead : behind;
        const double loss = bin.score >= 0 ? behind : ahead;
        total -= bin.counts[2] * std::log(std::max(win, FLOOR)) + bin.counts[1] * std::log(std::max(draw, FLOOR)) +
                 bin.counts[0] * std::log(std::max(loss, FLOOR));
        n += bin.counts[0] + bin.counts[1] + bin.counts[2];
    }
    return n ? total / n : 0.0;
}

// Nelder-Mead over (a, log b): two parameters, a smooth and nearly convex
// surface, no derivatives to get wrong.
template <typename objective>
std::array<double, 2> minimise(objective f, std::array<double, 2> start, std::array<double, 2> step) {
    using point = std::array<double, 2>;
    std::array<point, 3> p = {start, point{start[0] + step[0], start[1]}, point{start[0], start[1] + step[1]}};
    // v[i] is the value at p[i] throughout, so each change of a corner below also sets its value.
    std::array<double, 3> v = {f(p[0]), f(p[1]), f(p[2])};
    // t = 0 gives `from` and t = 1 gives `to`. From the worst corner through the centre, 2
    // reflects, 3 goes further out and 0.5 stops halfway.
    auto along = [](const point& from, const point& to, double t) {
        return point{from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1])};
    };
    for (int iteration = 0; iteration < 2000; iteration++) {
        std::array<int, 3> order = {0, 1, 2};
        std::sort(order.begin(), order.end(), [&](int x, int y) { return v[x] < v[y]; });
        const int best = order[0], middle = order[1], worst = order[2];
        // Equal values alone could come from corners on opposite sides of the minimum, so the
        // corners must also lie close together in the first parameter.
        if (std::fabs(v[worst] - v[best]) < 1e-13 && std::fabs(p[worst][0] - p[best][0]) < 1e-4) break;
        const point centre = {(p[best][0] + p[middle][0]) / 2, (p[best][1] + p[middle][1]) / 2};
        const point reflected = along(p[worst], centre, 2.0);
        const double reflected_value = f(reflected);
        if (reflected_value < v[best]) {
            const point expanded = along(p[worst], centre, 3.0);
            const double expanded_value = f(expanded);
            if (expanded_value < reflected_value)
                p[worst] = expanded, v[worst] = expanded_value;
            else
                p[worst] = reflected, v[worst] = reflected_value;
        } else if (reflected_value < v[middle]) {
            p[worst] = reflected, v[worst] = reflected_value;
        } else {
            const point contracted = along(p[worst], centre, 0.5);
            const double contracted_value = f(contracted);
            if (contracted_value < v[worst]) {
                p[worst] = contracted, v[worst] = contracted_value;
            } else {
                // No trial point helped, so the other two corners move halfway to the best one.
                // The best corner stays, and the lowest value found is never lost.
                for (const int i : {middle, worst}) {
                    p[i] = along(p[best], p[i], 0.5);
                    v[i] = f(p[i]);
                }
            }
        }
    }
    // The last change may have made a new best corner, and p is not kept sorted, so the minimum is
    // looked up again.
    return p[std::min_element(v.begin(), v.end()) - v.begin()];
}

// Solves the 4x4 system m x = y in place (partial pivoting); false when singular.
bool solve4(std::array<std::array<double, 5>, 4>& m, std::array<double, 4>& x) {
    // Gauss-Jordan elimination with y as the fifth column. Each column is cleared above and below
    // its pivot, so no back substitution is needed and one division per row gives x.
    for (int col = 0; col < 4; col++) {
        int pivot = col;
        for (int r = col + 1; r < 4; r++)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        // x is written only at the very end, so a singular system leaves the caller's values as
        // they were.
        if (std::fabs(m[pivot][col]) < 1e-12) return false;
        std::swap(m[col], m[pivot]);
        for (int r = 0; r < 4; r++) {
            if (r == col) continue;
            const double factor = m[r][col] / m[col][col];
            for (int c = col; c < 5; c++) m[r][c] -= factor * m[col][c];
        }
    }
    for (int i = 0; i < 4; i++) x[i] = m[i][4] / m[i][i];
    return true;
}

}  // namespace

int record_material(const marlin_record& rec) {
    // Pieces of both colours add up: the full starting set makes 16 + 24 + 20 + 18 = 78.
    static constexpr int VALUE_OF_KIND[6] = {1, 3, 3, 5, 9, 0};
    int material = 0;
    for_each_piece(rec, [&](int piece, int) { material += VALUE_OF_KIND[piece_kind(piece)]; });
    return material;
}

wdl_counts::wdl_counts() : bins_(static_cast<std::size_t>(MATERIALS) * SCORE_BINS) {}

void wdl_counts::add(int material, int score, int outcome, std::uint32_t count) {
    // Material and score beyond the table go into its edge bins instead of being dropped. The
    // outcome is used as an index unchecked and must be 0, 1 or 2.
    const int m = clamp_wdl_material(material) - WDL_MATERIAL_MIN;
    const int s = std::clamp(score, -SCORE_RANGE, SCORE_RANGE) + SCORE_RANGE;
    bins_[static_cast<std::size_t>(m) * SCORE_BINS + s][outcome] += count;
    by_outcome_[outcome] += count;
    total_ += count;
}

void wdl_counts::add(const marlin_record& rec) {
    const bool white = record_side(rec) == WHITE;
    const int result = std::min<int>(rec.result, WHITE_WIN);  // 0 Black won .. 2 White won
    // The record is from White's side. With Black to move, a score of +120 in a game White won is
    // counted as -120 and a loss (2 - 2 = 0); a draw stays 1.
    add(record_material(rec), white ? rec.score : -rec.score, white ? result : 2 - result);
}

const std::array<std::uint32_t, 3>& wdl_counts::at(int material, int score) const {
    // Must match the indexing in add. Arguments out of range read the edge bins here too.
    const int m = clamp_wdl_material(material) - WDL_MATERIAL_MIN;
    const int s = std::clamp(score, -SCORE_RANGE, SCORE_RANGE) + SCORE_RANGE;
    return bins_[static_cast<std::size_t>(m) * SCORE_BINS + s];
}

std::uint64_t wdl_counts::records_at(int material) const {
    std::uint64_t n = 0;
    for (int s = -SCORE_RANGE; s <= SCORE_RANGE; s++)
        for (const std::uint32_t c : at(material, s)) n += c;
    return n;
}

namespace {

std::vector<scored_outcomes> bins_of(const wdl_counts& counts, int material) {
    std::vector<scored_outcomes> bins;
    for (int s = -wdl_counts::SCORE_RANGE; s <= wdl_counts::SCORE_RANGE; s++) {
        const auto& c = counts.at(material, s);
        if (c[0] + c[1] + c[2]) bins.push_back({s, c});
    }
    return bins;
}

}  // namespace

std::vector<material_fit> fit_by_material(const wdl_counts& counts, std::uint64_t min_records) {
    std::vector<material_fit> fits;
    for (int material = WDL_MATERIAL_MIN; material <= WDL_MATERIAL_MAX; material++) {
        const std::uint64_t n = counts.records_at(material);
        // A minimum of zero still skips empty material counts: their loss is 0 for any curve, so
        // the search would return an arbitrary one.
        if (n < std::max<std::uint64_t>(min_records, 1)) continue;
        const std::vector<scored_outcomes> bins = bins_of(counts, material);
        // The search runs over the logarithm of b, so b stays positive wherever the simplex moves;
        // the result is turned back with exp.
        auto loss = [&](const std::array<double, 2>& x) { return material_loss(bins, x[0], std::exp(x[1])); };
        // A pawn and a half for the even chance, a pawn for its slope: a
        // start every engine's scores are within a few times of.
        const std::array<double, 2> best =
            minimise(loss, {1.5 * INTERNAL_PER_PAWN, std::log(1.0 * INTERNAL_PER_PAWN)}, {100.0, 0.5});
        fits.push_back({material, n, best[0], std::exp(best[1])});
    }
    return fits;
}

bool fit_cubics(const std::vector<material_fit>& fits, wdl_model& model) {
    // Four coefficients need at least four different material counts.
    if (fits.size() < 4) return false;
    // Both passes build the same matrix and differ only in the right-hand side. A singular system
    // therefore fails in the first pass, before anything in the model has changed.
    for (const bool for_a : {true, false}) {
        std::array<std::array<double, 5>, 4> normal{};
        for (const material_fit& fit : fits) {
            // Scaled to be 1 at the anchor, which keeps the powers, and so the sums below, of
            // similar size.
            const double m = static_cast<double>(fit.material) / WDL_MATERIAL_ANCHOR;
            const double powers[4] = {m * m * m, m * m, m, 1.0};
            const double y = for_a ? fit.a : fit.b;
            // A material count weighs as much as it has records, so sparse ones hardly bend the
            // cubic.
            const double w = static_cast<double>(fit.records);
            for (int r = 0; r < 4; r++) {
                for (int c = 0; c < 4; c++) normal[r][c] += w * powers[r] * powers[c];
                normal[r][4] += w * powers[r] * y;
            }
        }
        std::array<double, 4>& coefficients = for_a ? model.a : model.b;
        if (!solve4(normal, coefficients)) return false;
    }
    return true;
}

double wdl_log_loss(const wdl_counts& counts, const wdl_model& model) {
    double total = 0.0;
    std::uint64_t n = 0;
    for (int material = WDL_MATERIAL_MIN; material <= WDL_MATERIAL_MAX; material++) {
        const std::vector<scored_outcomes> bins = bins_of(counts, material);
        std::uint64_t at = 0;
        for (const scored_outcomes& bin : bins) at += bin.counts[0] + bin.counts[1] + bin.counts[2];
        if (!at) continue;
        // A cubic can drop to zero or below where few records held it. The floor on b keeps the
        // division valid, while an a at zero makes the whole loss infinite.
        const double b = std::max(wdl_b(model, material), 1e-6);
        const double a = std::max(wdl_a(model, material), 0.0);
        // material_loss returns a mean, so it is multiplied by its records to weigh each record
        // alike in the total.
        total += material_loss(bins, a, b) * static_cast<double>(at);
        n += at;
    }
    return n ? total / static_cast<double>(n) : 0.0;
}

double even_chance_scale(const wdl_model& model, double even_chance_cp) {
    // Scores multiplied by this put the even chance at the wished centipawns. With a pawn of 244
    // units, a = 305 at the anchor and 100 cp wanted, the factor is 244 / 305 = 0.8.
    return INTERNAL_PER_PAWN * even_chance_cp / 100.0 / wdl_a(model, WDL_MATERIAL_ANCHOR);
}

bool fit_records(const marlin_record* records, std::size_t count, wdl_model& model, std::uint64_t min_records) {
    // The counts start empty on each call, so separate calls for separate files do not mix. The
    // result is false when fit_cubics has too little to work with.
    wdl_counts counts;
    for (std::size_t i = 0; i < count; i++) counts.add(records[i]);
    return fit_cubics(fit_by_material(counts, min_records), model);
}
