// A minimal UCI engine for the fuzzer's own tests: it answers every command
// correctly and at once, or makes the one mistake named by FAKE_ENGINE_FAULT,
// so that each check of the fuzzer is seen to pass a sound engine and to
// catch the fault it is meant for.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "chess_rules.h"
#include "move.h"
#include "position.h"
#include "protocol_model.h"

namespace {

bool fault(const std::string& name) {
    const char* chosen = std::getenv("FAKE_ENGINE_FAULT");
    return chosen && name == chosen;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A bestmove held back until the next command that ends a search.
std::string held;

void release_held() {
    if (!held.empty()) say(held);
    held.clear();
}

void answer_go(const std::string& line, const position& pos, int& gos) {
    const go_request go = read_go(line);
    // Ferrolan's line for a go command taken, which starts the fuzzer's clock.
    say("info string NNUE evaluation using fake");
    if (go.perft) {
        const int depth =
            go.strict && go.perft_depth >= 1 && go.perft_depth <= 3 ? static_cast<int>(go.perft_depth) : 1;
        say("    Nodes: " + std::to_string(perft_count(pos, depth) + (fault("perft") ? 1 : 0)));
        say("      NPS: 0");
        return;
    }
    if (fault("crash") && ++gos == 3) std::abort();
    if (fault("stderr")) std::fputs("a complaint on standard error\n", stderr);
    if (fault("silent")) return;
    const std::vector<int> legal = legal_moves(pos);
    // Castling where it can: its text is the one that differs between the modes.
    int chosen = legal.empty() ? 0 : legal.front();
    for (const int m : legal)
        if (get_move_castling(m)) chosen = m;
    std::string move = chosen ? move_text(chosen) : "(none)";
    if (fault("illegal")) {
        const std::vector<int> illegal = illegal_moves(pos);
        move = illegal.empty() ? "a1a1" : move_text(illegal.front());
    }
    if (fault("pv")) say("info depth 1 score cp 0 pv " + move + " a1a1");
    if (fault("depth") && go.strict && go.depth >= 1)
        say("info depth " + std::to_string(go.depth + 1) + " score cp 0 pv " + move);
    // An engine that ignores the clock answers only when stopped.
    if (fault("late") && go_time_limit(go, pos.side) > 0) {
        held = "bestmove " + move;
        return;
    }
    say("bestmove " + move);
    if (fault("twice")) say("bestmove " + move);
}

}  // namespace

int main() {
    init_rules();
    position pos;
    position_from_fen(pos, start_position);
    int gos = 0;
    bool chess960 = false;
    say("fake engine");
    std::string line;
    while (std::getline(std::cin, line)) {
        const command_kind kind = classify(line);
        if (kind != command_kind::isready && kind != command_kind::uci && kind != command_kind::none) release_held();
        switch (kind) {
            case command_kind::isready:
                if (!fault("deaf")) say("readyok");
                break;
            case command_kind::uci:
                say("id name fake");
                say("option name Hash type spin default 16 min 1 max 64");
                say("option name Clear Hash type button");
                say("option name UCI_Chess960 type check default false");
                say("uciok");
                break;
            case command_kind::setoption:
                // An engine that ignores the option writes castling as in standard chess.
                if (!fault("castling")) chess960 = chess960_after(line, chess960);
                break;
            case command_kind::position: apply_position(line, pos, chess960); break;
            case command_kind::go: answer_go(line, pos, gos); break;
            case command_kind::quit:
                if (fault("stays")) pause();
                return 0;
            default: break;
        }
    }
    if (fault("stays")) pause();
    return 0;
}
