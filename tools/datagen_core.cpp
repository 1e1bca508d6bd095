/*
 * Plays engine self-play games on several threads and appends the quiet positions met in them,
 * labelled with the game result, to one output file that can be continued later. run_datagen opens
 * or resumes the output, starts the workers and then acts as the only writer. Workers take game
 * indices from a shared counter, play each game from a random stream derived from seed and index,
 * and queue it under a lock. The writer takes queued games strictly in index order, so the file
 * does not depend on thread timing. A worker's search record and table are wiped before a game so
 * that nothing leaks from one game into the next.
 */
#include "datagen_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "attacks.h"
#include "bitboards.h"
#include "movegen.h"
#include "openings.h"
#include "position.h"
#include "search.h"
#include "search_records.h"
#include "threads.h"
#include "utils.h"

namespace {

// splitmix64: every game draws from its own stream.
struct game_random {
    std::uint64_t state;
    std::uint64_t next() {
        // Only the state carries over between calls, and the mixing works on a copy, so the
        // initial state fixes the whole stream.
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be positive: zero would divide by zero, and a negative n would turn
    // into a huge unsigned one.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// A record reads back castling rights for corner rooks only: a Chess960
// position is written as its own FEN text.
std::string fen_of(const position& pos, int fullmove) {
    // The zero score and DRAW only fill the record's fields; just the position and move number
    // matter for the text.
    return pos.chess960 ? to_fen(pos, fullmove) : record_to_fen(pack_record(pos, 0, DRAW, fullmove));
}

// The stop signal of a search is SCORE_INFINITE; it must never pass for a score.
bool score_known(int score) { return score > -SCORE_INFINITE && score < SCORE_INFINITE; }

// Makes the next search independent of whatever this worker searched before. Without it a game
// would depend on which games the same thread had played, and the output would change with the
// number of threads.
void clear_worker(game_worker& worker) {
    // This also wipes the table pointer, so it has to be set again before a search.
    std::memset(static_cast<void*>(worker.thread), 0, sizeof(searchinfo));
    // The worker's searches probe its own table.
    worker.thread->table = &worker.table;
    // The cost grows with the table size and is paid once per start tried and once more per game.
    std::memset(static_cast<void*>(worker.table.hash_entry), 0, worker.table.num_of_entries * sizeof(tt_entry));
}

// Returns a start without its move counters; choose_start appends them. Outside Chess960 the book
// must not be empty, which play_game checks first.
std::string start_line(const datagen_settings& s, const std::vector<std::string>& book, game_random& rng) {
    if (!s.chess960) return book[rng.below(static_cast<int>(book.size()))];
    const int white = rng.below(CHESS960_STARTS);
    // With chess960 == 1 Black mirrors White's index and no second number is drawn; with 2 the
    // sides are drawn independently.
    const int black = s.chess960 == 2 ? rng.below(CHESS960_STARTS) : white;
    return chess960_start(white, black);
}

// A book line with random legal plies after it, searched once so that starts
// one side has already won are replaced. After `start_attempts` decided starts
// the last one is kept.
bool choose_start(game_worker& worker, const datagen_settings& s, const std::vector<std::string>& book,
                  game_random& rng, position& start, int& fullmove, int& searches) {
    // Once true it stays true: if later attempts fail to load or run out of moves, the last start
    // that was searched is still returned.
    bool found = false;
    // At least one attempt is made, even with start_attempts at zero. Starts rejected before the
    // search use up attempts too.
    for (int attempt = 0; attempt < std::max(1, s.start_attempts); attempt++) {
        position pos{};
        const std::string fen = start_line(s, book, rng) + " 0 1";
        if (!load_fen(pos, fen.c_str(), s.chess960)) continue;
        int move_number = 1;
        // Both ends are included: a range of 8-9 draws below(2), so 8 or 9 plies. Equal ends give
        // below(1), which is always 0.
        const int plies = s.random_plies_min + rng.below(std::max(1, s.random_plies_max - s.random_plies_min + 1));
        move_word legal[MAX_MOVES];
        int count = legal_moves(pos, legal);
        // Stops early when the random moves run into mate or stalemate; the check after the loop
        // then rejects the start.
        for (int i = 0; i < plies && count; i++) {
            make_move(pos, legal[rng.below(count)]);
            // The side has already changed here, so White to move means Black has just completed a
            // full move.
            if (pos.side == WHITE) move_number++;
            count = legal_moves(pos, legal);
        }
        if (!count || is_insufficient_material(pos)) continue;
        // Start from the FEN text so the game line begins with an empty history.
        position clean{};
        if (!load_fen(clean, fen_of(pos, move_number).c_str(), s.chess960)) continue;
        start = clean;
        fullmove = move_number;
        found = true;
        // Cleared for each start, so the verdict does not depend on the starts rejected before it.
        clear_worker(worker);
        int score = 0;
        search_silently(*worker.thread, start, s.soft_nodes, s.hard_nodes, score);
        searches++;
        // A search without a usable score counts as undecided and another start is tried. The
        // absolute value makes it irrelevant which side is ahead.
        if (score_known(score) && std::abs(score) <= s.max_start_score) break;
    }
    return found;
}

}  // namespace

// On failure the worker holds nothing. On success the search record points at the table inside
// this same worker, so the worker must stay at its address while in use.
bool worker_init(game_worker& worker, std::uint64_t hash_mb) {
    worker.thread = init_threads(1);
    if (!worker.thread) return false;
    if (!allocate_table(worker.table, hash_mb)) {
        worker_release(worker);
        return false;
    }
    worker.thread->table = &worker.table;
    return true;
}

// Also undoes a half-built worker when worker_init fails to get its table. The pointer is cleared
// so that the freed record cannot be reached through it.
void worker_release(game_worker& worker) {
    release_table(worker.table);
    free_threads(worker.thread);
    worker.thread = nullptr;
}

// The seed is mixed before the index goes in. With a plain XOR, seed 1 game 2 and seed 2 game 1
// would both start from 3 and be the same game. Under one seed, different indices give different
// results, because the mixing maps distinct states to distinct values.
std::uint64_t game_seed(std::uint64_t seed, std::uint64_t index) {
    game_random mix{seed};
    game_random stream{mix.next() ^ index};
    return stream.next();
}

namespace {

// Plays one game to its end with the same worker moving both sides. It draws no random numbers, so
// the start and the settings decide the game. The position is a copy and the caller's stays as it
// was.
played_game play_line(game_worker& worker, const datagen_settings& s, position pos, int fullmove,
                      const std::uint8_t* stop) {
    played_game game;
    game.start_fen = fen_of(pos, fullmove);
    // Drops what the search that vetted the start left behind. From here on the table is kept from
    // move to move within the game.
    clear_worker(worker);

    move_word legal[MAX_MOVES];
    int win_run = 0, win_sign = 0, draw_run = 0;
    for (int ply = 0;; ply++) {
        // Polled once per ply, so a stop waits for at most the search in progress. An unfinished
        // game has no result to label its records with, so they are dropped.
        if (stop && load_relaxed(*stop)) {
            game.end = END_STOPPED;
            game.records.clear();
            return game;
        }
        const bool checked = in_check(pos);
        // Tested before the draw rules, so a mate delivered on the ply that brings the fifty-move
        // counter to 100 still counts as a mate.
        if (!legal_moves(pos, legal)) {
            game.end = checked ? END_MATE : END_STALEMATE;
            // The side to move is the one that is mated, hence the other side wins.
            game.result = !checked ? DRAW : pos.side == WHITE ? BLACK_WIN : WHITE_WIN;
            break;
        }
        if (is_insufficient_material(pos)) {
            game.end = END_MATERIAL;
            break;
        }
        // The counter is in plies: 100 are fifty moves by each side.
        if (pos.fifty >= 100) {
            game.end = END_FIFTY_MOVES;
            break;
        }
        if (is_repetition(pos)) {
            game.end = END_REPETITION;
            break;
        }
        // Comes after the real endings, so a game that is mate or drawn exactly at the limit is
        // reported as such.
        if (ply >= s.max_plies) {
            game.end = END_LENGTH;
            break;
        }

        int score = 0;
        const int best = search_silently(*worker.thread, pos, s.soft_nodes, s.hard_nodes, score);
        const bool known = score_known(score);
        game.searches++;
        game.nodes += worker.thread->nodes;
        // Adds one when the search reached the hard limit; a limit of zero is never counted as a
        // cut.
        game.cut_searches += s.hard_nodes && worker.thread->nodes >= s.hard_nodes;
        // The search scores from the side to move. A score of 50 with Black to move becomes -50,
        // so records and adjudication share White's view.
        const int white_score = pos.side == WHITE ? score : -score;
        // Quiet positions only: the trainer learns the static value, which a
        // pending capture or promotion would not show.
        if (known && !checked && !get_move_capture(best) && !get_move_promoted(best) && std::abs(score) < MATE_BOUND &&
            ply >= s.skip_plies)
            game.records.push_back(pack_record(pos, white_score, DRAW, fullmove));

        // A search without a score breaks both runs, since adjudication needs consecutive plies
        // that agree.
        if (!known) {
            win_run = draw_run = 0;
        } else {
            const int sign = white_score >= s.win_score ? 1 : white_score <= -s.win_score ? -1 : 0;
            // Counts consecutive plies on which the same side is winning. Signs 1, 1, -1, 0 give
            // runs 1, 2, 1, 0: a change of side starts again at one, an undecided ply at zero.
            win_run = sign && sign == win_sign ? win_run + 1 : sign ? 1 : 0;
            win_sign = sign;
            // Level scores before draw_after_move do not count, so the run can only begin at that
            // move.
            draw_run = fullmove >= s.draw_after_move && std::abs(white_score) <= s.draw_score ? draw_run + 1 : 0;
        }
        if (win_run >= s.win_plies) {
            game.end = END_ADJUDICATED_WIN;
            game.result = win_sign > 0 ? WHITE_WIN : BLACK_WIN;
            break;
        }
        if (draw_run >= s.draw_plies) {
            game.end = END_ADJUDICATED_DRAW;
            break;
        }

        // The key is stored before the move changes it, so the table lists the positions already
        // left and not the current one.
        pos.repetition_index++;
        pos.repetition_table[pos.repetition_index] = pos.hash_key;
        // No move, or one that cannot be made, leaves the game without a trustworthy result, so
        // its records are discarded.
        if (!best || !make_move(pos, best)) {
            game.end = END_ERROR;
            game.records.clear();
            return game;
        }
        game.line.push_back(best);
        if (pos.side == WHITE) fullmove++;
    }
    // The result is known only now; until here the records carry DRAW as a placeholder. Stopped
    // and failed games have returned earlier with no records.
    for (marlin_record& rec : game.records) rec.result = static_cast<std::uint8_t>(game.result);
    return game;
}

}  // namespace

// The game depends only on the settings, the book, the seed and the index. Random numbers are used
// up in choosing the start; the play after it uses none. If no start is found, the game comes back
// as END_ERROR with no records but still occupies its index.
played_game play_game(game_worker& worker, const datagen_settings& s, const std::vector<std::string>& book,
                      std::uint64_t seed, std::uint64_t index, const std::uint8_t* stop) {
    game_random rng{game_seed(seed, index)};
    position pos{};
    int fullmove = 1, start_searches = 0;
    if ((book.empty() && !s.chess960) || !choose_start(worker, s, book, rng, pos, fullmove, start_searches)) {
        played_game game;
        game.end = END_ERROR;
        return game;
    }
    played_game game = play_line(worker, s, pos, fullmove, stop);
    game.start_searches = start_searches;
    return game;
}

// Plays from a given position without vetting it, whoever may be ahead. A FEN that does not load
// gives END_ERROR.
played_game play_from_fen(game_worker& worker, const datagen_settings& s, const std::string& fen,
                          const std::uint8_t* stop) {
    position pos{};
    if (!load_fen(pos, fen.c_str(), s.chess960)) {
        played_game game;
        game.end = END_ERROR;
        return game;
    }
    // The move number is the sixth field: a text ending in "0 23" starts at move 23. Shorter FEN
    // text, or a field that reads as zero or less, gives 1.
    std::istringstream fields(fen);
    std::string field;
    int fullmove = 1;
    for (int i = 0; i < 6 && fields >> field; i++)
        if (i == 5) fullmove = std::max(1, std::atoi(field.c_str()));
    return play_line(worker, s, pos, fullmove, stop);
}

// ---------------------------------------------------------------------------
// The multi-threaded run

namespace {

using ull = unsigned long long;

// What is needed to continue a run. `bytes` is the length of the output up to the last game
// counted; anything beyond it is cut off on resuming.
struct progress_file {
    std::string settings;
    std::uint64_t next_game = 0, bytes = 0, games = 0, positions = 0;
};

// One line of text that two runs must share exactly to use the same output. Thread count, target
// and report interval are left out because they do not change the games, so a run can be continued
// with more threads or a higher target. A new setting that affects play must be added here.
std::string describe(const datagen_run& run, const std::vector<std::string>& book) {
    // FNV-1a over the book, so a different book is not mistaken for the same run.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The newline keeps line borders in the hash: "ab", "c" and "a", "bc" would otherwise hash
    // alike.
    for (const std::string& line : book)
        for (const char c : line + "\n") hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    const datagen_settings& s = run.settings;
    char text[1024];
    std::snprintf(text, sizeof(text),
                  "seed=%llu soft=%llu hard=%llu hash=%llu plies=%d-%d start=%d/%d win=%d/%d "
                  "draw=%d/%d/%d max=%d skip=%d book=%zu:%016llx net=%s",
                  static_cast<unsigned long long>(run.seed), static_cast<unsigned long long>(s.soft_nodes),
                  static_cast<unsigned long long>(s.hard_nodes), static_cast<unsigned long long>(run.hash_mb),
                  s.random_plies_min, s.random_plies_max, s.start_attempts, s.max_start_score, s.win_score, s.win_plies,
                  s.draw_score, s.draw_plies, s.draw_after_move, s.max_plies, s.skip_plies, book.size(),
                  static_cast<unsigned long long>(hash), run.net.empty() ? "built-in" : run.net.c_str());
    // Only runs that use it name it, so older runs' progress files still match.
    if (s.chess960) return text + std::string(" chess960=") + std::to_string(s.chess960);
    return text;
}

// False only when the file cannot be opened. Keys may come in any order, unknown words are passed
// over, and a missing key leaves its field unchanged.
bool read_progress(const std::string& path, progress_file& p) {
    std::ifstream in(path);
    if (!in) return false;
    std::string key;
    while (in >> key) {
        if (key == "settings") {
            // The settings contain spaces, so the rest of the line is taken. The space after the
            // key must go, or the text would not equal what describe builds.
            std::getline(in, p.settings);
            if (!p.settings.empty() && p.settings[0] == ' ') p.settings.erase(0, 1);
        } else if (key == "next_game") {
            in >> p.next_game;
        } else if (key == "bytes") {
            in >> p.bytes;
        } else if (key == "games") {
            in >> p.games;
        } else if (key == "positions") {
            in >> p.positions;
        }
    }
    return true;
}

// Written beside the output and renamed into place, so it always describes
// whole games that are already in the output.
bool write_progress(const std::string& path, const progress_file& p) {
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "settings %s\nnext_game %llu\nbytes %llu\ngames %llu\npositions %llu\n", p.settings.c_str(),
                 static_cast<unsigned long long>(p.next_game), static_cast<unsigned long long>(p.bytes),
                 static_cast<unsigned long long>(p.games), static_cast<unsigned long long>(p.positions));
    // Buffered text may reach the disk only at the close, so a full disk can show up here. The old
    // progress file is then left in place.
    const bool ok = std::fclose(f) == 0;
    return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

// Resumes the output its progress file describes, dropping a game half
// written by a run that was killed, or starts a new one.
bool open_output(const datagen_run& run, const std::vector<std::string>& book, progress_file& progress,
                 bool& resuming) {
    const std::string progress_path = run.out_path + ".progress";
    const std::string wanted = describe(run, book);
    std::error_code ec;
    resuming = read_progress(progress_path, progress);
    if (!resuming) {
        progress = progress_file{};
        progress.settings = wanted;
        // Existing data without a progress file has an unknown origin, so it is not appended to.
        // An empty file is accepted.
        if (std::filesystem::exists(run.out_path, ec) && std::filesystem::file_size(run.out_path, ec) > 0) {
            std::printf("datagen: %s exists without %s; not overwriting it\n", run.out_path.c_str(),
                        progress_path.c_str());
            return false;
        }
        return true;
    }
    if (progress.settings != wanted) {
        std::printf("datagen: %s was made with other settings:\n  %s\nnot\n  %s\n", run.out_path.c_str(),
                    progress.settings.c_str(), wanted.c_str());
        return false;
    }
    // Missing bytes cannot be restored, because the games that made them count as done.
    if (!std::filesystem::exists(run.out_path, ec) || std::filesystem::file_size(run.out_path, ec) < progress.bytes) {
        std::printf("datagen: %s is shorter than its progress file says\n", run.out_path.c_str());
        return false;
    }
    // With 3200 bytes in the progress file and 3264 in the output, the last two 32-byte records
    // go, and the game they came from is played again.
    std::filesystem::resize_file(run.out_path, progress.bytes, ec);
    if (ec) std::printf("datagen: cannot truncate %s\n", run.out_path.c_str());
    return !ec;
}

// `file` carries on from earlier runs and is what gets saved; the other counters cover this run
// only.
struct run_totals {
    progress_file file;
    std::uint64_t positions_at_start = 0, games_at_start = 0;
    std::uint64_t results[3] = {};
    std::uint64_t ends[END_ERROR + 1] = {};
    std::uint64_t searches = 0, nodes = 0, cut_searches = 0, start_searches = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    // Must be called once per game and in index order, because next_game is also the index the
    // writer waits for next. Failed games count too, or the queue would stall behind them.
    void add(const played_game& game) {
        file.next_game++;
        file.games++;
        file.positions += game.records.size();
        file.bytes += game.records.size() * sizeof(marlin_record);
        ends[game.end]++;
        // A failed game has no result, so it is missing from the win, draw and loss counts.
        if (game.end != END_ERROR) results[game.result]++;
        searches += game.searches;
        nodes += game.nodes;
        cut_searches += game.cut_searches;
        start_searches += game.start_searches;
    }
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); }
    // Leaves out positions from earlier runs, and the lower bound on the time avoids a division by
    // zero.
    double rate() const { return (file.positions - positions_at_start) / std::max(seconds(), 1e-9); }
};

void print_progress(const datagen_run& run, const run_totals& t) {
    const double rate = t.rate();
    // The last game may overshoot the target, and the unsigned difference would then wrap round to
    // a huge number.
    const std::uint64_t left = run.target_positions - std::min(run.target_positions, t.file.positions);
    const long eta = rate > 0 ? static_cast<long>(left / rate) : 0;
    // An eta of 3725 seconds prints as 1h02m05s.
    std::printf("games %llu positions %llu (%.1f%%) %.0f pos/s eta %ldh%02ldm%02lds  this run w/d/l %llu/%llu/%llu\n",
                static_cast<ull>(t.file.games), static_cast<ull>(t.file.positions),
                100.0 * t.file.positions / run.target_positions, rate, eta / 3600, eta / 60 % 60, eta % 60,
                static_cast<ull>(t.results[WHITE_WIN]), static_cast<ull>(t.results[DRAW]),
                static_cast<ull>(t.results[BLACK_WIN]));
    // Shows the line at once even when the output goes to a pipe or a log file.
    std::fflush(stdout);
}

void print_summary(const datagen_run& run, const run_totals& t) {
    std::printf("datagen: %llu games, %llu positions in %s; this run %.0f pos/s, w/d/l %llu/%llu/%llu\n",
                static_cast<ull>(t.file.games), static_cast<ull>(t.file.positions), run.out_path.c_str(), t.rate(),
                static_cast<ull>(t.results[WHITE_WIN]), static_cast<ull>(t.results[DRAW]),
                static_cast<ull>(t.results[BLACK_WIN]));
    std::printf(
        "datagen: ends: mate %llu, stalemate %llu, repetition %llu, fifty moves %llu, material %llu, "
        "adjudicated win %llu, adjudicated draw %llu, length %llu\n",
        static_cast<ull>(t.ends[END_MATE]), static_cast<ull>(t.ends[END_STALEMATE]),
        static_cast<ull>(t.ends[END_REPETITION]), static_cast<ull>(t.ends[END_FIFTY_MOVES]),
        static_cast<ull>(t.ends[END_MATERIAL]), static_cast<ull>(t.ends[END_ADJUDICATED_WIN]),
        static_cast<ull>(t.ends[END_ADJUDICATED_DRAW]), static_cast<ull>(t.ends[END_LENGTH]));
    // Avoids dividing by zero when no game got as far as a search. Searches that vetted starts are
    // counted apart and are not in the nodes per search.
    if (t.searches)
        std::printf(
            "datagen: %.0f nodes per search, %llu of %llu searches cut at the hard limit, "
            "%.2f starts searched per game\n",
            static_cast<double>(t.nodes) / t.searches, static_cast<ull>(t.cut_searches), static_cast<ull>(t.searches),
            static_cast<double>(t.start_searches) / std::max<ull>(1, t.file.games - t.games_at_start));
    if (t.ends[END_ERROR])
        std::printf("datagen: %llu games ended on a search without a playable move\n",
                    static_cast<ull>(t.ends[END_ERROR]));
}

// The lock guards `finished` and `running`. `stop` is set by the writer and polled by workers
// without the lock. `run` and `book` are borrowed and must outlive the threads, which run_datagen
// ensures by joining them.
struct shared_run {
    const datagen_run* run;
    const std::vector<std::string>* book;
    std::mutex lock;
    std::condition_variable finished_one;
    std::map<std::uint64_t, played_game> finished;  // by game index, waiting for their turn
    std::atomic<std::uint64_t> next_index{0};
    std::uint8_t stop = 0;
    // Workers started and not yet done; the writer loops until it is zero.
    int running = 0;
};

// The thread receives this object's address, so tasks must not move once threads have started.
struct worker_task {
    shared_run* shared = nullptr;
    game_worker worker;
    native_thread thread;
};

void* worker_loop(void* arg) {
    worker_task& task = *static_cast<worker_task*>(arg);
    shared_run& shared = *task.shared;
    while (!load_relaxed(shared.stop)) {
        // Hands each index to exactly one worker. Workers may run ahead of the writer and past the
        // target; surplus games are thrown away.
        const std::uint64_t index = shared.next_index.fetch_add(1);
        played_game game =
            play_game(task.worker, shared.run->settings, *shared.book, shared.run->seed, index, &shared.stop);
        // A stopped game is incomplete and must not reach the writer.
        if (game.end == END_STOPPED) break;
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.finished.emplace(index, std::move(game));
        shared.finished_one.notify_one();
    }
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.running--;
    // Wakes the writer so that it sees the last worker leave without waiting for its timeout.
    shared.finished_one.notify_one();
    return nullptr;
}

// Workers are all allocated before the first thread starts, so running out of memory leaves no
// thread to stop.
bool start_workers(shared_run& shared, std::vector<worker_task>& tasks, std::uint64_t hash_mb) {
    for (worker_task& task : tasks) {
        task.shared = &shared;
        if (!worker_init(task.worker, hash_mb)) {
            std::printf("datagen: cannot allocate a search record and a %llu MB table per thread\n",
                        static_cast<ull>(hash_mb));
            return false;
        }
    }
    for (worker_task& task : tasks) {
        // A new worker needs this lock to decrement `running`, so it cannot do so before its start
        // has been added.
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.running += start_thread(task.thread, worker_loop, &task);
    }
    // One worker is enough; fewer threads make the run slower but do not change the output.
    return shared.running > 0;
}

}  // namespace

// True only if the target is reached and nothing failed, or if the output already held enough
// positions.
bool run_datagen(const datagen_run& run, const std::vector<std::string>& book) {
    if ((book.empty() && !run.settings.chess960) || run.threads < 1 || run.out_path.empty()) {
        std::printf("datagen: nothing to start from (book, threads or output missing)\n");
        return false;
    }
    run_totals totals;
    bool resuming = false;
    if (!open_output(run, book, totals.file, resuming)) return false;
    totals.positions_at_start = totals.file.positions;
    totals.games_at_start = totals.file.games;
    if (totals.file.positions >= run.target_positions) {
        std::printf("datagen: %s already holds %llu positions\n", run.out_path.c_str(),
                    static_cast<ull>(totals.file.positions));
        return true;
    }
    const std::string progress_path = run.out_path + ".progress";
    FILE* out = std::fopen(run.out_path.c_str(), "ab");
    // The progress file is written before any game, so a run killed early leaves an output that
    // can be resumed rather than one that open_output refuses.
    if (!out || !write_progress(progress_path, totals.file)) {
        std::printf("datagen: cannot write %s\n", run.out_path.c_str());
        if (out) std::fclose(out);
        return false;
    }
    std::printf("datagen: %s from game %llu, %llu of %llu positions, %d threads, soft %llu hard %llu nodes\n",
                resuming ? "resuming" : "starting", static_cast<ull>(totals.file.next_game),
                static_cast<ull>(totals.file.positions), static_cast<ull>(run.target_positions), run.threads,
                static_cast<ull>(run.settings.soft_nodes), static_cast<ull>(run.settings.hard_nodes));
    std::fflush(stdout);

    shared_run shared;
    shared.run = &run;
    shared.book = &book;
    // Must equal the index the writer waits for, or the front of the queue would never match it.
    shared.next_index = totals.file.next_game;
    // Sized once and never resized, since threads and search records hold pointers into it.
    std::vector<worker_task> tasks(run.threads);
    // On failure no worker is running, so the writing loop is skipped and the cleanup below still
    // runs.
    bool failed = !start_workers(shared, tasks, run.hash_mb);

    // Games are written in index order and only up to the one that reaches
    // the target, so the output does not depend on which thread was faster.
    auto last_report = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(shared.lock);
    while (shared.running > 0) {
        // The lock is released only during this wait. The timeout lets progress lines appear while
        // no game finishes, and a wake-up without news is harmless because the conditions are
        // tested again.
        shared.finished_one.wait_for(guard, std::chrono::milliseconds(500));
        bool wrote = false;
        // If game 7 is due and only 8 and 9 are queued, nothing is written; when 7 arrives, all
        // three go out in one pass. Testing `stop` here ends the file at the game that reached the
        // target, however many later ones are waiting.
        while (!load_relaxed(shared.stop) && !shared.finished.empty() &&
               shared.finished.begin()->first == totals.file.next_game) {
            const played_game game = std::move(shared.finished.begin()->second);
            shared.finished.erase(shared.finished.begin());
            const std::size_t count = game.records.size();
            failed |= count && std::fwrite(game.records.data(), sizeof(marlin_record), count, out) != count;
            totals.add(game);
            wrote = true;
            if (failed || totals.file.positions >= run.target_positions) store_relaxed(shared.stop, std::uint8_t{1});
        }
        if (wrote) {
            // Records are flushed before the progress file is replaced, and a failed flush skips
            // the replacement. A kill between the two leaves surplus bytes, which open_output cuts
            // off.
            failed |= std::fflush(out) != 0 || !write_progress(progress_path, totals.file);
            if (failed) store_relaxed(shared.stop, std::uint8_t{1});
        }
        if (run.report_seconds > 0 &&
            std::chrono::steady_clock::now() - last_report >= std::chrono::seconds(run.report_seconds)) {
            last_report = std::chrono::steady_clock::now();
            print_progress(run, totals);
        }
    }
    guard.unlock();
    for (worker_task& task : tasks) {
        // The thread must have ended before its search record and table are freed.
        join_thread(task.thread);
        worker_release(task.worker);
    }
    // The close can report a write error that earlier calls did not, so it counts towards the
    // result.
    if (std::fclose(out) != 0) failed = true;
    print_summary(run, totals);
    if (failed) std::printf("datagen: writing %s or starting its threads failed\n", run.out_path.c_str());
    return !failed && totals.file.positions >= run.target_positions;
}
