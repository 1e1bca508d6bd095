// ferrolan_fuzz: drives the engine binary over pipes with random and
// malformed UCI command sequences and checks its answers (see session.h).
// Every sequence comes from the run's seed and its index, so a run is the
// same for a seed; a failing sequence is saved as a file that --replay runs.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chess_rules.h"
#include "engine_pipe.h"
#include "fuzz_rng.h"
#include "grammar.h"
#include "session.h"

namespace {

// The defaults named here for the seed, the first index, the finding limit and the save folder
// repeat the initial values in run_settings, so a change to one needs the other.
constexpr const char* USAGE =
    "usage: ferrolan_fuzz --engine PATH [options]\n"
    "  --seed N           run seed (default 1)\n"
    "  --first N          index of the first sequence (default 0)\n"
    "  --sequences N      stop after N sequences\n"
    "  --commands N       stop after N commands\n"
    "  --seconds N        stop after N seconds (the sequence under way finishes, as on SIGINT or SIGTERM)\n"
    "  --max-commands N   longest sequence (default 120)\n"
    "  --timeout-ms N     bound for readyok, uciok, bestmove after stop, exit (default 5000)\n"
    "  --slack-ms N       time a search may take beyond its clock or movetime (default 1000)\n"
    "  --threads N        largest ordinary Threads value (default 4)\n"
    "  --hash N           largest Hash value in MB sent (default 64)\n"
    "  --net FILE         a network file EvalFile may name\n"
    "  --syzygy DIR       a folder of Syzygy tables SyzygyPath may name\n"
    "  --save DIR         where failing sequences go (default .)\n"
    "  --max-findings N   stop after N findings (default 20)\n"
    "  --replay FILE      run the sequence saved in FILE, once\n"
    "  --print            print the sequences instead of running them\n"
    "  --verbose          print every command and every line of output\n";

// Everything the command line can set, with the parts for the session and the grammar kept apart.
// A value of 0 for sequences, commands or seconds means no limit, whereas max_findings has no such
// meaning: 0 there ends the run before its first sequence.
struct run_settings {
    session_settings session;
    grammar_settings grammar;
    std::uint64_t seed = 1, first = 0, sequences = 0, commands = 0, seconds = 0, max_findings = 20;
    std::string save_dir = ".", replay;
    bool print_only = false;
};

bool read_number(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    // The whole argument has to be a number: "12x" stops the conversion at x and is refused, and
    // the test of *text refuses an empty argument.
    return end && *end == 0 && *text;
}

bool parse_arguments(int argc, char** argv, run_settings& run) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        std::uint64_t n = 0;
        // The index moves on to the value only if there is one, so an option at the very end fails
        // without reading past argv.
        auto number = [&](std::uint64_t& field) { return has_value && read_number(argv[++i], field); };
        // For fields of other types than the 64-bit counters: the number is read into n first and
        // then converted to the field's type, so a refused value leaves the field as it was.
        auto small = [&](auto& field) {
            if (!number(n)) return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(n);
            return true;
        };
        bool ok = true;
        // An option that takes text and has no value after it matches no branch and ends in the
        // last else as a bad argument.
        if (arg == "--engine" && has_value)
            run.session.engine = argv[++i];
        else if (arg == "--seed")
            ok = number(run.seed);
        else if (arg == "--first")
            ok = number(run.first);
        else if (arg == "--sequences")
            ok = number(run.sequences);
        else if (arg == "--commands")
            ok = number(run.commands);
        else if (arg == "--seconds")
            ok = number(run.seconds);
        else if (arg == "--max-findings")
            ok = number(run.max_findings);
        else if (arg == "--max-commands")
            ok = small(run.grammar.max_commands);
        else if (arg == "--timeout-ms")
            ok = small(run.session.timeout_ms);
        else if (arg == "--slack-ms")
            ok = small(run.session.slack_ms);
        else if (arg == "--threads")
            ok = small(run.grammar.max_threads) && run.grammar.max_threads >= 1;
        else if (arg == "--hash")
            ok = small(run.grammar.max_hash_mb) && run.grammar.max_hash_mb >= 1;
        else if (arg == "--net" && has_value)
            run.grammar.net_file = argv[++i];
        else if (arg == "--syzygy" && has_value)
            run.grammar.syzygy_dir = argv[++i];
        else if (arg == "--save" && has_value)
            run.save_dir = argv[++i];
        else if (arg == "--replay" && has_value)
            run.replay = argv[++i];
        else if (arg == "--print")
            run.print_only = true;
        else if (arg == "--verbose")
            run.session.verbose = true;
        else
            ok = false;
        // arg still holds the option's name even when the index has moved on to its value, so the
        // message names the option.
        if (!ok) {
            std::fprintf(stderr, "ferrolan_fuzz: bad argument %s\n%s", arg.c_str(), USAGE);
            return false;
        }
    }
    // Printing sequences needs no engine; a run or a replay does.
    if (run.session.engine.empty() && !run.print_only) {
        std::fprintf(stderr, "%s", USAGE);
        return false;
    }
    return true;
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    // text is left untouched when the file cannot be opened.
    if (!in) return false;
    std::ostringstream contents;
    contents << in.rdbuf();
    text = contents.str();
    return true;
}

// The options the engine lists for "uci", for the grammar's setoption lines.
bool discover_options(const run_settings& run, std::vector<option_info>& options) {
    // A separate engine is started just for this question. Should it outlast the wait below, the
    // destructor of engine kills it on return.
    engine_pipe engine;
    std::vector<std::string> lines;
    bool done = false;
    engine.on_line = [&](const std::string& line) {
        lines.push_back(line);
        if (line == "uciok") done = true;
    };
    if (!engine.start(run.session.engine, run.session.workdir, run.session.environment)) return false;
    engine.write("uci\n");
    // The answer to "uci" gets four times the usual bound, as it also covers the start of the
    // process. The wait ends as soon as uciok is seen.
    engine.pump(run.session.timeout_ms * 4, [&] { return done; });
    engine.write("quit\n");
    engine.wait_exit(run.session.timeout_ms);
    for (const std::string& line : lines) {
        if (line.rfind("option name ", 0) != 0) continue;
        // Option names may contain blanks, as in "Clear Hash", so the name is taken up to " type "
        // and not word by word.
        const std::size_t type = line.find(" type ");
        if (type == std::string::npos) continue;
        option_info option;
        // 12 is the length of "option name " and 6 that of " type ". In "option name Hash type
        // spin default 16 min 1 max 64" the second is found at 16, so the name is the 4 characters
        // from 12 and the rest starts at "spin".
        option.name = line.substr(12, type - 12);
        std::istringstream rest(line.substr(type + 6));
        rest >> option.type;
        std::string word;
        bool has_min = false, has_max = false;
        while (rest >> word) {
            // default takes a single word; further words of a longer default match no keyword here
            // and are passed over, unless one of them is itself a keyword. A min or max that is
            // not a number fails the stream and ends the loop.
            if (word == "default")
                rest >> option.default_value;
            else if (word == "min")
                has_min = static_cast<bool>(rest >> option.min);
            else if (word == "max")
                has_max = static_cast<bool>(rest >> option.max);
        }
        // Both bounds must have been read and be in order before the option counts as ranged; a
        // button, which has neither, does not.
        option.ranged = has_min && has_max && option.min <= option.max;
        options.push_back(option);
    }
    // Options may have been collected even when this is false; what counts is whether uciok
    // arrived in time.
    return done;
}

std::string save_sequence(const run_settings& run, const sequence& seq, const finding& f, const std::string& name,
                          const std::string& regenerate) {
    // The result is not looked at because the folder usually exists already. If it could not be
    // made, opening the file below fails and the returned text says so.
    mkdir(run.save_dir.c_str(), 0755);
    const std::string path = run.save_dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    // The header is made of lines starting with #, so only the first line of the detail goes in; a
    // second one would stand in the file without that mark.
    std::string detail = f.detail.substr(0, f.detail.find('\n'));
    // Steps count from 0 inside the program and from 1 in what is shown, so a fault found before
    // the run, stored as -1, appears as step 0.
    out << "# ferrolan_fuzz finding: " << f.kind << " at step " << f.step + 1 << "\n# " << detail << "\n";
    if (!regenerate.empty()) out << "# regenerate: " << regenerate << "\n";
    out << "# replay:     ferrolan_fuzz --engine ENGINE --replay " << path << "\n" << format_sequence(seq);
    return out ? path : "(could not write " + path + ")";
}

void report(const finding& f, const sequence& seq, const std::string& where) {
    // Faults found while generating carry step -1, and the range test keeps such a value from
    // being used as an index.
    const bool has_step = f.step >= 0 && f.step < static_cast<int>(seq.steps.size());
    // The step is wrapped in a sequence of its own so that it is printed in the same form as in a
    // saved file.
    std::string command = has_step ? format_sequence(sequence{{seq.steps[f.step]}, {}}) : "\n";
    // Long commands are cut to 300 characters, and the line break lost with the tail is put back
    // because the format string below relies on it.
    if (command.size() > 300) command = command.substr(0, 300) + "...\n";
    if (!has_step)
        std::printf("finding: %s in %s, before it ran\n  %s\n", f.kind.c_str(), where.c_str(), f.detail.c_str());
    else
        std::printf("finding: %s in %s at step %d: %s  %s\n", f.kind.c_str(), where.c_str(), f.step + 1,
                    command.c_str(), f.detail.c_str());
}

void print_totals(const session_totals& t, std::uint64_t findings) {
    std::printf(
        "sequences %llu, commands %llu, searches %llu, bestmoves checked %llu, pv moves checked %llu, "
        "perft counts %llu, readyok %llu\n",
        static_cast<unsigned long long>(t.sequences), static_cast<unsigned long long>(t.commands),
        static_cast<unsigned long long>(t.searches), static_cast<unsigned long long>(t.bestmoves),
        static_cast<unsigned long long>(t.pv_moves), static_cast<unsigned long long>(t.perfts_counted),
        static_cast<unsigned long long>(t.readyoks));
    // An overrun below -100000 ms is shown as 0. Other negative values are printed as they are and
    // mean that even the slowest search ended before its limit.
    std::printf(
        "slowest: readyok %lld ms, bestmove after stop %lld ms, exit %lld ms; "
        "most time beyond a search's limit %lld ms\n",
        static_cast<long long>(t.worst_readyok_ms), static_cast<long long>(t.worst_stop_ms),
        static_cast<long long>(t.worst_exit_ms),
        static_cast<long long>(t.worst_overrun_ms < -100000 ? 0 : t.worst_overrun_ms));
    std::printf("findings: %llu\n", static_cast<unsigned long long>(findings));
}

// Runs one saved sequence and returns the exit status: 0 without findings, 1 with some, 2 when the
// file cannot be read or parsed. Generator and option discovery are not involved, so the file
// alone decides what is sent.
int replay(run_settings& run) {
    std::string text;
    sequence seq;
    if (!read_file(run.replay, text) || !parse_sequence(text, seq)) {
        std::fprintf(stderr, "ferrolan_fuzz: cannot read the sequence in %s\n", run.replay.c_str());
        return 2;
    }
    session_totals totals;
    const std::vector<finding> found = run_sequence(seq, run.session, totals);
    for (const finding& f : found) report(f, seq, run.replay);
    print_totals(totals, found.size());
    return found.empty() ? 0 : 1;
}

// Set by SIGINT or SIGTERM: the run ends after the sequence under way, with its totals.
volatile std::sig_atomic_t interrupted = 0;

// Little is allowed inside a signal handler, so it just sets the flag, and run_generated looks at
// it between sequences.
void on_interrupt(int) { interrupted = 1; }

// The generated sequences of the run, one after another; the exit status.
int run_generated(run_settings& run) {
    // With --print no engine is started, so the grammar gets no option list from one.
    if (!run.print_only && !discover_options(run, run.grammar.options)) {
        std::fprintf(stderr, "ferrolan_fuzz: %s did not answer \"uci\" with uciok\n", run.session.engine.c_str());
        return 2;
    }
    std::printf("ferrolan_fuzz: seed %llu from sequence %llu, engine %s, %zu options\n",
                static_cast<unsigned long long>(run.seed), static_cast<unsigned long long>(run.first),
                run.session.engine.c_str(), run.grammar.options.size());
    std::fflush(stdout);
    session_totals totals;
    std::uint64_t findings = 0;
    const std::int64_t start = now_ms();
    std::int64_t last_progress = start;
    for (std::uint64_t index = run.first;; index++) {
        // The limits are tested between sequences, so a sequence is finished once begun and the
        // command or time limit can be overshot by its length. With --first 40 and --sequences 3,
        // indexes 40, 41 and 42 run.
        if (run.sequences && index - run.first >= run.sequences) break;
        if (run.commands && totals.commands >= run.commands) break;
        if (run.seconds && now_ms() - start >= static_cast<std::int64_t>(run.seconds) * 1000) break;
        if (findings >= run.max_findings || interrupted) break;
        // The sequence depends on the run seed, its index and the grammar settings, not on earlier
        // sequences. That is what lets --first with --sequences 1 bring back a single one.
        const sequence seq = generate_sequence(sequence_seed(run.seed, index), run.grammar);
        const std::string where = "sequence " + std::to_string(index) + " of seed " + std::to_string(run.seed);
        if (run.print_only) {
            // Printed sequences are not passed to run_sequence, so the totals that the command
            // limit is tested against are kept by hand here.
            std::printf("# %s\n%s", where.c_str(), format_sequence(seq).c_str());
            totals.sequences++;
            totals.commands += static_cast<std::uint64_t>(command_count(seq));
            continue;
        }
        std::vector<finding> found;
        // Faults that the generator has already noted in the FEN reader are reported with step -1,
        // and the engine is then not run on that sequence.
        for (const std::string& fault : seq.fen_faults) found.push_back({"FEN reader", fault, -1});
        if (found.empty()) found = run_sequence(seq, run.session, totals);
        for (const finding& f : found) {
            findings++;
            report(f, seq, where);
            const std::string regenerate = "ferrolan_fuzz --engine ENGINE --seed " + std::to_string(run.seed) +
                                           " --first " + std::to_string(index) + " --sequences 1";
            // The name is built from seed and index alone, so several findings of one sequence go
            // to the same file, whose header describes the last of them.
            const std::string name = "fuzz-seed" + std::to_string(run.seed) + "-seq" + std::to_string(index) + ".uci";
            std::printf("  saved: %s\n  regenerate: %s\n", save_sequence(run, seq, f, name, regenerate).c_str(),
                        regenerate.c_str());
        }
        // A progress line appears once a minute at most, measured between sequences, or after each
        // sequence with --verbose.
        if (run.session.verbose || now_ms() - last_progress >= 60000) {
            last_progress = now_ms();
            std::printf("... %llu sequences, %llu commands, %llu findings, %lld s\n",
                        static_cast<unsigned long long>(totals.sequences),
                        static_cast<unsigned long long>(totals.commands), static_cast<unsigned long long>(findings),
                        static_cast<long long>((now_ms() - start) / 1000));
        }
        // Output sent to a file or pipe is buffered in large blocks; flushing after each sequence
        // makes findings visible while a long run goes on.
        std::fflush(stdout);
    }
    if (run.print_only)
        std::printf("# %llu sequences, %llu commands\n", static_cast<unsigned long long>(totals.sequences),
                    static_cast<unsigned long long>(totals.commands));
    else
        print_totals(totals, findings);
    return findings ? 1 : 0;
}

}  // namespace

// Prepares what both kinds of run share, then generates or replays. The exit status is 0 for no
// findings, 1 for findings and 2 for a wrong call or a failed setup.
int main(int argc, char** argv) {
    run_settings run;
    if (!parse_arguments(argc, argv, run)) return 2;
    // Comes before generating as well as replaying, because the attack tables are needed even with
    // --print.
    init_rules();
    // The engine runs in a directory of its own.
    for (std::string* path : {&run.session.engine, &run.grammar.net_file, &run.grammar.syzygy_dir}) {
        // Relative paths would be resolved in the engine's own directory, so they are made
        // absolute while the driver's still applies. A path that cannot be resolved stays as
        // typed. realpath allocates the result, hence the free.
        if (char* full = path->empty() ? nullptr : realpath(path->c_str(), nullptr)) {
            *path = full;
            std::free(full);
        }
    }
    // An empty working directory: no nn.nnue, and no file any EvalFile name could open.
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so dir holds the real name afterwards. An
    // unset or empty TMPDIR falls back to /tmp.
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrolan-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::fprintf(stderr, "ferrolan_fuzz: cannot make a working directory like %s\n", dir.c_str());
        return 2;
    }
    run.session.workdir = dir;
    cpu_set_t cpus;
    // Counts the processors this process may use, which can be fewer than the machine has, and
    // assumes 1 if the query fails.
    run.session.cores = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    // Under AddressSanitizer a block past a gigabyte (256 thread records take
    // 640 MB) is refused as the engine expects an allocation to fail.
    if (!std::getenv("ASAN_OPTIONS"))
        run.session.environment.push_back("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024");
    // As with ASAN_OPTIONS above, a value already set by the caller is inherited by the engine and
    // left alone; adding one here would replace it.
    if (!std::getenv("UBSAN_OPTIONS")) run.session.environment.push_back("UBSAN_OPTIONS=print_stacktrace=1");

    // Installed just before the run, so an interrupt during the setup above still ends the program
    // in the default way.
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    const int status = run.replay.empty() ? run_generated(run) : replay(run);
    // rmdir removes the directory only if it is empty, so anything the engine wrote there stays
    // behind.
    rmdir(run.session.workdir.c_str());
    return status;
}
