#!/usr/bin/env python3
"""Compares an engine's centipawn scale with a reference engine's.

  score_scale.py --engine ./ferrolan --reference stockfish --records games.bin
                 [--count 300] [--depth 12] [--min-cp 50] [--max-cp 1000]

Positions are spread evenly over a file of 32-byte self-play records
(tools/marlinformat.h), a file of FENs (--fens) or the games of a match
(--pgn, moves in SAN, as the match script writes them, or in UCI notation;
positions after the book moves, spread evenly over the games). Both engines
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
FILES = "abcdefgh"
START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
UCI_MOVE = re.compile(r"[a-h][1-8][a-h][1-8][qrbn]?")
KNIGHT_STEPS = [(1, 2), (2, 1), (2, -1), (1, -2), (-1, -2), (-2, -1), (-2, 1), (-1, 2)]
KING_STEPS = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]
ROOK_RAYS = [(1, 0), (-1, 0), (0, 1), (0, -1)]
BISHOP_RAYS = [(1, 1), (1, -1), (-1, 1), (-1, -1)]


def square(name):
    return FILES.index(name[0]) + 8 * (int(name[1]) - 1)


def square_name(sq):
    return FILES[sq % 8] + str(sq // 8 + 1)


# each piece's steps, and whether it slides along them
PIECE_MOVES = {"N": (KNIGHT_STEPS, False), "B": (BISHOP_RAYS, True), "R": (ROOK_RAYS, True),
               "Q": (ROOK_RAYS + BISHOP_RAYS, True), "K": (KING_STEPS, False)}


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
    ep_text = "-" if ep == 64 else square_name(ep)
    side = "b" if stm_ep & 128 else "w"
    return f"{'/'.join(rows)} {side} {rights or '-'} {ep_text} {halfmove} {max(1, fullmove)}"


def step(sq, df, dr):
    f, r = sq % 8 + df, sq // 8 + dr
    return f + 8 * r if 0 <= f < 8 and 0 <= r < 8 else None


class Board:
    """Just enough of the rules to read a game's SAN moves as UCI ones
    (standard chess: castling is the king's two-square move)."""

    def __init__(self, fen):
        fields = fen.split()
        self.pieces = {}
        for row, text in enumerate(fields[0].split("/")):
            file = 0
            for ch in text:
                if ch.isdigit():
                    file += int(ch)
                else:
                    self.pieces[(7 - row) * 8 + file] = ch
                    file += 1
        self.white = fields[1] == "w"
        self.ep = None if len(fields) < 4 or fields[3] == "-" else square(fields[3])

    def owns(self, sq, white, kinds):
        piece = self.pieces.get(sq)
        return piece is not None and piece.isupper() == white and piece.upper() in kinds

    def reach(self, sq, steps, slide):
        """Squares a piece on sq reaches (own pieces not excluded)."""
        for df, dr in steps:
            to = step(sq, df, dr)
            while to is not None:
                yield to
                if not slide or to in self.pieces:
                    break
                to = step(to, df, dr)

    def attacked(self, sq, by_white):
        pawn_rank = -1 if by_white else 1
        return (any(self.owns(s, by_white, "N") for s in self.reach(sq, KNIGHT_STEPS, False))
                or any(self.owns(s, by_white, "K") for s in self.reach(sq, KING_STEPS, False))
                or any(self.owns(step(sq, df, pawn_rank), by_white, "P") for df in (-1, 1))
                or any(self.owns(s, by_white, "RQ") for s in self.reach(sq, ROOK_RAYS, True))
                or any(self.owns(s, by_white, "BQ") for s in self.reach(sq, BISHOP_RAYS, True)))

    def pawn_reaches(self, sq, to):
        forward = 8 if self.white else -8
        if to - sq == forward:
            return to not in self.pieces
        if to - sq == 2 * forward and sq // 8 == (1 if self.white else 6):
            return to not in self.pieces and sq + forward not in self.pieces
        return (to - sq in (forward - 1, forward + 1) and abs(to % 8 - sq % 8) == 1
                and (to == self.ep or self.owns(to, not self.white, "PNBRQ")))

    def play(self, move):
        sq, to = square(move[:2]), square(move[2:4])
        piece = self.pieces.pop(sq)
        if piece in "Pp" and to == self.ep:
            del self.pieces[to - (8 if self.white else -8)]
        if piece in "Kk" and abs(to - sq) == 2:
            rook_from, rook_to = (sq + 3, sq + 1) if to > sq else (sq - 4, sq - 1)
            self.pieces[rook_to] = self.pieces.pop(rook_from)
        self.ep = (sq + to) // 2 if piece in "Pp" and abs(to - sq) == 16 else None
        if len(move) == 5:
            piece = move[4].upper() if self.white else move[4]
        self.pieces[to] = piece
        self.white = not self.white

    def king_square(self, white):
        return next(sq for sq, p in self.pieces.items() if p == ("K" if white else "k"))

    def legal(self, move):
        after = Board.__new__(Board)
        after.pieces, after.white, after.ep = dict(self.pieces), self.white, self.ep
        after.play(move)
        return not after.attacked(after.king_square(self.white), not self.white)

    def uci(self, san):
        san = san.rstrip("+#!?")
        if san in ("O-O", "O-O-O"):
            king = self.king_square(self.white)
            return square_name(king) + square_name(king + (2 if san == "O-O" else -2))
        san, _, promotion = san.partition("=")
        kind = san[0] if san[0] in "NBRQK" else "P"
        text = (san[1:] if kind != "P" else san).replace("x", "")
        to, hint = square(text[-2:]), text[:-2]
        moves = []
        for sq in list(self.pieces):
            if not self.owns(sq, self.white, kind) or any(c not in square_name(sq) for c in hint):
                continue
            if kind == "P" and not self.pawn_reaches(sq, to):
                continue
            if kind != "P" and (to not in self.reach(sq, *PIECE_MOVES[kind]) or self.owns(to, self.white, "PNBRQK")):
                continue
            moves.append(square_name(sq) + square_name(to) + promotion.lower())
        if len(moves) > 1:
            moves = [m for m in moves if self.legal(m)]
        if len(moves) != 1:
            raise ValueError(f"cannot read the move {san}")
        return moves[0]


def pgn_positions(path):
    """'position' arguments for every ply after the book moves of each game."""
    positions = []
    with open(path) as f:
        games = f.read().split("[Event ")[1:]
    for game in games:
        fen = re.search(r'^\[FEN "([^"]+)"\]', game, re.M)
        start = "fen " + fen.group(1) if fen else "startpos"
        board = Board(fen.group(1) if fen else START_FEN)
        body = game[game.rfind("]") + 1 :]
        moves, book = [], True
        # a move, then its comment ({book} or the engine's score and time)
        for token, comment in re.findall(r"([^\s{}]+)\s*(\{[^}]*\})?", body):
            if re.fullmatch(r"\d+\.+|1-0|0-1|1/2-1/2|\*", token):
                continue
            move = token
            if not UCI_MOVE.fullmatch(token):  # SAN: the board is only kept for these
                move = board.uci(token)
                board.play(move)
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
