// The test tables and their oracle: the folder comes from the CMake setting
// SYZYGY_TEST_DIR (or the variable FERROLAN_SYZYGY at run time), and
// Debian's `fathom` command probes the same files independently. Its moves
// are in SAN, so a move of ours is written in SAN (without check marks) to
// be compared with them. For a position without a legal move its result
// means something else (a mate is a "Win"): ask it only of others.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "movegen.h"
#include "position.h"
#include "test_helpers.h"

inline std::string syzygy_dir() {
    if (const char* dir = std::getenv("FERROLAN_SYZYGY")) return dir;
    return FERROLAN_SYZYGY_DIR;
}

// Why the tablebase tests cannot run here, or empty when they can.
inline std::string tables_missing() {
    if (!std::filesystem::exists(std::filesystem::path(syzygy_dir()) / "KRvK.rtbw"))
        return "no Syzygy test tables in '" + syzygy_dir() +
               "' (set SYZYGY_TEST_DIR in CMake or FERROLAN_SYZYGY to the folder)";
    return "";
}

inline std::string oracle_missing() {
    if (std::string(FERROLAN_FATHOM).empty()) return "no fathom command (apt-get install fathom)";
    return tables_missing();
}

struct oracle_answer {
    std::string wdl;  // Win, CursedWin, Draw, BlessedLoss or Loss
    int dtz = 0;
    std::vector<std::string> winning, drawing, losing;  // SAN, check marks dropped
};

inline std::vector<std::string> san_list(const std::string& text) {
    std::vector<std::string> moves;
    std::stringstream in(text);
    std::string word;
    while (std::getline(in, word, ',')) {
        std::string move;
        for (char c : word)
            if (c != ' ' && c != '+' && c != '#') move += c;
        if (!move.empty()) moves.push_back(move);
    }
    return moves;
}

// What fathom says of the position (with its 50-move counter), or nothing
// when it cannot probe it.
inline std::optional<oracle_answer> ask_oracle(const std::string& fen) {
    const std::string command = std::string(FERROLAN_FATHOM) + " --path='" + syzygy_dir() + "' '" + fen + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) output.append(chunk, n);
    pclose(pipe);
    auto tag = [&](const std::string& name) -> std::optional<std::string> {
        const std::string open = "[" + name + " \"";
        const std::size_t at = output.find(open);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t from = at + open.size();
        return output.substr(from, output.find('"', from) - from);
    };
    const auto wdl = tag("WDL");
    if (!wdl) return std::nullopt;
    oracle_answer answer;
    answer.wdl = *wdl;
    answer.dtz = std::atoi(tag("DTZ").value_or("0").c_str());
    answer.winning = san_list(tag("WinningMoves").value_or(""));
    answer.drawing = san_list(tag("DrawingMoves").value_or(""));
    answer.losing = san_list(tag("LosingMoves").value_or(""));
    return answer;
}

// The move in SAN without a check mark, as fathom writes it: piece letter,
// the rank that tells it from another such piece with the same target (the
// whole square when they share the rank), x for a capture, =Q for a
// promotion.
inline std::string san_of(position pos, int move) {
    static const char letters[] = "PNBRQK";
    const int kind = piece_kind(get_move_piece(move));
    const int source = get_move_source(move), target = get_move_target(move);
    const char* from = square_to_coordinates[source];
    std::string san;
    if (kind == P) {
        if (get_move_capture(move)) san = std::string(1, from[0]) + "x";
    } else {
        san = letters[kind];
        bool same_rank = false, other = false;
        for (int legal : legal_moves(pos)) {
            if (legal == move || get_move_piece(legal) != get_move_piece(move) || get_move_target(legal) != target)
                continue;
            other = true;
            same_rank |= rank_of(get_move_source(legal)) == rank_of(source);
        }
        if (other && !same_rank)
            san += from[1];
        else if (other)
            san += from;
        if (get_move_capture(move)) san += "x";
    }
    san += square_to_coordinates[target];
    if (get_move_promoted(move)) san += std::string("=") + letters[piece_kind(get_move_promoted(move))];
    return san;
}

// The oracle's moves of its own result (winning ones for a win, ...).
inline const std::vector<std::string>& best_moves(const oracle_answer& answer) {
    if (!answer.winning.empty()) return answer.winning;
    if (!answer.drawing.empty()) return answer.drawing;
    return answer.losing;
}
