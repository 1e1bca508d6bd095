#!/usr/bin/env python3
"""Sanity check of a network: the engine's depth-1 score of the start
position and of simple material imbalances, each with either side to move.

usage: check_net.py ENGINE NETWORK
"""
import subprocess
import sys

# (name, FEN with White to move); the Black-to-move twin flips the side field.
POSITIONS = [
    ("start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"),
    ("symmetric middlegame", "r1bq1rk1/pppp1ppp/2n2n2/2b1p3/2B1P3/2N2N2/PPPP1PPP/R1BQ1RK1 w - - 6 6"),
    ("White a pawn up", "rnbqkbnr/ppp1pppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"),
    ("White a knight up", "r1bqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"),
    ("White a bishop up", "rn1qkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"),
    ("White a rook up", "1nbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQk - 0 1"),
    ("White a queen up", "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"),
    ("Black a knight up", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/R1BQKBNR w KQkq - 0 1"),
    ("Black a queen up", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1"),
    ("rook endgame, equal", "7r/5pk1/6p1/8/8/6P1/5PK1/R7 w - - 0 40"),
    ("rook endgame, White a pawn up", "7r/5pk1/8/8/8/6P1/5PK1/R7 w - - 0 40"),
    ("K+R v K", "8/8/4k3/8/8/8/4K3/R7 w - - 0 60"),
]


def score(engine, fen):
    engine.stdin.write(f"position fen {fen}\ngo depth 1\n")
    engine.stdin.flush()
    last = None
    for line in engine.stdout:
        if " score cp " in line:
            last = int(line.split(" score cp ")[1].split()[0])
        elif " score mate " in line:
            last = "mate " + line.split(" score mate ")[1].split()[0]
        if line.startswith("bestmove"):
            return last


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 1
    engine = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    engine.stdin.write(f"uci\nsetoption name EvalFile value {sys.argv[2]}\nisready\n")
    engine.stdin.flush()
    for line in engine.stdout:
        if line.startswith("readyok"):
            break
    print(f"{'position':32} {'w to move':>10} {'b to move':>10}   (cp, side to move)")
    for name, fen in POSITIONS:
        fields = fen.split()
        fields[1] = "b"
        print(f"{name:32} {score(engine, fen)!s:>10} {score(engine, ' '.join(fields))!s:>10}")
    engine.stdin.write("quit\n")
    engine.stdin.flush()
    engine.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
