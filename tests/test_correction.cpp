// The correction histories: the pawn and material keys, and what learnt
// misses correct.
#include <gtest/gtest.h>

#include <cstring>

#include "correction.h"
#include "evaluate.h"
#include "test_helpers.h"
#include "test_init.h"

namespace {

class CorrectionHistory : public EngineSuite {};

TEST_F(CorrectionHistory, PawnAndMaterialKeys) {
    const position base = from_fen("r3k2r/ppp2ppp/2n5/3p4/3P4/2N5/PPP2PPP/R3K2R w KQkq - 0 1");
    const struct {
        const char* name;
        const char* fen;
        bool same_pawns, same_material;
    } cases[] = {
        {"pieces moved", "r3k2r/ppp2ppp/8/3pn3/3P4/5N2/PPP2PPP/R3K2R b - - 0 1", true, true},
        {"a knight less", "r3k2r/ppp2ppp/8/3p4/3P4/2N5/PPP2PPP/R3K2R w KQkq - 0 1", true, false},
        {"knight for a bishop", "r3k2r/ppp2ppp/2b5/3p4/3P4/2N5/PPP2PPP/R3K2R w KQkq - 0 1", true, false},
        {"a pawn pushed", "r3k2r/ppp2ppp/2n5/3p4/3P4/2N4P/PPP2PP1/R3K2R w KQkq - 0 1", false, true},
        {"colours of the d-pawns swapped", "r3k2r/ppp2ppp/2n5/3P4/3p4/2N5/PPP2PPP/R3K2R w KQkq - 0 1", false, true},
        {"a white pawn for a black one", "r3k2r/ppp2ppp/2n5/3p4/3p4/2N5/PPP2PPP/R3K2R w KQkq - 0 1", false, false},
    };
    for (const auto& c : cases) {
        const position other = from_fen(c.fen);
        EXPECT_EQ(pawn_key(other) == pawn_key(base), c.same_pawns) << c.name;
        EXPECT_EQ(material_key(other) == material_key(base), c.same_material) << c.name;
    }
}

// Misses learnt at one position correct it and, by half (one table of two),
// positions sharing only its pawns or only its material; the other side to
// move keeps its own tables. A miss beyond two pawns counts as two pawns.
TEST_F(CorrectionHistory, LearntMissesCorrectTheEvaluation) {
    searchinfo& thread = test_engine().pool.threads[0];
    std::memset(thread.pawn_correction, 0, sizeof(thread.pawn_correction));
    std::memset(thread.material_correction, 0, sizeof(thread.material_correction));
    const position learnt = from_fen("4k3/pp3ppp/8/8/8/8/PP3PPP/3RK3 w - - 0 1");
    const position same_pawns = from_fen("4k3/pp3ppp/8/8/8/8/PP3PPP/3QK3 w - - 0 1");
    const position same_material = from_fen("4k3/ppp2pp1/8/8/8/8/PP3PPP/3RK3 w - - 0 1");
    const position other_side = from_fen("4k3/pp3ppp/8/8/8/8/PP3PPP/3RK3 b - - 0 1");
    for (int i = 0; i < 200; i++) update_correction(thread, learnt, 30, 30 + 100, 20);
    EXPECT_NEAR(corrected_eval(thread, learnt, 30), 130, 2);
    EXPECT_NEAR(corrected_eval(thread, same_pawns, -10), -10 + 50, 1);
    EXPECT_NEAR(corrected_eval(thread, same_material, 0), 50, 1);
    EXPECT_EQ(corrected_eval(thread, other_side, 30), 30);
    // A deeper result moves the tables further.
    auto after_one_update = [&](int depth) {
        std::memset(thread.pawn_correction[BLACK], 0, sizeof(thread.pawn_correction[BLACK]));
        std::memset(thread.material_correction[BLACK], 0, sizeof(thread.material_correction[BLACK]));
        update_correction(thread, other_side, 0, -400, depth);
        return corrected_eval(thread, other_side, 0);
    };
    EXPECT_LT(after_one_update(2), 0);
    EXPECT_LT(after_one_update(20), after_one_update(2));
    for (int i = 0; i < 200; i++) update_correction(thread, learnt, 0, 100000, 20);
    EXPECT_NEAR(corrected_eval(thread, learnt, 0), CORRECTION_LIMIT, 2);
    // Never past the evaluation's bounds.
    EXPECT_EQ(corrected_eval(thread, learnt, EVAL_LIMIT), EVAL_LIMIT);
    std::memset(thread.pawn_correction, 0, sizeof(thread.pawn_correction));
    std::memset(thread.material_correction, 0, sizeof(thread.material_correction));
}

}  // namespace
