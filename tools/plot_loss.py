#!/usr/bin/env python3
"""Plots a trainer loss log (loss.csv) into a PNG.

usage: plot_loss.py LOSS_CSV [OUT_PNG]   (default: next to the log, loss.png)

Uses matplotlib when it is installed (Debian: apt-get install
python3-matplotlib); otherwise draws the curves with a small built-in PNG
writer (no labels; the axis ranges are printed instead).
"""
import csv
import os
import struct
import sys
import zlib


def read_log(path):
    train, validation = [], []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            x = int(row["positions"])
            if row["train_loss"]:
                train.append((x, float(row["train_loss"])))
            if row["validation_loss"]:
                validation.append((x, float(row["validation_loss"])))
    return train, validation


def plot_matplotlib(train, validation, out):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(9, 5))
    if train:
        ax.plot([x for x, _ in train], [y for _, y in train], label="training", linewidth=1)
    if validation:
        ax.plot([x for x, _ in validation], [y for _, y in validation], "o-", label="validation")
    ax.set_xlabel("positions")
    ax.set_ylabel("loss")
    ax.set_yscale("log")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(out, dpi=100)


def write_png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 3:(y + 1) * width * 3]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


class Canvas:
    """A white image to draw lines and dots on, saved as PNG."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = bytearray([255] * (width * height * 3))

    def put(self, px, py, colour):
        if 0 <= px < self.width and 0 <= py < self.height:
            at = (py * self.width + px) * 3
            self.pixels[at:at + 3] = bytes(colour)

    def line(self, start, end, colour):
        steps = max(abs(end[0] - start[0]), abs(end[1] - start[1]), 1)
        for s in range(steps + 1):
            self.put(start[0] + (end[0] - start[0]) * s // steps, start[1] + (end[1] - start[1]) * s // steps, colour)

    def dot(self, centre, radius, colour):
        for dx in range(-radius, radius + 1):
            for dy in range(-radius, radius + 1):
                self.put(centre[0] + dx, centre[1] + dy, colour)

    def save(self, path):
        write_png(path, self.width, self.height, self.pixels)


def plot_builtin(train, validation, out):
    import math

    width, height, margin = 900, 500, 40
    canvas = Canvas(width, height)
    points = train + validation
    xs = [x for x, _ in points]
    ys = [math.log10(y) for _, y in points if y > 0]
    x0, x1 = min(xs), max(xs) or 1
    y0, y1 = min(ys), max(ys)
    if y1 == y0:
        y1 = y0 + 1

    def to_pixel(x, y):
        px = margin + int((x - x0) / max(x1 - x0, 1) * (width - 2 * margin))
        py = height - margin - int((math.log10(y) - y0) / (y1 - y0) * (height - 2 * margin))
        return px, py

    canvas.line((margin, height - margin), (width - margin - 1, height - margin), (0, 0, 0))
    canvas.line((margin, margin), (margin, height - margin - 1), (0, 0, 0))
    for series, colour, dot in ((train, (31, 119, 180), 0), (validation, (255, 127, 14), 3)):
        previous = None
        for x, y in series:
            if y <= 0:
                continue
            p = to_pixel(x, y)
            if previous:
                canvas.line(previous, p, colour)
            canvas.dot(p, dot, colour)
            previous = p
    canvas.save(out)
    print(f"positions {x0}..{x1}, loss {10 ** y0:.6g}..{10 ** y1:.6g} (log scale); "
          "blue training, orange validation")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 1
    log = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) == 3 else os.path.join(os.path.dirname(log) or ".", "loss.png")
    train, validation = read_log(log)
    if not train and not validation:
        print(f"no losses in {log}")
        return 1
    try:
        plot_matplotlib(train, validation, out)
    except ImportError:
        plot_builtin(train, validation, out)
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
