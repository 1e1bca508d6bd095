// The mate suite (bench/mates.epd) over pipes: within a fixed node budget,
// one thread, the engine announces each mate at its shortest distance and
// plays the one winning move. The mates in 1 to 3 run always; the whole
// suite, with a larger budget, only with the deep tests. Node budgets keep
// the answers the same on every machine and under the sanitizers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

struct mate_entry {
    std::string fen, bm, id;
    int dm = 0;
};

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<mate_entry> read_suite() {
    std::ifstream in(std::string(FERROLAN_SOURCE_DIR) + "/bench/mates.epd");
    std::vector<mate_entry> entries;
    for (std::string line; std::getline(in, line);) {
        if (trim(line).empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string board, side, castling, ep;
        fields >> board >> side >> castling >> ep;
        mate_entry e;
        e.fen = board + " " + side + " " + castling + " " + ep + " 0 1";
        std::string ops;
        std::getline(fields, ops);
        std::istringstream list(ops);
        for (std::string op; std::getline(list, op, ';');) {
            op = trim(op);
            const std::size_t blank = op.find(' ');
            const std::string code = op.substr(0, blank),
                              value = blank == std::string::npos ? "" : op.substr(blank + 1);
            if (code == "bm") e.bm = value;
            if (code == "dm") e.dm = std::stoi(value);
            if (code == "id")
                e.id = value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : value;
        }
        entries.push_back(e);
    }
    return entries;
}

// The one legal move that passes `names`, in coordinates, or "" when none
// or several do.
template <typename predicate>
std::string unique_move(position& pos, predicate names) {
    std::string found;
    for (const int move : legal_moves(pos)) {
        const std::string text = move_text(move);
        if (!names(move, text)) continue;
        if (!found.empty()) return "";
        found = text;
    }
    return found;
}

// The legal move a SAN text names, in coordinates, or "".
std::string san_to_move(const std::string& fen, std::string san) {
    init_engine_once();
    position pos = from_fen(fen.c_str());
    while (!san.empty() && (san.back() == '+' || san.back() == '#')) san.pop_back();
    if (san == "O-O" || san == "O-O-O") {
        // squares run a8 = 0 .. h1 = 63: the short side is the higher square
        return unique_move(pos, [&](int move, const std::string&) {
            return get_move_castling(move) && (san == "O-O") == (get_move_target(move) > get_move_source(move));
        });
    }
    char promotion = 0;
    if (const std::size_t at = san.find('='); at != std::string::npos) {
        if (at + 1 < san.size()) promotion = static_cast<char>(std::tolower(san[at + 1]));
        san.erase(at);
    }
    const std::size_t letter = san.empty() ? std::string::npos : std::string("NBRQK").find(san[0]);
    const int kind = letter == std::string::npos ? int{P} : static_cast<int>(letter) + 1;
    std::string squares = kind == P ? san : san.substr(1);
    std::erase(squares, 'x');
    if (squares.size() < 2) return "";
    const std::string target = squares.substr(squares.size() - 2), hint = squares.substr(0, squares.size() - 2);
    return unique_move(pos, [&](int move, const std::string& text) {
        return piece_kind(get_move_piece(move)) == kind && text.substr(2, 2) == target &&
               hint.find_first_not_of(text.substr(0, 2)) == std::string::npos &&
               (text.size() == 5 ? text[4] : 0) == promotion;
    });
}

struct result {
    bool announced = false;  // a mate in dm or fewer, for the move to play
    std::string best, last_score;
};

// Stops the search once it has announced: the rest of the budget would only
// confirm the mate.
result solve(engine_process& e, const mate_entry& m, const std::string& best, long nodes) {
    static const std::regex score_pattern("^info .*score (cp|mate) (-?\\d+) .* pv (\\S+)");
    e.send("ucinewgame");
    e.send("position fen " + m.fen);
    e.send("go nodes " + std::to_string(nodes));
    result r;
    bool stopped = false;
    while (const auto line = e.read_line(600000)) {
        if (line->rfind("bestmove ", 0) == 0) {
            r.best = line->substr(9, line->find(' ', 9) - 9);
            break;
        }
        std::smatch s;
        if (!std::regex_search(*line, s, score_pattern)) continue;
        r.last_score = s[1].str() + " " + s[2].str();
        const int mate = s[1] == "mate" ? std::stoi(s[2]) : 0;
        r.announced = mate > 0 && mate <= m.dm && s[3] == best;
        if (r.announced && !stopped) {
            e.send("stop");
            stopped = true;
        }
    }
    return r;
}

// Searches each entry with at most `max_dm` moves to mate; the misses in
// one message.
void expect_mates(int max_dm, long nodes) {
    const std::vector<mate_entry> suite = read_suite();
    ASSERT_GE(suite.size(), 40u) << "bench/mates.epd";
    engine_process e;
    e.send("setoption name Threads value 1");
    e.send("setoption name Hash value 16");
    int searched = 0;
    std::string misses;
    for (const mate_entry& m : suite) {
        const std::string best = san_to_move(m.fen, m.bm);
        ASSERT_FALSE(best.empty()) << m.id << ": " << m.bm << " is not one legal move of " << m.fen;
        ASSERT_GE(m.dm, 1) << m.id;
        if (m.dm > max_dm) continue;
        searched++;
        const result r = solve(e, m, best, nodes);
        if (!r.announced || r.best != best)
            misses += m.id + " (" + m.fen + ", bm " + m.bm + ", dm " + std::to_string(m.dm) + "): played " + r.best +
                      ", score " + r.last_score + "\n";
    }
    EXPECT_GT(searched, 0);
    EXPECT_TRUE(misses.empty()) << "missed at " << nodes << " nodes:\n" << misses;
}

// A SAN reader that misread a move would make the suite test nothing.
TEST(E2eMates, SanNamesOneLegalMove) {
    const struct {
        const char* fen;
        const char* san;
        const char* move;
    } cases[] = {
        {"4kb1r/p2n1ppp/4q3/4p1B1/4P3/1Q6/PPP2PPP/2KR4 w k - 1 16", "Qb8+", "b3b8"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O-O", "e1c1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O", "e8g8"},
        {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", "exd6", "e5d6"},
        {"1n5k/P7/8/8/8/8/8/7K w - - 0 1", "axb8=N", "a7b8n"},
        {"7k/8/8/R7/8/8/8/R6K w - - 0 1", "R1a3", "a1a3"},
        // two rooks reach a3: without a hint the text names no one move
        {"7k/8/8/R7/8/8/8/R6K w - - 0 1", "Ra3", ""},
        {"7k/8/8/8/8/8/8/7K w - - 0 1", "Qd4", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(san_to_move(c.fen, c.san), c.move) << c.fen << " " << c.san;
}

TEST(E2eMates, FindsTheShortMates) { expect_mates(3, 5'000'000); }

TEST(E2eMates, DeepFindsEveryMate) { expect_mates(7, 30'000'000); }

}  // namespace
