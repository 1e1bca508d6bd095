#!/usr/bin/env python3
"""tools/spsa.py: the gain schedule, the update on a fake game runner, the rows
it reads and fixes, and a resumed run."""
import json
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import spsa  # noqa: E402


def row(name, kind, value, low, high, c_end, r_end):
    return {"name": name, "type": kind, "value": value, "min": low, "max": high, "c_end": c_end, "r_end": r_end}


def rows():
    return [row("DEPTH", "int", 10, 1, 40, 2.0, 0.02), row("RATIO", "float", 1.0, 0.5, 3.0, 0.2, 0.02)]


OPTIMUM = {"DEPTH": 22, "RATIO": 2.1}


class Closer:
    """A fake game runner: the copy nearer the optimum (each parameter in
    units of its c_end) wins the pair more often. Records what it is sent."""

    def __init__(self, pairs=8, seed=3):
        self.pairs, self.rng, self.sent = pairs, random.Random(seed), []

    def distance(self, values):
        return sum(((float(values[r["name"]]) - OPTIMUM[r["name"]]) / r["c_end"]) ** 2 for r in rows())

    def __call__(self, plus, minus, seed):
        self.sent += [plus, minus]
        edge = 0.5 + max(-0.4, min(0.4, (self.distance(minus) - self.distance(plus)) / 10))
        wins = sum(self.rng.random() < edge for _ in range(2 * self.pairs))
        return wins, 2 * self.pairs - wins, 0


class Schedule(unittest.TestCase):
    def test_the_last_iteration_perturbs_by_c_end_and_steps_by_r_end_c_end_squared(self):
        schedule = spsa.Schedule(200)
        r = rows()[0]
        self.assertAlmostEqual(schedule.c(r, 199), r["c_end"])
        self.assertAlmostEqual(schedule.a(r, 199) / schedule.c(r, 199) ** 2, r["r_end"])
        # A is a tenth of the run; the exponents are the usual ones
        self.assertAlmostEqual(schedule.a(r, 0) / schedule.a(r, 199), ((20 + 200) / (20 + 1)) ** 0.602)
        self.assertAlmostEqual(schedule.c(r, 0) / schedule.c(r, 199), 200 ** 0.101)
        self.assertTrue(all(schedule.a(r, k) > schedule.a(r, k + 1) for k in range(199)))


class Update(unittest.TestCase):
    def test_one_step_follows_the_result_along_the_perturbation(self):
        state = spsa.new_state(rows(), 50, seed=5)
        sent = []

        def play(plus, minus, seed):
            sent.append((plus, minus))
            return 5, 2, 1

        spsa.iteration(state, play)
        schedule = spsa.Schedule(50)
        plus, minus = sent[0]
        for i, r in enumerate(rows()):
            sign = 1 if float(plus[r["name"]]) > float(minus[r["name"]]) else -1
            expected = r["value"] + schedule.a(r, 0) / schedule.c(r, 0) * (5 - 2) * sign
            self.assertAlmostEqual(state["theta"][i], expected, msg=r["name"])
        # an integer goes out rounded to the nearest; a float as it is
        c = schedule.c(rows()[0], 0)
        self.assertIn((plus["DEPTH"], minus["DEPTH"]), [(str(round(10 + c)), str(round(10 - c))),
                                                        (str(round(10 - c)), str(round(10 + c)))])
        self.assertAlmostEqual(abs(float(plus["RATIO"]) - float(minus["RATIO"])), 2 * schedule.c(rows()[1], 0), 5)
        self.assertEqual(state["results"], [[5, 2, 1]])
        self.assertEqual(state["k"], 1)

    def test_a_run_on_the_fake_games_moves_toward_the_optimum_and_stays_in_range(self):
        state = spsa.new_state(rows(), 300, seed=1)
        play = Closer()
        for _ in range(300):
            spsa.iteration(state, play)
        depth, ratio = state["theta"]
        self.assertLess(abs(depth - OPTIMUM["DEPTH"]), 4, state["theta"])
        self.assertLess(abs(ratio - OPTIMUM["RATIO"]), 0.4, state["theta"])
        for values in play.sent:
            self.assertTrue(1 <= int(values["DEPTH"]) <= 40, values)
            self.assertTrue(0.5 <= float(values["RATIO"]) <= 3.0, values)

    def test_theta_and_what_is_sent_stay_in_the_range(self):
        tight = [row("EDGE", "int", 39, 1, 40, 3.0, 0.5)]
        state = spsa.new_state(tight, 20, seed=2)
        sent = []

        def play(plus, minus, seed):
            sent.extend([int(plus["EDGE"]), int(minus["EDGE"])])
            up = int(plus["EDGE"]) > int(minus["EDGE"])
            return (16, 0, 0) if up else (0, 16, 0)  # higher always wins

        for _ in range(20):
            spsa.iteration(state, play)
        self.assertEqual(state["theta"], [40])
        self.assertLessEqual(max(sent), 40)


class Rows(unittest.TestCase):
    def test_reads_the_listing_and_fixes_bad_rows_with_warnings(self):
        listing = [
            "Ferrolan Ondrasse 0.9 by Brannoch",
            "RAZOR_MARGIN, int, 298.000, 1.000, 596.000, 29.750, 0.002",
            "LMR_OFFSET, float, 0.514, 1.000, 1.028, 0.500, 0.002",
            "SEE_PAWN, int, 104.000, 1.000, 156.000, 10.350, 0.002",
        ]
        uci = ["option name RAZOR_MARGIN type spin default 288 min 1 max 400",
               "option name LMR_OFFSET type string default 0.5137",
               "option name SEE_PAWN type spin default 100 min 1 max 200"]
        warnings = []
        fitted = spsa.fit_rows(spsa.parse_rows(listing), spsa.option_ranges(uci), warnings.append)
        self.assertEqual([r["name"] for r in fitted], ["RAZOR_MARGIN", "LMR_OFFSET", "SEE_PAWN"])
        self.assertEqual((fitted[0]["min"], fitted[0]["max"], fitted[0]["value"]), (1, 400, 298))
        self.assertEqual((fitted[1]["min"], fitted[1]["max"], fitted[1]["value"]), (1.0, 1.028, 1.0))
        self.assertEqual((fitted[2]["min"], fitted[2]["max"]), (1, 156))  # narrower than the option: kept
        self.assertEqual(len(warnings), 2)
        self.assertIn("RAZOR_MARGIN", warnings[0])
        self.assertIn("LMR_OFFSET", warnings[1])

    def test_a_name_that_could_split_an_argument_is_refused(self):
        with self.assertRaises(ValueError):
            spsa.parse_rows(["BAD=NAME, int, 1, 0, 2, 0.5, 0.002"])

    def test_reads_the_first_engines_result_from_fastchess(self):
        text = ("Results of plus vs minus (1+0.01, 1t, 16MB, book.pgn):\n"
                "Games: 4, Wins: 1, Losses: 2, Draws: 1, Points: 1.5 (37.50 %)\n"
                "Results of plus vs minus (1+0.01, 1t, 16MB, book.pgn):\n"
                "Games: 8, Wins: 3, Losses: 2, Draws: 3, Points: 4.5 (56.25 %)\n")
        self.assertEqual(spsa.parse_fastchess(text), (3, 2, 3))
        with self.assertRaises(RuntimeError):
            spsa.parse_fastchess("Engine plus disconnects\n")


class Resume(unittest.TestCase):
    def test_a_run_saved_and_resumed_ends_where_a_straight_run_ends(self):
        straight = spsa.new_state(rows(), 12, seed=4)
        play = Closer(seed=9)
        for _ in range(12):
            spsa.iteration(straight, play)

        play = Closer(seed=9)
        with tempfile.TemporaryDirectory() as out:
            state = spsa.new_state(rows(), 12, seed=4)
            for _ in range(5):
                spsa.iteration(state, play)
            spsa.save(state, out)
            spsa.plot(state, out)
            with open(os.path.join(out, "state.json")) as f:
                state = json.load(f)
            for _ in range(7):
                spsa.iteration(state, play)
            spsa.save(state, out)
            with open(os.path.join(out, "path.csv")) as f:
                table = f.read().splitlines()
            with open(os.path.join(out, "plots", "RATIO.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertEqual(sorted(os.listdir(out)), ["path.csv", "plots", "state.json"])
        self.assertEqual(state["theta"], straight["theta"])
        self.assertEqual(state["results"], straight["results"])
        self.assertEqual(table[0], "iteration,wins,losses,draws,DEPTH,RATIO")
        self.assertEqual(len(table), 1 + 13)  # the start and every iteration


if __name__ == "__main__":
    unittest.main()
