#include "tablebases.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "bitboards.h"
#include "movegen.h"

#ifdef FERROLAN_TABLEBASES
#include <fcntl.h>
#include <tbprobe.h>
#include <unistd.h>
#endif

namespace {

#ifdef FERROLAN_TABLEBASES

constexpr const char* NO_PATH = "<empty>";
// The library's tables go up to seven pieces.
constexpr int MOST_PIECES = 7;

// The folders of a path list, empty entries left out.
std::vector<std::string> folders_of(const std::string& paths) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= paths.size()) {
        const std::size_t colon = std::min(paths.find(':', start), paths.size());
        if (colon > start) folders.push_back(paths.substr(start, colon - start));
        start = colon + 1;
    }
    return folders;
}

// A table's file name: "K" and pieces "QRBNP" for each side, "v" between
// them, then the suffix; the pieces of each side, kings first.
bool read_balance(const std::string& name, const char* suffix, std::string& sides) {
    const std::size_t suffix_length = std::char_traits<char>::length(suffix);
    if (name.size() <= suffix_length || name.compare(name.size() - suffix_length, suffix_length, suffix) != 0)
        return false;
    sides = name.substr(0, name.size() - suffix_length);
    const std::size_t v = sides.find('v');
    if (v == std::string::npos || sides[0] != 'K' || v + 1 >= sides.size() || sides[v + 1] != 'K') return false;
    int pieces = 0;
    for (std::size_t i = 0; i < sides.size(); i++) {
        if (i == v) continue;
        if (std::string("KQRBNP").find(sides[i]) == std::string::npos) return false;
        // One king a side.
        if (sides[i] == 'K' && i != 0 && i != v + 1) return false;
        pieces++;
    }
    return pieces <= MOST_PIECES;
}

int loaded_pieces = 0;

// Our sets with a8 = bit 0 are the library's with a1 = bit 0, rank for rank.
std::uint64_t flipped(bitboard set) { return __builtin_bswap64(set); }

int library_square(int sq) { return sq ^ 56; }

struct library_board {
    std::uint64_t white, black, kings, queens, rooks, bishops, knights, pawns;
    unsigned ep;
    bool white_to_move;
};

library_board library_board_of(const position& pos) {
    const bitboard* bb = pos.bitboards;
    library_board board;
    board.white = flipped(pos.occupancies[WHITE]);
    board.black = flipped(pos.occupancies[BLACK]);
    board.kings = flipped(bb[K] | bb[k]);
    board.queens = flipped(bb[Q] | bb[q]);
    board.rooks = flipped(bb[R] | bb[r]);
    board.bishops = flipped(bb[B] | bb[b]);
    board.knights = flipped(bb[N] | bb[n]);
    board.pawns = flipped(bb[P] | bb[p]);
    board.ep = pos.enpassant == NO_SQUARE ? 0 : static_cast<unsigned>(library_square(pos.enpassant));
    board.white_to_move = pos.side == WHITE;
    return board;
}

unsigned library_wdl(const position& pos) {
    const library_board b = library_board_of(pos);
    return tb_probe_wdl(b.white, b.black, b.kings, b.queens, b.rooks, b.bishops, b.knights, b.pawns, pos.fifty,
                        pos.castle, b.ep, b.white_to_move);
}

// A position of the balance (white the first side, white to move) where the
// side to move can capture nothing: the library then reads the balance's
// own table rather than answering from a capture. `file` puts White's first
// pawn on that file, so that each file's part of a pawn table is read.
bool quiet_position(const std::string& sides, int file, position& out) {
    const std::size_t v = sides.find('v');
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(file);
    for (const char c : sides) seed = seed * 31 + static_cast<unsigned char>(c);
    for (int attempt = 0; attempt < 2000; attempt++) {
        char board[64];
        std::fill(board, board + 64, '1');
        bool placed = true;
        bool first_pawn = true;
        for (std::size_t i = 0; i < sides.size() && placed; i++) {
            if (i == v) continue;
            const bool white = i < v;
            const char letter = white ? sides[i] : static_cast<char>(sides[i] - 'A' + 'a');
            placed = false;
            for (int tries = 0; tries < 64 && !placed; tries++) {
                seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                int sq = static_cast<int>(seed % 64);
                if (sides[i] == 'P') {
                    const int rank = 2 + static_cast<int>((seed >> 8) % 6);
                    const int pawn_file = white && first_pawn ? file : static_cast<int>((seed >> 16) % 8);
                    sq = make_square(pawn_file, rank);
                }
                if (board[sq] != '1') continue;
                board[sq] = letter;
                placed = true;
                if (white && sides[i] == 'P') first_pawn = false;
            }
        }
        if (!placed) continue;
        std::string fen;
        for (int rank = 0; rank < 8; rank++) {
            fen.append(board + rank * 8, 8);
            if (rank < 7) fen += '/';
        }
        fen += " w - - 0 1";
        position pos{};
        if (!load_fen(pos, fen.c_str())) continue;
        if (is_square_attacked(pos, king_square(pos, BLACK), WHITE)) continue;
        if (is_square_attacked(pos, king_square(pos, WHITE), BLACK)) continue;
        moves captures;
        captures.count = 0;
        generate_captures(pos, captures);
        if (captures.count) continue;
        out = pos;
        return true;
    }
    return false;
}

// The position has come up before since the last capture or pawn move: a
// win by a move that repeats it again may not be a win at all.
bool repeated_since_zeroing(const position& pos) {
    const std::uint32_t count = std::min(pos.fifty, pos.repetition_index);
    const std::uint64_t* first = pos.repetition_table + pos.repetition_index + 1 - count;
    std::vector<std::uint64_t> keys(first, first + count);
    keys.push_back(pos.hash_key);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// The library's root move as our move word, or 0 when no legal move is it.
int move_of(const position& pos, TbMove tb_move) {
    const int source = library_square(TB_MOVE_FROM(tb_move));
    const int target = library_square(TB_MOVE_TO(tb_move));
    // Promotions by the library's code: none, queen, rook, bishop, knight.
    constexpr int promoted_kinds[5] = {0, Q, R, B, N};
    const unsigned promotes = TB_MOVE_PROMOTES(tb_move);
    const int promoted = promotes < 5 && promotes ? make_piece(pos.side, promoted_kinds[promotes]) : 0;
    moves list;
    list.count = 0;
    generate_moves(pos, list);
    for (std::uint32_t i = 0; i < list.count; i++) {
        const int move = list.entry[i].move;
        if (get_move_source(move) != source || get_move_target(move) != target) continue;
        if (get_move_promoted(move) != promoted) continue;
        position copy = pos;
        if (make_move(copy, move)) return move;
    }
    return 0;
}

// The library's root score (its pawn is 100, a win near its mate value) on
// our scale.
int root_score(int library_score) {
    constexpr int LIBRARY_WIN = TB_VALUE_MATE - TB_MAX_MATE_PLY - 1;
    if (library_score >= LIBRARY_WIN) return TABLEBASE_WIN;
    if (library_score <= -LIBRARY_WIN) return -TABLEBASE_WIN;
    return library_score * INTERNAL_PER_PAWN / TB_VALUE_PAWN;
}

// The library's tb_init, with standard error shut while it runs: dropping
// the tables of the last path, Debian's build unmaps them with the wrong
// sizes and complains of each (the mappings stay, harmlessly). No other
// thread writes then: the search is settled before an option is set.
bool init_quietly(const std::string& path) {
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    const bool ok = tb_init(path.c_str());
    if (saved >= 0 && null >= 0) dup2(saved, STDERR_FILENO);
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
    return ok;
}

// Reads the balance's table once: its first probe maps the file.
void load_table(const std::string& sides) {
    const bool pawns = sides.find('P') < sides.find('v');
    for (int file = 0; file < (pawns ? 4 : 1); file++) {
        position pos;
        if (quiet_position(sides, file, pos)) library_wdl(pos);
    }
}

#endif

}  // namespace

#ifdef FERROLAN_TABLEBASES

bool tablebases_built() { return true; }

tablebase_load load_tablebases(const std::string& paths) {
    // Debian's library crashes in tb_free and on probes after an empty
    // path: tables once mapped stay mapped, and nothing is probed while
    // loaded_pieces is 0.
    loaded_pieces = 0;
    tablebase_load result;
    if (paths.empty() || paths == NO_PATH) return result;

    std::vector<std::string> readable, balances;
    for (const std::string& folder : folders_of(paths)) {
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error);
        if (error) {
            result.unreadable.push_back(folder);
            continue;
        }
        readable.push_back(folder);
        for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
            std::string sides;
            if (read_balance(it->path().filename().string(), ".rtbw", sides)) balances.push_back(sides);
            if (error) break;
        }
    }
    std::sort(balances.begin(), balances.end());
    balances.erase(std::unique(balances.begin(), balances.end()), balances.end());
    if (readable.empty() || balances.empty()) return result;

    std::string library_path;
    for (const std::string& folder : readable) library_path += (library_path.empty() ? "" : ":") + folder;
    // The same tables again (GUIs send the path with every game) need no
    // new mapping of every file.
    static std::string mapped_path;
    static std::vector<std::string> mapped_balances;
    static int mapped_pieces = 0;
    if (library_path != mapped_path || balances != mapped_balances) {
        if (!init_quietly(library_path)) return result;
        mapped_path = library_path;
        mapped_balances = balances;
        mapped_pieces = static_cast<int>(TB_LARGEST);
    }
    loaded_pieces = mapped_pieces;
    for (const std::string& sides : balances) load_table(sides);
    result.tables = static_cast<int>(balances.size());
    return result;
}

int tablebase_pieces() { return loaded_pieces; }

std::optional<tb_wdl> probe_wdl(const position& pos) {
    if (!loaded_pieces || pos.castle || pos.fifty) return std::nullopt;
    if (bit_count(pos.occupancies[BOTH]) > loaded_pieces) return std::nullopt;
    const unsigned result = library_wdl(pos);
    if (result == TB_RESULT_FAILED) return std::nullopt;
    return static_cast<tb_wdl>(static_cast<int>(result) - TB_DRAW);
}

bool probe_root(const position& pos, bool rule50, tablebase_root& out) {
    out.kept_count = out.moves_probed = out.score = 0;
    out.dtz = false;
    if (!loaded_pieces || pos.castle || bit_count(pos.occupancies[BOTH]) > loaded_pieces) return false;
    const library_board b = library_board_of(pos);
    // About 100 KB: not for the stack.
    const auto list = std::make_unique<TbRootMoves>();
    TbRootMoves& ranked = *list;
    out.dtz = tb_probe_root_dtz(b.white, b.black, b.kings, b.queens, b.rooks, b.bishops, b.knights, b.pawns, pos.fifty,
                                pos.castle, b.ep, b.white_to_move, repeated_since_zeroing(pos), rule50, &ranked);
    if (!out.dtz && !tb_probe_root_wdl(b.white, b.black, b.kings, b.queens, b.rooks, b.bishops, b.knights, b.pawns,
                                       pos.fifty, pos.castle, b.ep, b.white_to_move, rule50, &ranked))
        return false;
    if (ranked.size == 0) return false;
    const TbRootMove* best =
        std::max_element(ranked.moves, ranked.moves + ranked.size,
                         [](const TbRootMove& a, const TbRootMove& c) { return a.tbRank < c.tbRank; });
    for (unsigned i = 0; i < ranked.size; i++) {
        if (ranked.moves[i].tbRank != best->tbRank) continue;
        const int move = move_of(pos, ranked.moves[i].move);
        if (!move) return false;
        out.kept[out.kept_count++] = move;
    }
    out.moves_probed = static_cast<int>(ranked.size);
    out.score = root_score(best->tbScore);
    return true;
}

#else

bool tablebases_built() { return false; }

tablebase_load load_tablebases(const std::string&) { return {}; }

int tablebase_pieces() { return 0; }

std::optional<tb_wdl> probe_wdl(const position&) { return std::nullopt; }

bool probe_root(const position&, bool, tablebase_root& out) {
    out.kept_count = out.moves_probed = out.score = 0;
    out.dtz = false;
    return false;
}

#endif

int tablebase_score(tb_wdl wdl, int ply, bool rule50) {
    const int value = static_cast<int>(wdl);
    const int decisive = rule50 ? 1 : 0;
    if (value > decisive) return TABLEBASE_WIN - ply;
    if (value < -decisive) return -TABLEBASE_WIN + ply;
    // A cursed win still beats a plain draw, and a blessed loss is worse.
    return 2 * value;
}
