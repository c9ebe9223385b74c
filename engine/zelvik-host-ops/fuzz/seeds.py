#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets into <dir>/<target>/ (made at run time, never stored)."""
import lzma
import os
import struct
import sys
import zlib

out = sys.argv[1]


def put(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(w, h, color, depth, rows, extra=b"", interlace=0):
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, interlace))
            + extra + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


pngs = {
    "rgb": png(2, 2, 2, 8, [b"\x01\x02\x03\x04\x05\x06"] * 2),
    "rgba": png(2, 1, 6, 8, [b"\x01\x02\x03\x04\x05\x06\x07\x08"]),
    "grey1": png(8, 1, 0, 1, [b"\xa5"]),
    "grey16": png(1, 1, 0, 16, [b"\x12\x34"]),
    "greyalpha": png(1, 2, 4, 8, [b"\x10\x20"] * 2),
    "palette": png(2, 1, 3, 8, [b"\x00\x01"], chunk(b"PLTE", b"\xff\x00\x00\x00\x00\xff") + chunk(b"tRNS", b"\x80")),
    "rgb16": png(1, 1, 2, 16, [b"\x12\x34\x56\x78\x9a\xbc"]),
}
for name, data in pngs.items():
    for mode in (0, 1):
        put("png_decode", f"{name}-{mode}", bytes([mode]) + data)

texts = [b"", b"hello hello hello", bytes(range(256)) * 8, b"<html>" + b"a" * 3000 + b"</html>"]
for i, t in enumerate(texts):
    put("zlib_inflate", f"zlib{i}", b"\x00\xff\xff" + zlib.compress(t))
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    put("zlib_inflate", f"raw{i}", b"\x01\x10\x00" + c.compress(t) + c.flush())
    put("xz_decompress", f"xz{i}", b"\xff\xff" + lzma.compress(t))
    put("xz_decompress", f"xzcap{i}", b"\x01\x00" + lzma.compress(t, preset=0))

html = [
    (b"\x00" + b"p\n", b"<p> a <b>b</b> </p>"),
    (b"\x01" + b"a\x04href", b"<a href=x>1</a><a>2</a>"),
    (b"\x00" + b"div > ul li:nth-child(2n+1), #x.y[z^=w]", b"<div><ul><li>1<li>2<li>3</ul></div><i id=x class='y' z=wq>"),
    (b"\x00" + b"b, table", b"<table><b>x</b><tr><td>y</td></tr></table>"),
    (b"\x00" + b"p:not(.a, [b]) ~ span + i", b"<p class=a>1</p><p>2</p><span>3</span><i>4</i>"),
]
for i, (sel, doc) in enumerate(html):
    put("html_select", f"h{i}", sel + doc)

regex = [
    (b"\x01", b"id=(\\d+)", b"id=42"),
    (b"\x01", b"(?x) (?<n> \\w+ ) # name\n", b"\xc3\xa9t\xc3\xa9 x"),
    (b"\x00", b"(?i)[^\\s\"]+", b"ABC def"),
    (b"\x02", b"(a)|(b)", b"b"),
]
for i, (g, p, t) in enumerate(regex):
    put("regex_capture", f"r{i}", g + p + t)
