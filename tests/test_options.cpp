// The option table: the tuning listing, ranges, Hash and Threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "options.h"
#include "ordering.h"
#include "parameters.h"
#include "search_records.h"
#include "test_helpers.h"
#include "test_init.h"
#include "transposition.h"

namespace {

// Feeds setoption lines to the engine and checks what comes of them in the printed output, the
// parameter globals, the hash table and the thread records. The tuning listing serves as a
// reference: one test pins its initial text, and another parses it back and sends its bounds to
// the option parser. The tests share one engine and one set of globals, so a test that changes a
// value holds a restore object or sets a value itself at the end. State also carries from row to
// row within a case table. The failing allocation runs in a forked child that answers through a
// pipe and its exit status.
class TuningOptions : public EngineSuite {};

// ---------------------------------------------------------------------------
// Options and the tuning listing

const char* const SPSA_ORDER[] = {
    "LMP_BASE",           "LMP_MULTIPLIER",    "RAZOR_DEPTH", "RAZOR_MARGIN",   "RFP_DEPTH",   "RFP_MARGIN",
    "NMP_BASE_REDUCTION", "NMP_DIVISOR",       "IIR_DEPTH",   "SEE_QUIET",      "SEE_CAPTURE", "SEE_DEPTH",
    "QS_SEE_THRESHOLD",   "MO_SEE_THRESHOLD",  "FP_DEPTH",    "FP_MULTIPLIER",  "FP_ADDITION", "SE_DEPTH",
    "SE_DEPTH_REDUCTION", "HISTORY_BONUS_MAX", "ASP_WINDOW",  "ASP_MULTIPLIER", "LMR_OFFSET",  "LMR_DIVISOR",
    "SEE_PAWN",           "SEE_KNIGHT",        "SEE_BISHOP",  "SEE_ROOK",       "SEE_QUEEN",
};

TEST_F(TuningOptions, SpsaListingOfTheInitialValues) {
    const std::vector<std::string> lines = lines_of(captured(print_spsa));
    // This has to be an ASSERT, because the loop below indexes SPSA_ORDER with positions taken
    // from the listing.
    ASSERT_EQ(lines.size(), std::size(SPSA_ORDER));
    for (std::size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i].substr(0, lines[i].find(',')), SPSA_ORDER[i]) << i;
    // The comma is part of the match, so a name that is the start of a longer one cannot pick the
    // wrong row. An unknown name gives an empty string, which then fails the comparison.
    auto line = [&](const char* name) {
        for (const std::string& l : lines)
            if (l.rfind(std::string(name) + ",", 0) == 0) return l;
        return std::string();
    };
    // After the type come value, lowest, highest, step and rate. In the rows checked here the step
    // is a twentieth of the range, (12 - 1) / 20 = 0.550, but an int row does not go below 0.500:
    // LMP_MULTIPLIER would give 3 / 20 = 0.150 and shows 0.500.
    EXPECT_EQ(line("LMP_BASE"), "LMP_BASE, int, 5.000, 1.000, 12.000, 0.550, 0.002");
    EXPECT_EQ(line("LMP_MULTIPLIER"), "LMP_MULTIPLIER, int, 1.000, 1.000, 4.000, 0.500, 0.002");
    EXPECT_EQ(line("RAZOR_MARGIN"), "RAZOR_MARGIN, int, 298.000, 1.000, 400.000, 19.950, 0.002");
    EXPECT_EQ(line("NMP_DIVISOR"), "NMP_DIVISOR, int, 3.000, 1.000, 6.000, 0.500, 0.002");
    EXPECT_EQ(line("HISTORY_BONUS_MAX"), "HISTORY_BONUS_MAX, int, 1200.000, 1.000, 2400.000, 119.950, 0.002");
    // Real values are rounded to three places in the listing; the stored value behind 1.495 is
    // 1.4951063634743518, as the range cases below show.
    EXPECT_EQ(line("ASP_MULTIPLIER"), "ASP_MULTIPLIER, float, 1.495, 1.000, 3.000, 0.100, 0.002");
    EXPECT_EQ(line("LMR_OFFSET"), "LMR_OFFSET, float, 0.514, -1.000, 2.000, 0.150, 0.002");
    EXPECT_EQ(line("LMR_DIVISOR"), "LMR_DIVISOR, float, 1.514, 0.500, 4.000, 0.175, 0.002");
    EXPECT_EQ(line("SEE_PAWN"), "SEE_PAWN, int, 104.000, 1.000, 200.000, 9.950, 0.002");
    EXPECT_EQ(line("SEE_QUEEN"), "SEE_QUEEN, int, 1121.000, 1.000, 2400.000, 119.950, 0.002");
}

TEST_F(TuningOptions, SpsaListingFollowsASetValue) {
    // The test of the initial values expects 298 in this row, so the 300 set here must not outlive
    // the test.
    const scoped_restore margin(RAZOR_MARGIN);
    ASSERT_TRUE(parse_setoption(test_engine(), "setoption name RAZOR_MARGIN value 300\n"));
    const std::vector<std::string> lines = lines_of(captured(print_spsa));
    ASSERT_GT(lines.size(), 3u);
    // Index 3 is RAZOR_MARGIN's place in SPSA_ORDER. Only the value field differs from the initial
    // row; range, step and rate do not follow the value.
    EXPECT_EQ(lines[3], "RAZOR_MARGIN, int, 300.000, 1.000, 400.000, 19.950, 0.002");
}

// What a tuner reads from a row it may send back: every row's value lies in
// its range, setoption takes both ends exactly, and a spin's "uci" line
// advertises the same range.
TEST_F(TuningOptions, EveryRowsRangeIsTheOnesSetoptionTakes) {
    // The loop below drives each row to both of its bounds and leaves it at the highest, so each
    // of the 29 rows needs a guard here: 26 integers and the three reals on the next statement. A
    // row added to the listing needs one too.
    const scoped_restore p1(LMP_BASE), p2(LMP_MULTIPLIER), p3(RAZOR_DEPTH), p4(RAZOR_MARGIN), p5(RFP_DEPTH),
        p6(RFP_MARGIN), p7(FP_DEPTH), p8(FP_MULTIPLIER), p9(FP_ADDITION), p10(NMP_BASE_REDUCTION), p11(NMP_DIVISOR),
        p12(IIR_DEPTH), p13(SEE_QUIET), p14(SEE_CAPTURE), p15(SEE_DEPTH), p16(SE_DEPTH), p17(SE_DEPTH_REDUCTION),
        p18(HISTORY_BONUS_MAX), p19(ASP_WINDOW), p20(QS_SEE_THRESHOLD), p21(MO_SEE_THRESHOLD), p22(SEE_PIECE_VALUES[P]),
        p23(SEE_PIECE_VALUES[N]), p24(SEE_PIECE_VALUES[B]), p25(SEE_PIECE_VALUES[R]), p26(SEE_PIECE_VALUES[Q]);
    const scoped_restore r1(ASP_MULTIPLIER), r2(LMR_OFFSET, init_reductions), r3(LMR_DIVISOR, init_reductions);
    // Both listings are taken before anything is changed; the bounds sent below come from this
    // first copy.
    const std::vector<std::string> rows = lines_of(captured(print_spsa));
    const std::string uci = captured([] { print_uci_options(test_engine()); });
    ASSERT_EQ(rows.size(), std::size(SPSA_ORDER));
    for (const std::string& row : rows) {
        char name[64], type[8];
        double value, lowest, highest, step, rate;
        // The widths 63 and 7 leave room for the terminating null in name and type. A result below
        // 7 means the row lost a field or changed its layout, and the values read from it could
        // not be used.
        ASSERT_EQ(std::sscanf(row.c_str(), "%63[^,], %7[^,], %lf, %lf, %lf, %lf, %lf", name, type, &value, &lowest,
                              &highest, &step, &rate),
                  7)
            << row;
        EXPECT_LE(lowest, value) << row;
        EXPECT_LE(value, highest) << row;
        EXPECT_GT(step, 0) << row;
        // Only int rows are advertised as spins with a min and a max; the three real parameters
        // are string options and have no such text to compare.
        if (std::strcmp(type, "int") == 0) {
            char advertised[96];
            // For LMP_BASE this gives " min 1 max 12\n". The newline belongs to the comparison, so
            // an advertised maximum of 120 would not pass for 12.
            std::snprintf(advertised, sizeof(advertised), " min %.0f max %.0f\n", lowest, highest);
            const std::size_t at = uci.find(std::string("option name ") + name + " type spin");
            ASSERT_NE(at, std::string::npos) << row;
            // The search for " min " starts at this option's own entry, so it does not find the
            // range of an earlier option.
            EXPECT_EQ(uci.substr(uci.find(" min ", at), std::strlen(advertised)), advertised) << row;
        }
        // The highest bound goes last, so the row keeps it until the guards above run.
        for (const double bound : {lowest, highest}) {
            char sent[128];
            // Integer options get the three decimals as well, for example "value 12.000", and have
            // to take the whole part.
            std::snprintf(sent, sizeof(sent), "setoption name %s value %.3f\n", name, bound);
            ASSERT_TRUE(parse_setoption(test_engine(), sent)) << sent;
            // The pointer difference is the row's index. It holds because row is a reference into
            // rows, which is not resized during the loop.
            const std::string after = lines_of(captured(print_spsa))[&row - rows.data()];
            char expected[32];
            std::snprintf(expected, sizeof(expected), ", %.3f, ", bound);
            // Compares from the second comma on, just before the value. In "LMP_BASE, int, 5.000"
            // the commas are at 8 and 13, so after the upper bound is sent the ten characters from
            // 13 must be ", 12.000, ". The offset found in the old row fits the new one because
            // the name comes first in both.
            EXPECT_EQ(after.substr(after.find(',', row.find(',') + 1), std::strlen(expected)), expected) << sent;
        }
    }
}

// The parameters the range cases below touch, by option name.
struct parameter_ref {
    const char* name;
    // One of the two pointers is set and the other is null; value() relies on that to choose. An
    // int converts to double without loss, so the result can be compared for equality.
    int* integer;
    double* real;
    double value() const { return integer ? *integer : *real; }
};

// Holds addresses, not values, so a lookup after setoption reads the current state. A name used in
// the cases below must have an entry here, or the test stops at its ASSERT_NE.
const parameter_ref PARAMETERS[] = {
    {"RAZOR_DEPTH", &RAZOR_DEPTH, nullptr},      {"ASP_WINDOW", &ASP_WINDOW, nullptr},
    {"NMP_DIVISOR", &NMP_DIVISOR, nullptr},      {"HISTORY_BONUS_MAX", &HISTORY_BONUS_MAX, nullptr},
    {"RFP_MARGIN", &RFP_MARGIN, nullptr},        {"SEE_QUEEN", &SEE_PIECE_VALUES[Q], nullptr},
    {"SEE_PAWN", &SEE_PIECE_VALUES[P], nullptr}, {"ASP_MULTIPLIER", nullptr, &ASP_MULTIPLIER},
    {"LMR_DIVISOR", nullptr, &LMR_DIVISOR},      {"LMR_OFFSET", nullptr, &LMR_OFFSET},
};

// A value outside the advertised min..max (or, for the three string
// options, outside the range their spsa rows give), or any text that is not
// wholly a decimal number, is refused and the old value kept.
TEST_F(TuningOptions, ValuesOutsideTheirRangeAreRefused) {
    // The rows build on each other: "after" is the value once this row and those before it have
    // run. RAZOR_DEPTH takes 14, so the refused 15 expects 14, and the refused 0.9 expects the 1
    // set just before it. Moving or inserting a row can change what later rows of the same name
    // must expect.
    const struct {
        const char* name;
        const char* value;
        double after;
    } cases[] = {
        {"RAZOR_DEPTH", "12.7", 12},  // the whole part of a fraction
        {"RAZOR_DEPTH", "-40", 12},
        {"RAZOR_DEPTH", "deep", 12},
        {"RAZOR_DEPTH", "0x10", 12},
        {"RAZOR_DEPTH", "3 4", 12},
        {"RAZOR_DEPTH", "1e1", 12},
        {"RAZOR_DEPTH", "", 12},
        {"RAZOR_DEPTH", "14", 14},  // min and max are taken
        {"RAZOR_DEPTH", "15", 14},
        {"RAZOR_DEPTH", "1", 1},
        {"RAZOR_DEPTH", "0.9", 1},
        {"RAZOR_DEPTH", " +7 \r", 7},
        {"ASP_WINDOW", "0", 10},
        {"ASP_WINDOW", "0x10", 10},
        {"ASP_WINDOW", "-9", 10},
        {"ASP_WINDOW", "18", 18},
        {"NMP_DIVISOR", "0", 3},
        {"NMP_DIVISOR", "5", 5},
        {"HISTORY_BONUS_MAX", "-1200", 1200},
        {"RFP_MARGIN", "2000000000", 66},
        {"SEE_QUEEN", "2000000000", 1121},
        {"SEE_QUEEN", "99999999999999999999999999", 1121},
        {"SEE_PAWN", "90", 90},
        {"ASP_MULTIPLIER", "nan", 1.4951063634743518},
        {"ASP_MULTIPLIER", "inf", 1.4951063634743518},
        {"ASP_MULTIPLIER", "1e300", 1.4951063634743518},
        {"ASP_MULTIPLIER", "0.5", 1.4951063634743518},
        {"ASP_MULTIPLIER", "1.25", 1.25},
        {"LMR_DIVISOR", "0", 1.514402330678514},
        {"LMR_DIVISOR", "-2", 1.514402330678514},
        {"LMR_DIVISOR", "2.5", 2.5},
        {"LMR_OFFSET", "-0.25", -0.25},
        {"LMR_OFFSET", "1e300", -0.25},
        {"LMR_OFFSET", "2.5", -0.25},
        {"LMR_DIVISOR", "0.4", 2.5},
        {"ASP_MULTIPLIER", "3.5", 1.25},
    };
    // These guards and the three below cover the ten entries of PARAMETERS.
    const scoped_restore razor_depth(RAZOR_DEPTH), asp_window(ASP_WINDOW), nmp_divisor(NMP_DIVISOR),
        history_bound(HISTORY_BONUS_MAX), rfp_margin(RFP_MARGIN), see_queen(SEE_PIECE_VALUES[Q]),
        see_pawn(SEE_PIECE_VALUES[P]);
    const scoped_restore multiplier(ASP_MULTIPLIER), divisor(LMR_DIVISOR, init_reductions),
        offset(LMR_OFFSET, init_reductions);
    for (const auto& c : cases) {
        // The value goes in untouched, so the empty one sends "value \n" and " +7 \r" arrives with
        // its blanks and carriage return.
        const std::string line = std::string("setoption name ") + c.name + " value " + c.value + "\n";
        // The result is true for refused values too: it says that the line named a known option,
        // not that the value was taken. The proof of a refusal is the unchanged value checked
        // below.
        EXPECT_TRUE(parse_setoption(test_engine(), line.c_str())) << line;
        const parameter_ref* p = nullptr;
        for (const parameter_ref& r : PARAMETERS)
            if (std::strcmp(r.name, c.name) == 0) p = &r;
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->value(), c.after) << line;
    }
    // The listing never shows a refused value.
    const std::string listing = captured(print_spsa);
    EXPECT_EQ(listing.find("nan"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("inf"), std::string::npos) << listing;
    // Names are case-sensitive and need single blanks around "value".
    EXPECT_FALSE(parse_setoption(test_engine(), "setoption name razor_depth value 3\n"));
    // The two blanks before "value" are the point of this line.
    EXPECT_FALSE(parse_setoption(test_engine(), "setoption name RAZOR_DEPTH  value 3\n"));
    // 7 is what the " +7 \r" row left, so neither of the two rejected lines stored its 3.
    EXPECT_EQ(RAZOR_DEPTH, 7);
}

TEST_F(TuningOptions, HashSizeIsClampedAndAnnounced) {
    const struct {
        const char* line;
        // Null stands for a refused value, for which nothing may be printed.
        const char* announced;
        // The counts come to 16 bytes an entry: 4 MB is 4 * 1048576 / 16 = 262144. The 5 MB row
        // expects 327680, which is not a power of two, so the size must not be rounded to one. The
        // refused rows expect what the 4.9 row left.
        std::uint64_t entries;
    } cases[] = {
        {"setoption name Hash value 1\n", "    Set hash table size to 4MB", 262144},
        {"setoption name Hash value 5\n", "    Set hash table size to 5MB", 5 * 1048576 / 16},
        {"setoption name Hash value 4.9\n", "    Set hash table size to 4MB", 262144},
        // Not a number: refused, the table stays as it is.
        {"setoption name Hash value many\n", nullptr, 262144},
        {"setoption name Hash value 0x10\n", nullptr, 262144},
        {"setoption name Hash value \n", nullptr, 262144},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = lines_of(captured([&] { parse_setoption(test_engine(), c.line); }));
        if (c.announced) {
            // The whole output is compared, so the announcement must come first, the clearing
            // second, and nothing else may be printed.
            EXPECT_EQ(lines, (std::vector<std::string>{c.announced, "    Clearing hash memory..."})) << c.line;
        } else {
            EXPECT_TRUE(lines.empty()) << c.line;
        }
        EXPECT_EQ(tt.num_of_entries, c.entries) << c.line;
    }
    // Later tests get a 16 MB table instead of the 4 MB the cases end with. The output is captured
    // just to keep it out of the test log.
    captured([] { parse_setoption(test_engine(), "setoption name Hash value 16\n"); });
    EXPECT_EQ(tt.num_of_entries, 1048576u);
}

TEST_F(TuningOptions, ThreadCountIsClamped) {
    // An ASSERT in the loop leaves the test before the final set to 1, so the object is created
    // ahead of the first change.
    const one_search_thread_after restore;
    const struct {
        const char* line;
        // Counts are clamped to 1..256. The last two rows expect 256 because the row before them
        // was clamped to it.
        int count;
    } cases[] = {
        {"setoption name Threads value 0\n", 1},
        {"setoption name Threads value -3\n", 1},
        {"setoption name Threads value 3\n", 3},
        {"setoption name Threads value 300\n", 256},
        // Not a number: refused, the records stay.
        {"setoption name Threads value many\n", 256},
        {"setoption name Threads value 2x\n", 256},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(parse_setoption(test_engine(), c.line));
        EXPECT_EQ(test_engine().pool.count, c.count) << c.line;
        // Growing from 3 to 256 must number the added records as well, each with its own position.
        for (int i = 0; i < test_engine().pool.count; i++) ASSERT_EQ(test_engine().pool.threads[i].index, i) << c.line;
    }
    parse_setoption(test_engine(), "setoption name Threads value 1\n");
    EXPECT_EQ(test_engine().pool.count, 1);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Defined on both branches so that the test below can use a plain if and still be compiled in each
// build.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The records are allocated in a child whose address space is capped, so
// that 256 records cannot be had.
TEST_F(TuningOptions, FailedThreadAllocationKeepsTheOldRecords) {
    // Skipping comes before the fork, so no child is started in a sanitizer build.
    if (SANITIZED) GTEST_SKIP() << "the sanitizers need the address space the cap takes away";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Text still buffered here would be copied into the child by fork and could turn up in the
    // pipe ahead of the message under test.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // From here on the child's standard output goes into the pipe that the parent reads.
        dup2(out[1], 1);
        close(out[0]);
        long pages = 0;
        // The first field of statm is the total program size in pages, the quantity that RLIMIT_AS
        // limits. If it cannot be read, pages stays 0 and the child gives up below.
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        // Room for half of what 256 records take.
        const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 128 * sizeof(searchinfo);
        const rlimit limit{cap, cap};
        // Status 3 means the cap could not be set up, 1 that the records changed, 0 that they were
        // kept.
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        searchinfo* const before = test_engine().pool.threads;
        const int count = test_engine().pool.count;
        parse_setoption(test_engine(), "setoption name Threads value 256\n");
        // Both the array's address and the count must be as before. _exit ends the child at once,
        // so it neither runs the remaining tests nor flushes the stdio buffers.
        _exit(test_engine().pool.threads == before && test_engine().pool.count == count ? 0 : 1);
    }
    // While the parent holds a write end, read reports no end of file and the loop below would
    // wait forever.
    close(out[1]);
    std::string text;
    char chunk[512];
    // The pipe is drained before waitpid, so the child cannot block on a full pipe while the
    // parent waits for it to end.
    for (ssize_t n; (n = read(out[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal, say by using a failed allocation, fails here; the exit status
    // has a meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // rfind with position 0 tests for a prefix: the failure must be reported as an info string,
    // before any other output.
    EXPECT_EQ(text.rfind("info string ", 0), 0u) << text;
}

}  // namespace
