/*
 * Builds random sequences of UCI input for a chess engine from a seed, and turns such sequences
 * into text and back. The generator strings chunks together (games, analysis, option changes,
 * perft, malformed lines) until a drawn length is reached, then adds an ending. Command lines go
 * through command(), which records them and follows what the engine should now hold: its position,
 * its castling notation and whether a search may still run. Later choices read that state, so
 * settle() knows whether to wait or to send "stop". FENs that the rules code judges otherwise than
 * expected are noted in fen_faults beside the steps.
 */
#include "grammar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chess_rules.h"
#include "fuzz_rng.h"
#include "position.h"
#include "protocol_model.h"

namespace {

// Values at the ends of the 32-bit and 64-bit ranges and one past them, then text that a number
// reader may take in part, such as "5abc" or "1e9". The entries with blanks, " 5" and "5 6", also
// change how the line splits into words.
const std::vector<std::string> ABSURD_NUMBERS = {"2147483647",
                                                 "2147483648",
                                                 "-2147483648",
                                                 "-2147483649",
                                                 "4294967296",
                                                 "9223372036854775807",
                                                 "-9223372036854775808",
                                                 "18446744073709551616",
                                                 "99999999999999999999999",
                                                 "abc",
                                                 "",
                                                 "1e9",
                                                 "+5",
                                                 "0x10",
                                                 "007",
                                                 "5abc",
                                                 "-0",
                                                 "1.5",
                                                 "nan",
                                                 " 5",
                                                 "5 6"};

// Text for options read as real numbers. "1,5" has a decimal comma, which a reader may cut to 1,
// and "0x1p3" is a hexadecimal real, 8 to strtod.
const std::vector<std::string> ABSURD_REALS = {"nan",        "-nan", "inf", "-inf",   "1e300",
                                               "-1e300",     "0",    "-0",  "1e-300", "-1",
                                               "abc",        "",     "1,5", "0x1p3",  "99999999999999999999",
                                               "2147483648", "1e5"};

// Chess960 boards where castling is at hand: rooks in the corners, beside the
// king, the king already on its target square; Shredder and X-FEN rights.
const std::vector<std::string> CHESS960_FENS = {"bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w KQkq - 0 1",
                                                "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1",
                                                "rk2r3/pppppppp/8/8/8/8/PPPPPPPP/RK2R3 w KQkq - 0 1",
                                                "4k3/8/8/8/8/8/8/R5KR w HA - 0 1",
                                                "2r1kr2/8/8/8/8/8/8/2R1KR2 b FCfc - 0 1",
                                                "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"};

// Words of "go" that take a number. go_line() draws from this list and number_for() picks the
// value; a word added here without its own case there gets a number from 1 to 5. "perft" is left
// out because go_line() gives it a separate, smaller share.
const char* const GO_NUMBER_WORDS[] = {"depth", "nodes", "movetime",  "wtime", "btime",
                                       "winc",  "binc",  "movestogo", "mate"};

// Puts one blank between words, judged by whether the text so far is empty. An empty word in the
// middle therefore leaves a doubled blank, {"a", "", "b"} giving "a", two blanks and "b", while a
// leading empty word leaves no trace. odd_fen() and go_line() get some of their odd lines this
// way.
std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// One object makes one sequence: the steps, the counters and the followed engine state are never
// reset, so a second run() would carry on from the end of the first.
class generator {
 public:
    // Keeps a reference to the settings, which must outlive the object. The followed position
    // begins at the start position, as if the engine had just been launched.
    generator(std::uint64_t seed, const grammar_settings& settings) : rng_(seed), settings_(settings) {
        position_from_fen(pos_, start_position);
    }

    // The drawn length is a target, not a limit. It is compared with commands_ only between
    // chunks, so the last chunk may overshoot it, and a chaos chunk made only of waits adds
    // nothing to the count and the loop simply draws again.
    sequence run() {
        // Short sequences test start-up and ending; long ones the state carried between commands.
        const int length = rng_.percent(25) ? static_cast<int>(rng_.range(1, 8))
                                            : static_cast<int>(rng_.range(8, std::max(8, settings_.max_commands)));
        // Four sequences in five open without any greeting, so the engine may meet a position or a
        // search before "uci".
        if (rng_.percent(20)) command(rng_.percent(80) ? "uci" : "isready");
        while (commands_ < length && !ended_) {
            // The draw is out of 16: game 3, analysis and options 2 each, perft and the three
            // chunks after it 1 each. Chaos has its own 3 cases and the 2 left to the default, so
            // 5 in all. A new chunk can take case 14 or 15 at the cost of chaos.
            switch (rng_.below(16)) {
                case 0:
                case 1:
                case 2: game(); break;
                case 3:
                case 4: analysis(); break;
                case 5:
                case 6: options(); break;
                case 7:
                case 8:
                case 9: chaos(); break;
                case 10: perft(); break;
                case 11: long_line(); break;
                case 12: broken_position(); break;
                case 13: deep_in_a_trivial_position(); break;
                default: chaos(); break;
            }
        }
        // Runs after the loop for both ways out of it, and does nothing when a "quit" has already
        // gone out.
        finish();
        return out_;
    }

 private:
    fuzz_rng rng_;
    const grammar_settings& settings_;
    sequence out_;
    // Counts the lines sent, with any "stop" that command() puts in by itself; sleeps and waits
    // are not counted.
    int commands_ = 0;
    position pos_;           // where the engine should stand
    // A position line whose outcome is unknown clears this, and only a later one that surely takes
    // effect sets it again; a refused line leaves it as it was. While it is false pos_ may differ
    // from the engine's board, so searchmoves() takes no legal moves from it and each "go" counts
    // as busy.
    bool known_ = true;      // whether the rules pin that position down
    bool chess960_ = false;  // UCI_Chess960 as the engine has it: castling is written king takes rook
    // Sticky: a short search sent after a long one does not clear it. It falls with "stop", or
    // after the wait in deep_in_a_trivial_position().
    bool busy_ = false;      // a search or perft without a small limit may run
    // A perft that may run for long: the commands that change what it
    // uses wait for its end, and so does the end of input, so only "stop"
    // or "quit" may follow it (besides isready, uci, spsa and unknown lines).
    bool long_perft_ = false;
    bool ended_ = false;  // "quit" was sent

    // ---------------------------------------------------------------------
    // Steps, with the engine's state followed through the protocol rules

    void command(std::string text) {
        if (ended_) return;
        const command_kind kind = classify(text);
        // Sends the missing "stop" first, so the recorded order is "stop" and then this line. The
        // call goes one level deep: "stop" is itself exempt from the test, and it clears
        // long_perft_.
        if (long_perft_ && kind != command_kind::stop && kind != command_kind::quit && kind != command_kind::isready &&
            kind != command_kind::uci && kind != command_kind::spsa && kind != command_kind::none)
            command("stop");
        // The kind was settled before this carriage return is added, so it cannot change which
        // case runs below, but the readers in those cases get the text with it, as the engine
        // does.
        if (rng_.percent(3)) text += '\r';
        out_.steps.push_back({step_kind::command, text, 0});
        commands_++;
        switch (kind) {
            case command_kind::quit: ended_ = true; break;
            case command_kind::stop: busy_ = long_perft_ = false; break;
            case command_kind::setoption: chess960_ = chess960_after(text, chess960_); break;
            case command_kind::position:
                // Plays the line on pos_ by the same rules the engine should follow. A refused
                // line changes nothing, for the engine is expected to keep the position it had.
                switch (apply_position(text, pos_, chess960_)) {
                    case position_outcome::set: known_ = true; break;
                    case position_outcome::unknown: known_ = false; break;
                    case position_outcome::refused: break;
                }
                break;
            case command_kind::go: {
                const go_request go = read_go(text);
                // Depths 0 to 3 count as small: after "go perft 3" in a known position settle()
                // may simply wait, while "go perft 4" sets both busy_ and long_perft_. A line that
                // is not strict never counts as small, as its depth cannot be relied on.
                const bool small_perft = go.perft && go.strict && go.perft_depth >= 0 && go.perft_depth <= 3;
                // With queens everywhere even depth 1 takes seconds of captures:
                // there only a node count or a clock ends a search soon.
                const bool by_depth_only = !(go.nodes >= 1 && go.nodes <= 20000) && go_time_limit(go, pos_.side) == 0;
                const bool ends_soon = go_ends_soon(go, pos_.side) && !(by_depth_only && queens(pos_) > 6);
                // In an unknown position no limit can be judged, since both the side whose clock
                // counts and the number of queens come from pos_. Even a small request is then
                // treated as one that needs "stop".
                if (!known_ || !(small_perft || ends_soon)) busy_ = true;
                if (go.perft && !small_perft) long_perft_ = true;
                break;
            }
            default: break;
        }
    }

    static int queens(const position& board) { return bit_count(board.bitboards[Q] | board.bitboards[q]); }

    // A pause of zero leaves no step, so callers may pass 0 for "go straight on".
    void sleep(int ms) {
        if (!ended_ && ms > 0) out_.steps.push_back({step_kind::sleep, "", ms});
    }

    // Half the time there is no pause, so the next line reaches the engine while the search is
    // only starting. Otherwise the pause is 1 to 10 ms (40 in 100) or 20 to 100 ms (10 in 100),
    // which lets the search get under way.
    void sleep_after_go() {
        const int roll = static_cast<int>(rng_.below(100));
        sleep(roll < 50 ? 0 : roll < 90 ? static_cast<int>(rng_.range(1, 10)) : static_cast<int>(rng_.range(20, 100)));
    }

    // Waits when every running search has a small limit, else stops them.
    void settle() {
        if (ended_) return;
        if (busy_) {
            sleep_after_go();
            command("stop");
        } else {
            out_.steps.push_back({step_kind::wait, "", 0});
        }
    }

    // Ends the sequence by "quit" after an orderly check, by the end of input, or by a bare "quit"
    // that may fall in the middle of a search.
    void finish() {
        if (ended_) return;
        const int roll = static_cast<int>(rng_.below(100));
        if (roll < 60) {
            // "stop" is a must when something may run without limit, and otherwise an extra that
            // comes to an engine that may be idle.
            if (busy_ || rng_.percent(30)) command("stop");
            command("isready");
            command(rng_.percent(90) ? "quit" : "quit now");
        } else if (roll < 80 && !long_perft_) {
            out_.steps.push_back({step_kind::eof, "", 0});
        } else {
            command("quit");
        }
    }

    // ---------------------------------------------------------------------
    // Chunks

    void game() {
        if (rng_.percent(60)) command("ucinewgame");
        if (rng_.percent(40)) command("isready");
        if (rng_.percent(15))
            command(std::string("setoption name UCI_Chess960 value ") + (rng_.percent(60) ? "true" : "false"));
        std::string base = "startpos";
        position board;
        // The board must be read with the same notation as the engine has after the option line
        // above, or castling moves in the list would be written in a form the engine does not
        // expect.
        position_from_fen(board, start_position, chess960_);
        if (chess960_ && rng_.percent(50)) {
            const std::string fen = rng_.pick(CHESS960_FENS);
            if (position_from_fen(board, fen.c_str(), true)) {
                base = "fen " + fen;
            } else {
                out_.fen_faults.push_back("a legal Chess960 FEN is refused: " + fen);
                position_from_fen(board, start_position, true);
            }
        } else if (rng_.percent(35)) {
            const std::string fen = valid_fen();
            // valid_fen() has already noted a refusal in fen_faults, so here it is enough to fall
            // back to the start position. The base must stay "startpos" then, to match the board
            // that the moves are drawn from.
            if (position_from_fen(board, fen.c_str(), chess960_))
                base = "fen " + fen;
            else
                position_from_fen(board, start_position, chess960_);
        }
        // The board moves along with the list: played always leads from the base to the board,
        // which is what keeps the next moves legal.
        std::vector<std::string> played = random_game(board, rng_, static_cast<int>(rng_.range(0, 12)));
        long long clock[2];
        // Short clocks let the driver wait for the answer; long ones end with "stop".
        clock[0] = clock[1] = rng_.percent(60) ? rng_.range(20, 1000) : rng_.range(1000, 60000);
        // Zero stands twice in the list, so two draws in five from it leave the increment out of
        // the line. The rare 1000 can exceed a clock that begins at 20.
        const long long inc = rng_.percent(5) ? 1000 : rng_.pick(std::vector<long long>{0, 0, 10, 50, 100});
        const long long movestogo = rng_.percent(25) ? rng_.range(1, 40) : 0;
        const int turns = static_cast<int>(rng_.range(1, 10));
        for (int turn = 0; turn < turns && !ended_; turn++) {
            std::string line = "position " + base;
            // With no moves played the word "moves" is sometimes sent with nothing after it.
            if (!played.empty() || rng_.percent(20)) line += " moves" + (played.empty() ? "" : " " + join(played));
            command(line);
            // Out of ten: six clock searches, one move time, two small depths and one node count.
            // The extra depth goes only to the first two kinds, as in "go depth 40 movetime 20".
            const int style = static_cast<int>(rng_.below(10));
            // A depth beside a clock or a move time must not lift the time limit.
            const std::string depth = rng_.percent(10) ? " depth " + std::to_string(rng_.range(10, 254)) : "";
            if (style < 6) {
                std::string go = "go wtime " + std::to_string(clock[0]) + " btime " + std::to_string(clock[1]);
                if (inc) go += " winc " + std::to_string(inc) + " binc " + std::to_string(inc);
                // Counts down by one each turn and stays at 1 once it would run out: 3 gives 3, 2,
                // 1, 1. Without the lower bound later turns would send zero or negative numbers.
                if (movestogo) go += " movestogo " + std::to_string(std::max(1LL, movestogo - turn));
                command(go + depth);
            } else if (style < 7) {
                const std::string time = std::to_string(rng_.percent(90) ? rng_.range(1, 50) : rng_.range(50, 500));
                command(depth.empty() ? "go movetime " + time : "go" + depth + " movetime " + time);
            } else if (style < 9) {
                command("go depth " + std::to_string(rng_.range(1, 3)));
            } else {
                command("go nodes " + std::to_string(rng_.range(1, 5000)));
            }
            if (rng_.percent(15)) command("isready");
            // Before the next position line the search is over or told to stop; the "isready"
            // above it may still arrive during the search, the one below only after this.
            settle();
            if (rng_.percent(10)) command("isready");
            // Both sides' moves, and the time they took.
            for (int side = 0; side < 2; side++) {
                std::vector<std::string> next = random_game(board, rng_, 1);
                played.insert(played.end(), next.begin(), next.end());
                // Each move costs up to an eighth of the clock and gains the increment. From 800
                // with an increment of 10 the next value lies between 710 and 810. It never falls
                // below 1, so these lines hold only positive times.
                clock[side] = std::max(1LL, clock[side] - rng_.range(0, clock[side] / 8) + inc);
            }
        }
    }

    // Mostly searches without a near end, pinged while they run. The position goes out first
    // because searchmoves() draws its moves from the position that command() has just followed.
    void analysis() {
        command(position_line());
        // When searchmoves() is added to the last form, the word stands twice in the line.
        static const std::vector<std::string> forms = {
            "go infinite", "go", "go mate 3", "go depth 30", "go nodes 0", "go ponder", "go infinite searchmoves"};
        if (rng_.percent(50))
            command(rng_.pick(forms) + (rng_.percent(30) ? " " + searchmoves() : ""));
        else
            command(go_line());
        const int pings = static_cast<int>(rng_.range(0, 3));
        for (int i = 0; i < pings; i++) {
            sleep_after_go();
            command("isready");
        }
        sleep_after_go();
        // In 15 cases of 100 a new position or search arrives without a "stop" in between. busy_
        // stays set if the first search had no small limit, so a later settle() or finish() still
        // knows to stop it.
        if (rng_.percent(85))
            command("stop");
        else
            command(rng_.percent(50) ? position_line() : go_line());
    }

    // The search at the end makes the engine work with the values just set; without one, a bad
    // value could be stored and never used.
    void options() {
        const int count = static_cast<int>(rng_.range(1, 5));
        for (int i = 0; i < count; i++) command(setoption_line());
        if (rng_.percent(50)) command("isready");
        if (rng_.percent(60)) {
            command("go depth " + std::to_string(rng_.range(1, 3)));
            settle();
        }
    }

    // Single commands in any order, with no pause except after "go", so lines may land on a
    // running search. Two draws in twenty call settle(), which brings the engine to rest now and
    // then.
    void chaos() {
        const int count = static_cast<int>(rng_.range(1, 10));
        for (int i = 0; i < count; i++) {
            switch (rng_.below(20)) {
                case 0:
                case 1:
                case 2: command("isready"); break;
                case 3:
                case 4:
                case 5: command(position_line()); break;
                case 6:
                case 7:
                case 8:
                    command(go_line());
                    sleep_after_go();
                    break;
                case 9:
                case 10: command("stop"); break;
                case 11: command("ucinewgame"); break;
                case 12:
                case 13: command(setoption_line()); break;
                case 14: command(rng_.percent(70) ? "uci" : "spsa"); break;
                case 15: command(misc_line()); break;
                case 16:
                case 17: command(garbage_line()); break;
                default: settle(); break;
            }
        }
    }

    // The first branch keeps to depths that command() counts as small, so settle() can wait for
    // the full count. The second sends large, odd or missing depths and then has to cut them
    // short.
    void perft() {
        command(position_line());
        if (rng_.percent(60)) {
            command("go perft " + std::to_string(rng_.range(1, 3)));
            settle();
        } else {
            static const std::vector<std::string> depths = {"4", "5", "6", "7", "0", "", "-1", "255", "256", "99999"};
            command("go perft " + rng_.pick(depths));
            sleep_after_go();
            if (rng_.percent(30)) command("isready");
            // When a "go" or a position is drawn instead of "stop" and the perft counts as long,
            // command() puts the "stop" in front by itself.
            command(rng_.percent(70) ? "stop" : rng_.percent(50) ? go_line() : position_line());
        }
    }

    void long_line() {
        position board;
        position_from_fen(board, start_position);
        std::vector<std::string> moves;
        if (rng_.percent(50)) {
            // A shuffle of knights, as a GUI sends a long game: thousands of moves.
            const int rounds = static_cast<int>(rng_.range(100, 3000));
            static const std::vector<std::string> shuffle = {"g1f3", "g8f6", "f3g1", "f6g8"};
            // Each round brings all four knights' moves back to where they began with White to
            // move, so any number of rounds is legal and the closing e2e4 e7e5 is too. The line
            // holds four moves a round and two more: 402 moves for 100 rounds, 12002 for 3000.
            for (int i = 0; i < rounds; i++) moves.insert(moves.end(), shuffle.begin(), shuffle.end());
            std::vector<std::string> tail = {"e2e4", "e7e5"};
            moves.insert(moves.end(), tail.begin(), tail.end());
        } else {
            moves = random_game(board, rng_, static_cast<int>(rng_.range(300, 3000)));
        }
        command("position startpos moves " + join(moves));
        // The line in between is far longer than the garbage of other chunks, up to 200000
        // characters. The search that follows shows whether the engine still reads commands after
        // it.
        if (rng_.percent(20)) command(garbage_line(static_cast<int>(rng_.range(10000, 200000))));
        command(rng_.percent(50) ? "go depth " + std::to_string(rng_.range(1, 2)) : "go movetime 50");
        settle();
    }

    // Bare kings, a lone minor piece, mate and stalemate: any depth, however
    // large or odd its number, must end by itself at once.
    void deep_in_a_trivial_position() {
        static const std::vector<std::string> fens = {
            "8/8/8/8/8/8/8/K6k w - - 0 1",    "8/8/8/4k3/8/8/8/4KN2 w - - 0 1", "8/8/8/4k3/8/8/8/4KB2 b - - 0 1",
            "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "k7/8/1K6/8/8/8/8/8 w - - 0 1"};
        static const std::vector<std::string> depths = {"100", "254", "255", "256", "300", "99999", "-1", "0"};
        command("position fen " + rng_.pick(fens));
        command("go depth " + rng_.pick(depths));
        // After "quit" the lines above were dropped, and a wait would then be a step after the
        // end.
        if (ended_ || long_perft_) return;
        // The wait is pushed directly, because settle() would send "stop" if command() has marked
        // the depth as busy, and that would hide a search that fails to end by itself. Once the
        // wait is over nothing is left to stop, hence the reset of busy_.
        out_.steps.push_back({step_kind::wait, "", 0});
        busy_ = false;
    }

    void broken_position() {
        command(position_line(true));
        command("go depth " + std::to_string(rng_.range(1, 2)));
        settle();
    }

    // ---------------------------------------------------------------------
    // Positions

    std::string valid_fen() {
        const int roll = static_cast<int>(rng_.below(100));
        std::string fen;
        if (roll < 40) {
            fen = random_fen(rng_);
        } else if (roll < 70) {
            fen = rng_.pick(known_fens());
        } else {
            position board;
            position_from_fen(board, start_position);
            random_game(board, rng_, static_cast<int>(rng_.range(1, 120)));
            fen = to_fen(board);
        }
        position check;
        if (!position_from_fen(check, fen.c_str())) out_.fen_faults.push_back("a legal FEN is refused: " + fen);
        return fen;
    }

    // A FEN the engine must refuse, keeping the position it had.
    std::string refused_fen() {
        for (int tries = 0; tries < 20; tries++) {
            std::string fen = broken_fen(valid_fen(), rng_);
            if (fen.empty() && !rng_.percent(10)) continue;
            position check;
            if (position_from_fen(check, fen.c_str())) out_.fen_faults.push_back("a broken FEN is taken: " + fen);
            return fen;
        }
        return "";
    }

    // Fields the reader is lenient about: odd sides, castling and en passant
    // letters, clocks, missing or extra fields, doubled blanks.
    std::string odd_fen() {
        // split_fields() always gives at least six fields, which makes the fixed indices up to 5
        // below valid.
        std::vector<std::string> fields = split_fields(valid_fen());
        switch (rng_.below(8)) {
            case 0: fields[1] = rng_.pick(std::vector<std::string>{"W", "B", "x", "white", "-"}); break;
            case 1: fields[2] = rng_.pick(std::vector<std::string>{"KQkqX", "", "kqKQ", "HAha", "KKKK", "-Q"}); break;
            case 2: fields[3] = rng_.pick(std::vector<std::string>{"z9", "e3", "e6", "a1", "h8", "e", "-e3"}); break;
            case 3: fields[4] = rng_.pick(ABSURD_NUMBERS); break;
            // Cuts the FEN to its first 2 to 5 fields, so the last ones are missing.
            case 4: fields.resize(rng_.range(2, 5)); break;
            case 5: fields.push_back(rng_.pick(std::vector<std::string>{"extra", "0", "moves", "fen"})); break;
            case 6: fields[5] = rng_.pick(ABSURD_NUMBERS); break;
            default: {
                std::string text = join(fields);
                // Looks for a blank from a random place onward. If the place lies past the last
                // blank none is found, and the FEN goes out unchanged.
                const std::size_t blank = text.find(' ', rng_.below(text.size()));
                if (blank != std::string::npos) text.insert(blank, " ");
                return text;
            }
        }
        return join(fields);
    }

    // Splits at every single blank, so a doubled blank gives an empty field. Missing fields are
    // filled up to six: after four fields come "0" and "1", the two move counters of a FEN.
    static std::vector<std::string> split_fields(const std::string& fen) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        while (at < fen.size()) {
            const std::size_t blank = std::min(fen.find(' ', at), fen.size());
            fields.push_back(fen.substr(at, blank - at));
            at = blank + 1;
        }
        while (fields.size() < 6) fields.push_back(fields.size() == 4 ? "0" : "1");
        return fields;
    }

    std::string position_line(bool broken = false) {
        const int roll = broken ? 40 + static_cast<int>(rng_.below(50)) : static_cast<int>(rng_.below(100));
        std::string base;
        position board;
        if (roll < 45) {
            base = "startpos";
            position_from_fen(board, start_position, chess960_);
        } else if (roll < 80) {
            const std::string fen = roll < 72 ? valid_fen() : odd_fen();
            base = "fen " + fen;
            // An odd FEN may be unreadable. There is then no board to draw moves from, so the line
            // ends after the FEN.
            if (!position_from_fen(board, fen.c_str(), chess960_)) return "position " + base;
        } else if (roll < 92) {
            return "position fen " + refused_fen() + (rng_.percent(50) ? " moves e2e4" : "");
        } else {
            // The last entry is a trap when castling is written as king moves: e1c1 brings the
            // rook from a1 to d1, so the final a1a8 starts from an empty square and must not be
            // played. Under UCI_Chess960 castling is written king takes rook, and both castling
            // moves read differently.
            static const std::vector<std::string> odd = {
                "position",
                "position startpos moves",
                "position fen",
                "position startpos moves ",
                "position foo moves e2e4",
                "position  startpos",
                "position startpos  moves e2e4",
                "position startpos moves e2e4  e7e5",
                "position startposmoves e2e4",
                "position fen moves",
                "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1",
                "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1c1 e8g8 a1a8"};
            return rng_.pick(odd);
        }
        if (rng_.percent(35)) return "position " + base;
        // move_list() brings its own leading blank or returns nothing, so a line may end in the
        // bare word "moves".
        return "position " + base + " moves" + move_list(board);
    }

    // " m1 m2 ...": legal moves, sometimes with a move the engine must not
    // play at some point, followed by moves that would be legal if it were skipped.
    std::string move_list(position& board) {
        // A quarter of the lists are empty, 45 in 100 have up to 20 moves, 22 have 20 to 150 and 8
        // have 150 to 600. These are the numbers asked for; a game that ends sooner gives a
        // shorter list.
        const int roll = static_cast<int>(rng_.below(100));
        const int count = roll < 25   ? 0
                          : roll < 70 ? static_cast<int>(rng_.range(1, 20))
                          : roll < 92 ? static_cast<int>(rng_.range(20, 150))
                                      : static_cast<int>(rng_.range(150, 600));
        std::vector<std::string> moves = random_game(board, rng_, count);
        if (rng_.percent(30)) {
            // Judged on the board after the moves so far, since a move that is illegal at the
            // start may be legal here. The bad move is not played on the board, so the moves after
            // it go on from the position before it.
            moves.push_back(bad_move(board));
            std::vector<std::string> after = random_game(board, rng_, static_cast<int>(rng_.range(0, 6)));
            moves.insert(moves.end(), after.begin(), after.end());
        }
        return moves.empty() ? "" : " " + join(moves);
    }

    // Returns text that is not a legal move on this board. Cases that find nothing to work with
    // fall through to a simpler kind, so some text is returned even where the side to move has no
    // moves.
    std::string bad_move(const position& board) {
        switch (rng_.below(6)) {
            case 0: {
                const std::vector<int> illegal = illegal_moves(board);
                if (!illegal.empty()) return move_text(rng_.pick(illegal));
                [[fallthrough]];
            }
            case 1: {
                std::string text = "a1a1";
                text[0] = static_cast<char>('a' + rng_.below(8));
                text[1] = static_cast<char>('1' + rng_.below(8));
                text[2] = static_cast<char>('a' + rng_.below(8));
                text[3] = static_cast<char>('1' + rng_.below(8));
                // Two random squares can happen to form a legal move. It is then swapped for
                // squares on a ninth rank, which no board has.
                if (find_legal_move(board, text)) return "e9e9";
                return text;
            }
            case 2:
                for (int move : legal_moves(board)) {
                    const std::string text = move_text(move);
                    // Five characters mean a promotion. Cutting the piece letter or making it a
                    // capital Q turns e7e8q into e7e8 or e7e8Q. Only the first promotion in the
                    // list is used.
                    if (text.size() == 5) return rng_.percent(50) ? text.substr(0, 4) : text.substr(0, 4) + "Q";
                }
                return "e7e8k";
            case 3: {
                // Letters glued to a legal move leave the engine's reading open; rarely.
                const std::vector<int> legal = legal_moves(board);
                if (!legal.empty() && rng_.percent(10)) return move_text(rng_.pick(legal)) + "x";
                [[fallthrough]];
            }
            default: {
                static const std::vector<std::string> junk = {"xyz",  "e2e9",   "0000", "E2E4", "e2-e4", "-",
                                                              "null", "(none)", "e2",   "O-O",  "Nf3",   "i1a1"};
                return rng_.pick(junk);
            }
        }
    }

    // ---------------------------------------------------------------------
    // go

    std::string number_for(const char* word) {
        const int roll = static_cast<int>(rng_.below(100));
        if (roll < 12) return rng_.pick(std::vector<std::string>{"0", "-1", "1", "-100"});
        if (roll < 25) return rng_.pick(ABSURD_NUMBERS);
        const std::string w = word;
        if (w == "depth") return std::to_string(rng_.range(1, 5));
        if (w == "nodes") return std::to_string(rng_.range(1, 5000));
        if (w == "movetime") return std::to_string(rng_.range(1, 50));
        if (w == "wtime" || w == "btime") return std::to_string(rng_.range(10, 30000));
        if (w == "winc" || w == "binc") return std::to_string(rng_.range(0, 1000));
        if (w == "movestogo") return std::to_string(rng_.range(1, 40));
        if (w == "perft") return std::to_string(rng_.range(1, 4));
        return std::to_string(rng_.range(1, 5));
    }

    std::string searchmoves() {
        std::string text = "searchmoves";
        // With the position unknown the list stays empty, and each word then comes from
        // bad_move(). A count of zero leaves the bare word "searchmoves", and the same move may be
        // drawn twice.
        const std::vector<int> legal = known_ ? legal_moves(pos_) : std::vector<int>{};
        const int count = static_cast<int>(rng_.range(0, 5));
        for (int i = 0; i < count; i++) {
            text += ' ';
            text += !legal.empty() && rng_.percent(80) ? move_text(rng_.pick(legal)) : bad_move(pos_);
        }
        return text;
    }

    // Strings one to four parts together without checking how they fit, so a word may stand twice
    // with different numbers or "infinite" beside a depth. command() reads the finished line to
    // tell whether it ends soon.
    std::string go_line() {
        if (rng_.percent(5)) return "go";
        std::vector<std::string> words;
        const int count = static_cast<int>(rng_.range(1, 4));
        for (int i = 0; i < count; i++) {
            const int roll = static_cast<int>(rng_.below(100));
            if (roll < 80) {
                const char* word = GO_NUMBER_WORDS[rng_.below(std::size(GO_NUMBER_WORDS))];
                words.push_back(std::string(word) + " " + number_for(word));
            } else if (roll < 86) {
                words.push_back(rng_.percent(50) ? "infinite" : "ponder");
            } else if (roll < 93) {
                words.push_back(searchmoves());
            } else if (roll < 97) {
                words.push_back("perft " + number_for("perft"));
            } else {
                // Words without their number: after a bare "depth" the next part stands where the
                // number belongs. The empty word turns into a doubled blank or nothing, by the
                // rule in join().
                words.push_back(rng_.pick(std::vector<std::string>{"depth", "movetime", "foo", "wtime  100", ""}));
            }
        }
        // Clocks come in pairs from a GUI; keep them together more often than not.
        if (rng_.percent(30)) {
            const std::string t = number_for("wtime");
            words.push_back("wtime " + t + " btime " + t);
        }
        std::string line = "go " + join(words);
        // Puts a limit behind 10000 to 60000 blanks, where a reader with a fixed line buffer would
        // lose it.
        if (rng_.percent(2))
            line += std::string(static_cast<std::size_t>(rng_.range(10000, 60000)), ' ') + "movetime 10";
        return line;
    }

    // ---------------------------------------------------------------------
    // setoption

    const option_info* find_option(const char* name) const {
        for (const option_info& option : settings_.options)
            if (option.name == name) return &option;
        return nullptr;
    }

    // Hash and Threads have their own branches because a large value there costs real memory or
    // threads; their accepted values are mostly kept within the limits of the settings. Any other
    // option draws from its own range.
    std::string spin_value(const option_info& option) {
        const int roll = static_cast<int>(rng_.below(100));
        // A table is taken as large as asked (up to 64 GB) and cleared whole by
        // ucinewgame: only values too small or unreadable go beyond the cap.
        if (option.name == "Hash") {
            if (roll < 75) return std::to_string(rng_.range(1, std::max(1LL, settings_.max_hash_mb)));
            return rng_.pick(std::vector<std::string>{"0", "-1", "-2147483648", "-99999999999", "abc", "", "1e3",
                                                      "0x10", "3", "nan", "-inf"});
        }
        if (option.name == "Threads") {
            if (roll < 97) return std::to_string(rng_.range(1, settings_.max_threads));
            return rng_.pick(std::vector<std::string>{"0", "-1", "257", "100000", "2147483648", "abc", "", "300"});
        }
        // With a range, 60 in 100 values lie inside it, 10 on an end, 10 just outside and 20 are
        // absurd: for 1 to 100 the ends are 1 and 100, the values outside 0 and 101. An option
        // without a range falls through all three lines to ABSURD_NUMBERS.
        if (roll < 60 && option.ranged) return std::to_string(rng_.range(option.min, option.max));
        if (roll < 70 && option.ranged) return std::to_string(rng_.percent(50) ? option.min : option.max);
        if (roll < 80 && option.ranged) return std::to_string(rng_.percent(50) ? option.min - 1 : option.max + 1);
        return rng_.pick(ABSURD_NUMBERS);
    }

    // Names that are mostly not there to be opened: made-up hexadecimal names, a missing
    // directory, very long names, a blank inside, an empty one. The one with percent signs is
    // plain text unless it is passed on as a printf format.
    std::string file_name() {
        char hex[32];
        // The mask keeps 32 bits, so the number always fills exactly eight digits with leading
        // zeros.
        std::snprintf(hex, sizeof(hex), "%08llx", static_cast<unsigned long long>(rng_.next() & 0xffffffff));
        switch (rng_.below(6)) {
            case 0: return std::string("nn-") + hex + ".nnue";
            case 1: return std::string("no/such/dir/") + hex + ".nnue";
            case 2: return std::string(static_cast<std::size_t>(rng_.range(256, 5000)), 'n');
            case 3: return std::string("two words ") + hex;
            case 4: return "%s%s%n%x";
            default: return "";
        }
    }

    std::string string_value(const option_info& option) {
        if (option.name == "EvalFile")
            return !settings_.net_file.empty() && rng_.percent(25) ? settings_.net_file : file_name();
        if (option.name == "SyzygyPath") {
            const std::string& tables = settings_.syzygy_dir;
            if (!tables.empty() && rng_.percent(40)) return tables;
            // Reached only when the line above did not return, so about 12 in 100 draws with
            // tables give this list: a name that is likely missing, the real directory, and empty
            // entries after it.
            if (!tables.empty() && rng_.percent(20)) return file_name() + ":" + tables + "::";
            if (rng_.percent(10)) return "<empty>";
            return rng_.percent(50) ? file_name() : std::string(static_cast<std::size_t>(rng_.range(1, 20000)), 'x');
        }
        // The tuning values written as text are reals.
        if (rng_.percent(70)) {
            // Scales the default by 0.7 up to just under 1.3: a default of 2.0 gives 1.4000 to
            // 2.5988. A default of zero, or one that atof cannot read, always gives zero, and four
            // decimals round very small defaults to zero too.
            const double base = std::atof(option.default_value.c_str());
            const double value = base * (0.7 + 0.6 * static_cast<double>(rng_.below(1000)) / 1000.0);
            char text[32];
            std::snprintf(text, sizeof(text), "%.4f", value);
            return text;
        }
        return rng_.pick(ABSURD_REALS);
    }

    // One line in ten is malformed: words missing or out of order, the wrong case, doubled blanks.
    // The rest name an option from the settings and draw a value by its type, with anything that
    // is not a button, spin or check treated as text.
    std::string setoption_line() {
        if (rng_.percent(10)) {
            static const std::vector<std::string> malformed = {"setoption",
                                                               "setoption name",
                                                               "setoption name Hash",
                                                               "setoption name Hash value",
                                                               "setoption name Threads value",
                                                               "setoption name NoSuchOption value 5",
                                                               "setoption value 5 name Hash",
                                                               "setoptionname Hash value 5",
                                                               "setoption name hash value 8",
                                                               "setoption  name Hash value 8",
                                                               "setoption name Hash  value 8",
                                                               "setoption name Clear Hash value now",
                                                               "setoption name Clear",
                                                               "setoption name ASP_WINDOW value",
                                                               "setoption name ASP_WINDOW"};
            return rng_.pick(malformed);
        }
        // Must come before the pick below, which needs at least one option to draw from.
        if (settings_.options.empty()) return "setoption name Hash value 16";
        const option_info& option = rng_.pick(settings_.options);
        // A button carries no value, so the line ends with the name.
        if (option.type == "button") return "setoption name " + option.name;
        std::string value;
        if (option.type == "spin")
            value = spin_value(option);
        else if (option.type == "check")
            value = rng_.pick(std::vector<std::string>{"true", "false", "1", "yes", ""});
        else
            value = string_value(option);
        return "setoption name " + option.name + " value " + value;
    }

    // ---------------------------------------------------------------------
    // Everything else

    std::string misc_line() {
        static const std::vector<std::string> lines = {"debug on",
                                                       "debug off",
                                                       "ponderhit",
                                                       "register later",
                                                       "register name x code y",
                                                       "ucinewgame",
                                                       "uci",
                                                       "spsa",
                                                       "isready",
                                                       "stop",
                                                       "stopstop",
                                                       "isreadyisready",
                                                       "go depth 1 movetime 10",
                                                       "ISREADY",
                                                       "Stop",
                                                       "Quit",
                                                       " isready",
                                                       "\tstop",
                                                       "uc",
                                                       "position startpos\r",
                                                       "isready\r"};
        return rng_.pick(lines);
    }

    // A length of 0 means "draw one". The same roll then picks length and kind: long lines need a
    // roll of 90 or more, which always means protocol words, so random bytes stay within 80
    // characters unless the caller gives a length, as long_line() does.
    std::string garbage_line(int length = 0) {
        const int roll = static_cast<int>(rng_.below(100));
        if (length == 0)
            length = roll < 90 ? static_cast<int>(rng_.range(1, 80)) : static_cast<int>(rng_.range(5000, 40000));
        std::string text;
        if (roll < 50) {
            // Printable bytes, blanks included.
            for (int i = 0; i < length; i++) text += static_cast<char>(rng_.range(32, 126));
        } else if (roll < 70) {
            // Any byte but the line break; a NUL now and then.
            for (int i = 0; i < length; i++) {
                char c = static_cast<char>(rng_.below(256));
                // A line break would split the text into two commands while only one step is
                // recorded, so it becomes a blank. Most NUL bytes do too, since a reader working
                // with C strings would see the line end there.
                if (c == '\n' || (c == 0 && !rng_.percent(5))) c = ' ';
                text += c;
            }
        } else {
            // The protocol's own words in the wrong order.
            static const std::vector<std::string> words = {
                "go",      "stop",     "isready",  "position",  "startpos", "fen",   "moves",
                "depth",   "movetime", "infinite", "setoption", "name",     "value", "Hash",
                "Threads", "e2e4",     "7",        "-1",        "perft",    "wtime", "btime"};
            while (static_cast<int>(text.size()) < length) text += rng_.pick(words) + " ";
        }
        // A line read as "quit" would end the sequence early; keep that for the ending.
        if (classify(text) == command_kind::quit) text.insert(0, "x");
        return text;
    }
};

// Writes a command so that it fits on one line of the text form. A line break inside it becomes
// \x0a, and '@' or '#' is escaped only as the first character, where parse_sequence() would take
// it for a step or a remark: "#a#" becomes "\x23a#".
void append_escaped(std::string& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); i++) {
        // Unsigned, so that a byte from 0x80 up prints as two digits; a negative char would widen
        // to eight.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7f || (i == 0 && (c == '@' || c == '#'))) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Undoes append_escaped() and takes hand-written text leniently. A backslash at the very end stays
// as it is, and one before any other character gives that character, which is also how a doubled
// backslash becomes one.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

}  // namespace

// The generator lives only for this call, so its reference to the settings does not outlast them,
// and each call begins with fresh state.
sequence generate_sequence(std::uint64_t seed, const grammar_settings& settings) {
    return generator(seed, settings).run();
}

int command_count(const sequence& seq) {
    return static_cast<int>(
        std::count_if(seq.steps.begin(), seq.steps.end(), [](const step& s) { return s.kind == step_kind::command; }));
}

// One step a line, in the form that parse_sequence() reads. Only the steps are written; the notes
// in fen_faults are not part of the text.
std::string format_sequence(const sequence& seq) {
    std::string text;
    for (const step& s : seq.steps) {
        switch (s.kind) {
            case step_kind::command: append_escaped(text, s.text); break;
            case step_kind::sleep: text += "@sleep " + std::to_string(s.ms); break;
            case step_kind::wait: text += "@wait"; break;
            case step_kind::eof: text += "@eof"; break;
        }
        text += '\n';
    }
    return text;
}

// Replaces the steps of seq but leaves its fen_faults alone. On failure it returns false with the
// steps read so far still in seq, so the caller must not use them as a whole sequence.
bool parse_sequence(const std::string& text, sequence& seq) {
    seq.steps.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack its line break. The next start then lies one past the end of the
        // text, which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("@sleep ", 0) == 0) {
            // The offset 7 is the length of "@sleep ". atoi gives 0 for text that is not a number,
            // so such a line becomes a sleep of 0 ms and not an error.
            seq.steps.push_back({step_kind::sleep, "", std::atoi(line.c_str() + 7)});
        } else if (line == "@wait") {
            seq.steps.push_back({step_kind::wait, "", 0});
        } else if (line == "@eof") {
            // A line starting with '@' must match exactly: "@wait" with a trailing blank or
            // carriage return reaches the next branch and the whole text is refused.
            seq.steps.push_back({step_kind::eof, "", 0});
        } else if (line[0] == '@') {
            return false;
        } else {
            seq.steps.push_back({step_kind::command, unescape(line), 0});
        }
    }
    return true;
}
