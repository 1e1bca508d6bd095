// The transposition table: its size, index, replacement rule, mate-score
// adjustment and fill count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "parameters.h"
#include "test_helpers.h"
#include "test_init.h"
#include "transposition.h"

namespace {

class TranspositionTable : public ::testing::Test {
 protected:
    static void SetUpTestSuite() { init_engine_once(); }
    void SetUp() override { init_hash_table(4); }
    void TearDown() override { init_hash_table(16); }
};

// ---------------------------------------------------------------------------
// Transposition table

constexpr std::uint64_t ENTRIES_4MB = 4 * 1048576 / 16;

// The smallest key whose multiply-high index is `index`.
std::uint64_t key_for_index(std::uint64_t index) {
    const unsigned __int128 n = tt.num_of_entries;
    return static_cast<std::uint64_t>(((static_cast<unsigned __int128>(index) << 64) + n - 1) / n);
}

position with_key(std::uint64_t key, int ply) {
    position pos{};
    pos.hash_key = key;
    pos.ply = ply;
    return pos;
}

TEST_F(TranspositionTable, EntryCountsForSixteenAndFourMegabytes) {
    init_hash_table(16);
    EXPECT_EQ(tt.num_of_entries, 1048576u);
    init_hash_table(4);
    EXPECT_EQ(tt.num_of_entries, 262144u);
}

TEST_F(TranspositionTable, IndexIsTheHighHalfOfKeyTimesEntries) {
    ASSERT_EQ(tt.num_of_entries, ENTRIES_4MB);
    // A modulo would put the small key at its own value and 2^63 elsewhere.
    const struct {
        std::uint64_t key, index;
    } cases[] = {
        {0, 0}, {262143, 0}, {1ULL << 63, 131072}, {~0ULL, 262143}, {0x4000000000000000ULL, 65536},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash_index(c.key, tt), c.index) << c.key;
        clear_hash_table();
        write_hash_entry(tt, with_key(c.key, 0), 7, 1, 0, HASH_FLAG_EXACT);
        EXPECT_EQ(tt.hash_entry[c.index].key, static_cast<std::uint32_t>(c.key)) << c.key;
    }
}

TEST_F(TranspositionTable, HashFullCountsTheFirstThousandSlots) {
    EXPECT_EQ(hash_full(), 0);
    for (std::uint64_t i = 0; i < 500; i++)
        write_hash_entry(tt, with_key(key_for_index(i), 0), 0, 0, 0, HASH_FLAG_ALPHA);
    EXPECT_EQ(hash_full(), 500);
    // Slots past the first thousand are not sampled.
    for (std::uint64_t i = 1000; i < 3000; i++)
        write_hash_entry(tt, with_key(key_for_index(i), 0), 0, 0, 0, HASH_FLAG_BETA);
    EXPECT_EQ(hash_full(), 500);
    for (std::uint64_t i = 0; i < 1000; i++)
        write_hash_entry(tt, with_key(key_for_index(i), 0), 0, 0, 0, HASH_FLAG_EXACT);
    EXPECT_EQ(hash_full(), 1000);
    clear_hash_table();
    EXPECT_EQ(hash_full(), 0);
}

TEST_F(TranspositionTable, ShallowerStoresOfTheSameKeyAreRefusedUnlessExact) {
    const position pos = with_key(0x0123456789abcdefULL, 0);
    const int move_a = double_push(e2, e4, P);
    const int move_b = quiet_move(g1, f3, N);
    struct step {
        int depth, flag, score, move;
        int expect_depth, expect_score;
    };
    // Each row stores into a slot that holds depth 10 from the row before
    // (or the fresh store), then reads it back.
    const step steps[] = {
        {10, HASH_FLAG_BETA, 50, move_a, 10, 50},
        {6, HASH_FLAG_ALPHA, 60, move_b, 10, 50},  // 4 shallower: kept
        {6, HASH_FLAG_BETA, 61, move_b, 10, 50},
        {6, HASH_FLAG_EXACT, 62, move_b, 6, 62},  // exact always replaces
        {10, HASH_FLAG_BETA, 50, move_a, 10, 50},
        {7, HASH_FLAG_ALPHA, 63, 0, 7, 63},  // exactly 3 shallower replaces, move 0 too
    };
    for (const step& s : steps) {
        write_hash_entry(tt, pos, s.score, s.depth, s.move, s.flag);
        tt_probe probe{};
        ASSERT_TRUE(read_hash_entry(tt, pos, probe));
        EXPECT_EQ(probe.depth, s.expect_depth) << s.depth << " " << s.flag;
        EXPECT_EQ(probe.score, s.expect_score) << s.depth << " " << s.flag;
    }
    tt_probe probe{};
    ASSERT_TRUE(read_hash_entry(tt, pos, probe));
    EXPECT_EQ(probe.move, 0);
    EXPECT_EQ(probe.flag, HASH_FLAG_ALPHA);

    // Another key in the same slot always replaces, whatever the depths.
    write_hash_entry(tt, pos, 50, 30, move_a, HASH_FLAG_BETA);
    const position other = with_key(pos.hash_key + 1, 0);
    ASSERT_EQ(hash_index(other.hash_key, tt), hash_index(pos.hash_key, tt));
    write_hash_entry(tt, other, -5, 0, move_b, HASH_FLAG_ALPHA);
    EXPECT_FALSE(read_hash_entry(tt, pos, probe));
    ASSERT_TRUE(read_hash_entry(tt, other, probe));
    EXPECT_EQ(probe.move, move_b);
    EXPECT_EQ(probe.score, -5);

    // Only the low 8 bits of the depth are kept.
    write_hash_entry(tt, other, 1, 300, 0, HASH_FLAG_EXACT);
    ASSERT_TRUE(read_hash_entry(tt, other, probe));
    EXPECT_EQ(probe.depth, 300 & 0xff);
}

TEST_F(TranspositionTable, TheNetworksEvaluationTravelsWithItsEntry) {
    const position pos = with_key(0x0badc0ffee0ddf00ULL, 3);
    tt_probe probe{};
    write_hash_entry(tt, pos, MATE_BOUND + 40, 8, 0, HASH_FLAG_BETA, -1234);
    ASSERT_TRUE(read_hash_entry(tt, pos, probe));
    EXPECT_EQ(probe.eval, -1234);  // not moved by the mate score's ply
    EXPECT_EQ(probe.score, MATE_BOUND + 40);
    // A refused store keeps the entry's evaluation; one without an evaluation says so.
    write_hash_entry(tt, pos, 5, 2, 0, HASH_FLAG_ALPHA, 77);
    ASSERT_TRUE(read_hash_entry(tt, pos, probe));
    EXPECT_EQ(probe.eval, -1234);
    write_hash_entry(tt, pos, 5, 2, 0, HASH_FLAG_EXACT);
    ASSERT_TRUE(read_hash_entry(tt, pos, probe));
    EXPECT_EQ(probe.eval, EVAL_NONE);
}

TEST_F(TranspositionTable, MateScoresCountFromTheStoringNode) {
    const struct {
        int stored, in_slot, read_at_ply2;
    } cases[] = {
        {MATE_BOUND + 500, MATE_BOUND + 504, MATE_BOUND + 502},
        {-(MATE_BOUND + 500), -(MATE_BOUND + 504), -(MATE_BOUND + 502)},
        {MATE_BOUND, MATE_BOUND, MATE_BOUND},
        {-MATE_BOUND, -MATE_BOUND, -MATE_BOUND},
        {123, 123, 123},
    };
    const std::uint64_t key = 0xfeedfacecafebeefULL;
    for (const auto& c : cases) {
        write_hash_entry(tt, with_key(key, 4), c.stored, 5, 0, HASH_FLAG_EXACT);
        tt_probe probe{};
        // Read at the root, the slot's own value comes back.
        ASSERT_TRUE(read_hash_entry(tt, with_key(key, 0), probe));
        EXPECT_EQ(probe.score, c.in_slot) << c.stored;
        ASSERT_TRUE(read_hash_entry(tt, with_key(key, 2), probe));
        EXPECT_EQ(probe.score, c.read_at_ply2) << c.stored;
    }
}

TEST_F(TranspositionTable, ZeroedSlotIsAHitForAKeyWithZeroLowBits) {
    clear_hash_table();
    tt_probe probe{1, 1, 1, 1, 1};
    ASSERT_TRUE(read_hash_entry(tt, with_key(0xabcdef0100000000ULL, 3), probe));
    EXPECT_EQ(probe.move, 0);
    EXPECT_EQ(probe.score, 0);
    EXPECT_EQ(probe.depth, 0);
    EXPECT_EQ(probe.flag, 0);
    EXPECT_EQ(probe.eval, 0);
    EXPECT_FALSE(read_hash_entry(tt, with_key(0xabcdef0100000001ULL, 3), probe));
}

}  // namespace
