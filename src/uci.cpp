#include "uci.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "attacks.h"
#include "bitboards.h"
#include "movegen.h"
#include "nnue.h"
#include "perft.h"
#include "search.h"
#include "threads.h"
#include "transposition.h"
#include "utils.h"

position pos;
searchinfo* threads = nullptr;

const char* const start_position = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 ";

namespace {

constexpr const char* VERSION = "Ondrasse 0.9";
constexpr int DEFAULT_HASH_MB = 16;
constexpr int MIN_HASH_MB = 4;
constexpr int MAX_HASH_MB = 65536;

// The game line keeps at most this many keys, so the deepest search path
// (one key per ply, null moves included) still fits in the table.
constexpr std::uint32_t GAME_HISTORY_LIMIT = REPETITION_TABLE_SIZE - MAX_PLY - 2;
// Keys kept when the game line is compacted: more than the fifty-move rule
// lets any position repeat across.
constexpr std::uint32_t GAME_HISTORY_KEPT = 400;

// ---------------------------------------------------------------------------
// FEN

int piece_from_char(char c) {
    const char* letters = "PNBRQKpnbrqk";
    const char* found = c ? std::strchr(letters, c) : nullptr;
    return found ? static_cast<int>(found - letters) : -1;
}

// The en-passant square must be the one a pawn of the side not to move just
// passed over, with that pawn in front of it; anything else is dropped.
bool plausible_enpassant(const position& pos, int sq) {
    const int pusher = pos.side ^ 1;
    const int behind = pusher == WHITE ? sq - 8 : sq + 8;
    const int wanted_rank = pusher == WHITE ? 3 : 6;
    if (rank_of(sq) != wanted_rank) return false;
    if (get_bit(pos.occupancies[BOTH], sq)) return false;
    return pos.mailbox[behind] == make_piece(pusher, P);
}

// Castling rights only stand with the king and the rook at home.
void drop_impossible_castling(position& pos) {
    struct right {
        int bit, king_sq, king, rook_sq, rook;
    };
    constexpr right rights[4] = {{WHITE_KINGSIDE, e1, K, h1, R},
                                 {WHITE_QUEENSIDE, e1, K, a1, R},
                                 {BLACK_KINGSIDE, e8, k, h8, r},
                                 {BLACK_QUEENSIDE, e8, k, a8, r}};
    for (const right& x : rights)
        if (pos.mailbox[x.king_sq] != x.king || pos.mailbox[x.rook_sq] != x.rook) pos.castle &= ~x.bit;
}

}  // namespace

bool load_fen(position& out, const char* fen) {
    position pos;
    std::memset(&pos, 0, sizeof(pos));
    std::memset(pos.mailbox, NO_PIECE, sizeof(pos.mailbox));
    pos.enpassant = NO_SQUARE;
    pos.ply = out.ply;
    pos.seldepth = out.seldepth;
    pos.excluded_move = out.excluded_move;

    // Placement: eight ranks of exactly eight squares each.
    const char* c = fen;
    for (int rank = 0; rank < 8; rank++) {
        int file = 0;
        while (file < 8) {
            if (*c >= '1' && *c <= '8') {
                file += *c - '0';
            } else {
                const int piece = piece_from_char(*c);
                if (piece < 0) return false;
                set_bit(pos.bitboards[piece], rank * 8 + file);
                pos.mailbox[rank * 8 + file] = piece;
                file++;
            }
            c++;
        }
        if (file != 8) return false;
        if (rank < 7 && *c++ != '/') return false;
    }
    if (*c != ' ' || c[1] == 0 || c[1] == ' ' || c[1] == '\n' || c[1] == '\r') return false;

    // Side to move: anything but "w" is Black.
    pos.side = c[1] == 'w' ? WHITE : BLACK;
    c += 2;

    // Castling field
    if (*c == ' ') c++;
    for (; *c && *c != ' ' && *c != '\n'; c++) {
        switch (*c) {
            case 'K': pos.castle |= WHITE_KINGSIDE; break;
            case 'Q': pos.castle |= WHITE_QUEENSIDE; break;
            case 'k': pos.castle |= BLACK_KINGSIDE; break;
            case 'q': pos.castle |= BLACK_QUEENSIDE; break;
            default: break;
        }
    }

    bitboard* bb = pos.bitboards;
    pos.occupancies[WHITE] = bb[P] | bb[N] | bb[B] | bb[R] | bb[Q] | bb[K];
    pos.occupancies[BLACK] = bb[p] | bb[n] | bb[b] | bb[r] | bb[q] | bb[k];
    pos.occupancies[BOTH] = pos.occupancies[WHITE] | pos.occupancies[BLACK];

    // En passant field, then the halfmove clock.
    if (*c == ' ') {
        c++;
        if (*c >= 'a' && *c <= 'h' && c[1] >= '1' && c[1] <= '8') {
            const int sq = (c[0] - 'a') + (8 - (c[1] - '0')) * 8;
            if (plausible_enpassant(pos, sq)) pos.enpassant = sq;
        }
        while (*c && *c != ' ' && *c != '\n') c++;
        if (*c == ' ') pos.fifty = static_cast<std::uint32_t>(std::atoi(c + 1));
    }

    // Invariants the rest of the engine relies on.
    if (bit_count(bb[K]) != 1 || bit_count(bb[k]) != 1) return false;
    constexpr bitboard back_ranks = 0xff000000000000ffULL;
    if ((bb[P] | bb[p]) & back_ranks) return false;
    if (is_square_attacked(pos, lowest_square(bb[make_piece(pos.side ^ 1, K)]), pos.side)) return false;
    drop_impossible_castling(pos);

    pos.hash_key = generate_hash_key(pos);
    std::memcpy(&out, &pos, sizeof(pos));
    return true;
}

// ---------------------------------------------------------------------------
// Position command and move text

int format_move(char* out, int move) {
    std::memcpy(out, square_to_coordinates[get_move_source(move)], 2);
    std::memcpy(out + 2, square_to_coordinates[get_move_target(move)], 2);
    if (const int promoted = get_move_promoted(move)) {
        out[4] = promoted_pieces[promoted];
        return 5;
    }
    return 4;
}

int parse_move(const position& pos, const char* text) {
    for (int i = 0; i < 4; i++) {
        const char lo = i % 2 == 0 ? 'a' : '1', hi = i % 2 == 0 ? 'h' : '8';
        if (text[i] < lo || text[i] > hi) return 0;  // also stops at the end of the text
    }
    const int source = (text[0] - 'a') + (8 - (text[1] - '0')) * 8;
    const int target = (text[2] - 'a') + (8 - (text[3] - '0')) * 8;

    moves move_list;
    generate_moves(pos, move_list);
    for (std::uint32_t i = 0; i < move_list.count; i++) {
        const int move = move_list.entry[i].move;
        if (get_move_source(move) != source || get_move_target(move) != target) continue;
        const int promoted = get_move_promoted(move);
        if (!promoted) return move;
        if (promoted_pieces[promoted] == text[4]) return move;
    }
    return 0;
}

void parse_position(position& pos, const char* line) {
    const char* rest = std::strlen(line) > 9 ? line + 9 : "";
    position next = pos;
    bool accepted;
    if (std::strncmp(rest, "startpos", 8) == 0) {
        accepted = load_fen(next, start_position);
    } else if (const char* fen = std::strstr(rest, "fen")) {
        accepted = fen[3] != 0 && load_fen(next, fen + 4);
    } else {
        accepted = load_fen(next, start_position);
    }
    if (!accepted) return;

    if (const char* list = std::strstr(rest, "moves")) {
        const char* cursor = list + 5;
        if (*cursor == ' ') cursor++;
        while (*cursor && *cursor != '\n') {
            const int move = parse_move(next, cursor);
            // An illegal move ends the list as an unknown one does; playing
            // on past it would leave the wrong side to move.
            const std::uint64_t key = next.hash_key;
            if (!move || !make_move(next, move, 0)) break;
            if (next.repetition_index >= GAME_HISTORY_LIMIT) {
                // Keep the most recent keys; older ones can no longer repeat.
                std::memmove(next.repetition_table + 1,
                             next.repetition_table + next.repetition_index - GAME_HISTORY_KEPT + 1,
                             GAME_HISTORY_KEPT * sizeof(std::uint64_t));
                next.repetition_index = GAME_HISTORY_KEPT;
            }
            next.repetition_index++;
            next.repetition_table[next.repetition_index] = key;
            while (*cursor && *cursor != ' ') cursor++;
            if (*cursor == ' ') cursor++;
        }
    }
    pos = next;
}

// ---------------------------------------------------------------------------
// Go command and time management

namespace {

// The number that starts `offset` characters after the keyword, or false
// when the keyword is absent.
bool read_keyword(const char* line, const char* keyword, std::size_t offset, long long& value) {
    const char* found = std::strstr(line, keyword);
    if (!found) return false;
    // Out-of-range numbers saturate rather than overflow.
    value = std::strlen(found) >= offset ? std::strtoll(found + offset, nullptr, 10) : 0;
    return true;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

constexpr std::uint64_t MOVE_OVERHEAD_MS = 50;

}  // namespace

void set_go_limits(position& pos, searchinfo* threads, const char* line) {
    searchinfo& main = threads[0];
    main.quit = 0;
    limits.time = 0;
    limits.inc = 0;
    limits.depth = 0;
    limits.nodes = 0;
    limits.movestogo = 20;
    main.timeset = 0;
    store_relaxed(main.stopped, std::uint8_t{0});
    main.starttime = main.stoptime = 0;
    main.node_limit = 0;
    main.starttime = get_time_ms();

    long long value;
    bool clock_given = false;
    if (read_keyword(line, pos.side == WHITE ? "winc" : "binc", 5, value))
        limits.inc = static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
    if (read_keyword(line, pos.side == WHITE ? "wtime" : "btime", 6, value)) {
        limits.time = value;
        clock_given = true;
    }
    // No moves (or fewer) to go is one move to go.
    if (read_keyword(line, "movestogo", 10, value))
        limits.movestogo = static_cast<std::uint16_t>(std::clamp<long long>(value, 1, UINT16_MAX));
    if (read_keyword(line, "movetime", 9, value)) {
        limits.time = value;
        limits.movestogo = 1;
        clock_given = true;
    }
    // Fixed-node games: the main thread stops after about this many nodes.
    if (read_keyword(line, "nodes", 6, value) && value > 0) {
        limits.nodes = static_cast<std::uint64_t>(value);
        main.node_limit = limits.nodes;
    }
    // A depth and a clock both hold: whichever is reached first ends the search.
    // Depths past what the search can reach (or below one) would wrap.
    if (read_keyword(line, "depth", 6, value))
        limits.depth = static_cast<std::uint8_t>(std::clamp<long long>(value, 1, MAX_PLY));
    else
        limits.depth = MAX_PLY;
    if (limits.time > 0) {
        // Saturated: a clock of billions of years is no limit, not a wrapped one.
        const std::int64_t t = saturating_add(limits.time / limits.movestogo, limits.inc);
        const std::int64_t budget =
            std::max<std::int64_t>(std::min<std::int64_t>(t, limits.time) - static_cast<std::int64_t>(MOVE_OVERHEAD_MS), 0);
        const auto unsigned_budget = static_cast<std::uint64_t>(budget);
        main.stoptime = unsigned_budget > UINT64_MAX - main.starttime ? UINT64_MAX : main.starttime + unsigned_budget;
        main.timeset = 1;
    } else if (clock_given) {
        // An empty clock: answer at once (the driver still finds a legal move).
        main.stoptime = main.starttime;
        main.timeset = 1;
    }
}

namespace {

struct go_request {
    position* pos;
    searchinfo** threads;
    std::string line;
};

go_request request;
pthread_t go_thread;
bool go_thread_running = false;  // started and not yet joined
std::atomic<bool> perft_running{false};

void* parse_go(void* arg) {
    go_request& req = *static_cast<go_request*>(arg);
    position& pos = *req.pos;
    searchinfo* threads = *req.threads;
    if (const char* perft = std::strstr(req.line.c_str(), "perft")) {
        const long long depth = std::strlen(perft) >= 6 ? std::strtoll(perft + 6, nullptr, 10) : 0;
        limits.depth = static_cast<std::uint8_t>(std::clamp<long long>(depth, 0, MAX_PLY));
        perft_test(pos, threads[0], limits.depth);
        perft_running = false;
        return nullptr;
    }
    search_position(pos, threads);
    return nullptr;
}

void join_go_thread() {
    if (!go_thread_running) return;
    pthread_join(go_thread, nullptr);
    go_thread_running = false;
}

// Every search thread is told at once, so that none waits for the main
// thread to be scheduled before it stops. A perft stops too.
void stop_search() {
    for (int i = 0; i < thread_count; i++) store_relaxed(threads[i].stopped, std::uint8_t{1});
    join_go_thread();
}

// Before a command that changes what the go thread uses: a search is
// stopped, a perft is waited for (scripts queue their commands behind it).
void settle_go() {
    if (perft_running)
        join_go_thread();
    else
        stop_search();
}

constexpr std::size_t GO_THREAD_STACK = 64 * 1024 * 1024;

void start_go(const char* line) {
    settle_go();
    print_line("info string NNUE evaluation using %s\n", nnue_file.c_str());
    request.pos = &pos;
    request.threads = &threads;
    request.line = line;
    perft_running = std::strstr(line, "perft") != nullptr;
    // The limits (and the cleared stop flag) are set before the thread
    // starts, so a "stop" sent right after "go" is never lost.
    if (perft_running)
        store_relaxed(threads[0].stopped, std::uint8_t{0});
    else
        set_go_limits(pos, threads, request.line.c_str());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, GO_THREAD_STACK);
    go_thread_running = pthread_create(&go_thread, &attr, parse_go, &request) == 0;
    pthread_attr_destroy(&attr);
    if (!go_thread_running) {
        perft_running = false;
        print_line("info string could not start the search thread\n");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Options and the tuning listing

std::string nnue_file = "nn.nnue";

namespace {

enum class param_kind { integer, real, see_value };

struct tunable {
    const char* name;
    param_kind kind;
    int* int_value;
    double* real_value;
    void (*after)();
    // The range of a string option, which advertises none; spin options take
    // the min and max of their option line.
    bool (*accept)(double value);
};

// A window that shrinks as it fails is no aspiration.
bool multiplier_range(double value) { return value >= 1.0 && value <= 10.0; }
bool offset_range(double value) { return value >= -10.0 && value <= 10.0; }
bool divisor_range(double value) { return value >= 0.1 && value <= 100.0; }

// In the order "setoption" tries them.
const tunable tunables[] = {
    {"LMP_BASE", param_kind::integer, &LMP_BASE, nullptr, nullptr, nullptr},
    {"LMP_MULTIPLIER", param_kind::integer, &LMP_MULTIPLIER, nullptr, nullptr, nullptr},
    {"RAZOR_DEPTH", param_kind::integer, &RAZOR_DEPTH, nullptr, nullptr, nullptr},
    {"RAZOR_MARGIN", param_kind::integer, &RAZOR_MARGIN, nullptr, nullptr, nullptr},
    {"RFP_DEPTH", param_kind::integer, &RFP_DEPTH, nullptr, nullptr, nullptr},
    {"RFP_MARGIN", param_kind::integer, &RFP_MARGIN, nullptr, nullptr, nullptr},
    {"NMP_BASE_REDUCTION", param_kind::integer, &NMP_BASE_REDUCTION, nullptr, nullptr, nullptr},
    {"NMP_DIVISOR", param_kind::integer, &NMP_DIVISER, nullptr, nullptr, nullptr},
    {"IIR_DEPTH", param_kind::integer, &IIR_DEPTH, nullptr, nullptr, nullptr},
    {"SEE_QUIET", param_kind::integer, &SEE_QUIET, nullptr, nullptr, nullptr},
    {"SEE_CAPTURE", param_kind::integer, &SEE_CAPTURE, nullptr, nullptr, nullptr},
    {"SEE_DEPTH", param_kind::integer, &SEE_DEPTH, nullptr, nullptr, nullptr},
    {"QS_SEE_THRESHOLD", param_kind::integer, &QS_SEE_THRESHOLD, nullptr, nullptr, nullptr},
    {"MO_SEE_THRESHOLD", param_kind::integer, &MO_SEE_THRESHOLD, nullptr, nullptr, nullptr},
    {"FP_DEPTH", param_kind::integer, &FP_DEPTH, nullptr, nullptr, nullptr},
    {"FP_MULTIPLIER", param_kind::integer, &FP_MULTIPLIER, nullptr, nullptr, nullptr},
    {"FP_ADDITION", param_kind::integer, &FP_ADDITION, nullptr, nullptr, nullptr},
    {"SE_DEPTH", param_kind::integer, &SE_DEPTH, nullptr, nullptr, nullptr},
    {"SE_DEPTH_REDUCTION", param_kind::integer, &SE_DEPTH_REDUCTION, nullptr, nullptr, nullptr},
    {"ASP_WINDOW", param_kind::integer, &ASP_WINDOW, nullptr, nullptr, nullptr},
    {"HISTORY_BONUS_MAX", param_kind::integer, &HISTORY_BONUS_MAX, nullptr, nullptr, nullptr},
    {"ASP_MULTIPLIER", param_kind::real, nullptr, &ASP_MULTIPLIER, nullptr, multiplier_range},
    {"LMR_OFFSET", param_kind::real, nullptr, &LMR_OFFSET, init_reductions, offset_range},
    {"LMR_DIVISOR", param_kind::real, nullptr, &LMR_DIVISOR, init_reductions, divisor_range},
    {"SEE_PAWN", param_kind::see_value, &SEEPieceValues[0], nullptr, nullptr, nullptr},
    {"SEE_KNIGHT", param_kind::see_value, &SEEPieceValues[1], nullptr, nullptr, nullptr},
    {"SEE_BISHOP", param_kind::see_value, &SEEPieceValues[2], nullptr, nullptr, nullptr},
    {"SEE_ROOK", param_kind::see_value, &SEEPieceValues[3], nullptr, nullptr, nullptr},
    {"SEE_QUEEN", param_kind::see_value, &SEEPieceValues[4], nullptr, nullptr, nullptr},
};

// The order of the "spsa" listing.
const char* const spsa_order[] = {
    "LMP_BASE", "LMP_MULTIPLIER", "RAZOR_DEPTH", "RAZOR_MARGIN", "RFP_DEPTH", "RFP_MARGIN",
    "NMP_BASE_REDUCTION", "NMP_DIVISOR", "IIR_DEPTH", "SEE_QUIET", "SEE_CAPTURE", "SEE_DEPTH",
    "QS_SEE_THRESHOLD", "MO_SEE_THRESHOLD", "FP_DEPTH", "FP_MULTIPLIER", "FP_ADDITION", "SE_DEPTH",
    "SE_DEPTH_REDUCTION", "HISTORY_BONUS_MAX", "ASP_WINDOW", "ASP_MULTIPLIER", "LMR_OFFSET",
    "LMR_DIVISOR", "SEE_PAWN", "SEE_KNIGHT", "SEE_BISHOP", "SEE_ROOK", "SEE_QUEEN",
};

// The advertised option lines after the first four. Their defaults are
// fixed texts, not the parameters' current values.
const char* const tunable_option_lines[] = {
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
};

const tunable* find_tunable(const char* name) {
    for (const tunable& t : tunables)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

bool starts_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of a setoption line: all the text after "value ", as a plain
// decimal number (sign, digits, an optional fraction, blanks around it).
// Hexadecimal, exponents, "nan", "inf" and trailing words are no numbers.
bool read_value(const char* line, double& value) {
    const char* text = std::strstr(line, " value ");
    if (!text) return false;
    text += 7;
    while (is_blank(*text)) text++;
    const char* c = text;
    if (*c == '+' || *c == '-') c++;
    int digits = 0;
    for (; *c >= '0' && *c <= '9'; c++) digits++;
    if (*c == '.')
        for (c++; *c >= '0' && *c <= '9'; c++) digits++;
    if (digits == 0) return false;
    for (const char* rest = c; *rest; rest++)
        if (!is_blank(*rest)) return false;
    value = std::strtod(text, nullptr);
    return std::isfinite(value);
}

// The min and max that a spin option's line advertises.
bool advertised_range(const char* name, double& lowest, double& highest) {
    char head[96];
    std::snprintf(head, sizeof(head), "option name %s type spin ", name);
    for (const char* option : tunable_option_lines) {
        if (!starts_with(option, head)) continue;
        const char* range = std::strstr(option, " min ");
        return range && std::sscanf(range, " min %lf max %lf", &lowest, &highest) == 2;
    }
    return false;
}

// A size or count outside the advertised range is brought inside it.
int clamped_value(double value, int lowest, int highest) {
    return static_cast<int>(std::clamp(value, static_cast<double>(lowest), static_cast<double>(highest)));
}

void set_hash(const char* line) {
    double value;
    if (!read_value(line, value)) return;
    const int size = clamped_value(value, MIN_HASH_MB, MAX_HASH_MB);
    print_line("    Set hash table size to %dMB\n", size);
    init_hash_table(static_cast<std::uint64_t>(size));
}

void set_threads(const char* line) {
    double value;
    if (!read_value(line, value)) return;
    const int count = clamped_value(value, 1, MAX_THREADS);
    searchinfo* fresh = init_threads(count);
    if (!fresh) {
        print_line("info string could not allocate %d search threads, keeping %d\n", count, thread_count);
        return;
    }
    free_threads(threads);
    threads = fresh;
    thread_count = count;
}

void set_eval_file(const char* line) {
    // Room for the longest word the line can hold.
    std::string word(std::strlen(line) + 1, '\0');
    if (std::sscanf(line, "%*s %*s %*s %*s %s", word.data()) != 1) word[0] = 0;
    nnue_file = word.c_str();
    nnue_init(nnue_file.c_str());
}

// A value outside the option's range, or no number, is refused: the search
// overflows or never settles with some of them. The old value stays.
void set_tunable(const tunable& t, const char* line) {
    double value;
    if (!read_value(line, value)) return;
    if (t.kind == param_kind::real) {
        if (!t.accept(value)) return;
        *t.real_value = value;
    } else {
        // An integer option takes the whole part of a fraction.
        value = std::trunc(value);
        double lowest, highest;
        if (!advertised_range(t.name, lowest, highest) || value < lowest || value > highest) return;
        *t.int_value = static_cast<int>(value);
    }
    if (t.after) t.after();
}

}  // namespace

void print_uci_options() {
    print_line("option name Hash type spin default %d min 4 max %d\n", DEFAULT_HASH_MB, MAX_HASH_MB);
    print_line("option name Threads type spin default %d min %d max %d\n", 1, 1, MAX_THREADS);
    print_line("option name EvalFile type string default %s\n", nnue_file.c_str());
    print_line("option name Clear Hash type button\n");
    for (const char* option : tunable_option_lines) print_line("%s\n", option);
}

bool parse_setoption(const char* line) {
    if (starts_with(line, "setoption name Hash value ")) {
        set_hash(line);
    } else if (starts_with(line, "setoption name Threads value ")) {
        set_threads(line);
    } else if (starts_with(line, "setoption name EvalFile value ")) {
        set_eval_file(line);
    } else if (starts_with(line, "setoption name Clear Hash")) {
        clear_hash_table();
    } else if (starts_with(line, "setoption name SyzygyPath value ")) {
        print_line("info string set SyzygyPath to %s\n", line + 32);
    } else {
        for (const tunable& t : tunables) {
            char prefix[96];
            std::snprintf(prefix, sizeof(prefix), "setoption name %s value ", t.name);
            if (starts_with(line, prefix)) {
                set_tunable(t, line);
                return true;
            }
        }
        return false;
    }
    return true;
}

void print_spsa() {
    for (const char* name : spsa_order) {
        const tunable& t = *find_tunable(name);
        const char* type = t.kind == param_kind::real ? "float" : "int";
        double value, maximum, step;
        if (t.kind == param_kind::real) {
            const double v = *t.real_value;
            const double d = (v + v) - 1;
            value = v;
            maximum = v + v;
            step = d < 1 ? 0.5 : std::max(d / 20, 0.5);
        } else if (t.kind == param_kind::integer) {
            const float x = static_cast<float>(*t.int_value);
            const float max_f = x + x;
            const float d = max_f - 1;
            value = x;
            maximum = max_f;
            step = d < 1 ? 0.5f : std::max(d / 20, 0.5f);
        } else {
            const float x = static_cast<float>(*t.int_value);
            const float d = 2 * x - 1;
            value = x;
            maximum = 1.5 * x;
            step = d < 1 ? 0.5f : std::max(d / 20, 0.5f);
        }
        print_line("%s, %s, %.3f, 1.000, %.3f, %.3f, 0.002\n", name, type, value, maximum, step);
    }
}

// ---------------------------------------------------------------------------
// Bench

namespace {

const char* const bench_positions[50] = {
    "r3k2r/2pb1ppp/2pp1q2/p7/1nP1B3/1P2P3/P2N1PPP/R2QK2R w KQkq a6 0 14",
    "4rrk1/2p1b1p1/p1p3q1/4p3/2P2n1p/1P1NR2P/PB3PP1/3R1QK1 b - - 2 24",
    "r3qbrk/6p1/2b2pPp/p3pP1Q/PpPpP2P/3P1B2/2PB3K/R5R1 w - - 16 42",
    "6k1/1R3p2/6p1/2Bp3p/3P2q1/P7/1P2rQ1K/5R2 b - - 4 44",
    "8/8/1p2k1p1/3p3p/1p1P1P1P/1P2PK2/8/8 w - - 3 54",
    "7r/2p3k1/1p1p1qp1/1P1Bp3/p1P2r1P/P7/4R3/Q4RK1 w - - 0 36",
    "r1bq1rk1/pp2b1pp/n1pp1n2/3P1p2/2P1p3/2N1P2N/PP2BPPP/R1BQ1RK1 b - - 2 10",
    "3r3k/2r4p/1p1b3q/p4P2/P2Pp3/1B2P3/3BQ1RP/6K1 w - - 3 87",
    "2r4r/1p4k1/1Pnp4/3Qb1pq/8/4BpPp/5P2/2RR1BK1 w - - 0 42",
    "4q1bk/6b1/7p/p1p4p/PNPpP2P/KN4P1/3Q4/4R3 b - - 0 37",
    "2q3r1/1r2pk2/pp3pp1/2pP3p/P1Pb1BbP/1P4Q1/R3NPP1/4R1K1 w - - 2 34",
    "1r2r2k/1b4q1/pp5p/2pPp1p1/P3Pn2/1P1B1Q1P/2R3P1/4BR1K b - - 1 37",
    "r3kbbr/pp1n1p1P/3ppnp1/q5N1/1P1pP3/P1N1B3/2P1QP2/R3KB1R b KQkq b3 0 17",
    "8/6pk/2b1Rp2/3r4/1R1B2PP/P5K1/8/2r5 b - - 16 42",
    "1r4k1/4ppb1/2n1b1qp/pB4p1/1n1BP1P1/7P/2PNQPK1/3RN3 w - - 8 29",
    "8/p2B4/PkP5/4p1pK/4Pb1p/5P2/8/8 w - - 29 68",
    "3r4/ppq1ppkp/4bnp1/2pN4/2P1P3/1P4P1/PQ3PBP/R4K2 b - - 2 20",
    "5rr1/4n2k/4q2P/P1P2n2/3B1p2/4pP2/2N1P3/1RR1K2Q w - - 1 49",
    "1r5k/2pq2p1/3p3p/p1pP4/4QP2/PP1R3P/6PK/8 w - - 1 51",
    "q5k1/5ppp/1r3bn1/1B6/P1N2P2/BQ2P1P1/5K1P/8 b - - 2 34",
    "r1b2k1r/5n2/p4q2/1ppn1Pp1/3pp1p1/NP2P3/P1PPBK2/1RQN2R1 w - - 0 22",
    "r1bqk2r/pppp1ppp/5n2/4b3/4P3/P1N5/1PP2PPP/R1BQKB1R w KQkq - 0 5",
    "r1bqr1k1/pp1p1ppp/2p5/8/3N1Q2/P2BB3/1PP2PPP/R3K2n b Q - 1 12",
    "r1bq2k1/p4r1p/1pp2pp1/3p4/1P1B3Q/P2B1N2/2P3PP/4R1K1 b - - 2 19",
    "r4qk1/6r1/1p4p1/2ppBbN1/1p5Q/P7/2P3PP/5RK1 w - - 2 25",
    "r7/6k1/1p6/2pp1p2/7Q/8/p1P2K1P/8 w - - 0 32",
    "r3k2r/ppp1pp1p/2nqb1pn/3p4/4P3/2PP4/PP1NBPPP/R2QK1NR w KQkq - 1 5",
    "3r1rk1/1pp1pn1p/p1n1q1p1/3p4/Q3P3/2P5/PP1NBPPP/4RRK1 w - - 0 12",
    "5rk1/1pp1pn1p/p3Brp1/8/1n6/5N2/PP3PPP/2R2RK1 w - - 2 20",
    "8/1p2pk1p/p1p1r1p1/3n4/8/5R2/PP3PPP/4R1K1 b - - 3 27",
    "8/4pk2/1p1r2p1/p1p4p/Pn5P/3R4/1P3PP1/4RK2 w - - 1 33",
    "8/5k2/1pnrp1p1/p1p4p/P6P/4R1PK/1P3P2/4R3 b - - 1 38",
    "8/8/1p1kp1p1/p1pr1n1p/P6P/1R4P1/1P3PK1/1R6 b - - 15 45",
    "8/8/1p1k2p1/p1prp2p/P2n3P/6P1/1P1R1PK1/4R3 b - - 5 49",
    "8/8/1p4p1/p1p2k1p/P2npP1P/4K1P1/1P6/3R4 w - - 6 54",
    "8/8/1p4p1/p1p2k1p/P2n1P1P/4K1P1/1P6/6R1 b - - 6 59",
    "8/5k2/1p4p1/p1pK3p/P2n1P1P/6P1/1P6/4R3 b - - 14 63",
    "8/1R6/1p1K1kp1/p6p/P1p2P1P/6P1/1Pn5/8 w - - 0 67",
    "1rb1rn1k/p3q1bp/2p3p1/2p1p3/2P1P2N/PP1RQNP1/1B3P2/4R1K1 b - - 4 23",
    "4rrk1/pp1n1pp1/q5p1/P1pP4/2n3P1/7P/1P3PB1/R1BQ1RK1 w - - 3 22",
    "r2qr1k1/pb1nbppp/1pn1p3/2ppP3/3P4/2PB1NN1/PP3PPP/R1BQR1K1 w - - 4 12",
    "2r2k2/8/4P1R1/1p6/8/P4K1N/7b/2B5 b - - 0 55",
    "6k1/5pp1/8/2bKP2P/2P5/p4PNb/B7/8 b - - 1 44",
    "2rqr1k1/1p3p1p/p2p2p1/P1nPb3/2B1P3/5P2/1PQ2NPP/R1R4K w - - 3 25",
    "r1b2rk1/p1q1ppbp/6p1/2Q5/8/4BP2/PPP3PP/2KR1B1R b - - 2 14",
    "6r1/5k2/p1b1r2p/1pB1p1p1/1Pp3PP/2P1R1K1/2P2P2/3R4 w - - 1 36",
    "rnbqkb1r/pppppppp/5n2/8/2PP4/8/PP2PPPP/RNBQKBNR b KQkq c3 0 2",
    "2rr2k1/1p4bp/p1q1p1p1/4Pp1n/2PB4/1PN3P1/P3Q2P/2RR2K1 w - f6 0 20",
    "3br1k1/p1pn3p/1p3n2/5pNq/2P1p3/1PN3PP/P2Q1PB1/4R1K1 w - - 0 23",
    "2r2b2/5p2/5k2/p1r1pP2/P2pB3/1P3P2/K1P3R1/7R w - - 23 93",
};

}  // namespace

void run_bench() {
    const std::uint64_t start = get_time_ms();
    std::uint64_t total = 0;
    static char line[INPUT_BUFFER_SIZE];
    for (int i = 0; i < 50; i++) {
        std::memset(line, 0, sizeof(line));
        std::snprintf(line, sizeof(line), "position fen %s", bench_positions[i]);
        std::memset(static_cast<void*>(&threads[0]), 0, sizeof(searchinfo));
        print_line("\nPosition %d/%d (%s)\n", i, 49, bench_positions[i]);
        parse_position(pos, line);
        init_accumulator(pos, threads[0].accumulator[pos.ply]);
        set_go_limits(pos, threads, "go depth 15");
        search_position(pos, threads);
        total += threads[0].nodes;
    }
    const std::uint64_t end = get_time_ms();
    print_line("\n%llu nodes %llu nps\n", static_cast<unsigned long long>(total),
               static_cast<unsigned long long>(total / (end - start + 1) * 1000));
}

// ---------------------------------------------------------------------------
// The command loop

void uci_loop(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    print_line("Ferrolan %s by Brannoch\n", VERSION);
    parse_position(pos, "position startpos");
    init_accumulator(pos, threads[0].accumulator[pos.ply]);

    if (argc > 1 && std::strncmp(argv[1], "bench", 5) == 0) {
        run_bench();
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

        if (starts_with(line, "isready")) {
            print_line("readyok\n");
        } else if (starts_with(line, "position")) {
            settle_go();
            parse_position(pos, line);
            init_accumulator(pos, threads[0].accumulator[pos.ply]);
        } else if (starts_with(line, "ucinewgame")) {
            settle_go();
            clear_hash_table();
            for (int i = 0; i < thread_count; i++) {
                std::memset(threads[i].quiet_history, 0, sizeof(threads[i].quiet_history));
                std::memset(threads[i].capture_history, 0, sizeof(threads[i].capture_history));
            }
        } else if (starts_with(line, "go")) {
            start_go(line);
        } else if (starts_with(line, "stop")) {
            stop_search();
        } else if (starts_with(line, "quit")) {
            quit = true;
            break;
        } else if (starts_with(line, "uci")) {
            print_line("id name Ferrolan %s AB\n", VERSION);
            print_line("id author Brannoch\n");
            print_uci_options();
            print_line("uciok\n");
        } else if (starts_with(line, "spsa")) {
            print_spsa();
        } else if (starts_with(line, "setoption")) {
            settle_go();
            parse_setoption(line);
        }
    }

    std::free(line);
    if (quit)
        stop_search();
    else
        settle_go();
}
