/*
 * Each add() overload wraps its target variable in a setter closure and stores it with the flag's
 * texts. parse() then looks up each argument by name, runs that closure on the argument after it
 * and marks the flag as seen, which given() and the check for required flags rely on. The closures
 * hold references, so the targets must outlive the call to parse(), and flags must be added before
 * it. The number readers write their result only on success, so a rejected value leaves the
 * variable as it was.
 */
#include "flags.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// The first character must be a digit because strtoull itself skips leading spaces and accepts a
// minus sign, which would turn "-1" into 18446744073709551615.
bool parse_unsigned(const char* text, std::uint64_t& out) {
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end || errno == ERANGE) return false;
    out = value;
    return true;
}

bool parse_signed(const char* text, long long& out) {
    // Empty text is refused here because strtoll would return 0 with end on the terminator, which
    // looks like success. Text without digits, such as "abc", leaves end at its start and fails
    // the test of *end.
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (*end || errno == ERANGE) return false;
    out = value;
    return true;
}

bool parse_real(const char* text, double& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan" and returns infinity on overflow; the finite test
    // refuses all three, so errno is not needed.
    if (*end || !std::isfinite(value)) return false;
    out = value;
    return true;
}

namespace {

// Six significant digits hide the noise of widening a float: 0.1f shows as 0.1, not 0.10000000149.
std::string real_text(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

}  // namespace

flag_parser::flag_parser(std::string synopsis) : synopsis_(std::move(synopsis)) {}

flag_parser::flag& flag_parser::insert(flag f) {
    flags_.push_back(std::move(f));
    return flags_.back();
}

flag_parser::flag& flag_parser::add(const char* name, const char* value_name, std::string& target, const char* help) {
    return insert({name, value_name, help, target, [&target](const char* v) {
                       target = v;
                       return true;
                   }});
}

flag_parser::flag& flag_parser::add(const char* name, const char* value_name, std::vector<std::string>& target,
                                    const char* help) {
    // The default text is left empty, so the usage shows no default even when the vector already
    // holds values.
    return insert({name, value_name, help, "", [&target](const char* v) {
                       target.push_back(v);
                       return true;
                   }});
}

flag_parser::flag& flag_parser::add(const char* name, const char* value_name, int& target, const char* help, int min) {
    return insert({name, value_name, help, std::to_string(target), [&target, min](const char* v) {
                       long long n = 0;
                       // The value is read as a long long first, so 3000000000 is seen to exceed
                       // an int and refused instead of being cut down by the cast.
                       if (!parse_signed(v, n) || n < min || n > std::numeric_limits<int>::max()) return false;
                       target = static_cast<int>(n);
                       return true;
                   }});
}

flag_parser::flag& flag_parser::add(const char* name, const char* value_name, std::uint64_t& target, const char* help) {
    return insert({name, value_name, help, std::to_string(target),
                   [&target](const char* v) { return parse_unsigned(v, target); }});
}

flag_parser::flag& flag_parser::add(const char* name, const char* value_name, float& target, const char* help) {
    return insert({name, value_name, help, real_text(target), [&target](const char* v) {
                       double x = 0;
                       if (!parse_real(v, x)) return false;
                       target = static_cast<float>(x);
                       return true;
                   }});
}

flag_parser::flag& flag_parser::add(const char* name, const char* value_name, double& target, const char* help) {
    return insert(
        {name, value_name, help, real_text(target), [&target](const char* v) { return parse_real(v, target); }});
}

flag_parser::flag& flag_parser::add(const char* name, const char* value_name, std::function<bool(const char*)> set,
                                    const char* help, std::string default_text) {
    // The parser cannot see what a caller's closure sets, so the default has to come as text.
    return insert({name, value_name, help, std::move(default_text), std::move(set)});
}

flag_parser::flag* flag_parser::find(const std::string& name) {
    for (flag& f : flags_)
        if (f.name == name) return &f;
    return nullptr;
}

bool flag_parser::given(const char* name) const {
    return std::any_of(flags_.begin(), flags_.end(), [&](const flag& f) { return f.name == name && f.seen; });
}

// Arguments are handled from left to right: a repeated flag replaces its earlier value, or appends
// for a vector. After a failure, targets set by earlier arguments keep their new values.
flag_parser::outcome flag_parser::parse(int argc, char** argv) {
    auto fail = [&](const std::string& message) {
        std::printf("%s\n", message.c_str());
        print_usage();
        return outcome::FAILED;
    };
    for (int i = 1; i < argc; i++) {
        const std::string name = argv[i];
        // Help is tested before the lookup and returns at once, so it works without the required
        // flags.
        if (name == "--help" || name == "-h") {
            print_usage();
            return outcome::HELP;
        }
        flag* f = find(name);
        if (!f) return fail("unknown flag " + name);
        if (i + 1 >= argc) return fail(name + " needs a value (" + f->value_name + ")");
        // The next argument is taken as the value whatever it looks like, so "-5" can reach a
        // signed flag.
        const char* value = argv[++i];
        if (!f->set(value)) return fail("bad value for " + name + ": " + value);
        f->seen = true;
    }
    // This waits until all arguments are read, since flags may come in any order.
    for (const flag& f : flags_)
        if (f.required && !f.seen) return fail(f.name + " is required");
    return outcome::PARSED;
}

void flag_parser::print_usage() const {
    std::printf("usage: %s\n", synopsis_.c_str());
    std::size_t width = 0;
    // The extra 1 is the space between the two names: "--data FILE" needs 11 columns.
    for (const flag& f : flags_) width = std::max(width, f.name.size() + 1 + f.value_name.size());
    for (const flag& f : flags_) {
        const std::string left = f.name + " " + f.value_name;
        std::string help = f.help;
        if (!f.required && !f.default_text.empty()) help += " (" + f.default_text + ")";
        std::printf("  %-*s  %s\n", static_cast<int>(width), left.c_str(), help.c_str());
    }
}
