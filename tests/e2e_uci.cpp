// The command loop over pipes: banner, identification, prefix matching,
// silence on unknown input, the perft report, commands that arrive while a
// perft or a search runs, the ways the engine ends, malformed positions and
// overlong lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

constexpr const char* BANNER = "Ferrolan Ondrasse 0.9 by Brannoch";
constexpr const char* KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
constexpr std::uint64_t START_PERFT_5 = 4865609;

bool starts_with(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return starts_with(line, prefix); }));
}

// Index of the first line starting with `prefix`, or -1.
int find_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); i++)
        if (starts_with(lines[i], prefix)) return static_cast<int>(i);
    return -1;
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// An engine that has written its banner.
struct engine : engine_process {
    engine() {
        const auto banner = read_line();
        EXPECT_TRUE(banner && *banner == BANNER) << (banner ? *banner : "no banner");
    }

    // Sends isready and returns everything written before "readyok".
    std::vector<std::string> sync() {
        send("isready");
        std::vector<std::string> lines = read_until("readyok");
        EXPECT_FALSE(lines.empty() || lines.back() != "readyok") << join(lines);
        if (!lines.empty()) lines.pop_back();
        return lines;
    }

    // The lines of one perft report, through the blank line after NPS.
    std::vector<std::string> perft_report() {
        std::vector<std::string> lines = read_until("      NPS:");
        if (auto blank = read_line()) lines.push_back(*blank);
        return lines;
    }

    // The node total of "go perft depth" on the current position.
    std::uint64_t perft(int depth, std::vector<std::string>* report = nullptr) {
        send("go perft " + std::to_string(depth));
        const std::vector<std::string> lines = perft_report();
        if (report) *report = lines;
        const int at = find_prefix(lines, "    Nodes: ");
        if (at < 0) {
            ADD_FAILURE() << "no node total in\n" << join(lines);
            return ~0ULL;
        }
        return std::stoull(lines[at].substr(11));
    }
};

// The root move texts of a perft report.
std::vector<std::string> root_moves(const std::vector<std::string>& report) {
    std::vector<std::string> moves;
    for (const std::string& line : report)
        if (starts_with(line, "     move: ")) moves.push_back(line.substr(11, line.find(' ', 11) - 11));
    return moves;
}

bool lists(const std::vector<std::string>& moves, const std::string& move) {
    return std::find(moves.begin(), moves.end(), move) != moves.end();
}

// ---------------------------------------------------------------------------
// Start-up, identification and matching

TEST(E2eUci, BannerIsTheOnlyLineBeforeInput) {
    engine e;
    EXPECT_FALSE(e.read_line(300).has_value());
    EXPECT_TRUE(e.sync().empty());
    // Already at the start position.
    EXPECT_EQ(e.perft(1), 20u);
}

TEST(E2eUci, UciBlockShape) {
    engine e;
    e.send("uci");
    const std::vector<std::string> block = e.read_until("uciok");
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(block[0], "id name Ferrolan Ondrasse 0.9 AB");
    EXPECT_EQ(block[1], "id author Brannoch");
    EXPECT_EQ(block.back(), "uciok");
    EXPECT_EQ(block[2], "option name Hash type spin default 16 min 4 max 65536");
    EXPECT_EQ(block[3], "option name Threads type spin default 1 min 1 max 256");
    EXPECT_EQ(block[4], "option name EvalFile type string default nn.nnue");
    EXPECT_EQ(block[5], "option name Clear Hash type button");
    for (std::size_t i = 2; i + 1 < block.size(); i++) EXPECT_TRUE(starts_with(block[i], "option name ")) << block[i];
    // The 33 specified options, then MultiPV, Ponder, Move Overhead, UCI_ShowWDL,
    // UCI_LimitStrength, UCI_Elo, UCI_Chess960 and the four Syzygy options.
    EXPECT_EQ(block.size(), 2u + 33u + 7u + 4u + 1u);
    EXPECT_TRUE(e.sync().empty());
}

TEST(E2eUci, CommandsMatchByPrefix) {
    engine e;
    e.send("isreadyX");
    EXPECT_EQ(e.read_line(), "readyok");
    e.send("isready and more");
    EXPECT_EQ(e.read_line(), "readyok");
    e.send("ucifoo");
    const std::vector<std::string> block = e.read_until("uciok");
    EXPECT_EQ(block.front(), "id name Ferrolan Ondrasse 0.9 AB");
    EXPECT_EQ(block.back(), "uciok");
    EXPECT_TRUE(e.sync().empty());
}

TEST(E2eUci, UnknownEmptyAndBlankLedLinesAreSilent) {
    engine e;
    const char* const silent[] = {"uc",
                                  "UCI",
                                  "Isready",
                                  "ISREADY",
                                  "",
                                  " ",
                                  " isready",
                                  "  uci",
                                  "\tisready",
                                  "hello world",
                                  "xyzzy",
                                  "stopper",
                                  "ucinewgameplus",
                                  "setoption name Nothing value 3",
                                  "setoption",
                                  "position",
                                  "readyok",
                                  "Go perft 1"};
    for (const char* line : silent) {
        e.send(line);
        EXPECT_TRUE(e.sync().empty()) << '"' << line << '"';
    }
}

// ---------------------------------------------------------------------------
// The perft report

TEST(E2eUci, PerftReportLayout) {
    engine e;
    e.send("position startpos");
    e.send("go perft 3");
    const std::vector<std::string> report = e.perft_report();
    const std::vector<std::string> moves = {
        "     move: a2a3   nodes: 380", "     move: a2a4   nodes: 420", "     move: b2b3   nodes: 420",
        "     move: b2b4   nodes: 421", "     move: c2c3   nodes: 420", "     move: c2c4   nodes: 441",
        "     move: d2d3   nodes: 539", "     move: d2d4   nodes: 560", "     move: e2e3   nodes: 599",
        "     move: e2e4   nodes: 600", "     move: f2f3   nodes: 380", "     move: f2f4   nodes: 401",
        "     move: g2g3   nodes: 420", "     move: g2g4   nodes: 421", "     move: h2h3   nodes: 380",
        "     move: h2h4   nodes: 420", "     move: b1a3   nodes: 400", "     move: b1c3   nodes: 440",
        "     move: g1f3   nodes: 440", "     move: g1h3   nodes: 400",
    };
    ASSERT_EQ(report.size(), 4u + moves.size() + 7u) << join(report);
    EXPECT_EQ(report[0], "info string NNUE evaluation using nn.nnue");
    EXPECT_EQ(report[1], "");
    EXPECT_EQ(report[2], "     Performance test");
    EXPECT_EQ(report[3], "");
    for (std::size_t i = 0; i < moves.size(); i++) EXPECT_EQ(report[4 + i], moves[i]);
    const std::size_t tail = 4 + moves.size();
    EXPECT_EQ(report[tail], "");
    EXPECT_EQ(report[tail + 1], "    Depth: 3");
    EXPECT_EQ(report[tail + 2], "    Nodes: 8902");
    EXPECT_TRUE(std::regex_match(report[tail + 3], std::regex("     Time: [0-9]+"))) << report[tail + 3];
    EXPECT_EQ(report[tail + 4], "");
    EXPECT_TRUE(std::regex_match(report[tail + 5], std::regex("      NPS: [0-9]+"))) << report[tail + 5];
    EXPECT_EQ(report[tail + 6], "");
    // A perft writes no best move.
    EXPECT_TRUE(e.sync().empty());
}

TEST(E2eUci, PromotionLinesCarryTheirLetter) {
    engine e;
    std::vector<std::string> report;
    e.send("position fen r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
    e.perft(1, &report);
    const std::vector<std::string> white = {
        "     move: b7b8q  nodes: 1", "     move: b7b8r  nodes: 1", "     move: b7b8b  nodes: 1",
        "     move: b7b8n  nodes: 1", "     move: b7a8q  nodes: 1", "     move: b7a8r  nodes: 1",
        "     move: b7a8b  nodes: 1", "     move: b7a8n  nodes: 1", "     move: e1d2   nodes: 1",
    };
    const int first = find_prefix(report, "     move: ");
    ASSERT_GE(first, 0) << join(report);
    EXPECT_EQ(std::vector<std::string>(report.begin() + first, report.begin() + first + white.size()), white);

    e.send("position fen 4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1");
    e.perft(2, &report);
    const std::vector<std::string> moves = root_moves(report);
    ASSERT_GE(moves.size(), 8u);
    const std::vector<std::string> black = {"b2b1q", "b2b1r", "b2b1b", "b2b1n", "b2a1q", "b2a1r", "b2a1b", "b2a1n"};
    EXPECT_EQ(std::vector<std::string>(moves.begin(), moves.begin() + 8), black);
}

// UCI_Chess960 decides how the next position reads castling rights and how
// castling is written: the king's step by default, the king taking its rook
// in Chess960.
TEST(E2eUci, Chess960OptionSetsTheCastlingText) {
    engine e;
    const std::string corners = "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    std::vector<std::string> report;
    const struct {
        const char* setting;  // null: none sent
        bool chess960;
    } steps[] = {{nullptr, false},
                 {"setoption name UCI_Chess960 value true", true},
                 {"setoption name UCI_Chess960 value maybe", true},
                 {"setoption name UCI_Chess960 value FALSE", false},
                 {"setoption name UCI_Chess960 value True", true}};
    for (const auto& step : steps) {
        if (step.setting) e.send(step.setting);
        e.send(corners);
        EXPECT_EQ(e.perft(1, &report), 26u) << (step.setting ? step.setting : "default");
        const std::vector<std::string> moves = root_moves(report);
        EXPECT_EQ(lists(moves, "e1h1") && lists(moves, "e1a1"), step.chess960) << join(report);
        EXPECT_EQ(lists(moves, "e1g1") && lists(moves, "e1c1"), !step.chess960) << join(report);
    }
    // The castling is read back and played; the perft goes on in Chess960.
    e.send("position fen 1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w KQkq - 0 1 moves e1g1");
    EXPECT_EQ(e.perft(1, &report), 25u);
    EXPECT_TRUE(lists(root_moves(report), "e8g8")) << join(report);
    EXPECT_TRUE(lists(root_moves(report), "e8b8")) << join(report);
    e.send("position fen bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9");
    EXPECT_EQ(e.perft(3), 12189u);
    EXPECT_TRUE(e.sync().empty());
}

TEST(E2eUci, PerftZeroCountsTheRoot) {
    engine e;
    for (const char* line : {"go perft 0", "go perft"}) {
        e.send(line);
        const std::vector<std::string> report = e.perft_report();
        EXPECT_EQ(count_prefix(report, "     move: "), 0) << line;
        EXPECT_NE(find_prefix(report, "    Depth: 0"), -1) << join(report);
        EXPECT_NE(find_prefix(report, "    Nodes: 1"), -1) << join(report);
        EXPECT_EQ(report.back(), "") << line;
    }
    EXPECT_TRUE(e.sync().empty());
}

// ---------------------------------------------------------------------------
// Commands while a perft or a search runs

TEST(E2eUci, ThreadedIsreadyDuringALongPerftIsAnsweredAtOnce) {
    engine e;
    e.send("go perft 7");
    const std::vector<std::string> header = e.read_until("     Performance test");
    ASSERT_EQ(header.back(), "     Performance test");
    e.send("isready");
    const std::vector<std::string> lines = e.read_until("readyok");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "readyok");
    EXPECT_EQ(find_prefix(lines, "    Depth:"), -1) << "answered only after the perft";
    e.send("quit");
    EXPECT_EQ(e.wait_exit(5000), 0);
}

// A script pipes its commands and closes its end at once: every perft in it
// still writes its whole report, then the engine ends.
TEST(E2eUci, EndOfInputDuringAPerftFinishesItFirst) {
    struct piped_case {
        std::vector<std::string> script;
        std::vector<std::string> totals;
    };
    const piped_case cases[] = {
        {{"position startpos", "go perft 5"}, {"    Nodes: 4865609"}},
        {{"go perft 4", std::string("position fen ") + KIWIPETE, "go perft 3"},
         {"    Nodes: 197281", "    Nodes: 97862"}},
        {{"go perft 4", "isready", "go perft 1"}, {"    Nodes: 197281", "    Nodes: 20"}},
    };
    for (const piped_case& c : cases) {
        engine e;
        for (const std::string& line : c.script) e.send(line);
        e.close_input();
        const std::vector<std::string> lines = e.read_all(60000);
        EXPECT_EQ(e.wait_exit(10000), 0) << join(lines);
        std::vector<std::string> totals;
        for (const std::string& line : lines)
            if (starts_with(line, "    Nodes: ")) totals.push_back(line);
        EXPECT_EQ(totals, c.totals) << join(lines);
        EXPECT_EQ(count_prefix(lines, "      NPS: "), static_cast<int>(c.totals.size())) << join(lines);
    }
}

// "stop" ends a perft at once: the root moves counted in full, then a line
// that says it was stopped, and no totals. "quit" ends it as well.
TEST(E2eUci, ThreadedStopAndQuitEndAPerft) {
    for (const char* command : {"stop", "quit"}) {
        engine e;
        e.send("go perft 7");
        const std::vector<std::string> header = e.read_until("     Performance test");
        ASSERT_EQ(header.back(), "     Performance test");
        e.send(command);
        if (std::string(command) == "quit") {
            EXPECT_EQ(e.wait_exit(5000), 0);
            continue;
        }
        // A perft 7 runs for many seconds; a stopped one answers at once.
        e.send("isready");
        std::vector<std::string> lines = e.read_until("readyok", 5000);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "readyok") << join(lines);
        const std::regex stopped("  Stopped: ([0-9]+) of 20 root moves");
        std::smatch m;
        const int at = find_prefix(lines, "  Stopped: ");
        ASSERT_NE(at, -1) << join(lines);
        ASSERT_TRUE(std::regex_match(lines[at], m, stopped)) << lines[at];
        EXPECT_EQ(std::stoi(m[1]), count_prefix(lines, "     move: ")) << join(lines);
        EXPECT_EQ(find_prefix(lines, "    Nodes:"), -1) << join(lines);
        EXPECT_EQ(count_prefix(lines, "bestmove"), 0) << join(lines);
        // The next perft is not stopped by the last one's flag.
        EXPECT_EQ(e.perft(2), 400u);
    }
}

// Other commands wait for a perft's whole report, so that a script can queue
// them behind it.
TEST(E2eUci, ThreadedCommandsDuringAPerftWaitForIt) {
    const char* const commands[] = {"position fen 8/8/8/8/8/8/k7/4K3 w - - 0 1", "ucinewgame",
                                    "setoption name Clear Hash"};
    for (const char* command : commands) {
        engine e;
        e.send("go perft 5");
        e.send(command);
        const std::vector<std::string> lines = e.sync();
        const int nodes = find_prefix(lines, "    Nodes: ");
        ASSERT_NE(nodes, -1) << command << "\n" << join(lines);
        EXPECT_EQ(lines[nodes], "    Nodes: " + std::to_string(START_PERFT_5)) << command;
        EXPECT_EQ(count_prefix(lines, "     move: "), 20) << command;
        EXPECT_EQ(count_prefix(lines, "bestmove"), 0) << command;
        // The report was complete before the engine turned to what followed.
        EXPECT_NE(find_prefix(lines, "      NPS: "), -1) << command;
    }
}

TEST(E2eUci, GoAndPositionDuringAPerftTakeEffectAfterIt) {
    engine e;
    e.send("go perft 5");
    e.send("go perft 1");
    e.send(std::string("position fen ") + KIWIPETE);
    e.send("go perft 1");
    const std::vector<std::string> first = e.perft_report();
    EXPECT_NE(find_prefix(first, "    Nodes: " + std::to_string(START_PERFT_5)), -1) << join(first);
    const std::vector<std::string> second = e.perft_report();
    EXPECT_NE(find_prefix(second, "    Nodes: 20"), -1) << join(second);
    const std::vector<std::string> third = e.perft_report();
    EXPECT_NE(find_prefix(third, "    Nodes: 48"), -1) << join(third);
    EXPECT_TRUE(e.sync().empty());
}

// Each of these first stops the running search and waits for its best move.
TEST(E2eUci, ThreadedCommandsDuringASearchStopItFirst) {
    const char* const commands[] = {"stop", "go perft 1", "position startpos moves e2e4", "ucinewgame",
                                    "setoption name Clear Hash"};
    for (const char* command : commands) {
        engine e;
        e.send("go infinite");
        const std::vector<std::string> started = e.read_until("info depth");
        ASSERT_FALSE(started.empty());
        ASSERT_TRUE(starts_with(started.back(), "info depth")) << join(started);
        e.send(command);
        const bool perft = std::string(command) == "go perft 1";
        // The loop answers isready while that perft runs: read its report first.
        std::vector<std::string> lines = perft ? e.perft_report() : std::vector<std::string>{};
        const std::vector<std::string> rest = e.sync();
        lines.insert(lines.end(), rest.begin(), rest.end());
        EXPECT_EQ(count_prefix(lines, "bestmove "), 1) << command << "\n" << join(lines);
        if (perft) {
            const int best = find_prefix(lines, "bestmove ");
            const int perft = find_prefix(lines, "     Performance test");
            EXPECT_TRUE(best >= 0 && perft > best) << join(lines);
            EXPECT_NE(find_prefix(lines, "    Nodes: 20"), -1) << join(lines);
        }
    }
}

// A command sent right after "go", before the search has got going, must
// still stop it: the flag it sets may not be lost.
TEST(E2eUci, ThreadedCommandsRightAfterGoStillStopTheSearch) {
    const char* const commands[] = {"stop", "position startpos", "ucinewgame", "setoption name Clear Hash",
                                    "go depth 1"};
    for (const char* command : commands) {
        engine e;
        e.send("go infinite");
        e.send(command);
        e.send("isready");
        // A stopped search answers in milliseconds; a lost stop never does.
        const std::vector<std::string> lines = e.read_until("readyok", 3000);
        ASSERT_FALSE(lines.empty()) << command << ": no answer";
        EXPECT_EQ(lines.back(), "readyok") << command << "\n" << join(lines);
        EXPECT_GE(count_prefix(lines, "bestmove "), 1) << command << "\n" << join(lines);
    }
    for (const bool quit : {true, false}) {
        engine e;
        e.send("go infinite");
        if (quit)
            e.send("quit");
        else
            e.close_input();
        EXPECT_EQ(e.wait_exit(3000), 0) << (quit ? "quit" : "end of input");
    }
}

TEST(E2eUci, ThreadedQuitAndEndOfInputDuringASearchEndTheEngine) {
    for (const bool quit : {true, false}) {
        engine e;
        e.send("go infinite");
        const std::vector<std::string> started = e.read_until("info depth");
        ASSERT_FALSE(started.empty());
        ASSERT_TRUE(starts_with(started.back(), "info depth")) << join(started);
        if (quit)
            e.send("quit");
        else
            e.close_input();
        const std::vector<std::string> rest = e.read_all(10000);
        EXPECT_EQ(count_prefix(rest, "bestmove "), 1) << join(rest);
        EXPECT_EQ(e.wait_exit(5000), 0) << (quit ? "quit" : "end of input");
    }
}

// Answers written by the loop while the go thread writes its own lines:
// every line arrives whole.
TEST(E2eUci, ThreadedOutputLinesStayWhole) {
    constexpr int READY_COUNT = 300;
    const std::regex whole(
        "readyok|info string NNUE evaluation using nn\\.nnue|info depth [0-9]+ seldepth .*|bestmove "
        "[a-h][1-8][a-h][1-8][qrbn]?"
        "|     move: [a-h][1-8][a-h][1-8][qrbn ]  nodes: [0-9]+|     Performance test|    Depth: [0-9]+"
        "|    Nodes: [0-9]+|     Time: [0-9]+|      NPS: [0-9]+|  Stopped: [0-9]+ of 20 root moves|");
    for (const char* go : {"go infinite", "go perft 5"}) {
        engine e;
        e.send(go);
        // Under way: the first line of its own output has come.
        std::vector<std::string> all =
            e.read_until(std::string(go) == "go infinite" ? "info depth" : "     Perf", 10000);
        for (int i = 0; i < READY_COUNT; i++) e.send("isready");
        e.send("stop");
        e.send("isready");
        int ready = 0;
        while (ready < READY_COUNT + 1) {
            const std::vector<std::string> more = e.read_until("readyok", 10000);
            if (more.empty()) break;
            all.insert(all.end(), more.begin(), more.end());
            ready += count_prefix(more, "readyok");
        }
        EXPECT_EQ(ready, READY_COUNT + 1) << go;
        for (const std::string& line : all) EXPECT_TRUE(std::regex_match(line, whole)) << go << ": " << line;
        EXPECT_EQ(all.back(), "readyok") << go;
    }
}

TEST(E2eUci, StopWithoutASearchOnlySetsTheFlag) {
    engine e;
    e.send("stop");
    EXPECT_TRUE(e.sync().empty());
    e.send("go depth 2");
    const std::vector<std::string> lines = e.read_until("bestmove");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(starts_with(lines.back(), "bestmove ")) << join(lines);
    // The search ended by itself: a later stop writes nothing.
    e.send("stop");
    e.send("stop");
    EXPECT_TRUE(e.sync().empty());
}

TEST(E2eUci, EndOfInputWhenIdleEndsTheEngine) {
    engine e;
    e.send("position startpos moves e2e4");
    e.close_input();
    EXPECT_TRUE(e.read_all(5000).empty());
    EXPECT_EQ(e.wait_exit(5000), 0);
}

TEST(E2eUci, QuitWithTextAfterItEndsTheEngine) {
    engine e;
    e.send("quitnow");
    EXPECT_EQ(e.wait_exit(5000), 0);
}

// Each argument is one command line, run once the one before has finished;
// then the engine ends without reading its input (left open here).
TEST(E2eUci, CommandLineArgumentsRunInOrderThenTheEngineEnds) {
    struct script {
        std::vector<std::string> args;
        std::vector<std::string> in_order;  // patterns of lines that follow one another, others between
    } const scripts[] = {
        // "quit" waits for the search: its depth is reached, from the position set (a reply of Black's).
        {{"position startpos moves e2e4", "go depth 3", "quit", "isready"},
         {"info depth 3 .*", "bestmove [a-h][78][a-h][56]"}},
        {{"go perft 1", "position startpos moves e2e4 e7e5", "go perft 1"}, {"    Nodes: 20", "    Nodes: 29"}},
        // Nothing would stop it but the next command.
        {{"go infinite", "isready"}, {"bestmove .*", "readyok"}},
        {{"setoption name MultiPV value 2", "go depth 1"}, {"info depth 1 .* multipv 2 .*", "bestmove .*"}},
        {{"genfens 2 seed 7 book None", "isready"},
         {"info string genfens [^ ]+ [wb] [-KQkq]+ [-a-h1-8]+ \\d+ \\d+", "info string genfens .*", "readyok"}},
    };
    for (const script& s : scripts) {
        engine_process e(s.args);
        const std::vector<std::string> lines = e.read_all(20000);
        EXPECT_EQ(e.wait_exit(5000), 0) << join(lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), BANNER);
        std::size_t next = 0;
        for (const std::string& line : lines)
            if (next < s.in_order.size() && std::regex_match(line, std::regex(s.in_order[next]))) next++;
        EXPECT_EQ(next, s.in_order.size()) << s.args[0] << ":\n" << join(lines);
        EXPECT_LE(count_prefix(lines, "bestmove "), 1) << join(lines);
    }
}

// ---------------------------------------------------------------------------
// Positions

TEST(E2eUci, MalformedFensKeepThePreviousPosition) {
    const char* const malformed[] = {
        "position fen rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "position fen rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves a2a3",
        "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1",
        "position fen rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "position fen rnbqkbnx/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "position fen rnbqkbn~/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves a2a3",
        "position fen 8/8/8/8/8/8/8/4K3 w - - 0 1 moves e1e2",
        "position fen 4k3/8/8/8/8/8/8/3KK3 w - - 0 1",
        "position fen P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
        "position fen 4k3/8/8/8/8/8/8/p3K3 b - - 0 1",
        "position fen 4k3/8/8/8/8/8/4R3/4K3 w - - 0 1 moves e2e1",
        "position fen 4k3/8/8/8/8/8/8/4K3",
        "position fen 4k3/8/8/8/8/8/8/4K3 ",
        "position fen 4k3/8/8/8/8/8/8/4K3  w - - 0 1 moves e1e2",
        "position fen",
        "position fen ",
        "position fen  moves a2a3",
    };
    engine e;
    std::vector<std::string> report;
    // From the start position set up at start-up ...
    for (const char* line : malformed) {
        e.send(line);
        EXPECT_EQ(e.perft(1, &report), 20u) << line;
        EXPECT_TRUE(lists(root_moves(report), "a2a3")) << line;
    }
    // ... and from one set before; the refused line's moves are not played.
    e.send(std::string("position fen ") + KIWIPETE);
    ASSERT_EQ(e.perft(1), 48u);
    for (const char* line : malformed) {
        e.send(line);
        EXPECT_EQ(e.perft(1, &report), 48u) << line;
        EXPECT_TRUE(lists(root_moves(report), "a2a3")) << line;
    }
    EXPECT_TRUE(e.sync().empty());
}

TEST(E2eUci, BadMoveListsPlayWhatCameBefore) {
    struct list_case {
        const char* line;
        std::uint64_t nodes;
        const char* listed;    // a root move of the expected position
        const char* unlisted;  // a root move it must not have
    };
    const list_case cases[] = {
        {"position startpos moves e2e4 zz e7e5", 20, "e7e5", "e2e4"},
        {"position startpos moves e2", 20, "e2e4", "e7e5"},
        {"position startpos moves e2e5", 20, "e2e4", "e7e5"},
        {"position startpos moves e2e5 e2e4", 20, "e2e4", "e7e5"},
        {"position startpos moves e2e4 e7e5 e2", 29, "e1e2", "e2e4"},
        {"position startpos moves e2e4 e7e5 i1i2 g1f3", 29, "g1f3", "b8c6"},
        {"position startpos moves", 20, "e2e4", "e7e5"},
        {"position startpos moves e2e4 e7e5 g1f3", 29, "b8c6", "g1f3"},
        {"position fen 1k6/4P3/8/8/8/8/8/4K3 w - - 0 1 moves e7e8 b8c7", 9, "e7e8q", "c7c6"},
        {"position fen 1k6/4P3/8/8/8/8/8/4K3 w - - 0 1 moves e7e8Q b8c7", 9, "e7e8q", "c7c6"},
        {"position fen 1k6/4P3/8/8/8/8/8/4K3 w - - 0 1 moves e7e8r", 3, "b8a7", "e7e8q"},
        // A move that would leave the king attacked ends the list as well.
        {"position fen 4k3/8/8/8/8/8/3r4/4K3 w - - 0 1 moves e1d1 e1f1", 2, "e1d2", "e8d8"},
        {"position fen 4k3/8/8/8/8/8/3r4/4K3 w - - 0 1 moves e1f1 d2d1 f1g1 f1e2", 3, "f1g2", "e8d8"},
        {"position fen 4k3/4r3/8/8/8/8/4B3/4K3 w - - 0 1 moves e2d3 e1d1", 4, "e1d2", "e8d8"},
    };
    engine e;
    for (const list_case& c : cases) {
        e.send(c.line);
        std::vector<std::string> report;
        EXPECT_EQ(e.perft(1, &report), c.nodes) << c.line;
        const std::vector<std::string> moves = root_moves(report);
        EXPECT_TRUE(lists(moves, c.listed)) << c.line;
        EXPECT_FALSE(lists(moves, c.unlisted)) << c.line;
    }
}

TEST(E2eUci, UcinewgameKeepsThePosition) {
    engine e;
    e.send("position startpos moves e2e4");
    e.send("ucinewgame");
    std::vector<std::string> report;
    EXPECT_EQ(e.perft(1, &report), 20u);
    EXPECT_TRUE(lists(root_moves(report), "e7e5"));
}

// ---------------------------------------------------------------------------
// Long input

// A line is read whole, however long: a GUI sends the whole game every move.
std::string shuffled_game(int plies) {
    std::string line = "position startpos moves";
    const char* const shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    for (int ply = 0; ply < plies; ply++) line += std::string(" ") + shuffle[ply % 4];
    return line;
}

TEST(E2eUci, LongLinesAreReadWhole) {
    struct long_case {
        std::string line;
        std::uint64_t nodes;
        const char* listed;
        const char* unlisted;
    };
    const long_case cases[] = {
        // 10,013 characters, the last moves past the 10,000th.
        {shuffled_game(1996) + " e2e4 e7e5", 29, "g1f3", "b8c6"},
        {shuffled_game(4002) + " e2e4", 22, "f6e4", "e2e4"},
        {std::string("position") + std::string(20000, ' ') + "startpos moves d2d4", 20, "d7d5", "d2d4"},
    };
    engine e;
    for (const long_case& c : cases) {
        e.send(c.line);
        std::vector<std::string> report;
        EXPECT_EQ(e.perft(1, &report), c.nodes) << c.line.size() << " characters";
        EXPECT_TRUE(lists(root_moves(report), c.listed)) << c.line.size();
        EXPECT_FALSE(lists(root_moves(report), c.unlisted)) << c.line.size();
    }
    // No tail of a long line is read as a command of its own.
    for (const std::size_t length : {9999, 19998}) {
        e.send(std::string(length, 'x') + "isready");
        EXPECT_TRUE(e.sync().empty()) << length;
        EXPECT_FALSE(e.read_line(300).has_value()) << length;
    }
}

// A game line longer than the repetition history, then a search on top of it.
TEST(E2eUci, SearchAfterAnOverlongGame) {
    engine e;
    std::string line = "position startpos moves";
    const char* const shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    for (int ply = 0; ply < 1500; ply++) line += std::string(" ") + shuffle[ply % 4];
    e.send(line + " e2e4");
    std::vector<std::string> report;
    EXPECT_EQ(e.perft(1, &report), 20u);
    EXPECT_TRUE(lists(root_moves(report), "e7e5"));
    e.send("go depth 6");
    const std::vector<std::string> lines = e.read_until("bestmove");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(starts_with(lines.back(), "bestmove ")) << join(lines);
}

}  // namespace
