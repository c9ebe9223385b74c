#!/usr/bin/env python3
"""The kernel timing script (kernels/run_bench.py) with one more engine, "zelvik": our interpreter's runner.

usage: kernels.py RUNNER [run_bench.py arguments...]
"""
import importlib.util
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "kernels")

spec = importlib.util.spec_from_file_location("run_bench", os.path.join(BENCH, "run_bench.py"))
rb = importlib.util.module_from_spec(spec)
spec.loader.exec_module(rb)

RUNNER = sys.argv[1]
base_cmd, base_parse = rb.engine_cmd, rb.parse_result


def engine_cmd(engine, wasm3, path_wasm, path_native):
    if engine == "zelvik":
        return [RUNNER, "--func", "run", path_wasm], "wall"
    return base_cmd(engine, wasm3, path_wasm, path_native)


def parse_result(engine, out):
    if engine == "zelvik":
        m = re.search(r"Result:\s*(-?\d+)", out)
        return (int(m.group(1)) & 0xFFFFFFFF) if m else None, None
    return base_parse(engine, out)


rb.engine_cmd = engine_cmd
rb.parse_result = parse_result
sys.argv = [sys.argv[0]] + sys.argv[2:]
rb.main()
