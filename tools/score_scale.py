#!/usr/bin/env python3
"""Compares an engine's centipawn scale with a reference engine's.

  score_scale.py --engine ./ferrolan --reference stockfish --records games.bin
                 [--count 300] [--depth 12] [--min-cp 50] [--max-cp 1000]

Positions are spread evenly over a file of 32-byte self-play records
(tools/marlinformat.h), a file of FENs (--fens) or the games of a match
(--pgn, moves in UCI notation: fastchess -pgnout notation=uci; positions
after the book moves, spread evenly over the games). Both engines
search each position to the same depth; the median of engine cp over
reference cp, over positions where the reference says between min-cp and
max-cp (either sign) and both agree on the sign, is the scale: 1.0 means
the engine's pawn is the reference's. Near zero the ratio is noise, and far
from it the reference's scores leave the linear range, hence the band.
"""
import argparse
import re
import shutil
import statistics
import struct
import subprocess
import sys

PIECES = "PNBRQK"


def record_fen(rec):
    occ, = struct.unpack_from("<Q", rec, 0)
    nibbles = rec[8:24]
    stm_ep, halfmove, fullmove = struct.unpack_from("<BBH", rec, 24)
    board = [None] * 64
    castling_rooks = []
    index = 0
    for sq in range(64):
        if not occ >> sq & 1:
            continue
        code = nibbles[index // 2] >> (4 * (index % 2)) & 15
        index += 1
        black = code & 8
        kind = code & 7
        if kind == 6:  # a rook that still has its castling right
            castling_rooks.append((sq, black))
            kind = 3
        letter = PIECES[kind]
        board[sq] = letter.lower() if black else letter
    rows = []
    for rank in range(7, -1, -1):
        row, empty = "", 0
        for file in range(8):
            piece = board[rank * 8 + file]
            if piece is None:
                empty += 1
                continue
            if empty:
                row += str(empty)
                empty = 0
            row += piece
        rows.append(row + (str(empty) if empty else ""))
    rights = ""
    for sq, black in sorted(castling_rooks, key=lambda x: (x[1], -(x[0] % 8))):
        letter = "k" if sq % 8 == 7 else "q"
        rights += letter if black else letter.upper()
    ep = stm_ep & 127
    ep_text = "-" if ep == 64 else "abcdefgh"[ep % 8] + str(ep // 8 + 1)
    side = "b" if stm_ep & 128 else "w"
    return f"{'/'.join(rows)} {side} {rights or '-'} {ep_text} {halfmove} {max(1, fullmove)}"


def pgn_positions(path):
    """'position' arguments for every ply after the book moves of each game."""
    positions = []
    with open(path) as f:
        games = f.read().split("[Event ")[1:]
    for game in games:
        fen = re.search(r'^\[FEN "([^"]+)"\]', game, re.M)
        start = "fen " + fen.group(1) if fen else "startpos"
        body = game[game.rfind("]") + 1 :]
        moves, book = [], True
        # a move, then its comment ({book} or the engine's score and time)
        for move, comment in re.findall(r"([a-h][1-8][a-h][1-8][qrbn]?)\s*(\{[^}]*\})?", body):
            moves.append(move)
            book = book and comment == "{book}"
            if not book:
                positions.append(start + " moves " + " ".join(moves))
    return positions


def sample_positions(args):
    """'position' arguments, spread evenly over the source."""
    if args.records:
        with open(args.records, "rb") as f:
            data = f.read()
        total = len(data) // 32
        step = max(1, total // args.count)
        return ["fen " + record_fen(data[i * 32 : i * 32 + 32]) for i in range(0, total, step)][: args.count]
    if args.fens:
        with open(args.fens) as f:
            positions = ["fen " + line.strip() for line in f if line.strip()]
    else:
        positions = pgn_positions(args.pgn)
    step = max(1, len(positions) // args.count)
    return positions[::step][: args.count]


class Engine:
    def __init__(self, command, options):
        path = shutil.which(command) or shutil.which("/usr/games/" + command) or command
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.send("uci")
        self.wait("uciok")
        for name, value in options:
            self.send(f"setoption name {name} value {value}")
        self.send("isready")
        self.wait("readyok")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, word):
        lines = []
        for line in self.proc.stdout:
            lines.append(line)
            if line.split()[:1] == [word]:
                return lines
        raise RuntimeError("engine ended before " + word)

    def score(self, position, depth):
        self.send("ucinewgame")
        self.send("position " + position)
        self.send(f"go depth {depth}")
        cp = None
        for line in self.wait("bestmove"):
            words = line.split()
            if "score" in words:
                at = words.index("score")
                cp = int(words[at + 2]) if words[at + 1] == "cp" else None
        return cp

    def close(self):
        self.send("quit")
        self.proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--reference", default="stockfish")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--records")
    source.add_argument("--fens")
    source.add_argument("--pgn")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--depth", type=int, default=12)
    parser.add_argument("--min-cp", type=int, default=50)
    parser.add_argument("--max-cp", type=int, default=1000)
    args = parser.parse_args()

    engine = Engine(args.engine, [("Hash", 16)])
    reference = Engine(args.reference, [("Hash", 16), ("Threads", 1)])
    ratios = []
    for position in sample_positions(args):
        ours, theirs = engine.score(position, args.depth), reference.score(position, args.depth)
        if ours is None or theirs is None:
            continue  # mate scores have no scale
        if args.min_cp <= abs(theirs) <= args.max_cp and ours * theirs > 0:
            ratios.append(ours / theirs)
    engine.close()
    reference.close()
    if not ratios:
        sys.exit("no position in the band")
    quartiles = statistics.quantiles(ratios, n=4)
    print(f"positions {len(ratios)}  median ratio {statistics.median(ratios):.3f}  "
          f"quartiles {quartiles[0]:.3f} {quartiles[2]:.3f}")


if __name__ == "__main__":
    main()
