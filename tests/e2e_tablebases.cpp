// The tablebases over pipes: what setting SyzygyPath says, tbhits on the
// info lines, results kept at the root near the 50-move limit and played on
// to the win, searches the tables cannot touch left as they were, and the
// path set while eight threads search.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine_process.h"
#include "tablebase_oracle.h"
#include "tablebases.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

constexpr const char* KRK = "8/8/8/8/8/3k4/8/3K1R2 w - - 0 1";
constexpr const char* KRK_NEAR_THE_LIMIT = "8/8/8/8/8/3k4/8/3K1R2 w - - 77 1";
// Six pieces: the captures the search looks at reach the tables.
constexpr const char* SIX_PIECES = "8/8/4k3/8/8/3n4/8/R2QK2r w - - 0 1";

#define REQUIRE_TABLES()                                                                 \
    do {                                                                                 \
        if (!tablebases_built()) GTEST_SKIP() << "built without libfathom-dev";          \
        if (const std::string why = tables_missing(); !why.empty()) GTEST_SKIP() << why; \
        init_engine_once();                                                              \
    } while (0)

// The info line's fields in their order, tbhits after hashfull when present.
const std::regex& info_pattern() {
    static const std::regex pattern(
        "info depth \\d+ seldepth \\d+ score (cp|mate) (-?\\d+) (?:lowerbound |upperbound )?nodes \\d+ nps \\d+ "
        "hashfull \\d+ "
        "(?:tbhits (\\d+) )?time \\d+ pv .*");
    return pattern;
}

struct search_result {
    std::vector<std::string> lines;
    std::string best;
    int infos = 0, infos_with_tbhits = 0;
    std::string last_score;  // "cp 20000", "mate 3", ...
};

struct engine : engine_process {
    engine() { read_line(); }

    std::vector<std::string> sync(int timeout_ms = 30000) {
        send("isready");
        std::vector<std::string> lines = read_until("readyok", timeout_ms);
        if (!lines.empty() && lines.back() == "readyok") lines.pop_back();
        return lines;
    }

    std::vector<std::string> set_path(const std::string& path) {
        send("setoption name SyzygyPath value " + path);
        return sync();
    }

    search_result go(const std::string& fen, const std::string& go_line, int timeout_ms = 60000) {
        send("position fen " + fen);
        send(go_line);
        return answer(timeout_ms);
    }

    search_result answer(int timeout_ms = 60000) {
        search_result r;
        r.lines = read_until("bestmove ", timeout_ms);
        for (const std::string& line : r.lines) {
            std::smatch m;
            // A long search's root move lines carry no score.
            if (!starts_with(line, "info depth") || line.find(" currmove ") != std::string::npos) continue;
            r.infos++;
            EXPECT_TRUE(std::regex_match(line, m, info_pattern())) << line;
            if (m.empty()) continue;
            r.infos_with_tbhits += m[3].matched;
            r.last_score = std::string(m[1]) + " " + std::string(m[2]);
        }
        if (!r.lines.empty() && starts_with(r.lines.back(), "bestmove "))
            r.best = r.lines.back().substr(9, r.lines.back().find(' ', 9) - 9);
        return r;
    }
};

std::string tables_found_line() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(syzygy_dir()))
        count += entry.path().extension() == ".rtbw";
    return "info string found " + std::to_string(count) + " tablebases";
}

TEST(E2eTablebases, PathSaysWhatItFoundAndSearchesShowTbhits) {
    REQUIRE_TABLES();
    engine e;
    EXPECT_EQ(e.set_path(syzygy_dir()),
              (std::vector<std::string>{"info string set SyzygyPath to " + syzygy_dir(), "", tables_found_line()}));
    // An unreadable folder beside it is named; its neighbour's tables stay.
    EXPECT_EQ(e.set_path("/no/such/folder:" + syzygy_dir()),
              (std::vector<std::string>{"info string set SyzygyPath to /no/such/folder:" + syzygy_dir(), "",
                                        "info string could not read the tablebase folder /no/such/folder",
                                        tables_found_line()}));

    // A root in the tables: every line shows the hits and the tables' win.
    const search_result root = e.go(KRK, "go depth 8");
    ASSERT_GT(root.infos, 0) << root.lines.back();
    EXPECT_EQ(root.infos_with_tbhits, root.infos);
    EXPECT_EQ(root.last_score, "cp 20000");
    if (oracle_missing().empty()) {
        position pos = from_fen(KRK);
        const auto oracle = ask_oracle(KRK);
        ASSERT_TRUE(oracle);
        EXPECT_NE(
            std::find(oracle->winning.begin(), oracle->winning.end(), san_of(pos, move_of(pos, root.best.c_str()))),
            oracle->winning.end())
            << root.best;
    }

    // Six pieces: the search's own probes after captures.
    const search_result search = e.go(SIX_PIECES, "go depth 10");
    ASSERT_GT(search.infos, 0);
    EXPECT_GT(search.infos_with_tbhits, 0);

    // Without tables, no line has the field.
    e.set_path("<empty>");
    const search_result none = e.go(KRK, "go depth 8");
    ASSERT_GT(none.infos, 0);
    EXPECT_EQ(none.infos_with_tbhits, 0);
}

// With 77 plies gone, only Rf4 still mates within the rule.
TEST(E2eTablebases, KeepsTheWinNearTheFiftyMoveLimit) {
    REQUIRE_TABLES();
    engine e;
    e.set_path(syzygy_dir());
    for (const char* go : {"go depth 6", "go movetime 200"}) {
        const search_result r = e.go(KRK_NEAR_THE_LIMIT, go);
        EXPECT_EQ(r.best, "f1f4") << go;
    }
}

// The engine plays both sides with the tables from a win the 50-move rule
// leaves little room for (and a rook ending with a pawn to promote); the
// winner mates before the counter runs out, and every move the winner
// makes keeps the oracle's win.
TEST(E2eTablebases, PlaysOnToAWinWithinTheRule) {
    REQUIRE_TABLES();
    const struct {
        const char* fen;
        int max_plies;
    } games[] = {
        {"8/8/8/8/8/3k4/8/3K1R2 w - - 60 1", 60},
        // The Lucena position.
        {"1K1k4/1P6/8/8/8/8/r7/2R5 w - - 0 1", 400},
    };
    for (const auto& game : games) {
        engine e;
        e.set_path(syzygy_dir());
        position pos = from_fen(game.fen);
        const int winner = pos.side;
        std::string moves;
        bool mated = false;
        for (int ply = 0; ply < game.max_plies && !mated; ply++) {
            const std::string line = std::string("position fen ") + game.fen + (moves.empty() ? "" : " moves" + moves);
            e.send(line);
            e.send("go movetime 40");
            const search_result r = e.answer();
            ASSERT_FALSE(r.best.empty()) << line;
            const int move = move_of(pos, r.best.c_str());
            ASSERT_TRUE(is_legal(pos, move)) << r.best << " in " << to_fen(pos);
            if (pos.side == winner && oracle_missing().empty()) {
                const auto oracle = ask_oracle(to_fen(pos));
                ASSERT_TRUE(oracle);
                EXPECT_NE(std::find(oracle->winning.begin(), oracle->winning.end(), san_of(pos, move)),
                          oracle->winning.end())
                    << r.best << " gives the win away in " << to_fen(pos);
            }
            ASSERT_TRUE(play_game_move(pos, move));
            ASSERT_LT(pos.fifty, 100u) << "the 50-move rule drew " << game.fen << moves;
            moves += " " + r.best;
            mated = legal_moves(pos).empty() && in_check(pos);
        }
        EXPECT_TRUE(mated) << game.fen << moves;
        EXPECT_NE(pos.side, winner);
    }
}

// Positions the tables never reach search exactly as without them.
TEST(E2eTablebases, TablesLeaveOtherSearchesAsTheyWere) {
    REQUIRE_TABLES();
    std::vector<std::string> runs[2];
    for (int with_tables = 0; with_tables < 2; with_tables++) {
        engine e;
        if (with_tables) e.set_path(syzygy_dir());
        for (const char* fen : {KIWIPETE, ITALIAN_BLACK}) {
            const search_result r = e.go(fen, "go depth 9");
            EXPECT_EQ(r.infos_with_tbhits, 0);
            for (const std::string& line : r.lines)
                // Lines only a slow run prints (after its first seconds) are no difference.
                if (starts_with(line, "info depth") && line.find("currmove") == std::string::npos &&
                    line.find("bound ") == std::string::npos)
                    runs[with_tables].push_back(std::regex_replace(line, std::regex(" nps \\d+| time \\d+"), ""));
            runs[with_tables].push_back(r.lines.back());
        }
    }
    EXPECT_EQ(runs[1], runs[0]);
}

// Setting the path stops a search of eight threads that probe, then loads;
// the next search probes the new tables.
TEST(E2eTablebases, ThreadedPathSetDuringASearch) {
    REQUIRE_TABLES();
    engine e;
    e.send("setoption name Threads value 8");
    e.set_path(syzygy_dir());
    for (int round = 0; round < 3; round++) {
        e.send(std::string("position fen ") + SIX_PIECES);
        e.send("go infinite");
        e.send("setoption name SyzygyPath value " + syzygy_dir());
        const std::vector<std::string> lines = e.sync();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(
            std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return starts_with(l, "bestmove"); }),
            lines.end());
        EXPECT_EQ(lines.back(), tables_found_line());
    }
    const search_result r = e.go(SIX_PIECES, "go depth 10");
    EXPECT_GT(r.infos_with_tbhits, 0);
    EXPECT_FALSE(r.best.empty());
}

}  // namespace
