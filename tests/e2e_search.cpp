// The search over pipes: the option block and the option commands, the info
// and bestmove lines of every kind of go, stopping, answers when there is no
// time or no move, mate scores, several search threads, repeatability, the
// benchmark, and bursts of commands that race a running search.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "attacks.h"
#include "bitboards.h"
#include "engine_process.h"
#include "movegen.h"
#include "position.h"
#include "strength.h"
#include "tablebases.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

constexpr const char* BANNER = "Ferrolan Ondrasse 0.9 by Brannoch";
constexpr const char* NNUE_LINE = "info string NNUE evaluation using nn.nnue";
constexpr const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* MATED = "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1";
constexpr const char* STALEMATED = "k7/8/1Q6/8/8/8/8/7K b - - 0 1";
// Material enough to lift an unbounded evaluation past every search window.
constexpr const char* LONE_KINGS = "8/8/3k4/8/8/4K3/8/8 w - - 0 1";
constexpr const char* QUEENS = "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1";

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The last few lines, for messages about searches that may have run long.
std::string tail(const std::vector<std::string>& lines, std::size_t count = 6) {
    return join(std::vector<std::string>(lines.end() - std::min(count, lines.size()), lines.end()));
}

int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return starts_with(line, prefix); }));
}

// ---------------------------------------------------------------------------
// Info lines

struct info_line {
    int depth = 0, seldepth = 0;
    int multipv = 0;  // 0: the line has no multipv field
    bool mate = false;
    int score = 0;
    std::string bound;  // "lowerbound", "upperbound" or none
    bool has_wdl = false;
    int win = 0, draw = 0, loss = 0;
    std::uint64_t nodes = 0, nps = 0, time = 0;
    int hashfull = 0;
    std::vector<std::string> pv;
};

const std::regex& info_pattern() {
    static const std::regex pattern(
        "info depth (\\d+) seldepth (\\d+) (?:multipv (\\d+) )?score (cp|mate) "
        "(-?\\d+) (?:(lowerbound|upperbound) )?(?:wdl (\\d+) (\\d+) (\\d+) )?nodes (\\d+) "
        "nps (\\d+) hashfull (\\d+) "
        "time (\\d+) pv ((?:[a-h][1-8][a-h][1-8][qrbn]? )+)");
    return pattern;
}

std::optional<info_line> parse_info(const std::string& line) {
    std::smatch m;
    if (!std::regex_match(line, m, info_pattern())) return std::nullopt;
    info_line info;
    info.depth = std::stoi(m[1]);
    info.seldepth = std::stoi(m[2]);
    if (m[3].matched) info.multipv = std::stoi(m[3]);
    info.mate = m[4] == "mate";
    info.score = std::stoi(m[5]);
    info.bound = m[6];
    if (m[7].matched) {
        info.has_wdl = true;
        info.win = std::stoi(m[7]);
        info.draw = std::stoi(m[8]);
        info.loss = std::stoi(m[9]);
    }
    info.nodes = std::stoull(m[10]);
    info.nps = std::stoull(m[11]);
    info.hashfull = std::stoi(m[12]);
    info.time = std::stoull(m[13]);
    const std::string moves = m[14];
    for (std::size_t at = 0; at < moves.size();) {
        const std::size_t blank = moves.find(' ', at);
        info.pv.push_back(moves.substr(at, blank - at));
        at = blank + 1;
    }
    return info;
}

// The root move under way, after the first seconds of a search.
bool is_currmove_line(const std::string& line) {
    return std::regex_match(line,
                            std::regex("info depth \\d+ currmove [a-h][1-8][a-h][1-8][qrbn]? currmovenumber \\d+"));
}

// Lines the engine may write while it searches, each whole.
bool is_known_line(const std::string& line) {
    return line == BANNER || line == NNUE_LINE || line == "readyok" || parse_info(line) || is_currmove_line(line) ||
           std::regex_match(line, std::regex("bestmove [a-h][1-8][a-h][1-8][qrbn]?"));
}

// ---------------------------------------------------------------------------
// Chess facts checked with the engine's own board code

position board(const char* fen) {
    init_engine_once();
    return from_fen(fen);
}

// Plays a move given as text if it is legal.
bool play(position& pos, const std::string& text) {
    const int move = parse_move(pos, text.c_str());
    if (!move || text.size() != (get_move_promoted(move) ? 5u : 4u)) return false;
    const std::vector<int> legal = legal_moves(pos);
    if (std::find(legal.begin(), legal.end(), move) == legal.end()) return false;
    return make_move(pos, move) == 1;
}

bool is_checkmate(position& pos) { return legal_moves(pos).empty() && in_check(pos); }

bool legal_line(const char* fen, const std::vector<std::string>& line, position* end = nullptr) {
    position pos = board(fen);
    for (const std::string& move : line)
        if (!play(pos, move)) return false;
    if (end) *end = pos;
    return true;
}

// ---------------------------------------------------------------------------
// The engine

struct search_answer {
    std::vector<std::string> lines;  // everything up to and including bestmove
    std::vector<info_line> infos;
    std::string best;    // the move text, "(none)", or empty without an answer
    std::string ponder;  // the reply after "ponder", if the line has one
};

struct engine : engine_process {
    explicit engine(std::vector<std::string> args = {}, const char* workdir = nullptr)
        : engine_process(std::move(args), workdir) {
        const auto banner = read_line();
        EXPECT_TRUE(banner && *banner == BANNER) << (banner ? *banner : "no banner");
    }

    // Everything written before "readyok".
    std::vector<std::string> sync(int timeout_ms = 10000) {
        send("isready");
        std::vector<std::string> lines = read_until("readyok", timeout_ms);
        EXPECT_FALSE(lines.empty() || lines.back() != "readyok") << join(lines);
        if (!lines.empty() && lines.back() == "readyok") lines.pop_back();
        return lines;
    }

    search_answer answer(int timeout_ms = 30000) {
        search_answer a;
        a.lines = read_until("bestmove ", timeout_ms);
        for (const std::string& line : a.lines)
            if (auto info = parse_info(line)) a.infos.push_back(*info);
        if (!a.lines.empty() && starts_with(a.lines.back(), "bestmove ")) {
            const std::string rest = a.lines.back().substr(9);
            const std::size_t blank = rest.find(' ');
            a.best = rest.substr(0, blank);
            if (blank != std::string::npos && starts_with(rest.substr(blank), " ponder "))
                a.ponder = rest.substr(blank + 8);
        }
        return a;
    }

    // Everything until the engine closes its output, or until the time is up.
    std::vector<std::string> read_to_end(int total_ms) {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            auto line = read_line(static_cast<int>(left.count()));
            if (!line) break;
            lines.push_back(*line);
        }
        return lines;
    }

    search_answer go(const char* fen, const std::string& go_line, int timeout_ms = 30000) {
        send(std::string("position fen ") + fen);
        send(go_line);
        return answer(timeout_ms);
    }
};

// The answer is a legal move of `fen`.
void expect_legal_answer(const char* fen, const search_answer& a, const std::string& what) {
    ASSERT_FALSE(a.best.empty()) << what << ": no answer\n" << tail(a.lines);
    position pos = board(fen);
    EXPECT_TRUE(play(pos, a.best)) << what << ": " << a.best << "\n" << tail(a.lines);
}

// ---------------------------------------------------------------------------
// Options

TEST(E2eOptions, UciBlockListsEveryOption) {
    const std::vector<std::string> expected = {
        "id name Ferrolan Ondrasse 0.9 AB",
        "id author Brannoch",
        "option name Hash type spin default 16 min 4 max 65536",
        "option name Threads type spin default 1 min 1 max 256",
        "option name EvalFile type string default nn.nnue",
        "option name Clear Hash type button",
        "option name LMP_BASE type spin default 6 min 1 max 12",
        "option name LMP_MULTIPLIER type spin default 1 min 1 max 4",
        "option name RAZOR_DEPTH type spin default 7 min 1 max 14",
        "option name RAZOR_MARGIN type spin default 288 min 1 max 400",
        "option name RFP_DEPTH type spin default 6 min 1 max 12",
        "option name RFP_MARGIN type spin default 101 min 1 max 200",
        "option name FP_DEPTH type spin default 5 min 1 max 10",
        "option name FP_MULTIPLIER type spin default 150 min 1 max 300",
        "option name FP_ADDITION type spin default 150 min 1 max 300",
        "option name NMP_BASE_REDUCTION type spin default 4 min 1 max 8",
        "option name NMP_DIVISOR type spin default 3 min 1 max 6",
        "option name IIR_DEPTH type spin default 4 min 1 max 8",
        "option name SEE_QUIET type spin default 66 min 1 max 134",
        "option name SEE_CAPTURE type spin default 33 min 1 max 64",
        "option name SEE_DEPTH type spin default 10 min 1 max 20",
        "option name SE_DEPTH type spin default 7 min 1 max 14",
        "option name SE_DEPTH_REDUCTION type spin default 3 min 1 max 6",
        "option name HISTORY_BONUS_MAX type spin default 1200 min 1 max 2400",
        "option name ASP_WINDOW type spin default 9 min 1 max 18",
        "option name ASP_MULTIPLIER type string default 1.55",
        "option name LMR_OFFSET type string default 0.5137",
        "option name LMR_DIVISOR type string default 1.711",
        "option name QS_SEE_THRESHOLD type spin default 7 min 1 max 14",
        "option name MO_SEE_THRESHOLD type spin default 107 min 1 max 214",
        "option name SEE_PAWN type spin default 100 min 1 max 200",
        "option name SEE_KNIGHT type spin default 292 min 1 max 600",
        "option name SEE_BISHOP type spin default 290 min 1 max 600",
        "option name SEE_ROOK type spin default 504 min 1 max 1000",
        "option name SEE_QUEEN type spin default 1176 min 1 max 2400",
        "option name MultiPV type spin default 1 min 1 max 500",
        "option name Ponder type check default false",
        "option name Move Overhead type spin default 50 min 0 max 5000",
        "option name UCI_ShowWDL type check default false",
        "option name UCI_LimitStrength type check default false",
        // The range is the levels' (a recalibration moves its top).
        "option name UCI_Elo type spin default 1500 min " + std::to_string(ELO_MIN) + " max " + std::to_string(ELO_MAX),
        "option name UCI_Chess960 type check default false",
        "option name SyzygyPath type string default <empty>",
        "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
        "option name Syzygy50MoveRule type check default true",
        "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
        "uciok",
    };
    engine e;
    // The advertised defaults stay, whatever is set.
    e.send("setoption name Hash value 32");
    e.send("setoption name Threads value 2");
    e.send("setoption name MultiPV value 3");
    e.send("setoption name Ponder value true");
    e.send("setoption name Move Overhead value 100");
    e.send("setoption name UCI_ShowWDL value true");
    e.send("setoption name UCI_LimitStrength value true");
    e.send("setoption name UCI_Elo value 2000");
    e.sync();
    e.send("uci");
    EXPECT_EQ(e.read_until("uciok"), expected);
}

struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ferrolan_e2e_search_XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// The messages name the network in use: the file that was read, or the
// built-in network when the file set could not be read.
TEST(E2eOptions, EvalFileMessagesSayWhichNetworkIsInUse) {
    temp_dir dir;  // holds no network file
    ASSERT_FALSE(dir.path.empty());
    const std::string shipped = std::string(FERROLAN_SOURCE_DIR) + "/net/ferrolan.nnue";
    const struct {
        std::string value;                // after "setoption name EvalFile value "
        std::vector<std::string> on_set;  // what setting it writes
        std::string on_go;                // the first line of a go
        std::string shown;                // the EvalFile default of "uci"
    } cases[] = {
        // Nothing set: the default name stands for the built-in network.
        {"", {}, NNUE_LINE, "nn.nnue"},
        {"foo.nnue",
         {"info string could not read foo.nnue: the built-in network is in use"},
         "info string NNUE evaluation using the built-in network (foo.nnue could "
         "not be read)",
         "foo.nnue"},
        {shipped, {}, "info string NNUE evaluation using " + shipped, shipped},
        // Only the first word of the value is the name.
        {"/nonexistent.nnue and more",
         {"info string could not read /nonexistent.nnue: the built-in network "
          "is in use"},
         "info string NNUE evaluation using the built-in network "
         "(/nonexistent.nnue could not be read)",
         "/nonexistent.nnue"},
    };
    engine e({}, dir.path.c_str());
    for (const auto& c : cases) {
        if (!c.value.empty()) e.send("setoption name EvalFile value " + c.value);
        EXPECT_EQ(e.sync(), c.on_set) << c.value;
        e.send("uci");
        const std::vector<std::string> block = e.read_until("uciok");
        EXPECT_EQ(std::count(block.begin(), block.end(), "option name EvalFile type string default " + c.shown), 1)
            << join(block);
        const search_answer a = e.go(START, "go depth 3");
        ASSERT_FALSE(a.lines.empty());
        EXPECT_EQ(a.lines.front(), c.on_go);
        EXPECT_EQ(a.infos.size(), 3u) << join(a.lines);
        expect_legal_answer(START, a, "go depth 3");
    }
}

// Halving from 64 GB may take several steps where that much cannot be had;
// the allocator must return null for that instead of ending the process.
void let_allocations_fail() {
    const char* old = getenv("ASAN_OPTIONS");
    std::string options = old ? old : "";
    if (options.find("allocator_may_return_null") == std::string::npos)
        options += (options.empty() ? "" : ":") + std::string("allocator_may_return_null=1");
    setenv("ASAN_OPTIONS", options.c_str(), 1);
}

TEST(E2eOptions, HashSizeIsClampedAndAnnounced) {
    let_allocations_fail();
    engine e;
    e.send("setoption name Hash value 1");
    EXPECT_EQ(e.sync(), (std::vector<std::string>{"    Set hash table size to 4MB", "    Clearing hash memory..."}));

    e.send("setoption name Hash value 100000");
    const std::vector<std::string> lines = e.sync(60000);
    ASSERT_GE(lines.size(), 2u) << join(lines);
    EXPECT_EQ(lines[0], "    Set hash table size to 65536MB");
    EXPECT_EQ(lines[1], "    Clearing hash memory...");
    for (std::size_t i = 2; i < lines.size(); i++)
        EXPECT_EQ(lines[i], "    Couldn't allocate memory for hash table, trying with half") << join(lines);
    // Whatever size was had, it searches.
    expect_legal_answer(START, e.go(START, "go depth 4"), "go depth 4");

    // Releasing a table of many gigabytes is slow under the sanitizers.
    e.send("setoption name Hash value 16");
    EXPECT_EQ(e.sync(60000),
              (std::vector<std::string>{"    Set hash table size to 16MB", "    Clearing hash memory..."}));
}

// The echo keeps its blank line; what follows says what was found (or that
// this build cannot probe).
TEST(E2eOptions, SyzygyPathIsEchoedWithABlankLine) {
    const bool built = tablebases_built();
    const std::vector<std::string> nothing_probed = {
        "info string this build has no tablebase support: nothing is probed"};
    engine e;
    e.send("setoption name SyzygyPath value /tmp/no_syzygy_here");
    EXPECT_EQ(e.sync(), built ? (std::vector<std::string>{"info string set SyzygyPath to /tmp/no_syzygy_here", "",
                                                          "info string could not read the tablebase folder "
                                                          "/tmp/no_syzygy_here",
                                                          "info string found 0 tablebases"})
                              : (std::vector<std::string>{"info string set SyzygyPath to /tmp/no_syzygy_here", "",
                                                          nothing_probed[0]}));
    e.send("setoption name SyzygyPath value <empty>");
    EXPECT_EQ(e.sync(),
              built ? (std::vector<std::string>{"info string set SyzygyPath to <empty>", "",
                                                "info string found 0 tablebases"})
                    : (std::vector<std::string>{"info string set SyzygyPath to <empty>", "", nothing_probed[0]}));
}

TEST(E2eOptions, SpsaFollowsTheSetOptions) {
    engine e;
    e.send("setoption name RAZOR_MARGIN value 300");
    e.send("setoption name LMR_DIVISOR value 1.711");
    e.send("setoption name NMP_DIVISOR value 0");
    e.send("spsa");
    const std::vector<std::string> lines = e.sync();
    ASSERT_EQ(lines.size(), 29u) << join(lines);
    EXPECT_EQ(lines[3], "RAZOR_MARGIN, int, 300.000, 1.000, 400.000, 19.950, 0.002");
    EXPECT_EQ(lines[7], "NMP_DIVISOR, int, 3.000, 1.000, 6.000, 0.500, 0.002");
    EXPECT_EQ(lines[23], "LMR_DIVISOR, float, 1.711, 0.500, 4.000, 0.175, 0.002");
}

// ---------------------------------------------------------------------------
// Info lines and best moves

TEST(E2eSearch, DepthLimitWritesEveryDepthThenTheBestMove) {
    for (const char* fen : {KIWIPETE, ITALIAN_BLACK}) {
        engine e;
        const search_answer a = e.go(fen, "go depth 7");
        ASSERT_FALSE(a.best.empty()) << join(a.lines);
        ASSERT_EQ(a.lines.size(), 9u) << join(a.lines);
        EXPECT_EQ(a.lines.front(), NNUE_LINE);
        std::uint64_t nodes = 0;
        for (int d = 1; d <= 7; d++) {
            const std::string& line = a.lines[d];
            const auto info = parse_info(line);
            ASSERT_TRUE(info) << line;
            EXPECT_EQ(line.back(), ' ') << line;
            EXPECT_EQ(info->depth, d) << line;
            EXPECT_GE(info->nodes, nodes) << line;
            nodes = info->nodes;
            EXPECT_LE(info->hashfull, 1000) << line;
            EXPECT_FALSE(info->mate) << line;
            EXPECT_TRUE(legal_line(fen, info->pv)) << line;
        }
        EXPECT_EQ(a.best, a.infos.back().pv.front());
        expect_legal_answer(fen, a, fen);
        EXPECT_TRUE(e.sync().empty());
    }
}

TEST(E2eSearch, TimedSearchesAnswer) {
    const struct {
        const char* fen;
        const char* go;
    } cases[] = {
        {START, "go movetime 300"},
        {START, "go wtime 2000 btime 2000 winc 100 binc 100"},
        {KIWIPETE, "go wtime 3000 btime 3000 movestogo 10"},
        {ITALIAN_BLACK, "go wtime 5 btime 1500 binc 20"},
        {ITALIAN_BLACK, "go btime 300 movestogo 0"},
        {START, "go wtime 400 winc 5000"},
    };
    engine e;
    for (const auto& c : cases) {
        const search_answer a = e.go(c.fen, c.go, 10000);
        expect_legal_answer(c.fen, a, c.go);
        ASSERT_FALSE(a.infos.empty()) << c.go << "\n" << join(a.lines);
        for (const info_line& info : a.infos) EXPECT_TRUE(legal_line(c.fen, info.pv)) << c.go;
    }
}

TEST(E2eSearch, MovetimeIsKept) {
    engine e;
    const search_answer a = e.go(KIWIPETE, "go movetime 300", 10000);
    expect_legal_answer(KIWIPETE, a, "go movetime 300");
    ASSERT_FALSE(a.infos.empty());
    // Depths finish only before the stop time (50 ms short of the move time).
    EXPECT_LE(a.infos.back().time, 300u) << join(a.lines);
}

// With a depth and a clock (or a move time), whichever is reached first
// ends the search.
TEST(E2eSearch, DepthAndClockBothHold) {
    const struct {
        const char* go;
        int deepest;         // no info line deeper
        std::uint64_t time;  // nor later than this (ms)
        bool reaches_depth;  // the depth is what stops it
    } cases[] = {
        // long enough that a loaded machine still finishes the first depths
        {"go depth 30 movetime 1000", 29, 1000, false},
        {"go movetime 1000 depth 30", 29, 1000, false},
        {"go wtime 8000 btime 8000 depth 40", 39, 1100, false},  // the hard stop: 3 times the budget
        {"go depth 4 movetime 60000", 4, 60000, true},
        {"go wtime 600000 btime 600000 depth 5", 5, 600000, true},
    };
    engine e;
    for (const auto& c : cases) {
        const search_answer a = e.go(KIWIPETE, c.go, 30000);
        expect_legal_answer(KIWIPETE, a, c.go);
        ASSERT_FALSE(a.infos.empty()) << c.go << "\n" << tail(a.lines);
        EXPECT_LE(a.infos.back().depth, c.deepest) << c.go << "\n" << tail(a.lines);
        EXPECT_LE(a.infos.back().time, c.time) << c.go << "\n" << tail(a.lines);
        if (c.reaches_depth) {
            EXPECT_EQ(a.infos.back().depth, c.deepest) << c.go;
        }
    }
}

TEST(E2eSearch, NodeLimitAnswers) {
    engine e;
    for (const char* fen : {START, KIWIPETE}) {
        const search_answer a = e.go(fen, "go nodes 20000");
        expect_legal_answer(fen, a, "go nodes 20000");
        ASSERT_FALSE(a.infos.empty()) << join(a.lines);
        for (const info_line& info : a.infos) EXPECT_LE(info.nodes, 20000u);
    }
}

// However the last nodes before the limit end (a draw, a table cut), no
// depth past the first is reported finished beyond it.
TEST(E2eSearch, NoDepthFinishesPastTheNodeLimit) {
    engine e;
    for (int limit = 600; limit <= 1000; limit++) {
        e.send("ucinewgame");
        const std::string go = "go nodes " + std::to_string(limit);
        const search_answer a = e.go(START, go);
        for (const info_line& info : a.infos)
            if (info.depth > 1) EXPECT_LE(info.nodes, static_cast<std::uint64_t>(limit)) << go << "\n" << join(a.lines);
    }
}

TEST(E2eSearch, InfiniteSearchStopsWithOneBestMove) {
    engine e;
    e.send("position fen " + std::string(KIWIPETE));
    e.send("go infinite");
    const std::vector<std::string> started = e.read_until("info depth");
    ASSERT_FALSE(started.empty());
    ASSERT_TRUE(starts_with(started.back(), "info depth")) << join(started);
    // The loop answers at once while the search goes on.
    const std::vector<std::string> before_ready = e.sync();
    EXPECT_EQ(count_prefix(before_ready, "bestmove"), 0) << join(before_ready);
    e.send("stop");
    const search_answer a = e.answer(10000);
    expect_legal_answer(KIWIPETE, a, "stop");
    EXPECT_TRUE(e.sync().empty());
    e.send("stop");
    EXPECT_TRUE(e.sync().empty());
}

// "stop" may arrive before the search has even started.
TEST(E2eSearch, StopRightAfterGoStillAnswersALegalMove) {
    const struct {
        const char* fen;
        const char* go;
    } cases[] = {
        {START, "go"},
        {KIWIPETE, "go infinite"},
        {ITALIAN_BLACK, "go"},
        {"7k/8/6KQ/8/8/8/8/8 b - - 0 1", "go infinite"},
    };
    for (const auto& c : cases) {
        engine e;
        e.send(std::string("position fen ") + c.fen);
        e.send(c.go);
        e.send("stop");
        const search_answer a = e.answer(5000);
        expect_legal_answer(c.fen, a, c.go);
        if (a.best.empty()) return;  // the engine is stuck; the rest would only wait
        EXPECT_TRUE(e.sync(5000).empty());
    }
}

TEST(E2eSearch, CutShortSearchesAnswerALegalMove) {
    const struct {
        const char* fen;
        const char* go;
    } cases[] = {
        {START, "go depth 0"},
        {START, "go wtime 0"},
        {START, "go movetime 0"},
        {START, "go wtime -40 btime 5000"},
        {ITALIAN_BLACK, "go btime 0 wtime 5000"},
        {ITALIAN_BLACK, "go btime 20 movestogo 0"},
        {KIWIPETE, "go movetime 1"},
    };
    engine e;
    for (const auto& c : cases) {
        const search_answer a = e.go(c.fen, c.go, 10000);
        expect_legal_answer(c.fen, a, c.go);
    }
}

TEST(E2eSearch, NoLegalMoveAnswersNoneWithoutInfo) {
    engine e;
    for (const char* fen : {MATED, STALEMATED}) {
        for (const char* go : {"go depth 5", "go movetime 200", "go wtime 1000 btime 1000", "go depth 0"}) {
            const search_answer a = e.go(fen, go, 10000);
            EXPECT_EQ(a.lines, (std::vector<std::string>{NNUE_LINE, "bestmove (none)"})) << fen << " " << go;
        }
    }
}

TEST(E2eSearch, MateScoresAndMatingMoves) {
    const struct {
        const char* name;
        const char* fen;
        int mate;  // moves; negative when the side to move is mated
        std::set<std::string> best;
    } cases[] = {
        {"white mates in 1", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1, {"a1a8"}},
        {"black mates in 1", "r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", 1, {"a8a1"}},
        {"white mates in 2", "7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", 2, {"a2a7", "b1b7"}},
        {"black mates in 2", "1r4k1/r7/8/8/8/8/8/7K b - - 0 1", 2, {"b8b2", "a7a2"}},
        {"white mates in 3", "8/7k/8/8/8/8/8/RR4K1 w - - 0 1", 3, {"a1a6", "b1b6"}},
        {"black mates in 3", "rr4k1/8/8/8/8/8/7K/8 b - - 0 1", 3, {"a8a3", "b8b3"}},
        {"black is mated in 1", "7k/8/6KQ/8/8/8/8/8 b - - 0 1", -1, {"h8g8"}},
        {"white is mated in 1", "8/8/8/8/8/6kq/8/7K w - - 0 1", -1, {"h1g1"}},
        {"black is mated in 2", "7k/8/6K1/8/8/8/8/5Q2 b - - 0 1", -2, {"h8g8"}},
    };
    engine e;
    for (const auto& c : cases) {
        e.send("ucinewgame");
        // Futility pruning can hide a quiet mate from shallow depths; how
        // shallow depends on the network, so search well past the mate.
        const search_answer a = e.go(c.fen, "go depth 22");
        ASSERT_FALSE(a.infos.empty()) << c.name << "\n" << join(a.lines);
        const info_line& last = a.infos.back();
        EXPECT_TRUE(last.mate) << c.name << "\n" << join(a.lines);
        EXPECT_EQ(last.score, c.mate) << c.name << "\n" << join(a.lines);
        EXPECT_TRUE(c.best.count(a.best)) << c.name << ": " << a.best;
        position end{};
        ASSERT_TRUE(legal_line(c.fen, last.pv, &end)) << c.name << "\n" << join(a.lines);
        // A whole variation ends in the mate it announces.
        const std::size_t plies = c.mate > 0 ? 2 * c.mate - 1 : -2 * c.mate;
        if (last.pv.size() == plies) {
            EXPECT_TRUE(is_checkmate(end)) << c.name << "\n" << join(a.lines);
        }
    }
}

TEST(E2eSearch, PromotionIsWrittenWithItsLetter) {
    engine e;
    const char* fen = "8/4P1k1/8/8/8/8/8/4K3 w - - 0 1";
    const search_answer a = e.go(fen, "go depth 6");
    EXPECT_EQ(a.best, "e7e8q") << join(a.lines);
}

// The only mate is a Chess960 castling whose king stays on g1: the rook
// alone moves, and the answer is written as the king taking it.
TEST(E2eSearch, Chess960CastlingMateIsTheKingTakingItsRook) {
    engine e;
    e.send("setoption name UCI_Chess960 value true");
    const search_answer a = e.go("4rkr1/4p1p1/8/8/8/8/8/6KR w H - 0 1", "go depth 6");
    ASSERT_FALSE(a.infos.empty()) << join(a.lines);
    EXPECT_TRUE(a.infos.back().mate) << join(a.lines);
    EXPECT_EQ(a.infos.back().score, 1) << join(a.lines);
    EXPECT_EQ(a.best, "g1h1") << join(a.lines);
}

TEST(E2eSearch, SearchesRepeatAfterUcinewgame) {
    engine e;
    std::vector<std::vector<std::string>> runs;
    for (int run = 0; run < 2; run++) {
        e.send("ucinewgame");
        const search_answer a = e.go(KIWIPETE, "go depth 8");
        ASSERT_EQ(a.infos.size(), 8u) << join(a.lines);
        std::vector<std::string> signature;
        for (const info_line& info : a.infos) {
            std::string pv;
            for (const std::string& m : info.pv) pv += m + " ";
            signature.push_back(std::to_string(info.depth) + " " + std::to_string(info.score) + " " +
                                std::to_string(info.nodes) + " " + pv);
        }
        signature.push_back(a.best);
        runs.push_back(signature);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// Inputs that once left the engine searching for good, deaf to stop, quit
// and the end of its input. Each answers a legal move, or "(none)" without
// one, and the engine still ends on quit.
TEST(E2eSearch, HostileSearchesStillAnswer) {
    const struct {
        const char* fen;
        std::vector<std::string> setup;  // sent before the position
        const char* go;
        bool stop;    // "stop" once the first depth is reported
        int deepest;  // the last depth reported, when not 0
    } cases[] = {
        {QUEENS, {}, "go depth 1", false, 1},
        {QUEENS, {}, "go depth 12", false, 12},
        {QUEENS, {}, "go movetime 200", false, 0},
        {QUEENS, {}, "go wtime 1000 btime 1000", false, 0},
        {QUEENS, {}, "go infinite", true, 0},
        // Depths are taken as 1 to the deepest the search goes.
        {LONE_KINGS, {}, "go depth 255", false, 254},
        {LONE_KINGS, {}, "go depth 256", false, 254},
        {LONE_KINGS, {}, "go depth 300", false, 254},
        {LONE_KINGS, {}, "go depth -1", false, 1},
        {START, {}, "go depth 0", false, 1},
        // Times that overflowed into an empty budget: these think until stopped.
        {START, {}, "go movetime 9223372036854775807 winc 100", true, 0},
        {START, {}, "go wtime 99999999999999999999 winc 99999999999", true, 0},
        // Tunings past their advertised ranges are refused.
        {MATED, {"setoption name ASP_WINDOW value 0"}, "go depth 5", false, 0},
        {MATED, {"setoption name ASP_WINDOW value 0x10"}, "go depth 5", false, 0},
        {START,
         {"setoption name ASP_WINDOW value -5", "setoption name ASP_MULTIPLIER value nan",
          "setoption name HISTORY_BONUS_MAX value -100", "setoption name SEE_QUEEN value 2000000000",
          "setoption name RFP_MARGIN value 2000000000", "setoption name RAZOR_MARGIN value 2000000000",
          "setoption name LMP_MULTIPLIER value 2000000000", "setoption name FP_MULTIPLIER value 2000000000",
          "setoption name SEE_QUIET value 2000000000", "setoption name SEE_CAPTURE value 2000000000"},
         "go depth 9",
         false,
         9},
        {KIWIPETE, {"setoption name ASP_MULTIPLIER value 1e300"}, "go depth 9", false, 9},
    };
    for (const auto& c : cases) {
        engine e;
        for (const std::string& line : c.setup) e.send(line);
        e.send(std::string("position fen ") + c.fen);
        e.send(c.go);
        std::vector<std::string> before;
        if (c.stop) {
            before = e.read_until("info depth", 10000);
            EXPECT_EQ(count_prefix(before, "bestmove"), 0) << c.go << join(before);
            e.send("stop");
        }
        search_answer a = e.answer(10000);
        a.lines.insert(a.lines.begin(), before.begin(), before.end());
        position pos = board(c.fen);
        if (legal_moves(pos).empty()) {
            EXPECT_EQ(a.best, "(none)") << c.go << "\n" << tail(a.lines);
        } else {
            expect_legal_answer(c.fen, a, c.go);
        }
        if (c.deepest) {
            ASSERT_FALSE(a.infos.empty()) << c.go << "\n" << tail(a.lines);
            EXPECT_EQ(a.infos.back().depth, c.deepest) << c.go;
        }
        e.send("quit");
        EXPECT_EQ(e.wait_exit(5000), 0) << c.go;
    }
}

// ---------------------------------------------------------------------------
// Several search threads

TEST(E2eSearch, ThreadedSearchReportsOnlyFromTheMainThread) {
    engine e;
    e.send("setoption name Threads value 4");
    const search_answer a = e.go(KIWIPETE, "go depth 10", 60000);
    expect_legal_answer(KIWIPETE, a, "go depth 10");
    ASSERT_EQ(a.lines.size(), 12u) << join(a.lines);
    EXPECT_EQ(a.lines.front(), NNUE_LINE);
    for (int d = 1; d <= 10; d++) {
        const auto info = parse_info(a.lines[d]);
        ASSERT_TRUE(info) << a.lines[d];
        EXPECT_EQ(info->depth, d);
        EXPECT_TRUE(legal_line(KIWIPETE, info->pv)) << a.lines[d];
    }
    EXPECT_EQ(a.best, a.infos.back().pv.front());
    // No helper thread has anything left to say.
    EXPECT_TRUE(e.sync().empty());
    const search_answer b = e.go(ITALIAN_BLACK, "go movetime 200", 10000);
    expect_legal_answer(ITALIAN_BLACK, b, "go movetime 200");
    EXPECT_EQ(count_prefix(b.lines, "bestmove"), 1);
    e.send("quit");
    EXPECT_EQ(e.wait_exit(10000), 0);
}

// Many more search threads than processors. "stop" tells every thread at
// once: told one join at a time, each waited for its turn on the processor,
// and the wait grew with the square of the thread count (about 20 s for 128
// threads on one processor, against a fraction of a second now).
TEST(E2eSearch, ThreadedStopWithManyThreadsOnOneProcessor) {
    // The engine inherits the affinity of this process as it starts.
    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    engine e;
    sched_setaffinity(0, sizeof(saved), &saved);
    e.send("setoption name Threads value 128");
    e.send("position fen " + std::string(KIWIPETE));
    e.send("go infinite");
    // Only that the search runs: under ThreadSanitizer, with every core busy,
    // its first depth on one shared processor has taken over 30 s.
    const std::vector<std::string> started = e.read_until("info depth", 120000);
    ASSERT_FALSE(started.empty());
    ASSERT_TRUE(starts_with(started.back(), "info depth")) << join(started);
    e.send("stop");
    // Generous for a loaded machine, far short of the old wait.
    const search_answer a = e.answer(5000);
    expect_legal_answer(KIWIPETE, a, "stop");
    e.send("quit");
    EXPECT_EQ(e.wait_exit(10000), 0);
}

// Bursts of commands that meet a search as it starts, runs and ends. Each go
// is answered once and every line arrives whole.
TEST(E2eSearch, ThreadedGoStopQuitRaces) {
    const std::vector<std::vector<std::string>> bursts = {
        {"setoption name Threads value 4", "position startpos", "go infinite", "stop", "isready",
         "position startpos moves e2e4 e7e5", "go movetime 30", "ucinewgame", "go depth 9",
         "setoption name Threads value 3", "go infinite", "position fen " + std::string(KIWIPETE),
         "go wtime 100 btime 100", "go infinite", "quit"},
        {"setoption name Threads value 4", "go depth 30", "isready", "go nodes 5000", "go", "stop", "stop",
         "position fen " + std::string(ITALIAN_BLACK), "go infinite", "isready", "quit"},
        {"setoption name Threads value 4", "go infinite", "setoption name Threads value 2", "go infinite",
         "setoption name Hash value 8", "go movetime 20", "go infinite", "quit"},
    };
    for (int round = 0; round < 3; round++) {
        for (const auto& burst : bursts) {
            engine e;
            for (const std::string& line : burst) e.send(line);
            const std::vector<std::string> out = e.read_to_end(10000);
            const int status = e.wait_exit(2000);
            EXPECT_EQ(status, 0) << join(burst) << "--\n" << tail(out);
            // A stuck engine would only be stuck again.
            if (status != 0) return;
            const int goes = static_cast<int>(
                std::count_if(burst.begin(), burst.end(), [](const std::string& l) { return starts_with(l, "go"); }));
            const int readies = static_cast<int>(std::count(burst.begin(), burst.end(), "isready"));
            EXPECT_EQ(count_prefix(out, "bestmove "), goes) << join(burst) << "--\n" << join(out);
            EXPECT_EQ(count_prefix(out, "readyok"), readies) << join(out);
            for (const std::string& line : out) {
                if (!starts_with(line, "    ")) {
                    EXPECT_TRUE(is_known_line(line)) << line;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Analysis and thinking on the opponent's time: MultiPV, go ponder, go
// infinite, go mate, go searchmoves, Move Overhead and UCI_ShowWDL

constexpr const char* WHITE_MATES_IN_1 = "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";
constexpr const char* WHITE_MATES_IN_2 = "7k/8/8/8/8/8/R7/1R4K1 w - - 0 1";
constexpr const char* BLACK_MATES_IN_2 = "1r4k1/r7/8/8/8/8/8/7K b - - 0 1";
// Black's only move is Kg8, and then Qg7 mates.
constexpr const char* BLACK_IS_MATED_IN_1 = "7k/8/6KQ/8/8/8/8/8 b - - 0 1";
// Sixteen legal moves: three of the king, thirteen of the rook.
constexpr const char* SIXTEEN_MOVES = "6k1/8/8/8/8/8/8/K6R w - - 0 1";

std::set<std::string> legal_texts(const char* fen) {
    position pos = board(fen);
    std::set<std::string> texts;
    for (const int move : legal_moves(pos)) {
        char text[8];
        text[format_move(text, move)] = 0;
        texts.insert(text);
    }
    return texts;
}

// The info lines of one finished depth, in the order written.
std::vector<info_line> lines_of_depth(const search_answer& a, int depth) {
    std::vector<info_line> lines;
    for (const info_line& info : a.infos)
        if (info.depth == depth) lines.push_back(info);
    return lines;
}

// A mate for the side to move ranks above every centipawn score, a shorter
// one above a longer one; being mated ranks below all.
int rank_of(const info_line& info) {
    if (!info.mate) return info.score;
    return info.score > 0 ? 1000000 - info.score : -1000000 - info.score;
}

// An answer together with the lines read before it.
search_answer after(const std::vector<std::string>& earlier, const search_answer& a) {
    search_answer whole = a;
    whole.lines = earlier;
    whole.lines.insert(whole.lines.end(), a.lines.begin(), a.lines.end());
    whole.infos.clear();
    for (const std::string& line : whole.lines)
        if (auto info = parse_info(line)) whole.infos.push_back(*info);
    return whole;
}

void set_options(engine& e, const std::vector<std::string>& settings) {
    for (const std::string& setting : settings) e.send("setoption name " + setting);
}

// Each finished depth writes its lines numbered 1..n, best first, with
// different first moves, and the answer is line 1's move.
void expect_multipv_lines(const char* fen, const search_answer& a, std::size_t wanted, const std::string& what) {
    ASSERT_FALSE(a.infos.empty()) << what << "\n" << join(a.lines);
    for (int depth = 1; depth <= a.infos.back().depth; depth++) {
        const std::vector<info_line> lines = lines_of_depth(a, depth);
        ASSERT_EQ(lines.size(), wanted) << what << " depth " << depth << "\n" << join(a.lines);
        std::set<std::string> first_moves;
        for (std::size_t k = 0; k < lines.size(); k++) {
            // One line is written as it always was, without a number.
            EXPECT_EQ(lines[k].multipv, wanted == 1 ? 0 : static_cast<int>(k + 1)) << what;
            if (k > 0) {
                EXPECT_LE(rank_of(lines[k]), rank_of(lines[k - 1])) << what;
            }
            EXPECT_TRUE(legal_line(fen, lines[k].pv)) << what;
            first_moves.insert(lines[k].pv.front());
        }
        EXPECT_EQ(first_moves.size(), wanted) << what << " depth " << depth;
    }
    const std::vector<info_line> last = lines_of_depth(a, a.infos.back().depth);
    EXPECT_EQ(a.best, last.front().pv.front()) << what << "\n" << tail(a.lines);
}

TEST(E2eAnalysis, MultiPvWritesDistinctLinesBestFirst) {
    const struct {
        const char* fen;
        int multipv;
        std::size_t lines;  // 0: one per legal move
    } cases[] = {
        {START, 1, 1},
        {KIWIPETE, 3, 3},
        {ITALIAN_BLACK, 5, 5},
        {WHITE_MATES_IN_1, 4, 4},
        // More lines than moves: every move once.
        {SIXTEEN_MOVES, 500, 0},
        {BLACK_IS_MATED_IN_1, 3, 1},
    };
    for (const auto& c : cases) {
        engine e;
        e.send("setoption name MultiPV value " + std::to_string(c.multipv));
        const search_answer a = e.go(c.fen, "go depth 6");
        const std::string what = std::string(c.fen) + " MultiPV " + std::to_string(c.multipv);
        const std::size_t wanted = c.lines ? c.lines : legal_texts(c.fen).size();
        expect_multipv_lines(c.fen, a, wanted, what);
        if (c.lines == 0) {
            std::set<std::string> shown;
            for (const info_line& info : lines_of_depth(a, 6)) shown.insert(info.pv.front());
            EXPECT_EQ(shown, legal_texts(c.fen)) << what;
        }
        EXPECT_TRUE(e.sync().empty()) << what;
    }
}

TEST(E2eAnalysis, ThreadedMultiPvAnswersLineOne) {
    engine e;
    set_options(e, {"Threads value 3", "MultiPV value 3"});
    const search_answer a = e.go(KIWIPETE, "go depth 9", 60000);
    expect_multipv_lines(KIWIPETE, a, 3, "three threads");
    // Cut short in the middle of a depth: the lines of the last whole depth stand.
    e.send("position fen " + std::string(ITALIAN_BLACK));
    e.send("go infinite");
    const std::vector<std::string> started = e.read_until("info depth 8");
    e.send("stop");
    const search_answer b = after(started, e.answer(10000));
    expect_multipv_lines(ITALIAN_BLACK, b, 3, "stopped");
    EXPECT_TRUE(e.sync().empty());
}

// Nothing but info lines for `ms`: no answer before it is asked for.
std::vector<std::string> expect_no_answer_for(engine& e, int ms, const std::string& what) {
    const std::vector<std::string> lines = e.read_to_end(ms);
    EXPECT_EQ(count_prefix(lines, "bestmove"), 0) << what << "\n" << tail(lines);
    for (const std::string& line : lines)
        EXPECT_TRUE(parse_info(line) || is_currmove_line(line) || line == NNUE_LINE) << what << ": " << line;
    return lines;
}

TEST(E2eAnalysis, ThreadedPonderAnswersOnlyAfterPonderhitOrStop) {
    const struct {
        const char* name;
        const char* fen;
        const char* go;
        const char* release;    // "ponderhit" or "stop"
        bool ponder_option;     // "bestmove X ponder Y" wanted
        int min_after_release;  // ms the search goes on after the release
    } cases[] = {
        // A budget of 1000 / 20 - 50 = 0 ms: it runs from ponderhit only.
        {"ponderhit, clock at once", START, "go ponder wtime 1000 btime 1000", "ponderhit", true, 0},
        // A budget of 450 ms from ponderhit; a settled search may stop at
        // half its soft stop of 315 ms.
        {"ponderhit, clock goes on", ITALIAN_BLACK, "go ponder wtime 10000 btime 10000", "ponderhit", true, 150},
        {"stop", KIWIPETE, "go ponder wtime 60000 btime 60000", "stop", true, 0},
        {"Ponder off", KIWIPETE, "go ponder wtime 1000 btime 1000", "ponderhit", false, 0},
        // Searches that end by themselves still wait.
        {"mate found", WHITE_MATES_IN_1, "go ponder wtime 1000 btime 1000", "ponderhit", true, 0},
        {"depth limit", START, "go ponder depth 3", "ponderhit", true, 0},
        {"node limit", START, "go ponder nodes 2000", "stop", true, 0},
    };
    for (const auto& c : cases) {
        engine e;
        e.send(std::string("setoption name Ponder value ") + (c.ponder_option ? "true" : "false"));
        e.send(std::string("position fen ") + c.fen);
        e.send(c.go);
        const std::vector<std::string> pondered = expect_no_answer_for(e, 700, c.name);
        const auto released = std::chrono::steady_clock::now();
        e.send(c.release);
        const search_answer a = after(pondered, e.answer(10000));
        const auto after =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - released);
        expect_legal_answer(c.fen, a, c.name);
        EXPECT_GE(after.count(), c.min_after_release) << c.name;
        ASSERT_FALSE(a.infos.empty()) << c.name << "\n" << join(a.lines);
        // The answer may come from a re-search that failed high after the last
        // depth written; when it is that depth's move, so is the reply.
        const std::vector<std::string>& pv = a.infos.back().pv;
        if (!c.ponder_option) {
            EXPECT_EQ(a.ponder, "") << c.name << "\n" << tail(a.lines);
        } else if (a.best == pv.front() && pv.size() >= 2) {
            EXPECT_NE(a.ponder, "") << c.name << "\n" << tail(a.lines);
        }
        if (!a.ponder.empty()) {
            EXPECT_TRUE(legal_line(c.fen, {a.best, a.ponder})) << c.name;
        }
        // One answer only; a late ponderhit changes nothing.
        e.send("ponderhit");
        EXPECT_TRUE(e.sync().empty()) << c.name;
    }
}

TEST(E2eAnalysis, InfiniteAnswersOnlyAfterStop) {
    const struct {
        const char* name;
        const char* fen;
        const char* go;
    } cases[] = {
        {"mate in 1", WHITE_MATES_IN_1, "go infinite"},
        {"mated in 1", BLACK_IS_MATED_IN_1, "go infinite"},
        {"depth limit", START, "go infinite depth 4"},
        {"MultiPV", WHITE_MATES_IN_1, "go infinite"},
    };
    for (const auto& c : cases) {
        engine e;
        if (std::string(c.name) == "MultiPV") e.send("setoption name MultiPV value 2");
        e.send(std::string("position fen ") + c.fen);
        e.send(c.go);
        std::vector<std::string> searched = expect_no_answer_for(e, 800, c.name);
        // A ponderhit is no stop.
        e.send("ponderhit");
        const std::vector<std::string> more = expect_no_answer_for(e, 100, c.name);
        searched.insert(searched.end(), more.begin(), more.end());
        e.send("stop");
        const search_answer a = after(searched, e.answer(10000));
        expect_legal_answer(c.fen, a, c.name);
        ASSERT_FALSE(a.infos.empty()) << c.name;
        EXPECT_EQ(a.best, lines_of_depth(a, a.infos.back().depth).front().pv.front()) << c.name;
        EXPECT_TRUE(e.sync().empty()) << c.name;
    }
}

// After the first seconds a long search names the root move under way,
// numbered from 1 in each depth; lines outside the aspiration window say
// which bound their score is.
TEST(E2eAnalysis, LongSearchesShowTheRootMoveUnderWay) {
    engine e;
    e.send(std::string("position fen ") + KIWIPETE);
    e.send("go infinite");
    // Until the first root move named (after some three seconds), and a few lines more.
    std::vector<std::string> searched;
    int after_first = -1;
    while (after_first < 50) {
        const auto line = e.read_line(15000);
        if (!line) break;
        searched.push_back(*line);
        if (after_first >= 0 || is_currmove_line(*line)) after_first++;
    }
    e.send("stop");
    const search_answer a = after(searched, e.answer(10000));
    expect_legal_answer(KIWIPETE, a, "infinite");
    const std::regex currmove("info depth (\\d+) currmove (\\S+) currmovenumber (\\d+)");
    std::map<int, int> last_number;  // by depth
    int named = 0;
    for (const std::string& line : a.lines) {
        std::smatch m;
        if (const auto info = parse_info(line)) {
            if (!info->bound.empty()) {
                EXPECT_GE(info->time, 3000u) << line;
            }
            continue;
        }
        if (!std::regex_match(line, m, currmove)) continue;
        named++;
        const int depth = std::stoi(m[1]), number = std::stoi(m[3]);
        EXPECT_TRUE(legal_line(KIWIPETE, {m[2]})) << line;
        // Each root search counts its moves from 1 (a re-search of the depth
        // starts again); the first shown may come in the middle.
        const auto seen = last_number.find(depth);
        EXPECT_TRUE(seen == last_number.end() || number == 1 || number == seen->second + 1) << line;
        last_number[depth] = number;
    }
    EXPECT_GT(named, 0) << tail(a.lines);
    EXPECT_TRUE(e.sync().empty());
}

TEST(E2eAnalysis, MateLimitStopsOnceAShortEnoughMateIsProven) {
    const struct {
        const char* fen;
        const char* go;
        int mate;  // the mate that ends the search; 0: it goes on until stop
        std::set<std::string> best;
    } cases[] = {
        {WHITE_MATES_IN_1, "go mate 1", 1, {"a1a8"}},
        {WHITE_MATES_IN_1, "go mate 2", 1, {"a1a8"}},
        {WHITE_MATES_IN_2, "go mate 2", 2, {"a2a7", "b1b7"}},
        {BLACK_MATES_IN_2, "go mate 2", 2, {"b8b2", "a7a2"}},
        {START, "go mate 2", 0, {}},
        {KIWIPETE, "go mate 1", 0, {}},
    };
    for (const auto& c : cases) {
        engine e;
        const std::string what = std::string(c.fen) + " " + c.go;
        if (c.mate) {
            const search_answer a = e.go(c.fen, c.go, 60000);
            ASSERT_FALSE(a.infos.empty()) << what << "\n" << join(a.lines);
            const info_line& last = a.infos.back();
            EXPECT_TRUE(last.mate) << what << "\n" << tail(a.lines);
            EXPECT_EQ(last.score, c.mate) << what << "\n" << tail(a.lines);
            EXPECT_TRUE(c.best.count(a.best)) << what << ": " << a.best;
            // The depth that proved it was the last.
            EXPECT_FALSE(a.infos.size() >= 2 && a.infos[a.infos.size() - 2].mate &&
                         a.infos[a.infos.size() - 2].score <= c.mate)
                << what << "\n"
                << tail(a.lines);
        } else {
            e.send(std::string("position fen ") + c.fen);
            e.send(c.go);
            expect_no_answer_for(e, 700, what);
            e.send("stop");
            expect_legal_answer(c.fen, e.answer(10000), what);
        }
        EXPECT_TRUE(e.sync().empty()) << what;
    }
}

TEST(E2eAnalysis, SearchmovesRestrictsTheRoot) {
    const struct {
        const char* fen;
        const char* go;
        int multipv;
        std::set<std::string> allowed;  // empty: every legal move
    } cases[] = {
        {START, "go depth 5 searchmoves a2a3", 1, {"a2a3"}},
        // Words after the moves are read as usual.
        {START, "go searchmoves a2a3 h2h3 depth 5", 1, {"a2a3", "h2h3"}},
        {START, "go depth 5 searchmoves a2a3 h2h3", 3, {"a2a3", "h2h3"}},
        // Without the mating move the mate is longer.
        {WHITE_MATES_IN_1, "go depth 6 searchmoves g1h1 g1f1", 1, {"g1h1", "g1f1"}},
        {"8/4P1k1/8/8/8/8/8/4K3 w - - 0 1", "go depth 5 searchmoves e7e8n e1d2", 1, {"e7e8n", "e1d2"}},
        // No legal move named: every move may be played.
        {START, "go depth 3 searchmoves e2e5", 1, {}},
        {START, "go depth 3 searchmoves", 1, {}},
    };
    for (const auto& c : cases) {
        engine e;
        e.send("setoption name MultiPV value " + std::to_string(c.multipv));
        const std::string what = std::string(c.fen) + " " + c.go;
        const search_answer a = e.go(c.fen, c.go);
        expect_legal_answer(c.fen, a, what);
        const std::set<std::string> allowed = c.allowed.empty() ? legal_texts(c.fen) : c.allowed;
        ASSERT_FALSE(a.infos.empty()) << what;
        for (const info_line& info : a.infos)
            EXPECT_TRUE(allowed.count(info.pv.front())) << what << ": " << info.pv.front();
        EXPECT_TRUE(allowed.count(a.best)) << what << ": " << a.best;
        if (c.multipv > 1) expect_multipv_lines(c.fen, a, std::min<std::size_t>(c.multipv, allowed.size()), what);
        const info_line& last = a.infos.back();
        EXPECT_FALSE(c.fen == WHITE_MATES_IN_1 && last.mate && last.score == 1) << what << "\n" << tail(a.lines);
    }
}

TEST(E2eAnalysis, MoveOverheadComesOffTheBudget) {
    const struct {
        const char* value;
        const char* go;
        int budget;  // ms from go to the stop time
    } cases[] = {
        {"0", "go movetime 600", 600},
        {"50", "go movetime 600", 550},
        {"400", "go wtime 1000 btime 1000 movestogo 1", 600},  // the whole clock, less 400
        // Above the range is its top: the whole move time goes.
        {"9000", "go movetime 3000", 0},
        // Below it is 0.
        {"-100", "go movetime 600", 600},
    };
    for (const auto& c : cases) {
        engine e;
        e.send(std::string("setoption name Move Overhead value ") + c.value);
        e.sync();
        const auto start = std::chrono::steady_clock::now();
        const search_answer a = e.go(START, c.go, 20000);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        expect_legal_answer(START, a, c.value);
        // The search runs until the stop time, never past it by much.
        EXPECT_GE(took.count(), c.budget) << c.value;
        for (const info_line& info : a.infos)
            EXPECT_LE(info.time, static_cast<std::uint64_t>(c.budget) + 50) << c.value << "\n" << tail(a.lines);
    }
}

TEST(E2eAnalysis, WdlIsPerMilleAndFollowsTheScore) {
    const struct {
        const char* fen;
        int multipv;
    } cases[] = {
        {START, 1},
        {KIWIPETE, 3},
        {"4k3/pppppppp/8/8/8/8/PPPPPPPP/R3K3 w - - 0 1", 1},  // a rook up
        {"r3k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1", 2},  // a rook down
        {WHITE_MATES_IN_1, 2},
        {BLACK_IS_MATED_IN_1, 1},
    };
    std::vector<info_line> finals;  // the last line of each case
    for (const auto& c : cases) {
        std::vector<info_line> seen;
        engine e;
        set_options(e, {"UCI_ShowWDL value true", "MultiPV value " + std::to_string(c.multipv)});
        const search_answer a = e.go(c.fen, "go depth 7");
        expect_legal_answer(c.fen, a, c.fen);
        ASSERT_FALSE(a.infos.empty()) << c.fen;
        for (const info_line& info : a.infos) {
            ASSERT_TRUE(info.has_wdl) << c.fen << "\n" << join(a.lines);
            EXPECT_EQ(info.win + info.draw + info.loss, 1000) << c.fen;
            for (const int part : {info.win, info.draw, info.loss}) EXPECT_TRUE(part >= 0 && part <= 1000) << c.fen;
            if (info.mate) {
                EXPECT_EQ(info.score > 0 ? info.win : info.loss, 1000) << c.fen;
            } else {
                // The model is the same for both sides.
                if (info.score >= 0) {
                    EXPECT_GE(info.win, info.loss) << c.fen;
                }
                if (info.score <= 0) {
                    EXPECT_LE(info.win, info.loss) << c.fen;
                }
                seen.push_back(info);
            }
        }
        // On one board a better score never expects fewer wins or more losses.
        // Equal cp can come from different internal scores (2.44 to a cp), so
        // only strictly better ones are compared.
        for (const info_line& better : seen)
            for (const info_line& worse : seen)
                if (better.score > worse.score) {
                    EXPECT_GE(better.win, worse.win) << c.fen;
                    EXPECT_LE(better.loss, worse.loss) << c.fen;
                }
        finals.push_back(a.infos.back());
    }
    // A rook up is more often a win and less often a loss than a rook down.
    ASSERT_EQ(finals.size(), std::size(cases));
    EXPECT_GT(finals[2].win, finals[3].win);
    EXPECT_LT(finals[2].loss, finals[3].loss);
}

// Names and values of the added options in any case, as the protocol allows
// (Scid writes "MultiPv").
TEST(E2eAnalysis, AddedOptionsTakeNamesAndValuesInAnyCase) {
    engine e;
    set_options(e, {"MultiPv value 2", "ponder value TRUE", "uci_showwdl value True"});
    const search_answer a = e.go(KIWIPETE, "go depth 5");
    expect_multipv_lines(KIWIPETE, a, 2, "MultiPv");
    EXPECT_TRUE(a.infos.back().has_wdl) << tail(a.lines);
    EXPECT_NE(a.ponder, "") << tail(a.lines);
    set_options(e, {"MULTIPV value 1", "PONDER value false", "UCI_SHOWWDL value FALSE"});
    const search_answer b = e.go(KIWIPETE, "go depth 5");
    expect_multipv_lines(KIWIPETE, b, 1, "MULTIPV");
    EXPECT_FALSE(b.infos.back().has_wdl) << tail(b.lines);
    EXPECT_EQ(b.ponder, "") << tail(b.lines);
}

// Set explicitly, or set and set back, the defaults leave every line of a
// search as it is with nothing set.
TEST(E2eAnalysis, DefaultsLeaveSearchesAsTheyWere) {
    const std::vector<std::vector<std::string>> settings = {
        {},
        {"MultiPV value 1", "Ponder value false", "Move Overhead value 50", "UCI_ShowWDL value false",
         "UCI_LimitStrength value false", "UCI_Elo value 1500"},
        {"MultiPV value 4", "Ponder value true", "Move Overhead value 7", "UCI_ShowWDL value true",
         "UCI_LimitStrength value true", "UCI_Elo value 1350", "MultiPV value 1", "Ponder value false",
         "Move Overhead value 50", "UCI_ShowWDL value false", "UCI_LimitStrength value false"},
        // A level without the limit switched on is no limit.
        {"UCI_Elo value 1350"},
        // The Syzygy options at their defaults, no tables.
        {"SyzygyPath value <empty>", "SyzygyProbeDepth value 1", "Syzygy50MoveRule value true",
         "SyzygyProbeLimit value 7"},
    };
    std::vector<std::vector<std::string>> runs;
    for (const auto& setting : settings) {
        engine e;
        set_options(e, setting);
        std::vector<std::string> signature;
        for (const char* fen : {KIWIPETE, ITALIAN_BLACK, WHITE_MATES_IN_2}) {
            const search_answer a = e.go(fen, "go depth 9");
            ASSERT_FALSE(a.infos.empty()) << fen;
            for (const info_line& info : a.infos) {
                EXPECT_EQ(info.multipv, 0);
                EXPECT_FALSE(info.has_wdl);
                std::string pv;
                for (const std::string& m : info.pv) pv += m + " ";
                signature.push_back(std::to_string(info.depth) + " " + std::to_string(info.seldepth) + " " +
                                    std::to_string(info.score) + " " + std::to_string(info.nodes) + " " + pv);
            }
            signature.push_back(a.lines.back());
        }
        runs.push_back(signature);
    }
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
    EXPECT_EQ(runs[3], runs[0]);
    EXPECT_EQ(runs[4], runs[0]);
}

// ---------------------------------------------------------------------------
// Strength levels: UCI_LimitStrength and UCI_Elo

constexpr int ELO_LOWEST = ELO_MIN, ELO_HIGHEST_LIMITED = ELO_MAX - 50, ELO_FULL = ELO_MAX;

// An engine playing at `elo`.
void limit_strength(engine& e, int elo) {
    set_options(e, {"UCI_LimitStrength value true", "UCI_Elo value " + std::to_string(elo)});
}

// The node budget the level announces before its search, 0 without one.
std::uint64_t announced_budget(const search_answer& a) {
    const std::regex budget("info string UCI_Elo \\d+: at most (\\d+) nodes, .*");
    std::smatch m;
    for (const std::string& line : a.lines)
        if (std::regex_match(line, m, budget)) return std::stoull(m[1]);
    return 0;
}

bool is_stalemate(position& pos) { return legal_moves(pos).empty() && !in_check(pos); }

// Capturing the rook with the queen stalemates; with the king it wins.
constexpr const char* STALEMATE_TRAP = "7k/5K2/6r1/8/8/6Q1/8/8 w - - 0 1";
// Qb6 stalemates the king on a8; Qb7 mates it.
constexpr const char* QUEEN_STALEMATE_TRAP = "k7/8/2K5/8/8/8/1Q6/8 w - - 0 1";
// The only legal move is Kxg2.
constexpr const char* ONE_LEGAL_MOVE = "7k/8/8/8/8/8/6q1/7K w - - 0 1";
constexpr const char* QUEEN_MATES_IN_1 = "k7/8/1K6/8/8/8/7Q/8 w - - 0 1";

// Every level answers a legal move on the clock, takes a mate in one and
// never stalemates a lost opponent.
TEST(E2eStrength, LowestAndHighestLevelsPlayLegalMoves) {
    struct trap {
        const char* fen;
        bool mates_in_1;
    };
    const trap table[] = {
        {WHITE_MATES_IN_1, true},
        {QUEEN_MATES_IN_1, true},
        {BLACK_MATES_IN_2, false},
        {STALEMATE_TRAP, false},
        {QUEEN_STALEMATE_TRAP, true},
        {ONE_LEGAL_MOVE, false},
        {START, false},
        {KIWIPETE, false},
        {BLACK_IS_MATED_IN_1, false},
    };
    for (int elo : {ELO_LOWEST, ELO_HIGHEST_LIMITED, ELO_FULL}) {
        engine e;
        limit_strength(e, elo);
        for (const trap& t : table) {
            const std::string what = std::to_string(elo) + " " + t.fen;
            const search_answer a = e.go(t.fen, "go wtime 3000 btime 3000 winc 30 binc 30");
            expect_legal_answer(t.fen, a, what);
            position after = board(t.fen);
            if (!play(after, a.best)) continue;
            EXPECT_FALSE(is_stalemate(after)) << what << ": " << a.best;
            if (t.mates_in_1) {
                EXPECT_TRUE(is_checkmate(after)) << what << ": " << a.best;
            }
            if (!a.infos.empty()) {
                EXPECT_LE(a.infos.back().time, 3000u) << what;
            }
        }
        for (const char* fen : {MATED, STALEMATED}) {
            EXPECT_EQ(e.go(fen, "go wtime 3000 btime 3000").best, "(none)") << elo;
        }
    }
}

// The level's budget caps every search past depth 1, a smaller "go nodes"
// caps it further, and the budget grows with the level; full strength has
// none. (Depth 1 of the opening position is well within every budget.)
TEST(E2eStrength, NodeBudgetIsHonoured) {
    std::uint64_t previous = 0;
    for (int elo : {ELO_LOWEST, 2000, ELO_HIGHEST_LIMITED}) {
        engine e;
        set_options(e, {"Threads value 2"});
        limit_strength(e, elo);
        const search_answer a = e.go(START, "go wtime 600000 btime 600000");
        const std::uint64_t budget = announced_budget(a);
        EXPECT_GT(budget, previous) << elo << "\n" << tail(a.lines);
        previous = budget;
        ASSERT_FALSE(a.infos.empty()) << elo;
        for (const info_line& info : a.infos) EXPECT_LE(info.nodes, budget) << elo;
        const search_answer small = e.go(START, "go nodes 300");
        for (const info_line& info : small.infos) EXPECT_LE(info.nodes, 300u) << elo;
        // Thinking on the opponent's time searches no further.
        e.send("position fen " + std::string(START));
        e.send("go ponder wtime 600000 btime 600000");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        e.send("ponderhit");
        const search_answer pondered = e.answer();
        expect_legal_answer(START, pondered, "ponderhit");
        for (const info_line& info : pondered.infos) EXPECT_LE(info.nodes, budget) << elo << " ponder";
    }
    engine e;
    limit_strength(e, ELO_FULL);
    const search_answer full = e.go(KIWIPETE, "go depth 6");
    EXPECT_EQ(announced_budget(full), 0u) << tail(full.lines);
    EXPECT_EQ(full.infos.back().depth, 6) << tail(full.lines);
}

// The choice among the best lines is seeded by the game: the same games
// replay the same moves, in another engine or after "ucinewgame", while
// one position searched again and again gets different moves.
TEST(E2eStrength, SeededChoiceReproducesAndVaries) {
    auto play_games = [](engine& e) {
        std::vector<std::string> moves;
        for (int game = 0; game < 2; game++) {
            e.send("ucinewgame");
            for (const char* fen : {START, ITALIAN_BLACK, KIWIPETE, START, START})
                moves.push_back(e.go(fen, "go wtime 60000 btime 60000").best);
        }
        return moves;
    };
    engine first, second;
    limit_strength(first, ELO_LOWEST);
    limit_strength(second, ELO_LOWEST);
    const std::vector<std::string> a = play_games(first);
    EXPECT_EQ(play_games(second), a);
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 5), std::vector<std::string>(a.begin() + 5, a.end()));
    std::set<std::string> distinct;
    first.send("ucinewgame");
    for (int i = 0; i < 12; i++) distinct.insert(first.go(START, "go wtime 60000 btime 60000").best);
    EXPECT_GE(distinct.size(), 2u);
}

// ---------------------------------------------------------------------------
// The benchmark (about ten seconds a run)

struct bench_run {
    std::vector<std::string> lines;
    std::uint64_t total = 0;
};

bench_run run_bench(const char* argument) {
    engine_process e({argument});
    bench_run run;
    run.lines = e.read_all(300000);
    EXPECT_EQ(e.wait_exit(10000), 0) << argument;
    std::smatch m;
    const std::regex totals("(\\d+) nodes (\\d+) nps");
    if (!run.lines.empty() && std::regex_match(run.lines.back(), m, totals)) run.total = std::stoull(m[1]);
    return run;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

TEST(E2eBench, LayoutAndRepeatableTotalDeep) {
    if (SANITIZED) GTEST_SKIP() << "fifty depth-15 searches take minutes on a sanitizer build";
    // Both spellings start it; they run side by side.
    bench_run first, second;
    std::thread other([&] { second = run_bench("benchmark"); });
    first = run_bench("bench");
    other.join();

    const std::vector<std::string>& lines = first.lines;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), BANNER);
    std::size_t at = 1;
    const std::regex heading("Position (\\d+)/49 \\((.+)\\)");
    for (int i = 0; i < 50; i++) {
        ASSERT_LT(at + 17, lines.size()) << "position " << i;
        EXPECT_EQ(lines[at++], "") << "position " << i;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[at], m, heading)) << lines[at];
        EXPECT_EQ(std::stoi(m[1]), i);
        const std::string fen = m[2];
        at++;
        for (int d = 1; d <= 15; d++, at++) {
            const auto info = parse_info(lines[at]);
            ASSERT_TRUE(info) << lines[at];
            EXPECT_EQ(info->depth, d) << lines[at];
        }
        ASSERT_TRUE(starts_with(lines[at], "bestmove ")) << lines[at];
        position pos = board(fen.c_str());
        EXPECT_TRUE(play(pos, lines[at].substr(9))) << fen << " " << lines[at];
        at++;
    }
    ASSERT_EQ(lines.size(), at + 2);
    EXPECT_EQ(lines[at], "");
    EXPECT_GT(first.total, 0u);
    EXPECT_EQ(first.total, second.total);
    EXPECT_EQ(first.lines.size(), second.lines.size());
}

}  // namespace
