// The fit of the win/draw/loss model of scores (src/wdl_model.h, where the
// model and the engine's coefficients are) on self-play records. The
// convention users expect is that +100 cp is about an even chance of
// winning at usual material, that is a(58) about 244 internal units.
//
// The fit: outcomes are counted by material and score, (a, b) are fitted
// by maximum likelihood for each material, and the cubics by weighted least
// squares over those (weights: the records of each material).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "marlinformat.h"
#include "wdl_model.h"

// Fewer records at a material are too noisy to fit; the cubics still need
// most materials, so the bar is low (a few hundred thousand records give a
// scale within a few per cent of millions').
constexpr std::uint64_t WDL_MIN_RECORDS = 300;

// P + 3N + 3B + 5R + 9Q of both sides, unclamped.
int record_material(const marlin_record& rec);

// Outcome counts by material (17..78) and side-to-move score, in bins of
// one internal unit within +-SCORE_RANGE (scores beyond it fall in the end
// bins, where the outcome is settled anyway).
class wdl_counts {
 public:
    static constexpr int SCORE_RANGE = 8000;
    wdl_counts();
    void add(const marlin_record& rec);
    // outcome: 0 loss, 1 draw, 2 win for the side to move.
    void add(int material, int score, int outcome, std::uint32_t count = 1);
    std::uint64_t records() const { return total_; }
    std::uint64_t outcomes(int outcome) const { return by_outcome_[outcome]; }
    std::uint64_t records_at(int material) const;
    const std::array<std::uint32_t, 3>& at(int material, int score) const;

 private:
    std::vector<std::array<std::uint32_t, 3>> bins_;
    std::uint64_t total_ = 0;
    std::array<std::uint64_t, 3> by_outcome_{};
};

struct material_fit {
    int material;
    std::uint64_t records;
    double a, b;  // internal units
};

// The likelihood fit of (a, b) at every material with at least
// `min_records` records.
std::vector<material_fit> fit_by_material(const wdl_counts& counts, std::uint64_t min_records);
// Weighted least-squares cubics through the per-material fits; needs four
// materials at least (false otherwise).
bool fit_cubics(const std::vector<material_fit>& fits, wdl_model& model);
// Mean negative log-likelihood of the records under the model.
double wdl_log_loss(const wdl_counts& counts, const wdl_model& model);

// The factor on scores that moves the model's even chance at material 58
// to `even_chance_cp` (+100 cp, 244 internal units, by default).
double even_chance_scale(const wdl_model& model, double even_chance_cp = 100.0);
// The whole fit over `count` records; false when too few to fit.
bool fit_records(const marlin_record* records, std::size_t count, wdl_model& model,
                 std::uint64_t min_records = WDL_MIN_RECORDS);
