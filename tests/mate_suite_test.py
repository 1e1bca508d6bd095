#!/usr/bin/env python3
"""tools/mate_suite.py: the suite file, the SAN it writes, the oracle's verdict
and the info lines it reads."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import mate_suite  # noqa: E402


class Suite(unittest.TestCase):
    def test_every_line_names_one_legal_move_and_a_short_mate(self):
        entries = mate_suite.read_suite(mate_suite.DEFAULT_SUITE)
        self.assertGreaterEqual(len(entries), 40)
        self.assertEqual(len({fen for fen, _, _, _ in entries}), len(entries), "a position twice")
        self.assertEqual(len({name for _, _, _, name in entries}), len(entries), "an id twice")
        for fen, bm, dm, name in entries:
            with self.subTest(name=name):
                self.assertIn(dm, range(1, 8))
                move = mate_suite.to_uci(fen, bm)
                # the SAN written back is the SAN read
                self.assertEqual(mate_suite.to_san(fen, move, mate=dm == 1), bm)


class San(unittest.TestCase):
    def test_moves(self):
        cases = [
            ("4kb1r/p2n1ppp/4q3/4p1B1/4P3/1Q6/PPP2PPP/2KR4 w k -", "b3b8", False, "Qb8+"),
            ("6k1/5ppp/8/8/8/8/8/R5K1 w - -", "a1a8", True, "Ra8#"),
            ("7k/8/8/R7/8/8/8/R6K w - -", "a1a3", False, "R1a3"),
            ("7k/8/8/8/8/8/8/1N3N1K w - -", "f1d2", False, "Nfd2"),
            ("r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1c1", False, "O-O-O"),
            ("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6", "e5d6", False, "exd6"),
            ("1n5k/P7/8/8/8/8/8/7K w - -", "a7b8n", False, "axb8=N"),
            ("7k/8/8/8/8/8/8/Q6K w - -", "a1e5", False, "Qe5+"),
        ]
        for fen, move, mate, san in cases:
            with self.subTest(san=san):
                self.assertEqual(mate_suite.to_san(fen, move, mate), san)


class Oracle(unittest.TestCase):
    def test_verdicts(self):
        fen = "6k1/5ppp/8/8/8/8/8/R5K1 w - -"
        cases = [
            ((1, None, "a1a8"), (None, 0, "a1a2"), "Ra8#", 1, None),
            ((1, None, "a1a8"), None, "Ra8#", 1, None),  # one legal move
            ((1, None, "a1a8"), (-3, None, "a1a2"), "Ra8#", 1, None),  # the other move is mated
            ((1, None, "a1a8"), (9, None, "a1a7"), "Ra8#", 1, "a1a7 mates too (in 9)"),
            ((2, None, "a1a8"), (None, 0, "a1a2"), "Ra8#", 1, "mate in 2, not 1"),
            ((1, None, "a1a7"), (None, 0, "a1a2"), "Ra8#", 1, "the oracle plays a1a7, not Ra8#"),
            ((None, 900, "a1a8"), (None, 0, "a1a2"), "Ra8#", 1, "no mate found ((None, 900, 'a1a8'))"),
            ((-2, None, "a1a8"), (None, 0, "a1a2"), "Ra8#", 1, "no mate found ((-2, None, 'a1a8'))"),
        ]
        for first, second, bm, dm, problem in cases:
            with self.subTest(first=first, second=second):
                self.assertEqual(mate_suite.verdict(fen, first, second, bm, dm), problem)

    def test_mates_rank_above_scores_and_short_above_long(self):
        lines = [(None, 300, "a"), (5, None, "b"), (-2, None, "c"), (2, None, "d"), (None, -50, "e"), (-9, None, "f")]
        self.assertEqual([m for _, _, m in sorted(lines, key=mate_suite.rank, reverse=True)],
                         ["d", "b", "a", "e", "f", "c"])

    def test_info_lines(self):
        cases = [
            ("info depth 9 seldepth 12 multipv 2 score mate 3 nodes 10 pv e2e4 e7e5", (2, 3, None, "e2e4")),
            ("info depth 9 score cp -41 upperbound nodes 10 nps 5 pv g1f3", (1, None, -41, "g1f3")),
            ("info depth 9 currmove e2e4 currmovenumber 1", None),
            ("info string score cp 1 pv", None),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(mate_suite.parse_info(line), expected)


if __name__ == "__main__":
    unittest.main()
