/*
 * Plays short self-play games on one shared worker and replays them move by move, matching stored
 * records to positions on the game line by hash key and comparing side, counters and result.
 * Further cases check how games end, that a game depends on its seed and index alone, how Chess960
 * starts are numbered and loaded, and that a run stopped and resumed with other thread counts
 * writes the same bytes. The worker is set up once, after the engine, and carries its state from
 * test to test, so no result may depend on what was played before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tools/datagen_core.h"
#include "../tools/marlinformat.h"
#include "../tools/openings.h"
#include "attacks.h"
#include "bitboards.h"
#include "engine.h"
#include "movegen.h"
#include "position.h"
#include "search.h"
#include "search_records.h"
#include "test_init.h"

namespace {

// A few book lines in the book's own format (four fields).
const std::vector<std::string> BOOK = {
    "r1bqkbnr/1ppp1ppp/p1n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R w KQkq -",
    "rnbqkb1r/pp2pppp/3p1n2/8/3NP3/8/PPP2PPP/RNBQKB1R w KQkq -",
    "rnbqkbnr/pp3ppp/4p3/2pp4/3P4/4PN2/PPP2PPP/RNBQKB1R w KQkq -",
};

// Low node limits keep the games quick. Tests change fields of the returned copy, then hand the
// same copy to check_game, which reads chess960, win_plies and win_score from it.
datagen_settings tiny_settings() {
    datagen_settings s;
    s.soft_nodes = 100;
    s.hard_nodes = 2000;
    s.max_plies = 120;
    return s;
}

class DatagenTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        init_engine_once();
        ASSERT_TRUE(worker_init(worker, 1));
    }
    static void TearDownTestSuite() { worker_release(worker); }
    static game_worker worker;
};

game_worker DatagenTest::worker;

// The generated list can hold moves that expose the own king, so a match is still put through
// leaves_king_safe; a move missing from the list is illegal outright.
bool is_legal(const position& pos, int move) {
    moves list;
    list.count = 0;
    generate_moves(pos, list);
    for (std::uint32_t i = 0; i < list.count; i++)
        if (list.entry[i].move == move) return leaves_king_safe(pos, move);
    return false;
}

// State just before a move is made; move is 0 for the last position, from which nothing was
// played.
struct line_position {
    std::uint64_t key;
    int side, fifty, fullmove, move;
};

// Replays the game from its start and checks every record against the
// position of the line it was taken from.
void check_game(const played_game& game, const datagen_settings& s) {
    position pos{};
    ASSERT_TRUE(load_fen(pos, game.start_fen.c_str(), s.chess960)) << game.start_fen;
    // A record reads back Chess960 rights only for corner rooks: there the
    // boards are compared without them.
    const auto line_key = [&](const position& p) {
        // XOR is its own inverse, so applying the castling key again takes the rights out of the
        // hash. Both sides of each comparison go through this function, so they stay comparable.
        return s.chess960 ? p.hash_key ^ keys.castle_keys[p.castle] : p.hash_key;
    };
    // The move number is the last field of the start FEN, 80 for one ending in "100 80", and is
    // counted along with the replay below.
    int fullmove = std::atoi(game.start_fen.substr(game.start_fen.rfind(' ') + 1).c_str());
    std::vector<line_position> line;
    for (const int move : game.line) {
        ASSERT_TRUE(is_legal(pos, move)) << game.start_fen << " ply " << line.size();
        // Stored before make_move, so entry i is the position in which move i was chosen.
        line.push_back({line_key(pos), pos.side, static_cast<int>(pos.fifty), fullmove, move});
        make_move(pos, move);
        // The side has already flipped here: White to move means Black has just completed a full
        // move.
        if (pos.side == WHITE) fullmove++;
    }
    // The final position joins the line as well, which makes it one entry longer than the list of
    // moves.
    line.push_back({line_key(pos), pos.side, static_cast<int>(pos.fifty), fullmove, 0});

    // The cursor only moves forward, so records have to come in playing order and no two can claim
    // the same entry. When a position repeats, the search goes on after the last match.
    std::size_t at = 0;
    for (const marlin_record& rec : game.records) {
        position decoded{};
        ASSERT_TRUE(unpack_record(rec, decoded)) << record_to_fen(rec);
        while (at < line.size() && line[at].key != line_key(decoded)) at++;
        ASSERT_LT(at, line.size()) << "record not on the game line, or out of order: " << record_to_fen(rec);
        const line_position& from = line[at];
        EXPECT_EQ(record_side(rec), from.side);
        EXPECT_EQ(rec.halfmove, from.fifty);
        EXPECT_EQ(rec.fullmove, from.fullmove);
        EXPECT_EQ(rec.result, game.result);
        EXPECT_FALSE(in_check(decoded)) << record_to_fen(rec);
        EXPECT_LT(std::abs(rec.score), MATE_BOUND) << record_to_fen(rec);
        // Positions answered by a capture or a promotion must not be recorded. The final entry has
        // no move to test.
        if (from.move) {
            EXPECT_FALSE(get_move_capture(from.move) || get_move_promoted(from.move));
        }
        at++;
    }

    // The last searched positions decided an adjudicated win: their records
    // must carry the winner's sign from White's point of view.
    if (game.end == END_ADJUDICATED_WIN) {
        // Multiplying by the sign turns White's view into the winner's: in a Black win a score of
        // -650 becomes 650, which passes a win_score of 400.
        const int sign = game.result == WHITE_WIN ? 1 : -1;
        // Needs a line of at least win_plies entries, since the subtraction is unsigned. A game of
        // win_plies - 1 moves has exactly win_plies entries, so first is 0 and the whole line is
        // covered.
        const std::size_t first = line.size() - s.win_plies;
        for (const marlin_record& rec : game.records) {
            position decoded{};
            unpack_record(rec, decoded);
            for (std::size_t i = first; i < line.size(); i++)
                if (line[i].key == line_key(decoded)) {
                    EXPECT_GE(sign * rec.score, s.win_score);
                }
        }
    }
}

TEST_F(DatagenTest, SelfPlayRecordsComeFromTheGameLine) {
    const datagen_settings s = tiny_settings();
    std::size_t records = 0;
    for (std::uint64_t index = 0; index < 4; index++) {
        const played_game game = play_game(worker, s, BOOK, 11, index);
        ASSERT_NE(game.end, END_ERROR);
        ASSERT_NE(game.end, END_STOPPED);
        // The book line plus random plies leaves no book position as the start.
        for (const std::string& line : BOOK) EXPECT_NE(game.start_fen.rfind(line, 0), 0u);
        check_game(game, s);
        records += game.records.size();
    }
    // check_game passes on a game without records, so this total makes sure there was something to
    // check.
    EXPECT_GT(records, 20u);
}

// Lists each acceptable way for the game to end; there are several where the search decides which
// comes first.
struct ending_case {
    const char* name;
    const char* fen;
    int result;
    std::vector<int> ends;
};

TEST_F(DatagenTest, GamesEndByTheRulesAndByAdjudication) {
    datagen_settings s = tiny_settings();
    const ending_case cases[] = {
        // How soon the win is seen depends on the network: mate or adjudication.
        {"mates", "4k3/8/8/8/8/8/8/RQ2K3 w - - 0 1", WHITE_WIN, {END_MATE, END_ADJUDICATED_WIN}},
        {"mated", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", WHITE_WIN, {END_MATE}},
        {"stalemated", "k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", DRAW, {END_STALEMATE}},
        {"bare kings", "8/8/4k3/8/8/3K4/8/8 w - - 0 1", DRAW, {END_MATERIAL}},
        {"knight only", "8/8/4k3/8/8/3K4/8/6N1 b - - 0 1", DRAW, {END_MATERIAL}},
        {"fifty moves", "4k3/8/8/8/8/8/4P3/4K3 w - - 100 80", DRAW, {END_FIFTY_MOVES}},
        {"kings and rooks",
         "8/8/4k3/8/2r5/8/3R4/4K3 w - - 0 50",
         DRAW,
         {END_ADJUDICATED_DRAW, END_REPETITION, END_MATERIAL, END_FIFTY_MOVES, END_LENGTH}},
    };
    // The result must match exactly, while the ending need only be among those listed. The
    // fifty-move case starts with its counter already at 100.
    for (const ending_case& c : cases) {
        const played_game game = play_from_fen(worker, s, c.fen);
        EXPECT_EQ(game.result, c.result) << c.name;
        EXPECT_NE(std::find(c.ends.begin(), c.ends.end(), game.end), c.ends.end()) << c.name << ": " << game.end;
        check_game(game, s);
    }
    // A game that ends before any move records nothing.
    EXPECT_TRUE(play_from_fen(worker, s, "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1").records.empty());

    // A queen up is adjudicated once every search agrees for long enough
    // (the margin sits below what the network gives a queen).
    s.win_score = 400;
    const ending_case wins[] = {
        {"queen up, White", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", WHITE_WIN, {END_ADJUDICATED_WIN}},
        {"queen up, Black", "3qk3/8/8/8/8/8/8/4K3 b - - 0 1", BLACK_WIN, {END_ADJUDICATED_WIN}},
    };
    for (const ending_case& c : wins) {
        const played_game game = play_from_fen(worker, s, c.fen);
        EXPECT_EQ(game.result, c.result) << c.name;
        EXPECT_EQ(game.end, END_ADJUDICATED_WIN) << c.name;
        // The start position is searched too, so win_plies agreeing searches have only win_plies -
        // 1 moves between them. A longer game would mean that some search fell short of the
        // margin.
        EXPECT_EQ(game.line.size(), static_cast<std::size_t>(s.win_plies - 1)) << c.name;
        check_game(game, s);
    }
}

// The sizes are compared first, so memcmp never reads past the shorter list.
bool same_records(const played_game& a, const played_game& b) {
    return a.records.size() == b.records.size() &&
           std::memcmp(a.records.data(), b.records.data(), a.records.size() * sizeof(marlin_record)) == 0;
}

TEST_F(DatagenTest, GamesArePureFunctionsOfSeedAndIndex) {
    const datagen_settings s = tiny_settings();
    std::vector<played_game> forward;
    for (std::uint64_t index = 0; index < 3; index++) forward.push_back(play_game(worker, s, BOOK, 5, index));
    // Played in another order on a worker full of other games' state.
    for (std::uint64_t index = 3; index-- > 0;) {
        // Indices run 2, 1, 0: the loop condition compares before it decrements, so the unsigned
        // counter never enters the body wrapped around.
        const played_game again = play_game(worker, s, BOOK, 5, index);
        EXPECT_EQ(again.start_fen, forward[index].start_fen);
        EXPECT_EQ(again.line, forward[index].line);
        EXPECT_TRUE(same_records(again, forward[index])) << "game " << index;
    }
    int differing = 0;
    for (std::uint64_t index = 0; index < 3; index++)
        differing += !same_records(play_game(worker, s, BOOK, 6, index), forward[index]);
    // All three games must change with the seed; otherwise the equality above could hold for a
    // generator that ignores it.
    EXPECT_EQ(differing, 3);
}

TEST_F(DatagenTest, Chess960StartsAreTheNineHundredAndSixty) {
    // Fixed points of the usual numbering, in which 518 is the ordinary chess array; the loop
    // below cannot tell one valid numbering from another.
    EXPECT_EQ(chess960_rank(518), "RNBQKBNR");
    EXPECT_EQ(chess960_rank(0), "BBQNNRKR");
    EXPECT_EQ(chess960_rank(959), "RKRNNQBB");
    std::vector<std::string> ranks;
    for (int n = 0; n < CHESS960_STARTS; n++) {
        const std::string rank = chess960_rank(n);
        std::string sorted = rank;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, "BBKNNQRR") << n;
        // Neighbouring files alternate in colour along a rank, so one bishop needs an even index
        // and the other an odd one: in RNBQKBNR they stand on 2 and 5.
        const std::size_t b1 = rank.find('B'), b2 = rank.rfind('B');
        EXPECT_NE(b1 % 2, b2 % 2) << rank;  // bishops on both colours
        const std::size_t king = rank.find('K');
        EXPECT_TRUE(rank.find('R') < king && king < rank.rfind('R')) << rank;
        ranks.push_back(rank);
    }
    std::sort(ranks.begin(), ranks.end());
    // On sorted input std::unique returns the end only if nothing repeats, so no two numbers share
    // a rank.
    EXPECT_EQ(std::unique(ranks.begin(), ranks.end()), ranks.end());
}

TEST_F(DatagenTest, Chess960StartsKeepTheirCastlingRights) {
    // Every right names the rook on its side of the king.
    for (int n = 0; n < CHESS960_STARTS; n++) {
        position pos{};
        // The start comes without its two counters, which are added here to complete the FEN.
        const std::string fen = chess960_start(n, n) + " 0 1";
        ASSERT_TRUE(load_fen(pos, fen.c_str(), true)) << fen;
        // 15 sets all four castling bits.
        EXPECT_EQ(pos.castle, 15) << fen;
        const std::string rank = chess960_rank(n);
        // Slot 0 is White's rook on the higher file, slot 1 the one on the lower file, and slot 3
        // Black's on the lower file. For RNBQKBNR the files are 7, 0 and 0.
        EXPECT_EQ(pos.castling_rook_square[0], make_square(static_cast<int>(rank.rfind('R')), 1)) << fen;
        EXPECT_EQ(pos.castling_rook_square[1], make_square(static_cast<int>(rank.find('R')), 1)) << fen;
        EXPECT_EQ(pos.castling_rook_square[3], make_square(static_cast<int>(rank.find('R')), 8)) << fen;
    }
}

TEST_F(DatagenTest, DoubleChess960GamesComeFromTheirOwnStarts) {
    datagen_settings s = tiny_settings();
    s.chess960 = 2;
    // Without random plies start_fen is the drawn start itself, which the fixed pawn pattern below
    // relies on.
    s.random_plies_min = s.random_plies_max = 0;
    int mirrored = 0, castlings = 0;
    for (std::uint64_t index = 0; index < 6; index++) {
        const played_game game = play_game(worker, s, {}, 21, index);
        ASSERT_NE(game.end, END_ERROR);
        check_game(game, s);
        for (const int move : game.line) castlings += get_move_castling(move);
        const std::string& fen = game.start_fen;
        // Black's rank fills the first 8 characters and the pattern takes 27 more, so White's rank
        // begins at 35.
        EXPECT_EQ(fen.find("/pppppppp/8/8/8/8/PPPPPPPP/"), 8u) << fen;
        std::string black = fen.substr(0, 8);
        for (char& c : black) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        mirrored += black == fen.substr(35, 8);
    }
    EXPECT_LT(mirrored, 6);  // each side draws its own rank
    EXPECT_GT(castlings, 0);
    // In this mode both sides share one rank, so Black's letters in upper case must equal White's.
    s.chess960 = 1;
    const std::string single = play_game(worker, s, {}, 21, 0).start_fen;
    std::string black = single.substr(0, 8);
    for (char& c : black) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(black, single.substr(35, 8)) << single;
}

// A hard stop in the middle of an iteration must still report the score of
// the last finished one, not the stop signal.
TEST_F(DatagenTest, HardNodeLimitKeepsTheLastScore) {
    position pos{};
    ASSERT_TRUE(load_fen(pos, "r1bqkbnr/pppp1ppp/2n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R b KQkq - 3 3"));
    // Clearing the whole structure also wipes its table pointer, which has to be set again before
    // searching.
    std::memset(static_cast<void*>(worker.thread), 0, sizeof(searchinfo));
    worker.thread->table = &worker.table;
    int score = 0;
    // The soft limit is far above the hard one, so it is the hard limit of 3000 nodes that ends
    // the search.
    const int move = search_silently(*worker.thread, pos, 1000000, 3000, score);
    EXPECT_TRUE(is_legal(pos, move));
    EXPECT_LT(std::abs(score), MATE_BOUND);
}

// The process id keeps test processes running at the same time out of each other's files.
std::string temp_path(const char* name) {
    return (std::filesystem::temp_directory_path() / ("ferrolan_datagen_" + std::to_string(getpid()) + "_" + name))
        .string();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The progress file goes too, so that no earlier run is left to resume. Removing a file that does
// not exist is not an error.
void remove_run(const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".progress");
}

// One thread in one go, several threads in two steps with a torn write
// between them: the same bytes.
TEST_F(DatagenTest, ThreadedRunsResumeToTheSameOutput) {
    datagen_run run;
    run.settings = tiny_settings();
    run.settings.soft_nodes = 80;
    run.settings.max_plies = 100;
    run.seed = 3;
    run.hash_mb = 1;
    run.report_seconds = 0;
    run.target_positions = 300;

    const std::string whole = temp_path("whole.bin"), parts = temp_path("parts.bin");
    remove_run(whole);
    remove_run(parts);
    run.out_path = whole;
    run.threads = 1;
    ASSERT_TRUE(run_datagen(run, BOOK));

    run.out_path = parts;
    run.threads = 3;
    run.target_positions = 120;
    ASSERT_TRUE(run_datagen(run, BOOK));
    // The target is a minimum and may be passed, hence no exact size.
    EXPECT_GE(std::filesystem::file_size(parts), 120 * sizeof(marlin_record));
    {
        // These thirteen bytes must be gone after the resume, or the comparison with the
        // uninterrupted run fails.
        std::ofstream torn(parts, std::ios::binary | std::ios::app);
        torn << "half a record";
    }
    // The target counts the whole file, including what the first step wrote.
    run.target_positions = 300;
    ASSERT_TRUE(run_datagen(run, BOOK));

    const std::string a = read_file(whole), b = read_file(parts);
    EXPECT_EQ(a.size() % sizeof(marlin_record), 0u);
    EXPECT_GE(a.size(), 300 * sizeof(marlin_record));
    // Compared as a plain bool, so a failure does not print the binary contents.
    EXPECT_TRUE(a == b);

    // Other settings must not be appended to the same file.
    run.seed = 4;
    // A higher target leaves work to do, so the refusal has to come from the changed seed, and it
    // must leave the file untouched.
    run.target_positions = 400;
    EXPECT_FALSE(run_datagen(run, BOOK));
    EXPECT_EQ(read_file(parts), b);
    remove_run(whole);
    remove_run(parts);
}

}  // namespace
