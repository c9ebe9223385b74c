#!/usr/bin/env python3
"""Writes a copy of the built App library whose pinned update key is the tests' own.

pin_update_key.py <libApp.so> <shipped key, base64> <test key, base64> <output>

The key is compiled into the library as its base64 text; the copy differs from the shipped
library in those 44 bytes only, so the tests run the shipped code against a key they can sign
with. Fails unless the shipped key occurs exactly once.
"""
import os
import sys

source, shipped, test, output = sys.argv[1:5]
shipped_bytes, test_bytes = shipped.encode(), test.encode()
if len(shipped_bytes) != len(test_bytes):
    sys.exit("pin_update_key: the keys differ in length")
data = open(source, "rb").read()
if data.count(shipped_bytes) != 1:
    sys.exit("pin_update_key: the shipped key occurs %d times in %s" % (data.count(shipped_bytes), source))
os.makedirs(os.path.dirname(output), exist_ok=True)
temporary = output + ".tmp"
with open(temporary, "wb") as out:
    out.write(data.replace(shipped_bytes, test_bytes))
os.chmod(temporary, 0o755)
os.replace(temporary, output)
