#include "options.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parameters.h"
#include "strength.h"
#include "tablebases.h"
#include "transposition.h"
#include "utils.h"

namespace {

constexpr int MAX_PROBE_DEPTH = 100;
constexpr int MAX_PROBE_PIECES = 7;

enum class option_type {
    spin,
    check,  // "true" or "false", false by default
    string,
    button
};

// How a tunable is set and listed; `none` for the engine's own options.
enum class tunable_kind { none, integer, real };

struct option {
    const char* name = nullptr;
    option_type type = option_type::spin;
    int default_value = 0, min = 0, max = 0;  // spin options, and an integer tunable's range
    const char* default_text = nullptr;       // string options; null: the engine's network file
    bool default_on = false;                  // check options
    tunable_kind kind = tunable_kind::none;
    int* int_value = nullptr;
    double* real_value = nullptr;
    int spsa_slot = -1;                                // the tunable's place in the spsa listing
    double real_min = 0, real_max = 0;                 // a string tunable's range (it advertises none)
    void (*rebuild)() = nullptr;                       // tables derived from the tunable
    void (*set)(engine&, const char* line) = nullptr;  // an engine option
    // The protocol lets names and values differ in case (Scid sends
    // "MultiPv"); the specified options keep their exact names.
    bool any_case = false;
};

// ---------------------------------------------------------------------------
// Reading a value

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of a setoption line: all the text after "value ", as a plain
// decimal number (sign, digits, an optional fraction, blanks around it).
// Hexadecimal, exponents, "nan", "inf" and trailing words are no numbers.
bool read_value(const char* line, double& value) {
    const char* text = std::strstr(line, " value ");
    if (!text) return false;
    text += 7;
    while (is_blank(*text)) text++;
    const char* c = text;
    if (*c == '+' || *c == '-') c++;
    int digits = 0;
    for (; *c >= '0' && *c <= '9'; c++) digits++;
    if (*c == '.')
        for (c++; *c >= '0' && *c <= '9'; c++) digits++;
    if (digits == 0) return false;
    for (const char* rest = c; *rest; rest++)
        if (!is_blank(*rest)) return false;
    value = std::strtod(text, nullptr);
    return std::isfinite(value);
}

// A size or count outside the advertised range is brought inside it.
int clamped_value(double value, int lowest, int highest) {
    return static_cast<int>(std::clamp(value, static_cast<double>(lowest), static_cast<double>(highest)));
}

// ---------------------------------------------------------------------------
// The engine's options

void set_hash(engine&, const char* line) {
    double value;
    if (!read_value(line, value)) return;
    const int size = clamped_value(value, MIN_HASH_MB, MAX_HASH_MB);
    print_line("    Set hash table size to %dMB\n", size);
    init_hash_table(static_cast<std::uint64_t>(size));
}

void set_threads(engine& e, const char* line) {
    double value;
    if (!read_value(line, value)) return;
    const int count = clamped_value(value, 1, MAX_THREADS);
    if (!set_thread_count(e, count))
        print_line("info string could not allocate %d search threads, keeping %d\n", count, e.pool.count);
}

void set_eval_file(engine& e, const char* line) {
    // Room for the longest word the line can hold.
    std::string word(std::strlen(line) + 1, '\0');
    if (std::sscanf(line, "%*s %*s %*s %*s %s", word.data()) != 1) word[0] = 0;
    if (!set_network(e, word.c_str()))
        print_line("info string could not read %s: the built-in network is in use\n", e.network_file.c_str());
}

void clear_hash(engine&, const char*) { clear_hash_table(); }

bool starts_with_any_case(const char* line, const char* prefix) {
    return strncasecmp(line, prefix, std::strlen(prefix)) == 0;
}

// "true" or "false" after "value "; anything else leaves the setting as it was.
void read_check(const char* line, bool& out) {
    const char* value = std::strstr(line, " value ");
    if (!value) return;
    value += 7;
    if (starts_with_any_case(value, "true")) out = true;
    if (starts_with_any_case(value, "false")) out = false;
}

void set_multipv(engine& e, const char* line) {
    double value;
    if (read_value(line, value)) e.settings.multipv = clamped_value(value, 1, MAX_MULTIPV);
}

void set_move_overhead(engine& e, const char* line) {
    double value;
    if (read_value(line, value))
        e.settings.move_overhead = clamped_value(value, 0, static_cast<int>(MAX_MOVE_OVERHEAD_MS));
}

void set_ponder(engine& e, const char* line) { read_check(line, e.settings.ponder); }
void set_show_wdl(engine& e, const char* line) { read_check(line, e.settings.show_wdl); }
void set_limit_strength(engine& e, const char* line) { read_check(line, e.settings.limit_strength); }

void set_elo(engine& e, const char* line) {
    double value;
    if (read_value(line, value)) e.settings.elo = clamped_value(value, ELO_MIN, ELO_MAX);
}

// Takes effect with the next "position", which reads its castling rights.
void set_chess960(engine& e, const char* line) { read_check(line, e.settings.chess960); }

// The search is settled before any setoption, so no probe runs while the
// tables are replaced.
void set_syzygy_path(engine&, const char* line) {
    const char* value = line + std::strlen("setoption name SyzygyPath value ");
    print_line("info string set SyzygyPath to %s\n", value);
    if (!tablebases_built()) {
        print_line("info string this build has no tablebase support: nothing is probed\n");
        return;
    }
    std::string paths = value;
    while (!paths.empty() && is_blank(paths.back())) paths.pop_back();
    const tablebase_load load = load_tablebases(paths);
    for (const std::string& folder : load.unreadable)
        print_line("info string could not read the tablebase folder %s\n", folder.c_str());
    print_line("info string found %d tablebases\n", load.tables);
}

void set_probe_depth(engine& e, const char* line) {
    double value;
    if (read_value(line, value)) e.settings.syzygy_probe_depth = clamped_value(value, 1, MAX_PROBE_DEPTH);
}

void set_probe_limit(engine& e, const char* line) {
    double value;
    if (read_value(line, value)) e.settings.syzygy_probe_limit = clamped_value(value, 0, MAX_PROBE_PIECES);
}

void set_rule50(engine& e, const char* line) { read_check(line, e.settings.syzygy_rule50); }

// ---------------------------------------------------------------------------
// The table

// The real tunables' ranges, around their tuned values: a tuner explores
// the whole range, so it spans what is worth trying, not all that works. A
// window that shrinks as it fails is no aspiration; a divisor near 0 would
// reduce everything.
constexpr double ASP_MULTIPLIER_RANGE[2] = {1.0, 3.0};
constexpr double LMR_OFFSET_RANGE[2] = {-1.0, 2.0};
constexpr double LMR_DIVISOR_RANGE[2] = {0.5, 4.0};

constexpr option engine_spin(const char* name, int default_value, int min, int max, void (*set)(engine&, const char*)) {
    option o;
    o.name = name;
    o.default_value = default_value;
    o.min = min;
    o.max = max;
    o.set = set;
    return o;
}

constexpr option engine_option(const char* name, option_type type, void (*set)(engine&, const char*)) {
    option o;
    o.name = name;
    o.type = type;
    o.set = set;
    return o;
}

constexpr option string_option(const char* name, const char* default_text, void (*set)(engine&, const char*)) {
    option o = engine_option(name, option_type::string, set);
    o.default_text = default_text;
    return o;
}

constexpr option check_on(const char* name, void (*set)(engine&, const char*)) {
    option o = engine_option(name, option_type::check, set);
    o.default_on = true;
    return o;
}

// An option added to the specified ones: its name in any case.
constexpr option added(option o) {
    o.any_case = true;
    return o;
}

constexpr option spin_tunable(const char* name, int* value, int advertised, int min, int max, int spsa_slot) {
    option o;
    o.name = name;
    o.default_value = advertised;
    o.min = min;
    o.max = max;
    o.kind = tunable_kind::integer;
    o.int_value = value;
    o.spsa_slot = spsa_slot;
    return o;
}

constexpr option real_tunable(const char* name, double* value, const char* advertised, int spsa_slot,
                              const double (&range)[2], void (*rebuild)() = nullptr) {
    option o;
    o.name = name;
    o.type = option_type::string;
    o.default_text = advertised;
    o.kind = tunable_kind::real;
    o.real_value = value;
    o.spsa_slot = spsa_slot;
    o.real_min = range[0];
    o.real_max = range[1];
    o.rebuild = rebuild;
    return o;
}

// In the order of the "uci" answer. The last number of a tunable's row is
// its slot in the spsa listing.
constexpr option options[] = {
    engine_spin("Hash", DEFAULT_HASH_MB, MIN_HASH_MB, MAX_HASH_MB, set_hash),
    engine_spin("Threads", 1, 1, MAX_THREADS, set_threads),
    engine_option("EvalFile", option_type::string, set_eval_file),
    engine_option("Clear Hash", option_type::button, clear_hash),
    spin_tunable("LMP_BASE", &LMP_BASE, 6, 1, 12, 0),
    spin_tunable("LMP_MULTIPLIER", &LMP_MULTIPLIER, 1, 1, 4, 1),
    spin_tunable("RAZOR_DEPTH", &RAZOR_DEPTH, 7, 1, 14, 2),
    spin_tunable("RAZOR_MARGIN", &RAZOR_MARGIN, 288, 1, 400, 3),
    spin_tunable("RFP_DEPTH", &RFP_DEPTH, 6, 1, 12, 4),
    spin_tunable("RFP_MARGIN", &RFP_MARGIN, 101, 1, 200, 5),
    spin_tunable("FP_DEPTH", &FP_DEPTH, 5, 1, 10, 14),
    spin_tunable("FP_MULTIPLIER", &FP_MULTIPLIER, 150, 1, 300, 15),
    spin_tunable("FP_ADDITION", &FP_ADDITION, 150, 1, 300, 16),
    spin_tunable("NMP_BASE_REDUCTION", &NMP_BASE_REDUCTION, 4, 1, 8, 6),
    spin_tunable("NMP_DIVISOR", &NMP_DIVISOR, 3, 1, 6, 7),
    spin_tunable("IIR_DEPTH", &IIR_DEPTH, 4, 1, 8, 8),
    spin_tunable("SEE_QUIET", &SEE_QUIET, 66, 1, 134, 9),
    spin_tunable("SEE_CAPTURE", &SEE_CAPTURE, 33, 1, 64, 10),
    spin_tunable("SEE_DEPTH", &SEE_DEPTH, 10, 1, 20, 11),
    spin_tunable("SE_DEPTH", &SE_DEPTH, 7, 1, 14, 17),
    spin_tunable("SE_DEPTH_REDUCTION", &SE_DEPTH_REDUCTION, 3, 1, 6, 18),
    spin_tunable("HISTORY_BONUS_MAX", &HISTORY_BONUS_MAX, 1200, 1, 2400, 19),
    spin_tunable("ASP_WINDOW", &ASP_WINDOW, 9, 1, 18, 20),
    real_tunable("ASP_MULTIPLIER", &ASP_MULTIPLIER, "1.55", 21, ASP_MULTIPLIER_RANGE),
    real_tunable("LMR_OFFSET", &LMR_OFFSET, "0.5137", 22, LMR_OFFSET_RANGE, init_reductions),
    real_tunable("LMR_DIVISOR", &LMR_DIVISOR, "1.711", 23, LMR_DIVISOR_RANGE, init_reductions),
    spin_tunable("QS_SEE_THRESHOLD", &QS_SEE_THRESHOLD, 7, 1, 14, 12),
    spin_tunable("MO_SEE_THRESHOLD", &MO_SEE_THRESHOLD, 107, 1, 214, 13),
    spin_tunable("SEE_PAWN", &SEE_PIECE_VALUES[P], 100, 1, 200, 24),
    spin_tunable("SEE_KNIGHT", &SEE_PIECE_VALUES[N], 292, 1, 600, 25),
    spin_tunable("SEE_BISHOP", &SEE_PIECE_VALUES[B], 290, 1, 600, 26),
    spin_tunable("SEE_ROOK", &SEE_PIECE_VALUES[R], 504, 1, 1000, 27),
    spin_tunable("SEE_QUEEN", &SEE_PIECE_VALUES[Q], 1176, 1, 2400, 28),
    added(engine_spin("MultiPV", 1, 1, MAX_MULTIPV, set_multipv)),
    added(engine_option("Ponder", option_type::check, set_ponder)),
    added(engine_spin("Move Overhead", DEFAULT_MOVE_OVERHEAD_MS, 0, MAX_MOVE_OVERHEAD_MS, set_move_overhead)),
    added(engine_option("UCI_ShowWDL", option_type::check, set_show_wdl)),
    added(engine_option("UCI_LimitStrength", option_type::check, set_limit_strength)),
    added(engine_spin("UCI_Elo", DEFAULT_ELO, ELO_MIN, ELO_MAX, set_elo)),
    added(engine_option("UCI_Chess960", option_type::check, set_chess960)),
    string_option("SyzygyPath", "<empty>", set_syzygy_path),
    added(engine_spin("SyzygyProbeDepth", 1, 1, MAX_PROBE_DEPTH, set_probe_depth)),
    added(check_on("Syzygy50MoveRule", set_rule50)),
    added(engine_spin("SyzygyProbeLimit", MAX_PROBE_PIECES, 0, MAX_PROBE_PIECES, set_probe_limit)),
};

constexpr int tunable_count() {
    int count = 0;
    for (const option& o : options) count += o.kind != tunable_kind::none;
    return count;
}

// Every listing slot is taken by exactly one tunable.
constexpr bool spsa_slots_are_a_permutation() {
    for (int slot = 0; slot < tunable_count(); slot++) {
        int rows = 0;
        for (const option& o : options) rows += o.kind != tunable_kind::none && o.spsa_slot == slot;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(spsa_slots_are_a_permutation());

// Refused values leave the tunable as it was: the search overflows or never
// settles with some of them.
void set_tunable(const option& o, const char* line) {
    double value;
    if (!read_value(line, value)) return;
    if (o.kind == tunable_kind::real) {
        if (value < o.real_min || value > o.real_max) return;
        *o.real_value = value;
    } else {
        // An integer option takes the whole part of a fraction.
        value = std::trunc(value);
        if (value < o.min || value > o.max) return;
        *o.int_value = static_cast<int>(value);
    }
    if (o.rebuild) o.rebuild();
}

}  // namespace

void print_uci_options(const engine& e) {
    for (const option& o : options) {
        switch (o.type) {
            case option_type::spin:
                print_line("option name %s type spin default %d min %d max %d\n", o.name, o.default_value, o.min,
                           o.max);
                break;
            case option_type::string:
                print_line("option name %s type string default %s\n", o.name,
                           o.default_text ? o.default_text : e.network_file.c_str());
                break;
            case option_type::check:
                print_line("option name %s type check default %s\n", o.name, o.default_on ? "true" : "false");
                break;
            case option_type::button: print_line("option name %s type button\n", o.name); break;
        }
    }
}

bool parse_setoption(engine& e, const char* line) {
    for (const option& o : options) {
        char prefix[96];
        std::snprintf(prefix, sizeof(prefix),
                      o.type == option_type::button ? "setoption name %s" : "setoption name %s value ", o.name);
        if (!(o.any_case ? starts_with_any_case(line, prefix) : starts_with(line, prefix))) continue;
        if (o.set)
            o.set(e, line);
        else
            set_tunable(o, line);
        return true;
    }
    return false;
}

void print_spsa() {
    for (int slot = 0; slot < tunable_count(); slot++) {
        const option* row = nullptr;
        for (const option& o : options)
            if (o.kind != tunable_kind::none && o.spsa_slot == slot) row = &o;
        const option& o = *row;
        const bool real = o.kind == tunable_kind::real;
        // The range setoption accepts, so that every value a tuner sends is taken.
        const double lowest = real ? o.real_min : o.min;
        const double highest = real ? o.real_max : o.max;
        const double value = real ? *o.real_value : *o.int_value;
        // A twentieth of the range; an integer's step below half a unit would round away.
        const double step = std::max((highest - lowest) / 20, real ? 0.0 : 0.5);
        print_line("%s, %s, %.3f, %.3f, %.3f, %.3f, 0.002\n", o.name, real ? "float" : "int", value, lowest, highest,
                   step);
    }
}
