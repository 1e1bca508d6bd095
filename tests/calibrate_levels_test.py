#!/usr/bin/env python3
"""tools/calibrate_levels: its reading of match results, its fit, --apply and resuming.

With FERROLAN set to a build of this checkout, also that the script's levels are the binary's."""
import argparse
import importlib.machinery
import importlib.util
import math
import os
import shutil
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
_loader = importlib.machinery.SourceFileLoader("calibrate_levels", os.path.join(ROOT, "tools", "calibrate_levels"))
_spec = importlib.util.spec_from_loader("calibrate_levels", _loader)
cl = importlib.util.module_from_spec(_spec)
_loader.exec_module(cl)

# The levels of docs/strength-calibration.md's first table, which the table rows below reproduce.
LEVELS = {"ELO_MIN": 1350, "ELO_MAX": 2350, "ELO_ANCHOR": 2000, "NODES_AT_ANCHOR": 15000.0,
          "LOWER_ELO_PER_DOUBLING": 172.0, "UPPER_ELO_PER_DOUBLING": 72.0, "ELO_EXACT": 2000,
          "TEMPERATURE_SLOPE": 5, "CHOICE_LINES": 4, "INTERNAL_PER_PAWN": 244}

FINISHED = """\
Results of ferrolan vs Stockfish (10+0.1, 1t, 16MB, 8moves_v3_300.pgn):
Elo: -12.00 +/- 60.00, nElo: -20.00 +/- 90.00
Games: 100, Wins: 40, Losses: 44, Draws: 16, Points: 48.0 (48.00 %)
Results of ferrolan vs Stockfish (10+0.1, 1t, 16MB, 8moves_v3_300.pgn):
Elo: -3.47 +/- 46.10, nElo: -5.03 +/- 66.65
LOS: 44.10 %, DrawRatio: 7.00 %, PairsRatio: 0.98
Games: 200, Wins: 94, Losses: 96, Draws: 10, Points: 99.0 (49.50 %)
Ptnml(0-2): [13, 21, 30, 23, 13], WL/DD Ratio: 4.00
time losses, illegal moves, disconnects, stalls: 2   (log: match-20261227-082822/fastchess.log)
"""
# fastchess's words for a match one side won outright
ONE_SIDED = """\
Results of Stockfish vs base-Stockfish (1+0.01, 1t, 16MB, 8moves_v3_300.pgn):
Elo: -inf +/- -nan, nElo: -inf +/- -nan
LOS: 0.00 %, DrawRatio: 0.00 %, PairsRatio: 0.00
Games: 2, Wins: 0, Losses: 2, Draws: 0, Points: 0.0 (0.00 %)
Ptnml(0-2): [1, 0, 0, 0, 0], WL/DD Ratio: -nan
time losses, illegal moves, disconnects, stalls: 0   (log: match-20261227-082822/fastchess.log)
"""


class Results(unittest.TestCase):
    def test_the_last_result_is_read(self):
        r = cl.parse_result(FINISHED)
        self.assertEqual((r["games"], r["wins"], r["draws"], r["losses"], r["faults"]), (200, 94, 10, 96, 2))
        self.assertAlmostEqual(r["elo"], -3.47)
        self.assertAlmostEqual(r["margin"], 46.10)

    def test_a_one_sided_result_has_no_finite_elo(self):
        r = cl.parse_result(ONE_SIDED)
        self.assertEqual((r["wins"], r["draws"], r["losses"]), (0, 0, 2))
        self.assertEqual(r["elo"], -math.inf)
        self.assertEqual(cl.table(LEVELS, [(1500, 1500, r)]).splitlines()[-1],
                         "| 1500 | 2,000 nodes, pick among 4 lines, T 41 cp | Stockfish 1500 | +0 =0 \u22122 | \u2212\u221e | ? |")

    def test_no_result(self):
        for text in ("", "fastchess not found: set FASTCHESS or put it on PATH\n",
                     "Elo: 5.00 +/- 10.00, nElo: 1 +/- 2\n"):
            with self.subTest(text=text):
                self.assertIsNone(cl.parse_result(text))

    def test_table_rows_as_the_calibration_record_has_them(self):
        rows = [(1500, 1500, cl.parse_result(FINISHED)),
                (2000, 2000, {"games": 200, "wins": 84, "draws": 26, "losses": 90, "elo": -10.4, "margin": 47.9}),
                (2350, 2300, {"games": 200, "wins": 88, "draws": 48, "losses": 64, "elo": 41.8, "margin": 43.2}),
                (1500, 1500, {"games": 200, "wins": 99, "draws": 2, "losses": 99, "elo": 0.0, "margin": 46.4})]
        self.assertEqual(cl.table(LEVELS, rows).splitlines()[2:], [
            "| 1500 | 2,000 nodes, pick among 4 lines, T 41 cp | Stockfish 1500 | +94 =10 \u221296 | \u22123 \u00b1 46 | 1497 |",
            "| 2000 | 15,000 nodes, the best line | Stockfish 2000 | +84 =26 \u221290 | \u221210 \u00b1 48 | 1990 |",
            "| 2350 (full strength) | none | Stockfish 2300 | +88 =48 \u221264 | +42 \u00b1 43 | 2342 |",
            "| 1500 | 2,000 nodes, pick among 4 lines, T 41 cp | Stockfish 1500 | +99 =2 \u221299 | 0 \u00b1 46 | 1500 |",
        ])
        self.assertEqual(cl.budgets(LEVELS), "1,090 nodes at 1350, 2,000 at 1500, 15,000 at 2000, 103,000 at 2200, "
                                             "432,000 at 2349; none at 2350, full strength")


class Fit(unittest.TestCase):
    def budget(self, levels, elo):
        return cl.level_for_elo(levels, elo)[0]

    def fitted(self, measured):
        return dict(LEVELS, **cl.fit(LEVELS, measured))

    def test_levels_that_measure_their_setting_stay(self):
        self.assertEqual(cl.fit(LEVELS, {1500: 1500.0, 2000: 2000.0, 2350: 2350.0}),
                         {"NODES_AT_ANCHOR": 15000.0, "LOWER_ELO_PER_DOUBLING": 172.0, "ELO_MAX": 2350})

    def test_a_level_too_strong_gets_fewer_nodes_and_one_too_weak_more(self):
        for offset in (-120, -30, 30, 120):
            with self.subTest(offset=offset):
                at_anchor = self.fitted({2000: 2000.0 + offset})
                self.assertEqual(offset < 0, self.budget(at_anchor, 2000) > 15000)
                below = self.fitted({1500: 1500.0 + offset, 2000: 2000.0})
                self.assertEqual(offset < 0, self.budget(below, 1500) > 2000)
                self.assertEqual(self.budget(below, 2000), 15000)

    def test_a_network_stronger_everywhere_moves_the_whole_scale(self):
        # 100 Elo up at every rung: the budget at the top of the range (full
        # strength's, which the network does not change) stays where it was.
        new = self.fitted({1500: 1600.0, 2000: 2100.0, 2350: 2450.0})
        self.assertEqual(new["ELO_MAX"], 2450)
        self.assertLess(new["NODES_AT_ANCHOR"], 15000.0 * 2 ** (-1.3))
        self.assertAlmostEqual(math.log2(self.budget(new, 1500) / 2000), -100 / 172, delta=0.01)
        self.assertAlmostEqual(math.log2(self.budget(new, 2449) / self.budget(LEVELS, 2349)), 0, delta=0.02)

    def test_the_top_follows_full_strength(self):
        self.assertEqual(cl.fit(LEVELS, {2350: 2396.4}), {"ELO_MAX": 2400})
        self.assertEqual(cl.fit(LEVELS, {2350: 2261.0}), {"ELO_MAX": 2260})

    def test_impossible_measures_stop_the_fit(self):
        for measured in ({2350: 2050.0}, {1500: 950.0, 2000: 2000.0}):
            with self.subTest(measured=measured), self.assertRaises(cl.CalibrationError):
                cl.fit(LEVELS, measured)


class Apply(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        os.mkdir(os.path.join(self.root, "src"))
        for name in ("strength.h", "strength.cpp", "types.h"):
            shutil.copy(os.path.join(ROOT, "src", name), os.path.join(self.root, "src", name))

    def tearDown(self):
        shutil.rmtree(self.root)

    def lines(self, name):
        with open(os.path.join(self.root, "src", name)) as f:
            return f.read().splitlines()

    def test_only_the_fitted_constants_change(self):
        before = {name: self.lines(name) for name in ("strength.h", "strength.cpp", "types.h")}
        new = {"NODES_AT_ANCHOR": 5810.0, "LOWER_ELO_PER_DOUBLING": 227.0, "ELO_MAX": 2460}
        cl.apply(self.root, new)
        changed = []
        for name, old in before.items():
            now = self.lines(name)
            self.assertEqual(len(now), len(old), name)
            changed += [line for was, line in zip(old, now) if was != line]
        self.assertEqual(sorted(changed), ["constexpr double LOWER_ELO_PER_DOUBLING = 227.0;",
                                           "constexpr double NODES_AT_ANCHOR = 5810.0;",
                                           "constexpr int ELO_MAX = 2460;"])
        read = cl.read_constants(self.root)
        self.assertEqual({name: read[name] for name in new}, new)

    def test_a_source_without_the_constant_is_left_alone(self):
        path = os.path.join(self.root, "src", "strength.cpp")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("LOWER_ELO_PER_DOUBLING = ", "LOWER_SLOPE = "))
        header = self.lines("strength.h")
        with self.assertRaises(cl.CalibrationError):
            cl.apply(self.root, {"ELO_MAX": 2460, "LOWER_ELO_PER_DOUBLING": 227.0})
        self.assertEqual(self.lines("strength.h"), header)


class Resume(unittest.TestCase):
    def test_a_finished_rung_is_read_and_one_played_otherwise_stops_the_run(self):
        with tempfile.TemporaryDirectory() as out:
            args = argparse.Namespace(out=out)
            with open(os.path.join(out, "rung-1500.txt"), "w") as f:
                f.write("# rung 1500: as played\n" + FINISHED)
            # no engine to play with: a match would fail
            self.assertEqual(cl.play_rung(args, "/nonexistent", 1500, 1500, "# rung 1500: as played"), FINISHED)
            with self.assertRaises(cl.CalibrationError):
                cl.play_rung(args, "/nonexistent", 1500, 1500, "# rung 1500: another binary")


@unittest.skipUnless(os.environ.get("FERROLAN"), "FERROLAN: the engine binary of this checkout")
class Engine(unittest.TestCase):
    def test_the_scripts_levels_are_the_binarys(self):
        levels = cl.read_constants(ROOT)
        cl.check_engine(os.environ["FERROLAN"], levels, range(levels["ELO_MIN"], levels["ELO_MAX"] + 1, 25))
        wrong = dict(levels, NODES_AT_ANCHOR=levels["NODES_AT_ANCHOR"] * 1.01)
        with self.assertRaises(cl.CalibrationError):
            cl.check_engine(os.environ["FERROLAN"], wrong, [levels["ELO_ANCHOR"]])


if __name__ == "__main__":
    unittest.main()
