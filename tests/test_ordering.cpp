// Move ordering: the capture order, the histories, the score bands, the
// sort and the principal variation's move first.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "movegen.h"
#include "options.h"
#include "ordering.h"
#include "parameters.h"
#include "search_records.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

// The order pick_move must give: descending scores, equal scores in
// generation order.
void sort_moves(moves& list) {
    // Stability is what keeps ties in generation order; std::sort would leave them unspecified.
    // The comparison must stay strict, since with >= equal entries would each claim to come first,
    // which the algorithm does not allow.
    std::stable_sort(list.entry, list.entry + list.count,
                     [](const struct move& a, const struct move& b) { return a.score > b.score; });
}

class SearchTables : public EngineSuite {};
class MoveOrdering : public EngineSuite {};

// ---------------------------------------------------------------------------
// Capture order and history

// A more valuable victim always comes first, whatever takes it; between
// equal victims the cheaper attacker does; colours play no part.
TEST_F(SearchTables, CaptureOrderPrefersTheVictimThenTheCheaperAttacker) {
    // Each pair of captures comes up in both orders, so the branches below need to state just one
    // direction; the opposite case is checked when the loops swap the roles.
    for (int a1 = P; a1 <= k; a1++)
        for (int v1 = P; v1 <= k; v1++)
            for (int a2 = P; a2 <= k; a2++)
                for (int v2 = P; v2 <= k; v2++) {
                    const int first = mvv_lva(a1, v1), second = mvv_lva(a2, v2);
                    // The kinds are compared instead of the raw codes, which takes colour out of
                    // the expectation. Positive dv means the first capture has the better victim,
                    // negative da that it has the cheaper attacker.
                    const int dv = piece_kind(v1) - piece_kind(v2);
                    const int da = piece_kind(a1) - piece_kind(a2);
                    const std::string what = std::to_string(a1) + "x" + std::to_string(v1) + " against " +
                                             std::to_string(a2) + "x" + std::to_string(v2);
                    if (dv > 0 || (dv == 0 && da < 0)) {
                        EXPECT_GT(first, second) << what;
                    } else if (dv == 0 && da == 0) {
                        EXPECT_EQ(first, second) << what;
                    }
                }
}

TEST_F(SearchTables, HistoryBonusAndUpdate) {
    // The values follow 16 * (depth + 1)^2 up to HISTORY_BONUS_MAX: depth 3 gives 16 * 16 = 256,
    // depth 7 gives 1024, and depth 8 would give 1296 but stops at 1200.
    const int bonus_by_depth[] = {16, 64, 144, 256, 400, 576, 784, 1024, 1200, 1200};
    for (int d = 0; d < 10; d++) EXPECT_EQ(history_bonus(d), bonus_by_depth[d]) << d;
    EXPECT_EQ(history_bonus(40), 1200);
    // 257 wraps to 1 in 8 bits, hence the bonus of depth 1.
    EXPECT_EQ(history_bonus(257), 64);  // the depth is taken as 8 bits

    {
        // The inner block ends the lowered cap before the rest of the test. The cap has to be read
        // on each call: depth 4 stays at 400, while depth 5 falls from 576 to 500.
        const scoped_restore bound(HISTORY_BONUS_MAX);
        ASSERT_TRUE(parse_setoption(test_engine(), "setoption name HISTORY_BONUS_MAX value 500\n"));
        EXPECT_EQ(history_bonus(4), 400);
        EXPECT_EQ(history_bonus(5), 500);
    }

    // The expected results fit before + bonus - before * |bonus| / 8192, with the division cut
    // towards zero. 4096 with 1024 gives 4096 + 1024 - 512 = 4608. At 8192 the correction equals
    // the bonus, so the entry stays put and remains within 16 bits. For 100 and -64 the correction
    // is below one and vanishes, leaving 36.
    const struct {
        std::int16_t before;
        int bonus;
        std::int16_t after;
    } updates[] = {
        {0, 64, 64}, {8192, 1200, 8192}, {100, -64, 36}, {-8192, -1200, -8192}, {4096, 1024, 4608}, {-100, 64, -36},
    };
    for (const auto& u : updates) {
        // update_history changes its argument in place, so it works on a copy and the row keeps
        // the old value for the failure message.
        std::int16_t entry = u.before;
        update_history(entry, u.bonus);
        EXPECT_EQ(entry, u.after) << u.before << " " << u.bonus;
    }
}

// ---------------------------------------------------------------------------
// Move ordering

// Quiet promotions on b8, good captures on c6 and d5, a losing queen capture
// on h6 (g7 recaptures), and a handful of quiet king, knight and queen moves.
constexpr const char* ORDERING_FEN = "7k/1P4p1/2b4p/3nN3/4P3/8/7Q/6K1 w - - 0 1";

// Sets up one position and plants in the first thread's record the data that score_move reads, so
// that each score band has a move. The record belongs to the shared engine, so the destructor
// clears what the constructor planted.
struct ordering_fixture {
    searchinfo& thread = test_engine().pool.threads[0];
    position pos = from_fen(ORDERING_FEN);
    int tt_move, pv_move, killer, good_high, good_low, losing, history_plus, history_minus;

    ordering_fixture() {
        // Entries left by an earlier test would shift the exact scores, so the tables are emptied
        // before anything is planted.
        std::memset(thread.quiet_history, 0, sizeof(thread.quiet_history));
        std::memset(thread.capture_history, 0, sizeof(thread.capture_history));
        std::memset(thread.killer_moves, 0, sizeof(thread.killer_moves));
        tt_move = move_of(pos, "e5d3");
        pv_move = move_of(pos, "b7b8r");
        killer = move_of(pos, "h2h3");
        good_high = move_of(pos, "e5c6");
        good_low = move_of(pos, "e4d5");
        losing = move_of(pos, "h2h6");
        history_plus = move_of(pos, "g1f1");
        history_minus = move_of(pos, "g1g2");
        thread.killer_moves[0] = killer;
        // The quiet table is indexed by piece, from and to, the capture table by side, from and
        // to. One quiet move gets a positive entry and one a negative, to land on either side of
        // the quiet moves without history.
        thread.quiet_history[K][g1][f1] = 500;
        thread.quiet_history[K][g1][g2] = -300;
        thread.capture_history[WHITE][e4][d5] = 50;
        thread.pv.pv_table[0][0] = pv_move;
        // Arms the bonus for the move in pv_table[0][0]. score_move clears the flag when it grants
        // the bonus, so a fixture serves for one such scoring.
        thread.pv.score_pv = 1;
    }
    ~ordering_fixture() {
        std::memset(thread.quiet_history, 0, sizeof(thread.quiet_history));
        std::memset(thread.capture_history, 0, sizeof(thread.capture_history));
        std::memset(thread.killer_moves, 0, sizeof(thread.killer_moves));
        thread.pv.pv_table[0][0] = 0;
        thread.pv.score_pv = 0;
    }
};

TEST_F(MoveOrdering, ScoreBands) {
    ordering_fixture f;
    // Scores against the live record, so the order of the calls below matters.
    auto score = [&](const char* text) { return score_move(f.thread, f.pos, move_of(f.pos, text), f.tt_move); };
    EXPECT_EQ(score("e5d3"), 2000000000);
    EXPECT_EQ(score("b7b8r"), 1500000000);
    EXPECT_EQ(f.thread.pv.score_pv, 0);
    // With the flag used up, the same move falls back to the plain score of a rook promotion.
    EXPECT_EQ(score("b7b8r"), -100000);  // the PV bonus is given once
    // The additions are the capture order: 304 for knight takes bishop, 205 for pawn takes knight.
    // The second also gets its planted history of 50, which is too small to overtake the better
    // victim.
    EXPECT_EQ(score("e5c6"), 1000000000 + 304);
    EXPECT_EQ(score("e4d5"), 1000000000 + 205 + 50);
    EXPECT_EQ(score("h2h3"), 900000000);
    EXPECT_EQ(score("b7b8q"), 100000);
    EXPECT_EQ(score("b7b8n"), 90000);
    EXPECT_EQ(score("g1f1"), 500);
    EXPECT_EQ(score("g1h1"), 0);
    EXPECT_EQ(score("g1g2"), -300);
    // Bishop and rook promotions score below quiet moves, even those with a bad history, while
    // queen and knight promotions score above them.
    EXPECT_EQ(score("b7b8b"), -90000);
    // A losing capture keeps its capture-order part, 101 for queen takes pawn, but starts from a
    // base that puts it behind the rest.
    EXPECT_EQ(score("h2h6"), -1000000 + 101);
    // The table move wins whatever it is, a losing capture included.
    EXPECT_EQ(score_move(f.thread, f.pos, f.losing, f.losing), 2000000000);
}

TEST_F(MoveOrdering, SortedListFollowsTheBands) {
    ordering_fixture f;
    moves list;
    generate_moves(f.pos, list);
    std::vector<int> generated;
    // The generator's order has to be saved before the sort, as the expected list is filled from
    // it.
    for (std::uint32_t i = 0; i < list.count; i++) generated.push_back(list.entry[i].move);
    // Each move is scored once, so the single PV bonus is still there when b7b8r comes up.
    for (std::uint32_t i = 0; i < list.count; i++)
        list.entry[i].score = score_move(f.thread, f.pos, list.entry[i].move, f.tt_move);
    sort_moves(list);

    const int queen_promotion = move_of(f.pos, "b7b8q"), knight_promotion = move_of(f.pos, "b7b8n");
    const int bishop_promotion = move_of(f.pos, "b7b8b");
    // Starts with the moves that score above zero, from the table move down to the quiet move with
    // history 500.
    std::vector<int> expected = {f.tt_move, f.pv_move,       f.good_high,      f.good_low,
                                 f.killer,  queen_promotion, knight_promotion, f.history_plus};
    // Names the eleven moves whose places are fixed by their scores. Whatever else was generated
    // scores 0 and goes between history_plus and history_minus.
    const std::vector<int> placed = {f.tt_move,       f.pv_move,        f.good_high,      f.good_low,
                                     f.killer,        queen_promotion,  knight_promotion, f.history_plus,
                                     f.history_minus, bishop_promotion, f.losing};
    // Quiet moves without history keep the generator's order.
    for (int move : generated)
        if (std::find(placed.begin(), placed.end(), move) == placed.end()) expected.push_back(move);
    // The negative scores close the list: -300, then -90000, then -999899.
    expected.push_back(f.history_minus);
    expected.push_back(bishop_promotion);
    expected.push_back(f.losing);

    // Comparing texts makes a failure readable, and comparing whole vectors also catches a move
    // that was lost or doubled.
    std::vector<std::string> got, want;
    for (std::uint32_t i = 0; i < list.count; i++) got.push_back(move_text(list.entry[i].move));
    for (int move : expected) want.push_back(move_text(move));
    EXPECT_EQ(got, want);
}

TEST_F(MoveOrdering, EqualScoresKeepTheirOrder) {
    moves list{};
    const int scores[] = {3, 5, 3, 5, -1, 3, 5};
    for (int i = 0; i < 7; i++) {
        add_move(list, i + 1);
        list.entry[i].score = scores[i];
    }
    sort_moves(list);
    std::vector<int> order;
    for (std::uint32_t i = 0; i < list.count; i++) order.push_back(list.entry[i].move);
    // The fives were added as 2, 4 and 7, the threes as 1, 3 and 6, and the -1 as 5.
    EXPECT_EQ(order, (std::vector<int>{2, 4, 7, 1, 3, 6, 5}));
}

// Picking the best remaining move one at a time gives the order of the full
// sort, ties in generation order included.
TEST_F(MoveOrdering, LazyPickingMatchesTheFullSort) {
    // The last list rules out comparing scores by subtraction, since INT_MAX - INT_MIN does not
    // fit an int.
    const std::vector<std::vector<int>> score_lists = {
        {},
        {7},
        {3, 5, 3, 5, -1, 3, 5},                                        // ties
        {4, 4, 4, 4, 4, 4},                                            // all equal
        {-3, -2, -1, 0, 1, 2, 3, 4},                                   // ascending
        {9, 8, 7, 6, 5, 4, 3, 2, 1},                                   // descending
        {2000000000, -1000000, 1000000040, 900000000, 1000000040, 0},  // the bands
        {INT_MIN, INT_MAX, INT_MIN, 0, INT_MAX, INT_MIN},              // extremes
    };
    for (const std::vector<int>& scores : score_lists) {
        moves sorted{};
        for (std::size_t i = 0; i < scores.size(); i++) {
            add_move(sorted, static_cast<int>(i) + 1);
            sorted.entry[i].score = scores[i];
        }
        // The copy must be made before the sort, so that both start from generation order.
        moves lazy = sorted;
        sort_moves(sorted);
        for (std::uint32_t i = 0; i < lazy.count; i++) {
            // Each call settles index i among the entries from i on. Plain swapping would fail on
            // ties: with 3, 5, 3, 5, exchanging 1 with 2 and then 1 with 4 leaves 2, 4, 3, 1, but
            // move 1 should precede move 3.
            pick_move(lazy, i);
            EXPECT_EQ(lazy.entry[i].move, sorted.entry[i].move) << "pick " << i << " of " << scores.size() << " scores";
            EXPECT_EQ(lazy.entry[i].score, sorted.entry[i].score);
        }
    }
}

TEST_F(MoveOrdering, PvScoringFollowsOnlyWhileThePvMoveIsGenerated) {
    searchinfo& thread = test_engine().pool.threads[0];
    const position pos = from_fen(ORDERING_FEN);
    moves list;
    generate_moves(pos, list);
    // g1f2 is legal here and therefore in the list, so following goes on and scoring is switched
    // on.
    thread.pv.pv_table[0][0] = move_of(pos, "g1f2");
    thread.pv.follow_pv = 1;
    thread.pv.score_pv = 0;
    enable_pv_scoring(thread, pos, list);
    EXPECT_EQ(thread.pv.follow_pv, 1);
    EXPECT_EQ(thread.pv.score_pv, 1);

    // The position has no pawn on a2, so this move cannot be in the list. follow_pv is still 1
    // from the first half, and score_pv is reset so that the 0 checked below is not merely left
    // over from a missed update.
    thread.pv.pv_table[0][0] = double_push(a2, a4, P);
    thread.pv.score_pv = 0;
    enable_pv_scoring(thread, pos, list);
    EXPECT_EQ(thread.pv.follow_pv, 0);
    EXPECT_EQ(thread.pv.score_pv, 0);
    // The record is shared with later tests; the two flags are already 0 at this point, which
    // leaves the move to clear.
    thread.pv.pv_table[0][0] = 0;
}

}  // namespace
