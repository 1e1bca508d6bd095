/*
 * Works out from a UCI line alone what kind of command it is, what board it leaves, how castling
 * is read afterwards and what limits a search has. Nothing is remembered between calls: the caller
 * carries the position and the Chess960 flag from line to line. A go line is first parsed into a
 * go_request, and the two functions that judge its limits use its numbers only when strict is set.
 * Doubtful text ends as an unknown outcome or a request that is not strict, so callers can skip
 * their checks.
 */
#include "protocol_model.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chess_rules.h"
#include "position.h"

namespace {

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The text as the engine's C string handlers see it.
std::string c_text(const std::string& line) { return line.substr(0, line.find('\0')); }

// Blanks are not merged: "a  b" gives "a", "" and "b", and a trailing blank gives an empty last
// word. In read_go such an empty word matches nothing and leaves the line not strict.
std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t blank = text.find(' ', at);
        const std::size_t end = blank == std::string::npos ? text.size() : blank;
        words.push_back(text.substr(at, end - at));
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    return words;
}

// An optional minus and up to 18 digits: a number every reader agrees on.
bool plain_integer(const std::string& word, long long& value) {
    // For an empty word, word[0] is the terminating null, so the count is 0 and the test below
    // refuses it.
    const std::size_t digits = word.size() - (word[0] == '-' ? 1 : 0);
    if (word.empty() || digits == 0 || digits > 18) return false;
    for (std::size_t i = word[0] == '-' ? 1 : 0; i < word.size(); i++)
        if (word[i] < '0' || word[i] > '9') return false;
    value = std::stoll(word);
    return true;
}

// Tests the shape alone, not legality, and leaves a fifth character unchecked: e7e8q and e7e8x
// both pass.
bool move_like(const std::string& word) {
    if (word.size() != 4 && word.size() != 5) return false;
    return word[0] >= 'a' && word[0] <= 'h' && word[1] >= '1' && word[1] <= '8' && word[2] >= 'a' && word[2] <= 'h' &&
           word[3] >= '1' && word[3] <= '8';
}

}  // namespace

// The first matching prefix wins, so "goto" counts as go, while a line with a leading blank gives
// none.
command_kind classify(const std::string& line) {
    const std::string text = c_text(line);
    // The engine's order: "ucinewgame" before "uci", every test a prefix.
    static const struct {
        const char* prefix;
        command_kind kind;
    } table[] = {{"isready", command_kind::isready},
                 {"position", command_kind::position},
                 {"ucinewgame", command_kind::ucinewgame},
                 {"go", command_kind::go},
                 {"stop", command_kind::stop},
                 {"quit", command_kind::quit},
                 {"uci", command_kind::uci},
                 {"spsa", command_kind::spsa},
                 {"setoption", command_kind::setoption}};
    for (const auto& entry : table)
        if (starts_with(text, entry.prefix)) return entry.kind;
    return command_kind::none;
}

position_outcome apply_position(const std::string& line, position& pos, bool chess960) {
    if (line.find('\0') != std::string::npos) return position_outcome::unknown;
    const std::size_t cr = line.find('\r');
    if (cr != std::string::npos && cr + 1 != line.size()) return position_outcome::unknown;
    // Nine is the length of "position ". A bare "position" leaves rest empty and falls through to
    // the starting position.
    const std::string rest = line.size() > 9 ? line.substr(9) : "";

    // The work is done on this scratch board, so a refused or unknown line can return midway with
    // pos unchanged.
    position next;
    if (starts_with(rest, "startpos")) {
        position_from_fen(next, start_position, chess960);
    } else if (const std::size_t fen = rest.find("fen"); fen != std::string::npos) {
        // The FEN reader gets what the engine's does: the rest of the line.
        if (fen + 3 >= rest.size() || !position_from_fen(next, (rest.substr(fen + 4) + "\n").c_str(), chess960))
            return position_outcome::refused;
    } else {
        position_from_fen(next, start_position, chess960);
    }

    std::size_t list = rest.find("moves");
    if (list == std::string::npos) {
        pos = next;
        return position_outcome::set;
    }
    std::string moves = rest.substr(list + 5);
    if (!moves.empty() && moves.back() == '\r') moves.pop_back();
    if (!moves.empty() && moves[0] != ' ') return position_outcome::unknown;
    if (!moves.empty()) moves.erase(0, 1);
    if (!moves.empty()) {
        // Each text is matched on the board left by the moves before it. From the start, "e2e4
        // e2e4 d7d5" plays the first move, stops at the second because Black is to move, and never
        // reads d7d5; the outcome is still set.
        for (const std::string& text : split_blanks(moves)) {
            if (const int move = find_legal_move(next, text)) {
                play_move(next, move);
                continue;
            }
            // A legal move followed by more letters: the engine may read the move alone.
            if ((text.size() > 4 && find_legal_move(next, text.substr(0, 4))) ||
                (text.size() > 5 && find_legal_move(next, text.substr(0, 5))))
                return position_outcome::unknown;
            break;
        }
    }
    pos = next;
    return position_outcome::set;
}

bool chess960_after(const std::string& line, bool chess960) {
    // An added option: its name in any case; then the engine looks for the
    // first " value " as written, and the word after it decides.
    const std::string text = c_text(line);
    if (!starts_with(lower(text), "setoption name uci_chess960 value ")) return chess960;
    // This search uses the text as written, so "setoption name uci_chess960 VALUE true" passes the
    // test above but leaves the flag as it was.
    const std::size_t at = text.find(" value ");
    if (at == std::string::npos) return chess960;
    const std::string value = lower(text.substr(at + 7));
    if (starts_with(value, "true")) return true;
    if (starts_with(value, "false")) return false;
    return chess960;
}

go_request read_go(const std::string& line) {
    go_request go;
    const std::string text = c_text(line);
    // Set before the early returns, so a malformed perft line is still known as perft.
    go.perft = text.find("perft") != std::string::npos;
    std::string body = text;
    if (!body.empty() && body.back() == '\r') body.pop_back();
    if (body.find_first_of("\r\t") != std::string::npos || text.size() != line.size()) return go;
    const std::vector<std::string> words = split_blanks(body);
    if (words.empty() || words[0] != "go") return go;

    struct number_word {
        const char* name;
        long long* value;
    } numbers[] = {{"depth", &go.depth},      {"nodes", &go.nodes},         {"movetime", &go.movetime},
                   {"wtime", &go.wtime},      {"btime", &go.btime},         {"winc", &go.winc},
                   {"binc", &go.binc},        {"movestogo", &go.movestogo}, {"mate", &go.mate},
                   {"perft", &go.perft_depth}};
    bool seen_searchmoves = false;
    for (std::size_t i = 1; i < words.size(); i++) {
        const std::string& word = words[i];
        bool known = false;
        // Minus one marks an absent number, so a field no longer at -1 is a repeat, and a given -1
        // is refused because it would look absent. "depth 5 depth 6" thus returns with depth 5 and
        // strict false.
        for (number_word& n : numbers) {
            if (word != n.name) continue;
            // Each word once, with its number: the engine reads the first occurrence.
            if (*n.value != -1 || i + 1 >= words.size() || !plain_integer(words[i + 1], *n.value) || *n.value == -1)
                return go;
            i++;
            known = true;
        }
        if (known) continue;
        if (word == "infinite" && !go.infinite) {
            go.infinite = true;
        } else if (word == "ponder" && !go.ponder) {
            go.ponder = true;
        } else if (word == "searchmoves" && !seen_searchmoves) {
            seen_searchmoves = true;
            while (i + 1 < words.size() && move_like(words[i + 1])) i++;
        } else {
            return go;
        }
    }
    go.strict = true;
    return go;
}

long long go_time_limit(const go_request& go, int side) {
    if (!go.strict || go.perft || go.infinite || go.ponder) return 0;
    // A move time replaces the clock (an odd line gives both; a GUI, one).
    if (go.movetime != -1) return std::max(go.movetime, 0LL);
    // An absent or negative clock becomes 0, meaning no limit. With wtime 60000 and btime 50000,
    // Black gets 50000; increments are not added.
    return std::max(side == WHITE ? go.wtime : go.btime, 0LL);
}

bool go_ends_soon(const go_request& go, int side) {
    if (!go.strict || go.perft || go.infinite || go.ponder) return false;
    const long long limit = go_time_limit(go, side);
    // One small limit is enough: depth 3 with a clock of 60000 ms passes by its depth, while a
    // mate limit does not count.
    return (go.depth >= 1 && go.depth <= 4) || (go.nodes >= 1 && go.nodes <= 20000) || (limit > 0 && limit <= 2000);
}
