#!/usr/bin/env python3
"""Benchmark inputs: data.bin (64 MiB of page-like text with some noise) and big.png (4096x4096 RGB)."""
import os
import random
import struct
import sys
import zlib

out = sys.argv[1]
rng = random.Random(1)
words = [b"episode", b"season", b"<div class=\"card\">", b"</div>", b"<a href=\"/watch/", b"\">", b"</a>",
         b"drama", b"crime", b"2024", b"the", b"of", b"and", b"\n"]
parts = []
size = 0
while size < 64 << 20:
    w = rng.choice(words) if rng.random() < 0.9 else os.urandom(rng.randint(1, 8)).hex().encode()
    parts.append(w + b" ")
    size += len(w) + 1
with open(os.path.join(out, "data.bin"), "wb") as f:
    f.write(b"".join(parts)[: 64 << 20])

# A smooth gradient with noise: compresses like a photo-ish frame, not like a flat fill.
w = h = 4096
low3 = bytes(b & 7 for b in range(256))
rows = []
for y in range(h):
    rows.append(b"\x01" + rng.randbytes(3 * w).translate(low3))  # Sub filter over small steps
raw = b"".join(rows)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
with open(os.path.join(out, "big.png"), "wb") as f:
    f.write(png)
