#include "genfens.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "movegen.h"
#include "search.h"
#include "transposition.h"
#include "utils.h"

namespace {

// Random plies after a book line, and after the initial position, which
// needs more to give starts that differ (odd counts leave Black to move).
constexpr int BOOK_PLIES = 2;
constexpr int INITIAL_PLIES = 8;
// A short search, a few milliseconds: enough to see a piece hanging.
constexpr std::uint64_t SOFT_NODES = 4000;
constexpr std::uint64_t HARD_NODES = 40000;
// A pawn and a half: beyond it the start is decided.
constexpr int MAX_START_SCORE = INTERNAL_PER_PAWN * 3 / 2;
// A book whose lines all end in mates or repeat: give up rather than loop.
constexpr int MAX_REFUSALS_IN_A_ROW = 10000;

bool is_number(const std::string& word) {
    return !word.empty() && word.size() <= 19 && word.find_first_not_of("0123456789") == std::string::npos;
}

struct seeded_random {
    std::uint64_t state;
    std::uint64_t below(std::uint64_t n) { return splitmix64_next(state) % n; }
};

// The line's position after `plies` random legal moves, as FEN text; empty
// when the line is no position or the game ends on the way.
std::string random_descendant(const std::string& line, int plies, seeded_random& random, bool chess960) {
    position pos{};
    if (!load_fen(pos, line.c_str(), chess960)) return {};
    std::istringstream fields(line);
    std::string field;
    int fullmove = 1;
    for (int i = 0; i < 6 && fields >> field; i++)
        if (i == 5 && is_number(field)) fullmove = std::max(1, std::atoi(field.c_str()));
    move_word legal[MAX_MOVES];
    for (int ply = 0; ply < plies; ply++) {
        const int count = legal_moves(pos, legal);
        if (!count) return {};
        make_move(pos, legal[random.below(count)]);
        if (pos.side == WHITE) fullmove++;
    }
    return to_fen(pos, fullmove);
}

}  // namespace

std::optional<genfens_request> parse_genfens(const char* line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.size() < 2 || words[0] != "genfens" || !is_number(words[1])) return std::nullopt;
    genfens_request request;
    request.count = std::strtoull(words[1].c_str(), nullptr, 10);
    for (std::size_t i = 2; i + 1 < words.size(); i++) {
        if (words[i] == "seed" && is_number(words[i + 1]))
            request.seed = std::strtoull(words[i + 1].c_str(), nullptr, 10);
        if (words[i] == "book" && words[i + 1] != "None") request.book = words[i + 1];
    }
    return request;
}

bool read_book(const std::string& path, std::vector<std::string>& lines, bool chess960) {
    std::ifstream in(path);
    if (!in) return false;
    position pos{};
    for (std::string text; std::getline(in, text);) {
        std::istringstream fields(text.substr(0, text.find(';')));
        std::vector<std::string> words;
        for (std::string word; words.size() < 6 && fields >> word;) words.push_back(word);
        if (words.size() < 4) continue;
        // Counters only when both are there; an EPD line's operations are no counters.
        const bool counters = words.size() == 6 && is_number(words[4]) && is_number(words[5]);
        std::string fen = words[0] + " " + words[1] + " " + words[2] + " " + words[3];
        fen += counters ? " " + words[4] + " " + words[5] : " 0 1";
        if (load_fen(pos, fen.c_str(), chess960)) lines.push_back(fen);
    }
    return true;
}

std::uint64_t generate_fens(searchinfo& thread, std::uint64_t count, std::uint64_t seed,
                            const std::vector<std::string>& book, bool chess960,
                            const std::function<void(const std::string&)>& found) {
    seeded_random random{seed};
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t made = 0;
    int refusals = 0;
    while (made < count && refusals < MAX_REFUSALS_IN_A_ROW) {
        const bool from_book = !book.empty();
        const std::string& line = from_book ? book[random.below(book.size())] : std::string(start_position);
        const int plies = (from_book ? BOOK_PLIES : INITIAL_PLIES) + static_cast<int>(random.below(2));
        const std::string fen = random_descendant(line, plies, random, chess960);
        position start{};
        move_word legal[MAX_MOVES];
        bool keep = !fen.empty() && load_fen(start, fen.c_str(), chess960) && legal_moves(start, legal) > 0 &&
                    !is_insufficient_material(start) && !seen.count(start.hash_key);
        if (keep) {
            // Each search from a cleared record: what it finds depends only on the seed.
            std::memset(static_cast<void*>(&thread), 0, sizeof(searchinfo));
            int score = 0;
            search_silently(thread, start, SOFT_NODES, HARD_NODES, score);
            keep = score >= -MAX_START_SCORE && score <= MAX_START_SCORE;
        }
        if (!keep) {
            refusals++;
            continue;
        }
        refusals = 0;
        seen.insert(start.hash_key);
        found(fen);
        made++;
    }
    return made;
}

void run_genfens(engine& e, const char* line) {
    settle_go(e);
    const std::optional<genfens_request> request = parse_genfens(line);
    if (!request) {
        print_line("info string genfens needs: genfens N seed S book FILE|None\n");
        return;
    }
    std::vector<std::string> book;
    if (request->book && (!read_book(*request->book, book, e.settings.chess960) || book.empty())) {
        print_line("info string genfens: no positions in the book %s\n", request->book->c_str());
        return;
    }
    clear_hash_table();
    const std::uint64_t made =
        generate_fens(e.pool.threads[0], request->count, request->seed, book, e.settings.chess960,
                      [](const std::string& fen) { print_line("info string genfens %s\n", fen.c_str()); });
    if (made < request->count)
        print_line("info string genfens: %llu starts, then too many refused in a row\n",
                   static_cast<unsigned long long>(made));
}
