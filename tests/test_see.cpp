// Static exchange evaluation and the piece values it reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "parameters.h"
#include "see.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

// Checks whether a move's exchange on its target square wins at least a given amount, and what the
// move gains before any reply. Cases are written as a FEN and a move in text, which is resolved
// against the loaded position and handed to the evaluator. The expected numbers rest on the
// starting piece values, so the test that changes one through the options restores it on exit.
class StaticExchange : public EngineSuite {};

// ---------------------------------------------------------------------------
// Static exchange evaluation

TEST_F(StaticExchange, KnownExchanges) {
    // Many cases come in pairs where one piece or one point of threshold flips the answer. With
    // the queen on a8, the king may not retake on d5 and a rook is lost for a pawn; without her,
    // the king retakes and the pawn is won.
    const struct {
        const char* name;
        const char* fen;
        const char* move;
        // The least balance the mover must keep. A pawn taking an unprotected knight keeps 301, so
        // 301 passes and 302 fails. A negative threshold allows a loss: knight for bishop passes
        // at -14 and fails at -13.
        int threshold;
        // 1 when the exchange reaches the threshold, equality included, otherwise 0. Castling wins
        // nothing, so it passes at 0 and fails at 1.
        int expected;
    } cases[] = {
        {"pawn takes undefended knight", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 0, 1},
        {"keeps the knight, meets 301", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 301, 1},
        {"cannot meet 302", "4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 302, 0},
        {"queen takes pawn defended by pawn", "4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", 0, 0},
        {"knight takes bishop defended by pawn", "4k3/8/2p5/3b4/8/4N3/8/4K3 w - - 0 1", "e3d5", 0, 0},
        {"same, 14 down is enough", "4k3/8/2p5/3b4/8/4N3/8/4K3 w - - 0 1", "e3d5", -14, 1},
        {"same, 13 down is not", "4k3/8/2p5/3b4/8/4N3/8/4K3 w - - 0 1", "e3d5", -13, 0},
        {"knight steps where a pawn takes it", "4k3/8/8/2p5/8/8/2N5/4K3 w - - 0 1", "c2d4", 0, 0},
        {"knight steps to a safe square", "4k3/8/8/2p5/8/8/2N5/4K3 w - - 0 1", "c2a3", 0, 1},
        {"castling at threshold 0", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0, 1},
        {"castling at threshold 1", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1, 0},
        {"king may not take into the queen's attack", "q2r3k/8/4K3/3p4/8/8/8/3R4 w - - 0 1", "d1d5", 0, 0},
        {"king takes last on a free square", "3r3k/8/4K3/3p4/8/8/8/3R4 w - - 0 1", "d1d5", 0, 1},
        {"queen behind the rook defends", "3q2k1/3r4/8/R2p3R/8/8/8/4K3 w - - 0 1", "a5d5", 0, 0},
        {"without it the second rook wins", "6k1/3r4/8/R2p3R/8/8/8/4K3 w - - 0 1", "a5d5", 0, 1},
        {"queen behind the bishop wins", "4k3/8/5n2/3p4/8/1B6/Q7/4K3 w - - 0 1", "b3d5", 0, 1},
        {"a second knight outlasts the battery", "4k3/8/1n3n2/3p4/8/1B6/Q7/4K3 w - - 0 1", "b3d5", 0, 0},
        {"bishop alone loses", "4k3/8/5n2/3p4/8/1B6/8/4K3 w - - 0 1", "b3d5", 0, 0},
        {"rook battery wins the pawn", "3r3k/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", "d2d5", 0, 1},
        {"single rook does not", "3r3k/8/8/3p4/8/8/3R4/4K3 w - - 0 1", "d2d5", 0, 0},
        {"en passant wins a pawn", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 0, 1},
        // The pawn taken en passant still blocks the rook behind it.
        {"en passant, rook recapture unanswered", "3rk3/8/8/3pP3/8/8/8/3RK3 w - d6 0 1", "e5d6", 1, 0},
        {"capture promotion", "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8q", 0, 1},
        {"black pawn takes undefended knight", "4k3/8/8/4p3/3N4/8/8/4K3 b - - 0 1", "e5d4", 0, 1},
        {"black queen takes pawn defended by pawn", "3qk3/8/8/3P4/2P5/8/8/4K3 b - - 0 1", "d8d5", 0, 0},
    };
    for (const auto& c : cases) {
        const position pos = from_fen(c.fen);
        // The text alone does not tell a plain move from castling or en passant; that depends on
        // the position, so both calls must use the same one.
        const int move = move_of(pos, c.move);
        EXPECT_EQ(see(pos, move, c.threshold), c.expected) << c.name;
    }
}

TEST_F(StaticExchange, EstimatedValues) {
    const struct {
        const char* fen;
        const char* move;
        // Captured piece plus promotion gain, with no reply counted: b7b8q is worth 1121 - 104 =
        // 1017 although the rook on a8 could take the new queen. En passant scores the pawn, 104,
        // even though the target square is empty.
        int value;
    } cases[] = {
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 301},
        {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4e5", 0},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 104},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8q", 475 + 1121 - 104},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8n", 475 + 301 - 104},
        {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", 1121 - 104},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0},
    };
    for (const auto& c : cases) {
        const position pos = from_fen(c.fen);
        // Three cases share a FEN, so the failure message needs the move as well.
        EXPECT_EQ(move_estimated_value(pos, move_of(pos, c.move)), c.value) << c.fen << " " << c.move;
    }
}

TEST_F(StaticExchange, PieceValuesComeFromTheOptions) {
    // A rook for a knight defended by a pawn loses 174; valued as a knight,
    // the rook trades evenly.
    const position pos = from_fen("4k3/8/2p5/3n4/8/8/8/3RK3 w - - 0 1");
    const int move = move_of(pos, "d1d5");
    // The rook wins 301 and is then lost for 475, a balance of 301 - 475 = -174; asking for one
    // point more fails.
    EXPECT_EQ(see(pos, move, -174), 1);
    EXPECT_EQ(see(pos, move, -173), 0);
    // Taken before the option changes, so that the old rook value is what comes back. No rebuild
    // function is needed here, unlike for the reduction table, because the next call already uses
    // the new value.
    const scoped_restore rook(SEE_PIECE_VALUES[R]);
    ASSERT_TRUE(parse_setoption(test_engine(), "setoption name SEE_ROOK value 301\n"));
    EXPECT_EQ(SEE_PIECE_VALUES[R], 301);
    // Same position and move as before: 301 - 301 = 0 now meets a threshold of 0.
    EXPECT_EQ(see(pos, move, 0), 1);
}

}  // namespace
