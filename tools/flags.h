// Command-line flags of the tools. A tool lists its flags once, each with
// its value's name, a help line and the variable it sets; the parser reads
// "--name value" pairs into them and writes the usage text from the same
// list, so the text cannot drift from what is accepted. The default a flag
// shows is its variable's value when it is added.
//
// Values are checked as they are read: numbers must be whole numbers in
// range (no trailing text, no sign for a count), so a typo stops the tool
// instead of running it with a zero.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

class flag_parser {
 public:
    // `synopsis` follows "usage: " in the usage text.
    explicit flag_parser(std::string synopsis);

    struct flag {
        std::string name, value_name, help, default_text;
        std::function<bool(const char*)> set;  // false: the value is malformed
        bool required = false;
        bool seen = false;
        // The default the usage shows, where the variable's value would mislead.
        flag& shows(std::string text) {
            default_text = std::move(text);
            return *this;
        }
        flag& must_be_given() {
            required = true;
            return *this;
        }
    };

    flag& add(const char* name, const char* value_name, std::string& target, const char* help);
    // Each use appends one value.
    flag& add(const char* name, const char* value_name, std::vector<std::string>& target, const char* help);
    flag& add(const char* name, const char* value_name, int& target, const char* help,
              int min = std::numeric_limits<int>::min());
    flag& add(const char* name, const char* value_name, std::uint64_t& target, const char* help);
    flag& add(const char* name, const char* value_name, float& target, const char* help);
    flag& add(const char* name, const char* value_name, double& target, const char* help);
    // A value the tool reads itself; `set` returns false on a malformed one.
    flag& add(const char* name, const char* value_name, std::function<bool(const char*)> set, const char* help,
              std::string default_text);

    enum class outcome { PARSED, HELP, FAILED };
    // --help or -h prints the usage (HELP); an unknown flag, a missing or
    // malformed value, or a required flag left out prints what is wrong and
    // the usage (FAILED).
    outcome parse(int argc, char** argv);
    bool given(const char* name) const;
    void print_usage() const;

    // The exit status for an outcome other than PARSED: 0 for help, 2 else.
    static int exit_status(outcome o) { return o == outcome::HELP ? 0 : 2; }

 private:
    std::string synopsis_;
    std::deque<flag> flags_;  // stable references for add()'s callers
    flag& insert(flag f);
    flag* find(const std::string& name);
};

// Numbers in the flag parser's sense, for tools that read a value
// themselves: the entire text must be the number (a finite one).
bool parse_unsigned(const char* text, std::uint64_t& out);
bool parse_signed(const char* text, long long& out);
bool parse_real(const char* text, double& out);
