/*
 * Plays one command sequence against an engine process and reports the first thing that goes
 * wrong. The main loop sends the steps in order, and while it pumps the pipe, callbacks receive
 * the engine's lines and watch its clock, exit and standard error. What should come back is queued
 * before a command is sent: searches and perfts wait in two queues, and an answer is matched with
 * the front entry. A tracked position, updated by position lines, supplies the board on which
 * moves are checked. Once a finding exists, the waits end early and the process is killed.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "chess_rules.h"
#include "engine_pipe.h"
#include "position.h"
#include "protocol_model.h"

namespace {

// Unlike a plain split, runs of blanks are merged and no empty word is returned, so words can be
// counted by position.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// Standard error without the notes an allocator that may return null writes
// when it refuses a table too large (the engine then asks for less).
std::string complaints(const std::string& text) {
    // Filtering goes line by line, and a kept last line without a newline gains one. An empty
    // result therefore means there was nothing but allocator notes.
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos) kept += line + "\n";
        at = end + 1;
    }
    return kept;
}

std::string shorten(const std::string& text, std::size_t limit = 300) {
    if (text.size() <= limit) return text;
    // Keeps both ends: 500 characters with a limit of 300 become the first 150, a note of 200
    // more, and the last 150. The note comes on top of the limit.
    return text.substr(0, limit / 2) + " [... " + std::to_string(text.size() - limit) + " more characters ...] " +
           text.substr(text.size() - limit / 2);
}

// A snapshot taken when the go is sent. The board is a copy because later position lines may
// change pos_ while the search still runs.
struct search_entry {
    int step;
    bool known;
    position pos;
    int depth_cap;           // 0: no check
    long long limit;         // ms the search was given; 0: none
    int ordinal;             // among all go commands of the sequence
    std::int64_t started;    // when the engine took the command; 0: not known yet
    std::int64_t stop_sent;  // 0: not yet
};

// Filled in two stages: a "Nodes:" line stores reported, and the "NPS:" line after it closes the
// entry and compares. An entry that is not counted still takes its place in the queue, so later
// reports meet the right entry.
struct perft_entry {
    bool counted;
    std::uint64_t expected;
    std::uint64_t reported;
    std::string fen;
};

// Good for one run. It holds references to the sequence, the settings and the totals, which must
// outlive it, and the callbacks capture this, so the object must not move while the engine is in
// use.
class session {
 public:
    session(const sequence& seq, const session_settings& settings, session_totals& totals)
        : seq_(seq), settings_(settings), totals_(totals) {
        // Matches known_ starting as true: a go sent before any position line is checked from the
        // starting position.
        position_from_fen(pos_, start_position);
    }

    std::vector<finding> run() {
        engine_.on_line = [this](const std::string& line) { on_line(line); };
        engine_.on_tick = [this] { on_tick(); };
        if (!engine_.start(settings_.engine, settings_.workdir, settings_.environment)) {
            fail("start", "could not start " + settings_.engine);
            return findings_;
        }
        // If the wait ended because of a failure, fail() ignores this second report and the first
        // one stands.
        if (!engine_.pump(settings_.timeout_ms, [&] { return banner_ || failed(); }) || !banner_)
            fail("no banner", "nothing written within " + std::to_string(settings_.timeout_ms) + " ms of start-up");
        // A quit or end-of-input step sets ended_, so steps after it are not sent.
        for (step_ = 0; step_ < static_cast<int>(seq_.steps.size()) && !failed() && !ended_; step_++) {
            const step& s = seq_.steps[step_];
            if (settings_.verbose) std::printf("%s\n", describe(s).c_str());
            switch (s.kind) {
                case step_kind::command: command(s.text); break;
                case step_kind::sleep: engine_.pump(s.ms, [&] { return failed(); }); break;
                case step_kind::wait: wait_for_searches(); break;
                case step_kind::eof: expect_exit("the end of input", [&] { engine_.close_input(); }); break;
            }
        }
        // A sequence without quit or an end-of-input step still has to show that the engine exits
        // when its input closes.
        if (!failed() && !ended_) expect_exit("the end of input", [&] { engine_.close_input(); });
        // Catches text that arrived after the last tick. The detail stays empty because the block
        // below appends the text itself.
        if (!failed() && !complaints(engine_.stderr_text()).empty()) fail("standard error", "");
        if (failed()) {
            // Let a sanitizer finish its report before the process goes.
            engine_.wait_exit(1000);
            engine_.kill_now();
            const std::string text = complaints(engine_.stderr_text());
            // fail() keeps one finding at most, so the front entry is the one this text belongs
            // to.
            if (!text.empty()) findings_.front().detail += "\nstandard error:\n" + shorten(text, 6000);
        }
        totals_.sequences++;
        return findings_;
    }

 private:
    const sequence& seq_;
    const session_settings& settings_;
    session_totals& totals_;
    engine_pipe engine_;
    std::vector<finding> findings_;
    std::deque<search_entry> searches_;
    std::deque<perft_entry> perfts_;
    // Once a perft may have been interrupted this turns false for the rest of the sequence, and
    // later perfts are no longer counted: a leftover report could be taken for the next one's.
    bool perfts_in_step_ = true;  // each perft report belongs to the next queued perft
    position pos_;
    bool known_ = true;
    bool chess960_ = false;
    bool threads_fit_ = true;  // the engine's Threads are known and no more than the cores
    bool small_table_ = true;  // the engine's Hash is known and small enough to clear in a moment
    // ending_ is set before quit is sent or the input closed, so that on_tick does not take the
    // exit for a crash. ended_ is set after the wait for the exit and stops the main loop.
    bool banner_ = false, ending_ = false, ended_ = false;
    // A search's clock starts when its go is sent if the engine has shown it
    // has read every slow command before (a readyok, uciok or bestmove came
    // for a later one); otherwise with the line the engine writes when it
    // takes a go command.
    int confirmed_step_ = -1, slow_step_ = -1;
    // Counts the lines the engine writes on taking a go. It doubles as the index into go_steps_ of
    // the next go to be taken, so both must include perft commands.
    int gos_taken_ = 0;
    std::vector<int> go_steps_;  // the step of every go sent, in order
    // With a setoption at step 3 and an isready at step 4, the readyok raises confirmed_step_ to 4
    // and a go at step 5 is timed from its sending. A further go at step 6 is not, until something
    // confirms step 5.
    bool synced() const { return slow_step_ <= confirmed_step_; }
    void confirm(int step) { confirmed_step_ = std::max(confirmed_step_, step); }
    std::size_t stderr_seen_ = 0;
    // Start-up findings carry -1, since the loop has not begun.
    int step_ = -1;
    // Answers are compared as running totals, so one that arrives while the command is still being
    // written is not lost.
    int readyoks_ = 0, readyoks_wanted_ = 0, ucioks_ = 0, ucioks_wanted_ = 0;

    bool failed() const { return !findings_.empty(); }
    // Hundreds of search threads on a few cores (or under a sanitizer, whose
    // thread start-up is slow) take longer to start and stop, and a table of
    // a gigabyte longer to clear; not forever.
    int bound_ms() const { return settings_.timeout_ms * (threads_fit_ && small_table_ ? 1 : 4); }

    void fail(const std::string& kind, const std::string& detail) {
        // Later failures are often consequences of the first, and callers may report without
        // asking whether something has failed already.
        if (failed()) return;
        findings_.push_back({kind, detail, step_});
    }

    static std::string describe(const step& s) {
        switch (s.kind) {
            case step_kind::sleep: return "@sleep " + std::to_string(s.ms);
            case step_kind::wait: return "@wait";
            case step_kind::eof: return "@eof";
            default: break;
        }
        // Going through the replay format escapes control bytes, so a garbage command cannot upset
        // the terminal; the final newline is then removed.
        sequence one;
        one.steps.push_back(s);
        std::string text = format_sequence(one);
        text.pop_back();
        return "> " + shorten(text);
    }

    std::string asked(const search_entry& entry) const {
        return "for \"" + shorten(seq_.steps[entry.step].text, 120) + "\" (step " + std::to_string(entry.step + 1) +
               ") in " + (entry.known ? to_fen(entry.pos) : std::string("an unknown position"));
    }

    // -----------------------------------------------------------------
    // Output

    void on_line(const std::string& line) {
        if (settings_.verbose) std::printf("< %s\n", shorten(line).c_str());
        // The first line is taken as the banner whatever it says, and is not looked at further.
        if (!banner_) {
            banner_ = true;
            return;
        }
        if (failed()) return;
        if (line.rfind("bestmove", 0) == 0) {
            bestmove(line);
        } else if (line == "readyok") {
            readyoks_++;
        } else if (line == "uciok") {
            ucioks_++;
        } else if (line.rfind("info string NNUE evaluation using", 0) == 0) {
            // gos_taken_ is still the index of this go here and, once raised, equals its ordinal.
            // For the third such line, go_steps_[2] is confirmed and then the entry with ordinal 3
            // starts its clock, unless it was started at sending.
            if (gos_taken_ < static_cast<int>(go_steps_.size())) confirm(go_steps_[gos_taken_]);
            gos_taken_++;
            for (search_entry& entry : searches_)
                if (entry.ordinal == gos_taken_ && !entry.started) entry.started = now_ms();
        } else if (line.rfind("info ", 0) == 0 && line.find(" pv ") != std::string::npos) {
            info(line);
        } else if (line.find("Nodes:") != std::string::npos && !perfts_.empty()) {
            perfts_.front().reported = std::strtoull(line.c_str() + line.find("Nodes:") + 6, nullptr, 10);
        } else if (line.find("NPS:") != std::string::npos && !perfts_.empty()) {
            const perft_entry perft = perfts_.front();
            perfts_.pop_front();
            if (perft.counted && perft.reported != perft.expected)
                fail("perft count", "reported " + std::to_string(perft.reported) + ", the position has " +
                                        std::to_string(perft.expected) + " (" + perft.fen + ")");
            if (perft.counted) totals_.perfts_counted++;
        }
    }

    void bestmove(const std::string& line) {
        if (searches_.empty()) {
            fail("bestmove without a search", line);
            return;
        }
        // Copied before the pop, because the checks below still need the entry.
        const search_entry entry = searches_.front();
        searches_.pop_front();
        totals_.bestmoves++;
        confirm(entry.step);
        const std::int64_t now = now_ms();
        if (entry.stop_sent) totals_.worst_stop_ms = std::max(totals_.worst_stop_ms, now - entry.stop_sent);
        // An answer within the limit gives a negative overrun, which leaves a larger worst value
        // alone. Without a known start there is nothing to measure.
        if (entry.limit && entry.started)
            totals_.worst_overrun_ms =
                std::max<std::int64_t>(totals_.worst_overrun_ms, now - entry.started - entry.limit);
        const std::vector<std::string> words = words_of(line);
        // The caller matched a prefix only, so "bestmovee2e4" is caught here. Two words pass, or
        // four with "ponder" as the third.
        if (words[0] != "bestmove" || (words.size() != 2 && !(words.size() == 4 && words[2] == "ponder"))) {
            fail("malformed bestmove", line);
            return;
        }
        // Without a known board the form of the line is all that can be checked.
        if (!entry.known) return;
        std::vector<std::string> legal;
        for (int move : legal_moves(entry.pos)) legal.push_back(move_text(move));
        // "(none)" is right only in mate or stalemate, when the list of legal moves is empty.
        if (words[1] == "(none)") {
            if (!legal.empty()) fail("bestmove (none) with legal moves", line + " " + asked(entry));
        } else if (std::find(legal.begin(), legal.end(), words[1]) == legal.end()) {
            fail("illegal bestmove", line + " " + asked(entry));
        } else if (words.size() == 4) {
            // The ponder move is the expected reply, so it has to be legal after the best move,
            // not in the searched position.
            position after = entry.pos;
            play_move(after, find_legal_move(entry.pos, words[1]));
            if (!find_legal_move(after, words[3])) fail("illegal ponder move", line + " " + asked(entry));
        }
    }

    void info(const std::string& line) {
        if (searches_.empty()) return;
        const search_entry& entry = searches_.front();
        const std::vector<std::string> words = words_of(line);
        // Index 0 is "info". In "info depth 3 pv e2e4 e7e5" the loop checks the depth and stops on
        // "pv" at index 3, and the move loop below starts at 4.
        std::size_t i = 1;
        for (; i < words.size() && words[i] != "pv"; i++)
            if (words[i] == "depth" && i + 1 < words.size() && entry.depth_cap &&
                std::atoll(words[i + 1].c_str()) > entry.depth_cap)
                fail("depth beyond the limit", shorten(line) + " " + asked(entry));
        if (!entry.known) return;
        // The line is played out on a copy, so each move is tested in the position its
        // predecessors made. Every word after "pv" must be a move, or it is reported.
        position board = entry.pos;
        for (i++; i < words.size(); i++) {
            const int move = find_legal_move(board, words[i]);
            if (!move) {
                fail("illegal move in a principal variation",
                     "\"" + words[i] + "\" in " + to_fen(board) + ": " + shorten(line) + " " + asked(entry));
                return;
            }
            play_move(board, move);
            totals_.pv_moves++;
        }
    }

    void on_tick() {
        if (failed()) return;
        // The text is filtered again only when it has grown. If the new part is just allocator
        // notes, the other checks wait for the next tick.
        if (engine_.stderr_text().size() != stderr_seen_) {
            stderr_seen_ = engine_.stderr_text().size();
            const std::string text = complaints(engine_.stderr_text());
            if (text.empty()) return;
            const bool sanitizer =
                text.find("Sanitizer") != std::string::npos || text.find("runtime error") != std::string::npos;
            fail(sanitizer ? "sanitizer report" : "standard error", "");
            return;
        }
        // From here on an exit is expected, and searches cut off by it are not judged as late.
        if (ending_) return;
        if (engine_.poll_exit() >= 0) {
            fail("engine ended", "status " + std::to_string(engine_.poll_exit()) + " before quit or end of input");
            return;
        }
        const std::int64_t now = now_ms();
        // Entries with no limit or no known start are passed over; the rest get slack_ms on top of
        // their limit.
        for (const search_entry& entry : searches_)
            if (entry.limit && entry.started && now > entry.started + entry.limit + settings_.slack_ms) {
                fail("bestmove late", "no answer " + std::to_string(now - entry.started) + " ms after a search given " +
                                          std::to_string(entry.limit) + " ms, " + asked(entry));
                return;
            }
    }

    // -----------------------------------------------------------------
    // Input

    void command(const std::string& text) {
        const command_kind kind = classify(text);
        if (kind == command_kind::quit) {
            // The command is sent from inside expect_exit, so ending_ is already set if the engine
            // exits during the write.
            expect_exit("quit", [&] { send(text); });
            return;
        }
        // Whatever the command sets up is in place before it is sent: the
        // answer may come while the line is still being written.
        if (!perfts_.empty() && kind != command_kind::isready && kind != command_kind::uci &&
            kind != command_kind::spsa && kind != command_kind::none) {
            // A command that stops a running perft leaves its report unfinished or absent.
            perfts_in_step_ = false;
            // The dropped entries would otherwise wait for reports that may not come, and
            // wait_for_searches would time out.
            perfts_.clear();
        }
        // Must run before slow_step_ is set below: go() asks synced() about the commands before
        // this one, and counting itself would make the answer false.
        if (kind == command_kind::go) go(text);
        if (kind == command_kind::setoption) {
            note_sizes(text);
            chess960_ = chess960_after(text, chess960_);
        }
        // A position line is quick to read; anything else may keep the loop busy.
        if (kind != command_kind::position || text.size() > 1000) slow_step_ = step_;
        if (!send(text)) return;
        switch (kind) {
            case command_kind::isready:
                // The wanted total rises before the wait, so an answer already counted during
                // send() ends it at once.
                answer_within("readyok", readyoks_, ++readyoks_wanted_, &totals_.worst_readyok_ms);
                totals_.readyoks++;
                confirm(step_);
                break;
            case command_kind::uci:
                answer_within("uciok", ucioks_, ++ucioks_wanted_, nullptr);
                confirm(step_);
                break;
            case command_kind::position:
                // The board can be updated after sending because a position line has no answer to
                // check. A refused line keeps both the old board and known_.
                switch (apply_position(text, pos_, chess960_)) {
                    case position_outcome::set: known_ = true; break;
                    case position_outcome::unknown: known_ = false; break;
                    case position_outcome::refused: break;
                }
                break;
            case command_kind::stop: stop(); break;
            default: break;
        }
    }

    bool send(const std::string& text) {
        totals_.commands++;
        engine_.write(text + "\n");
        // Output is handled while the input drains, so an engine that is busy writing does not
        // block the exchange.
        if (!engine_.pump(bound_ms(), [&] { return failed() || engine_.input_flushed(); }))
            fail("input not read", "the engine took no input for " + std::to_string(bound_ms()) + " ms");
        return !failed();
    }

    // The count is taken by reference because on_line raises it during the pump; a copy would
    // never reach the wanted total.
    void answer_within(const char* answer, const int& count, int wanted, std::int64_t* worst) {
        const std::int64_t start = now_ms();
        if (!engine_.pump(bound_ms(), [&] { return failed() || count >= wanted; })) {
            fail(std::string("no ") + answer, "nothing within " + std::to_string(bound_ms()) + " ms");
            return;
        }
        if (worst) *worst = std::max(*worst, now_ms() - start);
    }

    // The thread count and table size a setoption line may leave; anything
    // but a plain small number counts as large.
    void note_sizes(const std::string& text) {
        static const std::string threads = "setoption name Threads value ", hash = "setoption name Hash value ";
        const bool is_threads = text.compare(0, threads.size(), threads) == 0;
        // Lines for other options, or with the name in another case, leave both flags as they
        // were.
        if (!is_threads && text.compare(0, hash.size(), hash) != 0) return;
        const std::string value = text.substr(is_threads ? threads.size() : hash.size());
        // At most three digits are plain, so Hash 256 counts as small, 512 as large by its value
        // and 1024 by its length. A trailing blank or carriage return also makes a value large.
        const bool plain =
            !value.empty() && value.size() < 4 && value.find_first_not_of("0123456789") == std::string::npos;
        const int number = plain ? std::atoi(value.c_str()) : 0;
        if (is_threads)
            threads_fit_ = plain && number >= 1 && number <= settings_.cores;
        else
            small_table_ = plain && number <= 256;
    }

    void go(const std::string& text) {
        const go_request request = read_go(text);
        // Recorded for perft as well, since the ordinals and gos_taken_ count all go commands.
        go_steps_.push_back(step_);
        if (request.perft) {
            // The expected count is worked out here before the command is sent, so it is limited
            // to depths 1 to 3, and to a known board and a strict line.
            const bool counted =
                perfts_in_step_ && known_ && request.strict && request.perft_depth >= 1 && request.perft_depth <= 3;
            perfts_.push_back({counted, counted ? perft_count(pos_, static_cast<int>(request.perft_depth)) : 0, 0,
                               counted ? to_fen(pos_) : ""});
            return;
        }
        search_entry entry{};
        entry.step = step_;
        entry.known = known_;
        entry.pos = pos_;
        // A depth of 1000 is checked against 254; a depth below 1, or a line that is not strict,
        // gives 0 and no check.
        entry.depth_cap = request.strict && request.depth >= 1 ? static_cast<int>(std::min(request.depth, 254LL)) : 0;
        // Without a known board it is not known whose clock runs, and with too many threads the
        // timing would say little, so neither case gets a limit.
        entry.limit = known_ && threads_fit_ ? go_time_limit(request, pos_.side) : 0;
        entry.ordinal = static_cast<int>(go_steps_.size());
        entry.started = synced() ? now_ms() : 0;
        searches_.push_back(entry);
        totals_.searches++;
    }

    void stop() {
        const std::int64_t now = now_ms();
        // A second stop keeps the first time, so the delay is measured from the earliest request.
        for (search_entry& entry : searches_)
            if (!entry.stop_sent) entry.stop_sent = now;
        if (!engine_.pump(bound_ms(), [&] { return failed() || searches_.empty(); }))
            fail("no bestmove after stop",
                 "none within " + std::to_string(bound_ms()) + " ms, " + asked(searches_.front()));
    }

    void wait_for_searches() {
        // Waits follow searches with a small limit: a depth, a node count or a
        // time of at most 2 s. A depth takes long where the captures never end
        // (twenty queens: a second for depth 1 without sanitizers), so only
        // far beyond that is it a hang.
        long long bound = 4LL * bound_ms();
        // The longest limit is added to the base, capped at 2000 ms. With bound_ms() at 5000 the
        // base is 20000, and a search given 1500 ms raises the bound to 21500.
        for (const search_entry& entry : searches_)
            bound = std::max(bound, 4LL * bound_ms() + std::min(entry.limit, 2000LL));
        if (engine_.pump(static_cast<int>(bound), [&] { return failed() || (searches_.empty() && perfts_.empty()); }))
            return;
        if (!searches_.empty())
            fail("search did not end",
                 "no bestmove within " + std::to_string(bound) + " ms, " + asked(searches_.front()));
        else
            fail("perft did not end", "no report within " + std::to_string(bound) + " ms");
    }

    template <typename action>
    void expect_exit(const char* what, action act) {
        // Set before act(), which may pump the engine and so let on_tick see the exit.
        ending_ = true;
        act();
        if (failed()) return;
        const std::int64_t start = now_ms();
        // A negative status means the process is still running. ended_ is set in that case too, so
        // no further step is sent to it.
        const int status = engine_.wait_exit(bound_ms());
        ended_ = true;
        if (status < 0) {
            fail("no exit", std::string("still running ") + std::to_string(bound_ms()) + " ms after " + what);
        } else if (status != 0) {
            fail("exit status", "status " + std::to_string(status) + " after " + what);
        }
        totals_.worst_exit_ms = std::max(totals_.worst_exit_ms, now_ms() - start);
    }
};

}  // namespace

// Each call has its own engine process and session; totals is added to, so one object can gather
// figures over many sequences.
std::vector<finding> run_sequence(const sequence& seq, const session_settings& settings, session_totals& totals) {
    return session(seq, settings, totals).run();
}
