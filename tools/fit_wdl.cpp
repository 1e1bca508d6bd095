// fit_wdl: how the recorded scores of self-play records predict the games'
// outcomes (the model of tools/wdl.h), and the label scale that puts an
// even chance of winning at +100 cp.
//
//   fit_wdl --data FILE [--data FILE ...] [--skip N] [--limit N | --last N]
//
// Prints the outcome counts, the fit at each material, the cubics a(m) and
// b(m) (for the engine's win/draw/loss display), the score at which the
// side to move wins half its games at material 58, and the trainer's
// --score-scale that moves that point to 244 internal units (100 cp), or to
// the cp of --even-chance.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "flags.h"
#include "marlinformat.h"
#include "wdl.h"

namespace {

struct options {
    std::vector<std::string> data;
    std::uint64_t skip = 0, limit = 0, last = 0, min_records = WDL_MIN_RECORDS;
    double even_chance_cp = 100.0;
};

// Counts the chosen records of the files, taken as one sequence. A file
// still being written is read up to its last whole record.
bool count_records(const options& o, wdl_counts& counts) {
    std::uint64_t total = 0;
    std::vector<std::uint64_t> sizes;
    for (const std::string& name : o.data) {
        std::uint64_t count = 0;
        if (!file_records(name, count)) {
            std::printf("cannot read %s\n", name.c_str());
            return false;
        }
        sizes.push_back(count);
        total += count;
    }
    std::uint64_t first = o.skip, end = total;
    if (o.last) first = total - std::min(total, o.last);
    if (o.limit) end = std::min(total, first + o.limit);

    std::uint64_t at = 0;
    std::vector<marlin_record> buffer(1 << 16);
    for (std::size_t i = 0; i < o.data.size(); i++) {
        const std::uint64_t lo = std::max(first, at), hi = std::min(end, at + sizes[i]);
        if (lo < hi) {
            std::FILE* file = std::fopen(o.data[i].c_str(), "rb");
            if (!file || std::fseek(file, static_cast<long>((lo - at) * sizeof(marlin_record)), SEEK_SET) != 0) {
                std::printf("cannot read %s\n", o.data[i].c_str());
                if (file) std::fclose(file);
                return false;
            }
            for (std::uint64_t left = hi - lo; left;) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                const std::size_t got = std::fread(buffer.data(), sizeof(marlin_record), want, file);
                for (std::size_t r = 0; r < got; r++) counts.add(buffer[r]);
                if (got < want) break;
                left -= got;
            }
            std::fclose(file);
        }
        at += sizes[i];
    }
    return true;
}

double cp(double internal) { return internal * 100.0 / INTERNAL_PER_PAWN; }

void print_cubic(const char* name, const std::array<double, 4>& c) {
    std::printf("  %s(m) = ((%.3f m %+.3f) m %+.3f) m %+.3f\n", name, c[0], c[1], c[2], c[3]);
}

void print_report(const wdl_counts& counts, const std::vector<material_fit>& fits, const wdl_model& model,
                  double even_chance_cp) {
    const double n = static_cast<double>(counts.records());
    std::printf("%llu records; the side to move won %.1f%%, drew %.1f%%, lost %.1f%%\n",
                static_cast<unsigned long long>(counts.records()), 100.0 * counts.outcomes(2) / n,
                100.0 * counts.outcomes(1) / n, 100.0 * counts.outcomes(0) / n);
    std::printf("\nmaterial  records   a (internal, cp)   b (internal, cp)\n");
    for (const material_fit& f : fits)
        std::printf("%8d %8llu   %7.1f %7.1f   %7.1f %7.1f\n", f.material, static_cast<unsigned long long>(f.records),
                    f.a, cp(f.a), f.b, cp(f.b));
    std::printf("\nmodel, internal units (244 a pawn), m = clamp(material, %d, %d) / %d:\n", WDL_MATERIAL_MIN,
                WDL_MATERIAL_MAX, WDL_MATERIAL_ANCHOR);
    print_cubic("a", model.a);
    print_cubic("b", model.b);
    std::printf("  as C++: WDL_A = {%.3f, %.3f, %.3f, %.3f}; WDL_B = {%.3f, %.3f, %.3f, %.3f};\n", model.a[0],
                model.a[1], model.a[2], model.a[3], model.b[0], model.b[1], model.b[2], model.b[3]);
    std::printf("  mean log-loss of the outcomes under the model: %.5f\n", wdl_log_loss(counts, model));

    const double a = wdl_a(model, WDL_MATERIAL_ANCHOR), b = wdl_b(model, WDL_MATERIAL_ANCHOR);
    std::printf("\nat material %d: an even chance of winning at %.0f internal units (%.0f cp), b %.0f (%.0f cp)\n",
                WDL_MATERIAL_ANCHOR, a, cp(a), b, cp(b));
    const wdl_permille at100 = wdl_of_score(model, INTERNAL_PER_PAWN, WDL_MATERIAL_ANCHOR);
    std::printf("+100 cp there: win %d, draw %d, loss %d per mille\n", at100.win, at100.draw, at100.loss);
    std::printf("scale: --score-scale %.4f puts the even chance at %.0f cp\n", even_chance_scale(model, even_chance_cp),
                even_chance_cp);
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    flag_parser flags("fit_wdl --data FILE [--data FILE ...] [options]");
    flags.add("--data", "FILE", o.data, "marlinformat records, taken as one sequence").must_be_given();
    flags.add("--skip", "N", o.skip, "leave out the first N records");
    flags.add("--limit", "N", o.limit, "fit at most N records").shows("all");
    flags.add("--last", "N", o.last, "fit the last N records (a trainer's held-out ones)").shows("all");
    flags.add("--min-records", "N", o.min_records, "materials with fewer records are not fitted");
    flags.add(
        "--even-chance", "CP",
        [&o](const char* v) { return parse_real(v, o.even_chance_cp) && o.even_chance_cp > 0.0; },
        "the cp the printed --score-scale gives an even chance", "100");
    const flag_parser::outcome outcome = flags.parse(argc, argv);
    if (outcome != flag_parser::outcome::PARSED) return flag_parser::exit_status(outcome);

    wdl_counts counts;
    if (!count_records(o, counts)) return 1;
    const std::vector<material_fit> fits = fit_by_material(counts, o.min_records);
    wdl_model model;
    if (!fit_cubics(fits, model)) {
        std::printf("too few records to fit: %llu, at %zu materials with %llu or more\n",
                    static_cast<unsigned long long>(counts.records()), fits.size(),
                    static_cast<unsigned long long>(o.min_records));
        return 1;
    }
    print_report(counts, fits, model, o.even_chance_cp);
    return 0;
}
