#!/usr/bin/env python3
"""SPSA over the tunables an engine lists with its "spsa" command.

  spsa.py --engine ./ferrolan --book openings.pgn --iterations 2000
          [--pairs 8] [--tc 8+0.08] [--concurrency 2] [--out spsa-run]
          [--rows rows.txt] [--seed 1]

Each iteration plays --pairs game pairs (colours reversed, one opening per
pair) between two copies of the engine with every tunable at theta + c_k *
delta and theta - c_k * delta (delta a random sign per parameter), then moves
theta by a_k / c_k * (wins - losses of the first copy) * delta. The gains
follow the usual schedule: a_k = a / (A + k + 1)^0.602, c_k = c / (k +
1)^0.101, A a tenth of the iterations, and per row c and a are chosen so
that the last iteration perturbs by c_end and steps by r_end * c_end^2
(r_end the learning rate a_k / c_k^2 at the end).

Rows are "NAME, int|float, value, min, max, c_end, r_end", read from the
engine's "spsa" answer or from --rows. A row whose range is wider than the
range the engine's option accepts is narrowed to it, and a value outside its
range is moved inside it, each with a warning. Integer values are rounded
when they are sent.

The run is resumable: the state (theta, the iteration, each iteration's
result) is written to OUT/state.json after every iteration, atomically; run
the same command again to go on. OUT/path.csv holds every parameter's path
and OUT/plots/NAME.png a plot of it (the path's extent, at least two c_end
either side of the start value, which is the grey line). Games are played with fastchess (on PATH or in FASTCHESS),
one thread and 16 MB of hash per engine; the engine path and option values
go to it as an argument list, never through a shell.
"""
import argparse
import csv
import json
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plot_loss import Canvas  # noqa: E402

ALPHA = 0.602
GAMMA = 0.101
# option names go to fastchess as option.NAME=value: nothing that could split them
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def parse_rows(lines):
    """The rows of an spsa listing; other lines (a banner) are skipped."""
    rows = []
    for line in lines:
        fields = [f.strip() for f in line.split(",")]
        if len(fields) != 7 or fields[1] not in ("int", "float"):
            continue
        if not NAME.fullmatch(fields[0]):
            raise ValueError(f"unusable parameter name {fields[0]!r}")
        value, low, high, c_end, r_end = map(float, fields[2:])
        rows.append({"name": fields[0], "type": fields[1], "value": value, "min": low, "max": high,
                     "c_end": c_end, "r_end": r_end})
    return rows


def ask_engine(engine, command):
    result = subprocess.run([engine], input=command + "\nquit\n", capture_output=True, text=True, timeout=60)
    return result.stdout.splitlines()


def option_ranges(uci_lines):
    """min and max of each spin option the engine advertises."""
    ranges = {}
    for line in uci_lines:
        m = re.match(r"option name (\S+) type spin default \S+ min (-?\d+) max (-?\d+)", line)
        if m:
            ranges[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return ranges


def fit_rows(rows, ranges, warn):
    """Narrows each row to the option's range and its value into the row's range."""
    for row in rows:
        if row["name"] in ranges:
            low, high = ranges[row["name"]]
            if low > row["min"] or high < row["max"]:
                warn(f"{row['name']}: the row's range {row['min']:g}..{row['max']:g} is wider than the option's "
                     f"{low}..{high}; using {max(low, row['min']):g}..{min(high, row['max']):g}")
                row["min"], row["max"] = max(low, row["min"]), min(high, row["max"])
        if row["min"] > row["max"]:
            raise ValueError(f"{row['name']}: empty range")
        if not row["min"] <= row["value"] <= row["max"]:
            value = min(max(row["value"], row["min"]), row["max"])
            warn(f"{row['name']}: value {row['value']:g} is outside {row['min']:g}..{row['max']:g}; starting at {value:g}")
            row["value"] = value
    return rows


class Schedule:
    """The gains of iteration k (from 0) of a run of `iterations`."""

    def __init__(self, iterations):
        self.iterations = iterations
        self.big_a = max(1.0, iterations / 10)

    def c(self, row, k):
        return row["c_end"] * (self.iterations / (k + 1)) ** GAMMA

    def a(self, row, k):
        a_end = row["r_end"] * row["c_end"] ** 2
        return a_end * ((self.big_a + self.iterations) / (self.big_a + k + 1)) ** ALPHA


def clamp(row, value):
    return min(max(value, row["min"]), row["max"])


def sent(row, value):
    """The value as the engine is given it."""
    value = clamp(row, value)
    return str(math.floor(value + 0.5)) if row["type"] == "int" else f"{value:.6g}"


def iteration(state, play):
    """Plays iteration state['k'] and updates state; play(plus, minus, seed) gives the
    first engine's (wins, losses, draws)."""
    rows, theta, k = state["rows"], state["theta"], state["k"]
    schedule = Schedule(state["iterations"])
    # the signs depend only on the run's seed and k, so a resumed run draws the same
    rng = random.Random(state["seed"] * 1_000_003 + k)
    delta = [rng.choice((-1, 1)) for _ in rows]
    plus, minus = {}, {}
    for row, value, d in zip(rows, theta, delta):
        step = schedule.c(row, k) * d
        plus[row["name"]] = sent(row, value + step)
        minus[row["name"]] = sent(row, value - step)
    wins, losses, draws = play(plus, minus, state["seed"] + k)
    for i, (row, d) in enumerate(zip(rows, delta)):
        theta[i] = clamp(row, theta[i] + schedule.a(row, k) / schedule.c(row, k) * (wins - losses) * d)
    state["results"].append([wins, losses, draws])
    state["path"].append(list(theta))
    state["k"] = k + 1
    return state


def new_state(rows, iterations, seed):
    theta = [row["value"] for row in rows]
    return {"rows": rows, "iterations": iterations, "seed": seed, "k": 0, "theta": theta,
            "results": [], "path": [list(theta)]}


def write_atomically(path, write):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        with os.fdopen(fd, "w", newline="") as f:
            write(f)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def save(state, out):
    write_atomically(os.path.join(out, "state.json"), lambda f: json.dump(state, f, indent=1))

    def table(f):
        writer = csv.writer(f)
        writer.writerow(["iteration", "wins", "losses", "draws"] + [row["name"] for row in state["rows"]])
        for k, theta in enumerate(state["path"]):
            result = state["results"][k - 1] if k else ["", "", ""]
            writer.writerow([k] + result + [f"{v:.6g}" for v in theta])

    write_atomically(os.path.join(out, "path.csv"), table)


def plot(state, out, width=400, height=160, margin=8):
    folder = os.path.join(out, "plots")
    os.makedirs(folder, exist_ok=True)
    steps = max(len(state["path"]) - 1, 1)
    for i, row in enumerate(state["rows"]):
        # the path's own extent, but never less than two perturbations around the start
        values = [theta[i] for theta in state["path"]]
        low = max(row["min"], min(values + [row["value"] - 2 * row["c_end"]]))
        high = min(row["max"], max(values + [row["value"] + 2 * row["c_end"]]))
        span = (high - low) or 1

        def at(k, value):
            return (margin + round(k / steps * (width - 2 * margin)),
                    height - margin - round((value - low) / span * (height - 2 * margin)))

        canvas = Canvas(width, height)
        canvas.line(at(0, row["value"]), at(steps, row["value"]), (190, 190, 190))
        previous = None
        for k, theta in enumerate(state["path"]):
            point = at(k, theta[i])
            canvas.line(previous or point, point, (31, 119, 180))
            previous = point
        canvas.save(os.path.join(folder, row["name"] + ".png"))


def warn(text):
    print("warning: " + text, file=sys.stderr)


def fastchess_runner(args):
    fastchess = os.environ.get("FASTCHESS") or shutil.which("fastchess")
    if not fastchess:
        sys.exit("fastchess not found: set FASTCHESS or put it on PATH")
    engine = os.path.abspath(args.engine)
    book_format = "pgn" if args.book.endswith(".pgn") else "epd"

    def play(plus, minus, seed):
        command = [fastchess]
        for name, values in (("plus", plus), ("minus", minus)):
            command += ["-engine", f"cmd={engine}", f"name={name}"]
            command += [f"option.{option}={value}" for option, value in values.items()]
        command += ["-each", f"tc={args.tc}", "option.Threads=1", "option.Hash=16",
                    "-rounds", str(args.pairs), "-games", "2", "-repeat",
                    "-openings", f"file={args.book}", f"format={book_format}", "order=random",
                    "-srand", str(seed), "-concurrency", str(args.concurrency), "-recover"]
        games = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=args.out)
        try:
            output, _ = games.communicate()
        finally:
            # an interrupted run leaves no games behind; its iteration is played again on resuming
            if games.poll() is None:
                games.terminate()
                games.wait()
        return parse_fastchess(output)

    return play


def parse_fastchess(text):
    """The first engine's wins, losses and draws in fastchess's last result lines."""
    found = re.findall(r"Games: (\d+), Wins: (\d+), Losses: (\d+), Draws: (\d+)", text)
    if not found:
        raise RuntimeError("no result in fastchess's output:\n" + text[-2000:])
    games, wins, losses, draws = map(int, found[-1])
    return wins, losses, draws


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--book", required=True, help="openings, .pgn or .epd")
    parser.add_argument("--iterations", type=int, required=True)
    parser.add_argument("--pairs", type=int, default=8, help="game pairs per iteration")
    parser.add_argument("--tc", default="8+0.08")
    parser.add_argument("--concurrency", type=int, default=2)
    parser.add_argument("--out", default="spsa-run")
    parser.add_argument("--rows", help="an spsa listing to read instead of asking the engine")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    args.book = os.path.abspath(args.book)

    state_file = os.path.join(args.out, "state.json")
    if os.path.exists(state_file):
        with open(state_file) as f:
            state = json.load(f)
        print(f"resuming {state_file} at iteration {state['k']} of {state['iterations']}")
        if args.iterations != state["iterations"]:
            warn(f"the run was started with {state['iterations']} iterations; its schedule stays")
    else:
        if args.rows:
            with open(args.rows) as f:
                lines = f.read().splitlines()
        else:
            lines = ask_engine(args.engine, "spsa")
        rows = parse_rows(lines)
        if not rows:
            sys.exit("no spsa rows")
        rows = fit_rows(rows, option_ranges(ask_engine(args.engine, "uci")), warn)
        state = new_state(rows, args.iterations, args.seed)
        save(state, args.out)

    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    play = fastchess_runner(args)
    start = time.monotonic()
    first = state["k"]
    while state["k"] < state["iterations"]:
        iteration(state, play)
        save(state, args.out)
        plot(state, args.out)
        k, total = state["k"], state["iterations"]
        wins, losses, draws = state["results"][-1]
        games = sum(map(sum, state["results"]))
        elapsed = time.monotonic() - start
        left = elapsed / (k - first) * (total - k)
        moved = max(range(len(state["rows"])), key=lambda i: abs(state["theta"][i] - state["rows"][i]["value"])
                    / (state["rows"][i]["c_end"] or 1))
        row = state["rows"][moved]
        print(f"iteration {k}/{total}: +{wins} -{losses} ={draws}, {games} games, {elapsed / 60:.1f} min,"
              f" {left / 60:.0f} min left; furthest moved {row['name']} {row['value']:g} -> "
              f"{state['theta'][moved]:.4g}", flush=True)
    for row, value in zip(state["rows"], state["theta"]):
        print(f"{row['name']}, {row['type']}, {float(sent(row, value)):.3f}, {row['min']:.3f}, {row['max']:.3f}, "
              f"{row['c_end']:.3f}, {row['r_end']:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
