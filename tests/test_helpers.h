// Helpers the engine's tests share: captured output, positions from FEN,
// move text, moves by their text, the legal moves of a position, and a guard that puts a value
// (a tunable parameter) back however the test ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "movegen.h"
#include "position.h"

// What `action` writes to standard output, and a text's lines.
inline std::string captured(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The initial position, and the one after 1. e4: a side of each to move.
constexpr const char* WHITE_TO_MOVE = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* BLACK_TO_MOVE = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
constexpr const char* KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
constexpr const char* ITALIAN_BLACK = "r1bqk1nr/pppp1ppp/2n5/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 5 4";

inline bool starts_with(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

inline position from_fen(const char* fen, bool chess960 = false) {
    position pos{};
    EXPECT_TRUE(load_fen(pos, fen, chess960)) << fen;
    return pos;
}

inline std::string move_text(int move) {
    char text[8] = {};
    return std::string(text, format_move(text, move));
}

// The generated move the text names; a test fails when there is none.
inline int move_of(const position& pos, const char* text) {
    const int move = parse_move(pos, text);
    EXPECT_NE(move, 0) << text;
    return move;
}

inline std::vector<int> legal_moves(position& pos) {
    moves list{};
    generate_moves(pos, list);
    std::vector<int> legal;
    for (std::uint32_t i = 0; i < list.count; i++) {
        board_copy copy;
        save_board(pos, copy);
        if (make_move(pos, list.entry[i].move)) legal.push_back(list.entry[i].move);
        restore_board(pos, copy);
    }
    return legal;
}

inline bool is_legal(position pos, int move) {
    for (int legal : legal_moves(pos))
        if (legal == move) return true;
    return false;
}

// Puts `value` back when the scope ends, also when a failed assertion leaves
// the test early, then calls `rebuild` (tables derived from the value).
template <typename T>
class scoped_restore {
 public:
    explicit scoped_restore(T& value, void (*rebuild)() = nullptr) : value_(value), saved_(value), rebuild_(rebuild) {}
    ~scoped_restore() {
        value_ = saved_;
        if (rebuild_) rebuild_();
    }
    scoped_restore(const scoped_restore&) = delete;
    scoped_restore& operator=(const scoped_restore&) = delete;

 private:
    T& value_;
    T saved_;
    void (*rebuild_)();
};
