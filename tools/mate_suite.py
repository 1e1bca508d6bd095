#!/usr/bin/env python3
"""A suite of forced mates, each with one winning first move.

  mate_suite.py score ENGINE [--time 3] [--option NAME=VALUE ...] [--suite FILE]
  mate_suite.py check [--oracle stockfish] [--depth 24] [--suite FILE]
  mate_suite.py mine GAMES.pgn... [--oracle stockfish] [--depth 20] [--last 40]

The suite (bench/mates.epd by default) holds EPD lines with `bm` (the
winning move, SAN) and `dm` (the shortest mate, in moves).

score: the engine searches each position for --time seconds (one search,
"go movetime"); a position counts as found when the engine announces mate in
dm or fewer moves and plays bm. A search that has announced it stops early.
ENGINE is a path or one of Debian's engines by name (stockfish, glaurung,
toga2, ethereal-chess); Threads=1, Hash=16 and OwnBook=false are set where
the engine has them, and --option adds or overrides options.

check: an oracle confirms each line: searched to --depth, bm mates in
exactly dm, and each other first move, searched alone (searchmoves) to two
thirds of --depth, mates not at all.

mine: finds such positions in games (the last --last plies of each game,
after the book), for the oracle to confirm and a person to choose from;
with --missed only those where the game went on with another move, the
mates a player did not see. Prints candidate EPD lines.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from score_scale import Board, pgn_positions, square  # noqa: E402
from uci_pipe import UciPipe  # noqa: E402

DEFAULT_SUITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "mates.epd")
DEFAULT_OPTIONS = [("Threads", "1"), ("Hash", "16"), ("OwnBook", "false")]


def read_suite(path):
    """(fen, bm in SAN, dm, id) for each EPD line."""
    entries = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 4)
            if len(fields) < 5:
                raise ValueError(f"{path}:{number}: not an EPD line")
            fen = " ".join(fields[:4])
            ops = dict((op.strip().split(None, 1) + [""])[:2] for op in fields[4].split(";") if op.strip())
            if "bm" not in ops or "dm" not in ops:
                raise ValueError(f"{path}:{number}: needs bm and dm")
            entries.append((fen, ops["bm"], int(ops["dm"]), ops.get("id", str(number)).strip('"')))
    return entries


def full_fen(fen):
    """An EPD's four fields with the move counters, which some engines need."""
    return fen + " 0 1" if len(fen.split()) == 4 else fen


def to_uci(fen, san):
    return Board(fen).uci(san)


def to_san(fen, move, mate=False):
    """The move in SAN, with its check or mate sign."""
    board = Board(fen)
    sq, to = square(move[:2]), square(move[2:4])
    piece = board.pieces[sq].upper()
    capture = to in board.pieces or (piece == "P" and to == board.ep)
    if piece == "K" and abs(to - sq) == 2:
        text = "O-O" if to > sq else "O-O-O"
    elif piece == "P":
        text = (move[0] + "x" if capture else "") + move[2:4] + ("=" + move[4].upper() if len(move) == 5 else "")
    else:
        # the shortest hint that names this piece alone
        for hint in ("", move[0], move[1], move[:2]):
            text = piece + hint + ("x" if capture else "") + move[2:4]
            try:
                if board.uci(text) == move:
                    break
            except ValueError:
                pass
    board.play(move)
    if mate:
        return text + "#"
    return text + ("+" if board.attacked(board.king_square(board.white), not board.white) else "")


class Engine(UciPipe):
    """A UCI engine by name or path, with the options it has set."""

    def __init__(self, command, options=()):
        path = shutil.which(command) or shutil.which(command, path="/usr/games") or command
        super().__init__(path, stderr=subprocess.DEVNULL)
        self.name = command
        self.send("uci")
        names = {m.group(1).lower() for line in self.read_until("uciok", 60)
                 if (m := re.match(r"option name (.+?) type ", line))}
        for name, value in options:
            if name.lower() in names:
                self.send(f"setoption name {name} value {value}")
            elif (name, value) not in DEFAULT_OPTIONS:
                print(f"warning: {command} has no option {name}", file=sys.stderr)
        self.send("isready")
        self.read_until("readyok", 60)


def parse_info(line):
    """(multipv, mate or None, cp or None, first pv move) of an info line with a score."""
    words = line.split()
    if words[:1] != ["info"] or "score" not in words or "pv" not in words[:-1]:
        return None
    at = words.index("score")
    kind, value = words[at + 1], int(words[at + 2])
    multipv = int(words[words.index("multipv") + 1]) if "multipv" in words else 1
    first = words[words.index("pv") + 1]
    return multipv, value if kind == "mate" else None, value if kind == "cp" else None, first


def solve(engine, fen, best, dm, seconds):
    """(found, seconds to the announcement, last score text, move played)."""
    engine.send("ucinewgame")
    engine.send("position fen " + full_fen(fen))
    engine.send("isready")
    engine.read_until("readyok", 60)
    start = time.monotonic()
    engine.send(f"go movetime {int(seconds * 1000)}")
    announced, score, stopped = None, "none", False
    deadline = start + 2 * seconds + 10  # an engine that overruns is stopped, then given up on
    while True:
        now = time.monotonic()
        if now > deadline:
            raise RuntimeError(f"{engine.name} gave no bestmove")
        if now > start + seconds + 2 and not stopped:
            engine.send("stop")
            stopped = True
        line = engine.line(0.5)
        if line.startswith("bestmove"):
            played = line.split()[1] if len(line.split()) > 1 else "(none)"
            return announced is not None and played == best, announced, score, played
        info = parse_info(line)
        if not info or info[0] != 1:
            continue
        _, mate, cp, first = info
        score = f"mate {mate}" if mate is not None else f"cp {cp}"
        if mate is not None and 0 < mate <= dm and first == best:
            if announced is None:
                announced = time.monotonic() - start
            if not stopped:
                engine.send("stop")
                stopped = True
        elif announced is not None:
            announced = None  # changed its mind before the end


def score(args):
    entries = read_suite(args.suite)
    options = dict(DEFAULT_OPTIONS)
    for text in args.option:
        name, _, value = text.partition("=")
        options[name] = value
    engine = Engine(args.engine, list(options.items()))
    found, misses, times = 0, [], []
    for fen, bm, dm, name in entries:
        best = to_uci(fen, bm)
        ok, announced, last, played = solve(engine, fen, best, dm, args.time)
        if ok:
            found += 1
            times.append(announced)
        else:
            misses.append(f"  {name}: {fen} bm {bm} dm {dm}: played {played}, score {last}")
        if args.verbose:
            print(f"{name}: {'found in %.2f s' % announced if ok else 'missed'}", flush=True)
    engine.close()
    print(f"{args.engine}: {found} / {len(entries)} found at {args.time:g} s"
          + (f" (mean time to mate {sum(times) / len(times):.2f} s)" if times else ""))
    if misses:
        print("missed:\n" + "\n".join(misses))
    return 0 if found == len(entries) else 1


def oracle_search(oracle, fen, depth, moves=()):
    """The oracle's (mate, cp, first move) at the end of a search, among `moves` if given."""
    oracle.send("ucinewgame")
    oracle.send("position fen " + full_fen(fen))
    oracle.send(f"go depth {depth}" + (" searchmoves " + " ".join(moves) if moves else ""))
    last = None
    for line in oracle.read_until("bestmove", 600):
        info = parse_info(line)
        if info and info[0] == 1 and "upperbound" not in line and "lowerbound" not in line:
            last = info[1:]
    return last


def oracle_lines(oracle, fen, depth):
    """The oracle's best line, and the best of the other first moves, each
    searched alone (a second principal variation, or one search of all the
    others, can miss a second mate that a search of the move alone finds)."""
    first = oracle_search(oracle, fen, depth)
    if not first:
        return None, None
    oracle.send("position fen " + full_fen(fen))
    oracle.send("go perft 1")
    legal = [line.split(":")[0] for line in oracle.read_until("Nodes", 60) if re.fullmatch(r"[a-h][1-8][a-h][1-8][qrbn]?: 1", line)]
    best = None
    for move in legal:
        if move == first[2]:
            continue
        line = oracle_search(oracle, fen, max(12, depth * 2 // 3), [move])
        if line and (best is None or rank(line) > rank(best)):
            best = line
    return first, best


def rank(line):
    """Orders (mate, cp, move) from the side to move's view: mates first, the shorter the better."""
    mate, cp, _ = line
    if mate is not None:
        return 1e6 - mate if mate > 0 else -1e6 - mate
    return cp


def verdict(fen, first, second, bm=None, dm=None):
    """What is wrong with the position as a suite entry, or None."""
    if not first or first[0] is None or first[0] <= 0:
        return f"no mate found ({first})"
    if dm is not None and first[0] != dm:
        return f"mate in {first[0]}, not {dm}"
    if bm is not None and first[2] != to_uci(fen, bm):
        return f"the oracle plays {first[2]}, not {bm}"
    if second and second[0] is not None and second[0] > 0:
        return f"{second[2]} mates too (in {second[0]})"
    return None


def check(args):
    oracle = Engine(args.oracle, DEFAULT_OPTIONS)
    bad = 0
    for fen, bm, dm, name in read_suite(args.suite):
        problem = verdict(fen, *oracle_lines(oracle, fen, args.depth), bm, dm)
        if problem:
            bad += 1
            print(f"{name}: {problem}", flush=True)
    oracle.close()
    print(f"{bad} problems")
    return 1 if bad else 0


def mine(args):
    oracle = Engine(args.oracle, DEFAULT_OPTIONS)
    seen = set()
    for pgn in args.games:
        # each game's positions extend the one before; a new game starts afresh
        games = []
        for position in pgn_positions(pgn):
            if not games or not position.startswith(games[-1][-1] + " "):
                games.append([])
            games[-1].append(position)
        positions = []
        for number, game in enumerate(games, 1):
            for at in range(max(0, len(game) - args.last), len(game)):
                played = game[at + 1].split()[-1] if at + 1 < len(game) else None
                positions.append((f"{pgn} game {number} ply {len(game[at].split()) - 2}", game[at], played))
        for name, position, played in positions:
            oracle.send("position " + position)
            oracle.send("d")
            fen = next(line for line in oracle.read_until("Checkers:", 60) if line.startswith("Fen:"))[5:]
            key = " ".join(fen.split()[:4])
            if key in seen:
                continue
            seen.add(key)
            # a quick look first: a short mate shows at a small depth
            quick = oracle_search(oracle, key, args.depth // 2)
            if not quick or (quick[0] or 0) <= 0 or args.missed and quick[2] == played:
                continue
            first, second = oracle_lines(oracle, key, args.depth)
            if args.missed and first and first[2] == played:
                continue
            if verdict(key, first, second) is None and first[0] <= args.max_mate:
                san = to_san(key, first[2], mate=first[0] == 1)
                print(f'{key} bm {san}; dm {first[0]}; id "{name}";', flush=True)
    oracle.close()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("score")
    p.add_argument("engine")
    p.add_argument("--time", type=float, default=3.0, help="seconds per position")
    p.add_argument("--option", action="append", default=[], metavar="NAME=VALUE")
    p.add_argument("--verbose", action="store_true")
    p = commands.add_parser("check")
    p.add_argument("--oracle", default="stockfish")
    p.add_argument("--depth", type=int, default=24)
    p = commands.add_parser("mine")
    p.add_argument("games", nargs="+")
    p.add_argument("--oracle", default="stockfish")
    p.add_argument("--depth", type=int, default=20)
    p.add_argument("--last", type=int, default=40, help="plies at the end of each game")
    p.add_argument("--max-mate", type=int, default=7)
    p.add_argument("--missed", action="store_true", help="only mates the player to move did not play")
    for name in ("score", "check"):
        commands.choices[name].add_argument("--suite", default=DEFAULT_SUITE)
    args = parser.parse_args()
    return {"score": score, "check": check, "mine": mine}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
