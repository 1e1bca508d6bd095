// The search and its driver: the draw and mate rules of negamax, and
// search_position's answers when no search result exists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "engine.h"
#include "movegen.h"
#include "nnue.h"
#include "options.h"
#include "parameters.h"
#include "search.h"
#include "search_records.h"
#include "test_helpers.h"
#include "test_init.h"
#include "transposition.h"
#include "uci.h"
#include "utils.h"

namespace {

class NegamaxRules : public EngineSuite {};
class SearchDriver : public EngineSuite {};

// ---------------------------------------------------------------------------
// Negamax: draws, mates and the ply bounds

struct node_result {
    int score;
    std::uint64_t nodes_searched;
};

// The search record set up to search `fen` as a node at `ply`.
searchinfo& prepare_node(const char* fen, int ply, std::uint64_t nodes_before = 0,
                         const std::function<void(position&)>& adjust = {}) {
    searchinfo& thread = test_engine().pool.threads[0];
    thread.pos = from_fen(fen);
    thread.pos.ply = ply;
    if (adjust) adjust(thread.pos);
    init_accumulator(thread.pos, thread.accumulators.entry[ply]);
    thread.accumulators.ready[ply] = 1;
    store_relaxed(thread.stopped, std::uint8_t{0});
    thread.limits = search_limits{};
    thread.pv.follow_pv = 0;
    thread.pv.score_pv = 0;
    store_relaxed(thread.nodes, nodes_before);
    for (auto& entry : thread.stack) entry = {0, SCORE_INFINITE, nullptr};
    return thread;
}

// Searches `fen` as a node at `ply` with the full window.
node_result search_node(const char* fen, int ply, int depth, std::uint64_t nodes_before = 0,
                        const std::function<void(position&)>& adjust = {}) {
    searchinfo& thread = prepare_node(fen, ply, nodes_before, adjust);
    const int score = negamax(thread.pos, thread, thread.stack + SEARCH_STACK_ROOT, -SCORE_INFINITE, SCORE_INFINITE,
                              depth, true, false);
    return {score, thread.nodes - nodes_before};
}

TEST_F(NegamaxRules, InsufficientMaterialIsADrawBelowTheRoot) {
    const struct {
        const char* name;
        const char* fen;
        bool draw;
    } cases[] = {
        {"two kings", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", true},
        {"king and knight", "4k3/8/8/8/8/8/8/4KN2 w - - 0 1", true},
        {"king and bishop", "4k3/8/8/8/8/8/8/4KB2 b - - 0 1", true},
        {"two knights", "4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", true},
        {"knight against knight", "4k1n1/8/8/8/8/8/8/4KN2 w - - 0 1", true},
        {"bishops on the same colour", "4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", true},
        {"bishops on opposite colours", "4k1b1/8/8/8/8/8/8/2B1K3 w - - 0 1", true},
        {"king and pawn", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false},
        {"king and rook", "4k3/8/8/8/8/8/8/4K2R w - - 0 1", false},
        {"two bishops of one side", "4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", false},
        {"knight against bishop", "4k1b1/8/8/8/8/8/8/4KN2 w - - 0 1", false},
    };
    for (const auto& c : cases) {
        clear_hash_table();
        const node_result even = search_node(c.fen, 1, 3, 0);
        if (c.draw) {
            // The draw score follows bit 1 of the node counter; nothing is searched.
            EXPECT_EQ(even.score, 1) << c.name;
            EXPECT_EQ(even.nodes_searched, 0u) << c.name;
            EXPECT_EQ(search_node(c.fen, 1, 3, 2).score, -1) << c.name;
        } else {
            EXPECT_GT(even.nodes_searched, 0u) << c.name;
        }
    }
}

TEST_F(NegamaxRules, RepetitionAndFiftyMovesBelowTheRootOnly) {
    // White mates with Ra8 unless the node is a draw.
    const char* mate_in_one = "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";
    auto repeated = [](position& pos) {
        pos.repetition_table[0] = pos.hash_key;
        pos.repetition_table[1] = 0x1234;
        pos.repetition_index = 2;
    };
    // The slot at the index itself holds the parent's key and is not compared.
    auto only_at_index = [](position& pos) {
        pos.repetition_table[0] = 0x1234;
        pos.repetition_table[1] = pos.hash_key;
        pos.repetition_index = 1;
    };
    auto fifty = [](int halfmoves) { return [halfmoves](position& pos) { pos.fifty = halfmoves; }; };

    const struct {
        const char* name;
        int ply;
        std::function<void(position&)> adjust;
        bool draw;
    } cases[] = {
        {"repeated below the root", 1, repeated, true},  {"hundred half-moves below the root", 1, fifty(100), true},
        {"ninety-nine half-moves", 1, fifty(99), false}, {"key only at the index", 1, only_at_index, false},
        {"repeated root", 0, repeated, false},           {"hundred half-moves at the root", 0, fifty(100), false},
    };
    for (const auto& c : cases) {
        clear_hash_table();
        const node_result r = search_node(mate_in_one, c.ply, 2, 0, c.adjust);
        if (c.draw) {
            EXPECT_EQ(r.score, 1) << c.name;
            EXPECT_EQ(r.nodes_searched, 0u) << c.name;
        } else {
            EXPECT_GT(r.nodes_searched, 0u) << c.name;
        }
    }
    clear_hash_table();
    EXPECT_EQ(search_node(mate_in_one, 1, 2, 0, only_at_index).score, MATE_VALUE - 2);
    clear_hash_table();
    EXPECT_EQ(search_node(mate_in_one, 0, 2, 0, repeated).score, MATE_VALUE - 1);
}

TEST_F(NegamaxRules, MateAndStalemateScores) {
    clear_hash_table();
    EXPECT_EQ(search_node("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 3, 1).score, -MATE_VALUE + 3);
    EXPECT_EQ(search_node("R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 0, 1).score, -MATE_VALUE);
    // Stalemate is 0 exactly, not a draw score of +-1.
    EXPECT_EQ(search_node("k7/8/1Q6/8/8/8/8/7K b - - 0 1", 3, 1, 2).score, 0);
    EXPECT_EQ(search_node("k7/8/1Q6/8/8/8/8/7K b - - 0 1", 3, 1, 0).score, 0);
    clear_hash_table();
    EXPECT_EQ(search_node("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 0, 3).score, MATE_VALUE - 1);
    // Black to move is mated in one whatever it plays.
    clear_hash_table();
    EXPECT_EQ(search_node("7k/8/6KQ/8/8/8/8/8 b - - 0 1", 0, 4).score, -MATE_VALUE + 2);
}

TEST_F(NegamaxRules, NegativeDepthIsALeaf) {
    const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    clear_hash_table();
    const node_result leaf = search_node(fen, 2, 0);
    clear_hash_table();
    const node_result negative = search_node(fen, 2, -3);
    EXPECT_EQ(negative.score, leaf.score);
    EXPECT_EQ(negative.nodes_searched, leaf.nodes_searched);
}

TEST_F(NegamaxRules, TheLastPlyStillSearches) {
    const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    clear_hash_table();
    const node_result last = search_node(fen, MAX_PLY - 1, 1);
    EXPECT_GT(last.nodes_searched, 0u);
    EXPECT_LT(std::abs(last.score), MATE_BOUND);
    EXPECT_TRUE(is_legal(from_fen(fen), test_engine().pool.threads[0].pv.pv_table[MAX_PLY - 1][MAX_PLY - 1]));
}

// ---------------------------------------------------------------------------
// search_position's answers

// Searches as "go" does, on the main thread; `adjust` may change the limits.
std::vector<std::string> run_search(const char* fen, const char* go_line,
                                    const std::function<void(search_limits&)>& adjust = {}) {
    const position pos = from_fen(fen);
    engine& e = test_engine();
    search_limits limits = limits_of(parse_go(go_line), pos.side, get_time_ms());
    if (adjust) adjust(limits);
    return lines_of(captured([&] {
        store_relaxed(e.pool.threads[0].stopped, std::uint8_t{0});
        search_position(pos, e.pool, limits, uci_listener());
    }));
}

int bestmove_of(const char* fen, const std::vector<std::string>& lines) {
    if (lines.empty() || lines.back().rfind("bestmove ", 0) != 0) return -1;
    return parse_move(from_fen(fen), lines.back().c_str() + 9);
}

TEST_F(SearchDriver, CutShortSearchesStillAnswerALegalMove) {
    const struct {
        const char* fen;
        const char* line;
    } cases[] = {
        {WHITE_TO_MOVE, "go depth 0\n"},
        {WHITE_TO_MOVE, "go wtime 0\n"},
        {WHITE_TO_MOVE, "go movetime 0\n"},
        {BLACK_TO_MOVE, "go btime -5\n"},
        // One legal move only: Kh8-g8.
        {"7k/8/6KQ/8/8/8/8/8 b - - 0 1", "go depth 0\n"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = run_search(c.fen, c.line);
        ASSERT_FALSE(lines.empty()) << c.line;
        const int move = bestmove_of(c.fen, lines);
        EXPECT_GT(move, 0) << c.line << lines.back();
        if (move > 0) {
            EXPECT_TRUE(is_legal(from_fen(c.fen), move)) << c.line << lines.back();
        }
    }
    // A depth of 0 is taken as 1: one depth to report.
    EXPECT_EQ(run_search(WHITE_TO_MOVE, "go depth 0\n").size(), 2u);
    // Where depth 1 alone takes 380,000 nodes, a move without time to think
    // is still found within a few: a first legal move if need be.
    const char* queens = "k4B1q/3rN1Q1/PQ2Q1qq/2P2PQP/3N1B2/pq6/qQ1q4/qb2RK2 b - - 0 1";
    // So with a strength level's budget, which otherwise lets depth 1 finish.
    const auto level_budget = [](search_limits& limits) {
        limits.node_limit = 100000;
        limits.level_budget = 1;
    };
    for (const char* line : {"go btime 0\n", "go btime 300 binc 10\n"}) {
        for (const bool limited : {false, true}) {
            const std::vector<std::string> lines =
                limited ? run_search(queens, line, level_budget) : run_search(queens, line);
            const int move = bestmove_of(queens, lines);
            EXPECT_TRUE(move > 0 && is_legal(from_fen(queens), move)) << line << limited;
            EXPECT_LT(test_engine().pool.threads[0].nodes, 2 * FALLBACK_NODES) << line << limited;
        }
    }
}

// GUIs show the last line beside the move played, so the last line begins
// with it wherever the search is cut off: just after a depth finished, in a
// re-search after a fail high (the line then says "lowerbound"), or before
// any depth finished. The narrowest window fails often, so that the sweep
// of node limits meets each case.
TEST_F(SearchDriver, TheLastLineShownBeginsWithTheMovePlayed) {
    const scoped_restore window(ASP_WINDOW);
    ASP_WINDOW = 1;
    const char* const fens[] = {
        WHITE_TO_MOVE,
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
    };
    int cut_in_a_fail_high = 0;
    for (const char* fen : fens) {
        std::vector<std::string> gos = {"go wtime 0\n"};
        for (int nodes = 500; nodes <= 20000; nodes = nodes * 9 / 8)
            gos.push_back("go nodes " + std::to_string(nodes) + "\n");
        for (const std::string& go : gos) {
            // The timed search leaves histories that differ run by run.
            new_game(test_engine());
            const std::vector<std::string> lines = run_search(fen, go.c_str());
            ASSERT_FALSE(lines.empty());
            const std::string& answer = lines.back();
            ASSERT_EQ(answer.rfind("bestmove ", 0), 0u) << answer;
            const std::string move = answer.substr(9, answer.find(' ', 9) - 9);
            std::string last;
            for (const std::string& line : lines)
                if (line.find(" pv ") != std::string::npos) last = line;
            EXPECT_NE(last, "") << fen << " " << go;
            if (last.empty()) continue;
            EXPECT_EQ(last.substr(last.find(" pv ") + 4, move.size() + 1), move + " ") << fen << " " << go << last;
            cut_in_a_fail_high += last.find(" lowerbound ") != std::string::npos;
        }
    }
    EXPECT_GT(cut_in_a_fail_high, 0);
}

// A bare king against a rook or a queen: a short search a move mates well
// inside the fifty moves, with the bare king in the centre or the kings far
// apart.
TEST_F(SearchDriver, ShortSearchesMateABareKing) {
    const char* const starts[] = {
        "8/8/8/4k3/8/8/8/R3K3 w - - 0 1",
        "8/8/R7/8/8/8/1k6/5K2 w - - 0 1",
        "8/6k1/8/8/8/8/3K4/7Q w - - 0 1",
    };
    searchinfo& thread = test_engine().pool.threads[0];
    for (const char* fen : starts) {
        clear_hash_table();
        std::memset(static_cast<void*>(&thread), 0, sizeof(searchinfo));
        position pos = from_fen(fen);
        int plies = 0;
        for (; plies < 100 && !legal_moves(pos).empty(); plies++) {
            int score = 0;
            ASSERT_TRUE(play_game_move(pos, search_silently(thread, pos, 5000, 25000, score))) << fen;
        }
        EXPECT_TRUE(in_check(pos) && legal_moves(pos).empty()) << fen << ": no mate in " << plies << " plies";
    }
}

TEST_F(SearchDriver, NoLegalMoveAnswersNone) {
    const char* const fens[] = {
        "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1",  // mate
        "k7/8/1Q6/8/8/8/8/7K b - - 0 1",      // stalemate
    };
    for (const char* fen : fens) {
        for (const char* line : {"go depth 4\n", "go depth 0\n", "go wtime 0 btime 0\n"})
            EXPECT_EQ(run_search(fen, line), (std::vector<std::string>{"bestmove (none)"})) << fen << " " << line;
    }
}

TEST_F(SearchDriver, NodeLimitStopsTheMainThread) {
    clear_hash_table();
    const std::vector<std::string> lines = run_search(WHITE_TO_MOVE, "go nodes 3000\n");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_GT(bestmove_of(WHITE_TO_MOVE, lines), 0);
    // Checked at every node: only the nodes already under way finish.
    EXPECT_GE(test_engine().pool.threads[0].nodes, 3000u);
    EXPECT_LE(test_engine().pool.threads[0].nodes, 3100u);
    const std::regex nodes_field(" nodes (\\d+) ");
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, nodes_field)) {
            EXPECT_LE(std::stoull(m[1]), 3000u) << line;
        }
    }
}

TEST_F(SearchDriver, InfoLinesReportEachDepthOnce) {
    clear_hash_table();
    const std::vector<std::string> lines = run_search(WHITE_TO_MOVE, "go depth 5\n");
    ASSERT_EQ(lines.size(), 6u);
    const std::regex info(
        "info depth (\\d+) seldepth \\d+ score (cp|mate) "
        "-?\\d+ nodes \\d+ nps \\d+ hashfull \\d+ time \\d+ pv "
        "([a-h][1-8][a-h][1-8][qrbn]? )+");
    for (int d = 1; d <= 5; d++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[d - 1], m, info)) << lines[d - 1];
        EXPECT_EQ(std::stoi(m[1]), d);
    }
    const std::string& last = lines[4];
    const std::size_t pv = last.find(" pv ");
    EXPECT_EQ(lines[5], "bestmove " + last.substr(pv + 4, last.find(' ', pv + 4) - pv - 4));
}

// Windows that cannot widen (none at all, or one the multiplier never grows)
// still settle: the driver falls back to the full window. The tunings are set
// directly, past the option checks.
TEST_F(SearchDriver, AspirationWindowsThatCannotWidenStillSettle) {
    const struct {
        const char* fen;
        int window;
        double multiplier;
        bool mated;
    } cases[] = {
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 0, 1.5, true},
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", 1, 1.0, true},
        {WHITE_TO_MOVE, 0, 1.5, false},
        {WHITE_TO_MOVE, 1, 1.0, false},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2, 1.4951063634743518, false},
    };
    const scoped_restore window(ASP_WINDOW);
    const scoped_restore multiplier(ASP_MULTIPLIER);
    for (const auto& c : cases) {
        ASP_WINDOW = c.window;
        ASP_MULTIPLIER = c.multiplier;
        clear_hash_table();
        const std::vector<std::string> lines = run_search(c.fen, "go depth 7\n");
        ASSERT_FALSE(lines.empty()) << c.fen;
        if (c.mated) {
            EXPECT_EQ(lines, (std::vector<std::string>{"bestmove (none)"})) << c.fen;
        } else {
            EXPECT_EQ(lines.size(), 8u) << c.fen << " window " << c.window;
            const int move = bestmove_of(c.fen, lines);
            EXPECT_TRUE(move > 0 && is_legal(from_fen(c.fen), move)) << lines.back();
        }
    }
}

// Helper threads search the same depths on their own records and stop when
// the main thread is done; only the main thread reports.
TEST_F(SearchDriver, ThreadedSearchPositionReportsOnce) {
    const one_search_thread_after restore;
    ASSERT_TRUE(parse_setoption(test_engine(), "setoption name Threads value 4\n"));
    ASSERT_EQ(test_engine().pool.count, 4);
    clear_hash_table();
    const char* fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    const std::vector<std::string> lines = run_search(fen, "go depth 8\n");
    ASSERT_EQ(lines.size(), 9u);
    for (int d = 1; d <= 8; d++) EXPECT_EQ(lines[d - 1].rfind("info depth " + std::to_string(d) + " ", 0), 0u);
    EXPECT_GT(bestmove_of(fen, lines), 0);
    for (int i = 1; i < test_engine().pool.count; i++) EXPECT_EQ(test_engine().pool.threads[i].stopped, 1) << i;
    // A node limit counts the main thread's nodes only.
    const std::vector<std::string> limited = run_search(fen, "go nodes 4000\n");
    EXPECT_GT(bestmove_of(fen, limited), 0);
    EXPECT_GE(test_engine().pool.threads[0].nodes, 4000u);
    EXPECT_LE(test_engine().pool.threads[0].nodes, 4100u);
    // A clock too short to think on (budget 0 after the move overhead) gets a
    // move from the main thread alone: no helper is started to be stopped.
    for (const char* line : {"go wtime 0 btime 0\n", "go wtime 300 btime 300 winc 10 binc 10\n"}) {
        const std::vector<std::string> quick = run_search(fen, line);
        EXPECT_GT(bestmove_of(fen, quick), 0) << line;
        // A helper that ran is told to stop at the end; these never were.
        for (int i = 1; i < test_engine().pool.count; i++) {
            EXPECT_EQ(test_engine().pool.threads[i].stopped, 0) << line << " thread " << i;
            EXPECT_EQ(test_engine().pool.threads[i].nodes, 0u) << line << " thread " << i;
        }
    }
}

}  // namespace
