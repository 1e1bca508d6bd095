#!/usr/bin/env python3
"""tools/score_scale.py reads a match's games in SAN as the UCI moves the engines are given."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import score_scale  # noqa: E402


class SanMoves(unittest.TestCase):
    def test_moves(self):
        cases = [
            (score_scale.START_FEN, "Nf3", "g1f3"),
            (score_scale.START_FEN, "e4", "e2e4"),
            ("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O", "e1g1"),
            ("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O-O", "e1c1"),
            ("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O-O+", "e8c8"),
            ("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", "exd6", "e5d6"),
            ("1n5k/P7/8/8/8/8/8/7K w - - 0 1", "axb8=Q+", "a7b8q"),
            ("7k/P7/8/8/8/8/8/7K w - - 0 1", "a8=N", "a7a8n"),
            ("7k/8/8/8/8/8/8/1N3N1K w - - 0 1", "Nbd2", "b1d2"),
            ("7k/8/8/8/8/8/8/1N3N1K w - - 0 1", "Nfd2", "f1d2"),
            ("7k/8/8/R7/8/8/8/R6K w - - 0 1", "R1a3", "a1a3"),
            ("7k/8/8/R7/8/8/8/R6K w - - 0 1", "R5a3", "a5a3"),
            # the knight on e2 is pinned, so SAN names no square
            ("4r2k/8/8/8/8/1N6/4N3/4K3 w - - 0 1", "Nd4", "b3d4"),
            # a rook does not jump over its own pieces
            ("7k/8/8/8/8/8/8/R1N1R2K w - - 0 1", "Rd1", "e1d1"),
        ]
        for fen, san, uci in cases:
            with self.subTest(fen=fen, san=san):
                self.assertEqual(score_scale.Board(fen).uci(san), uci)

    def test_play_removes_what_the_move_takes(self):
        board = score_scale.Board("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3")
        board.play("e5d6")
        self.assertNotIn(score_scale.square("d5"), board.pieces)
        board = score_scale.Board("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")
        board.play("e1c1")
        self.assertEqual(board.pieces[score_scale.square("d1")], "R")
        self.assertNotIn(score_scale.square("a1"), board.pieces)
        # the double step leaves an en passant square for the reply
        board = score_scale.Board("4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1")
        board.play("e2e4")
        self.assertEqual(board.uci("dxe3"), "d4e3")

    def test_unreadable_move_is_an_error(self):
        for san in ("Nd4", "Ke3", "e5"):
            with self.subTest(san=san), self.assertRaises(ValueError):
                score_scale.Board(score_scale.START_FEN).uci(san)


class GamePositions(unittest.TestCase):
    def positions(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".pgn", delete=False) as f:
            f.write(text)
        try:
            return score_scale.pgn_positions(f.name)
        finally:
            os.unlink(f.name)

    def test_san_and_uci_games_give_the_positions_after_the_book(self):
        header = '[Event "t"]\n[White "a"]\n[Black "b"]\n\n'
        san = header + "1. e4 {book} e5 {book} 2. Nf3 {+0.30/10 0.1s} Nc6 {-0.2/10 0.1s}\n3. Bb5 {+0.3/9} 1-0\n"
        uci = header + "1. e2e4 {book} e7e5 {book} 2. g1f3 {+0.30/10 0.1s} b8c6 {-0.2/10 0.1s}\n3. f1b5 {+0.3/9} 1-0\n"
        with_fen = '[Event "t"]\n[FEN "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"]\n\n1. e4 {+1.0/5} Kd7 {-1.0/5} 1/2-1/2\n'
        opening = "startpos moves e2e4 e7e5"
        expected = [opening + " g1f3", opening + " g1f3 b8c6", opening + " g1f3 b8c6 f1b5"]
        self.assertEqual(self.positions(san), expected)
        self.assertEqual(self.positions(uci), expected)
        self.assertEqual(self.positions(with_fen + san),
                         ["fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1 moves e2e4", "fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1 moves e2e4 e8d7"]
                         + expected)


if __name__ == "__main__":
    unittest.main()
