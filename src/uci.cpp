#include "uci.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "genfens.h"
#include "movegen.h"
#include "options.h"
#include "utils.h"
#include "wdl_model.h"

namespace {

constexpr const char* VERSION = "Ondrasse 0.9";
// What a tablebase win at the root shows as, in centipawns.
constexpr int TABLEBASE_WIN_CP = 20000;

// The number that starts `offset` characters after the keyword, or nothing
// when the keyword is absent.
std::optional<std::int64_t> keyword_value(const char* line, const char* keyword, std::size_t offset) {
    const char* found = std::strstr(line, keyword);
    if (!found) return std::nullopt;
    // Out-of-range numbers saturate rather than overflow.
    return std::strlen(found) >= offset ? std::strtoll(found + offset, nullptr, 10) : 0;
}

// The first occurrence of `word` as a whole word of the line, or null.
const char* find_word(const char* line, const char* word) {
    const std::size_t length = std::strlen(word);
    for (const char* at = std::strstr(line, word); at; at = std::strstr(at + 1, word)) {
        const bool starts = at == line || at[-1] == ' ' || at[-1] == '\t';
        const char after = at[length];
        if (starts && (after == 0 || after == ' ' || after == '\t' || after == '\n' || after == '\r')) return at;
    }
    return nullptr;
}

// The words after "searchmoves" (the engine takes the moves among them).
std::vector<std::string> searchmove_words(const char* line) {
    std::vector<std::string> words;
    const char* at = find_word(line, "searchmoves");
    if (!at) return words;
    at += std::strlen("searchmoves");
    for (;;) {
        while (*at == ' ' || *at == '\t') at++;
        std::size_t length = 0;
        while (at[length] && at[length] != ' ' && at[length] != '\t' && at[length] != '\n' && at[length] != '\r')
            length++;
        if (!length) return words;
        words.emplace_back(at, length);
        at += length;
    }
}

// ---------------------------------------------------------------------------
// A search's results as text

// P + 3N + 3B + 5R + 9Q of both sides: how the WDL model measures a board.
int wdl_material(const position& pos) {
    const bitboard* bb = pos.bitboards;
    return bit_count(bb[P] | bb[p]) + 3 * bit_count(bb[N] | bb[n] | bb[B] | bb[b]) + 5 * bit_count(bb[R] | bb[r]) +
           9 * bit_count(bb[Q] | bb[q]);
}

// One info line of a finished depth; `multipv` 0 leaves the line number
// out, as with one line.
void write_info_line(const depth_report& report, const root_line& root, int multipv) {
    const int score = root.score;
    const auto nps = static_cast<std::uint64_t>(
        static_cast<double>(report.nodes) / static_cast<double>(std::max<std::uint64_t>(report.time_ms, 1)) * 1000.0);
    char line[8192];
    int len = std::snprintf(line, sizeof(line), "info depth %d seldepth %d ", report.depth, root.seldepth);
    if (multipv) len += std::snprintf(line + len, sizeof(line) - len, "multipv %d ", multipv);
    len += std::snprintf(line + len, sizeof(line) - len, "score ");
    wdl_permille wdl;
    if (is_mating_score(score) || is_mated_score(score)) {
        const int mate = mate_in_moves(score);
        len += std::snprintf(line + len, sizeof(line) - len, "mate %d ", mate);
        wdl = wdl_of_mate(mate);
    } else if (std::abs(score) > MATE_BOUND) {
        // A tablebase win or loss: as GUIs show them, 200 pawns less a
        // centipawn for each ply to the position the tables hold.
        const int plies = TABLEBASE_WIN - std::abs(score);
        len += std::snprintf(line + len, sizeof(line) - len, "cp %d ",
                             score > 0 ? TABLEBASE_WIN_CP - plies : -TABLEBASE_WIN_CP + plies);
        wdl = score > 0 ? wdl_permille{1000, 0, 0} : wdl_permille{0, 0, 1000};
    } else {
        len += std::snprintf(line + len, sizeof(line) - len, "cp %d ", score * 100 / INTERNAL_PER_PAWN);
        wdl = wdl_of_score(NETWORK_WDL, score, wdl_material(*report.root));
    }
    if (report.bound != score_bound::exact)
        len += std::snprintf(line + len, sizeof(line) - len,
                             report.bound == score_bound::lower ? "lowerbound " : "upperbound ");
    if (report.show_wdl)
        len += std::snprintf(line + len, sizeof(line) - len, "wdl %d %d %d ", wdl.win, wdl.draw, wdl.loss);
    len += std::snprintf(line + len, sizeof(line) - len, "nodes %llu nps %llu hashfull %d ",
                         static_cast<unsigned long long>(report.nodes), static_cast<unsigned long long>(nps),
                         report.hashfull);
    if (report.tbhits)
        len += std::snprintf(line + len, sizeof(line) - len, "tbhits %llu ",
                             static_cast<unsigned long long>(report.tbhits));
    len +=
        std::snprintf(line + len, sizeof(line) - len, "time %llu pv ", static_cast<unsigned long long>(report.time_ms));
    for (int i = 0; i < root.length && len < static_cast<int>(sizeof(line)) - 16; i++) {
        len += format_move(line + len, root.moves[i]);
        line[len++] = ' ';
    }
    line[len] = 0;
    print_line("%s\n", line);
}

void print_depth(const depth_report& report) {
    for (int k = 0; k < report.count; k++) write_info_line(report, report.lines[k], report.numbered ? k + 1 : 0);
}

// "bestmove" with the move's text, or "(none)" for 0, and the reply
// expected when there is one.
void print_best_move(move_word move, move_word reply) {
    char text[8], reply_text[8];
    if (move)
        text[format_move(text, move)] = 0;
    else
        std::strcpy(text, "(none)");
    if (move && reply) {
        reply_text[format_move(reply_text, reply)] = 0;
        print_line("bestmove %s ponder %s\n", text, reply_text);
    } else {
        print_line("bestmove %s\n", text);
    }
}

void print_currmove(int depth, move_word move, int number) {
    char text[8];
    text[format_move(text, move)] = 0;
    print_line("info depth %d currmove %s currmovenumber %d\n", depth, text, number);
}

}  // namespace

search_listener uci_listener() { return {print_depth, print_best_move, print_depth, print_currmove}; }

void parse_position(position& pos, const char* line, bool chess960) {
    const char* rest = std::strlen(line) > 9 ? line + 9 : "";
    position next = pos;
    bool accepted;
    if (std::strncmp(rest, "startpos", 8) == 0) {
        accepted = load_fen(next, start_position, chess960);
    } else if (const char* fen = std::strstr(rest, "fen")) {
        accepted = fen[3] != 0 && load_fen(next, fen + 4, chess960);
    } else {
        accepted = load_fen(next, start_position, chess960);
    }
    if (!accepted) return;

    if (const char* list = std::strstr(rest, "moves")) {
        const char* cursor = list + 5;
        if (*cursor == ' ') cursor++;
        while (*cursor && *cursor != '\n') {
            // An illegal move ends the list as an unknown one does; playing
            // on past it would leave the wrong side to move.
            const int move = parse_move(next, cursor);
            if (!move || !play_game_move(next, move)) break;
            while (*cursor && *cursor != ' ') cursor++;
            if (*cursor == ' ') cursor++;
        }
    }
    pos = next;
}

go_limits parse_go(const char* line) {
    go_limits go;
    if (const char* perft = std::strstr(line, "perft")) {
        const long long depth = std::strlen(perft) >= 6 ? std::strtoll(perft + 6, nullptr, 10) : 0;
        go.perft = static_cast<int>(std::clamp<long long>(depth, 0, MAX_PLY));
        return go;
    }
    go.inc[WHITE] = keyword_value(line, "winc", 5).value_or(0);
    go.inc[BLACK] = keyword_value(line, "binc", 5).value_or(0);
    go.time[WHITE] = keyword_value(line, "wtime", 6);
    go.time[BLACK] = keyword_value(line, "btime", 6);
    go.movestogo = keyword_value(line, "movestogo", 10);
    go.movetime = keyword_value(line, "movetime", 9);
    go.nodes = keyword_value(line, "nodes", 6).value_or(0);
    go.depth = keyword_value(line, "depth", 6);
    go.infinite = find_word(line, "infinite") != nullptr;
    go.ponder = find_word(line, "ponder") != nullptr;
    if (const char* mate = find_word(line, "mate")) go.mate = std::strtoll(mate + 4, nullptr, 10);
    go.searchmoves = searchmove_words(line);
    return go;
}

namespace {

// One command line; false for "quit".
bool run_command(engine& e, const char* line) {
    if (starts_with(line, "isready")) {
        print_line("readyok\n");
    } else if (starts_with(line, "position")) {
        settle_go(e);
        parse_position(e.game, line, e.settings.chess960);
    } else if (starts_with(line, "ucinewgame")) {
        new_game(e);
    } else if (starts_with(line, "go")) {
        settle_go(e);
        if (e.network_unread)
            print_line("info string NNUE evaluation using the built-in network (%s could not be read)\n",
                       e.network_file.c_str());
        else
            print_line("info string NNUE evaluation using %s\n", e.network_file.c_str());
        start_go(e, parse_go(line));
    } else if (starts_with(line, "stop")) {
        stop_search(e);
    } else if (starts_with(line, "quit")) {
        return false;
    } else if (starts_with(line, "uci")) {
        print_line("id name Ferrolan %s AB\n", VERSION);
        print_line("id author Brannoch\n");
        print_uci_options(e);
        print_line("uciok\n");
    } else if (starts_with(line, "spsa")) {
        print_spsa();
    } else if (starts_with(line, "genfens")) {
        run_genfens(e, line);
    } else if (starts_with(line, "setoption")) {
        settle_go(e);
        parse_setoption(e, line);
    } else if (starts_with(line, "ponderhit")) {
        ponderhit(e);
    }
    return true;
}

// Each argument is one command line, run once the one before has finished
// (a script has no one to send "stop"); an argument beginning with "bench"
// runs the bench.
void run_arguments(engine& e, int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        finish_go(e);
        if (std::strncmp(argv[i], "bench", 5) == 0) {
            run_bench(e);
            continue;
        }
        // With the line break a line read from the input has.
        const std::string line = std::string(argv[i]) + "\n";
        if (!run_command(e, line.c_str())) {
            stop_search(e);
            return;
        }
    }
    finish_go(e);
}

}  // namespace

void uci_loop(engine& e, int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    print_line("Ferrolan %s by Brannoch\n", VERSION);
    parse_position(e.game, "position startpos");
    e.listener = uci_listener();

    if (argc > 1) {
        run_arguments(e, argc, argv);
        return;
    }

    // A line is read whole, however long: a GUI sends the whole game with
    // every move.
    char* line = nullptr;
    std::size_t capacity = 0;
    bool quit = false;
    for (;;) {
        std::fflush(stdout);
        // End of input means the interface is gone: leave as "quit" does,
        // except that a perft piped in by a script still ends with its report.
        if (getline(&line, &capacity, stdin) < 0) break;
        if (line[0] == '\n') continue;
        if (!run_command(e, line)) {
            quit = true;
            break;
        }
    }
    std::free(line);
    if (quit)
        stop_search(e);
    else
        settle_go(e);
}
