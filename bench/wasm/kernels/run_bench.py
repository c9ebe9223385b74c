#!/usr/bin/env python3
"""Time the benchmark kernels on native, wasm3, wabt wasm-interp and node (V8).

kernel time = time(REPS=N variant) - time(REPS=0 variant), best of --runs each
(runs interleaved across engines).
native and node report in-process milliseconds of the run() call; wasm3 and
wasm-interp are timed as whole processes (startup, parse and lazy compile are
in both variants and cancel out).  All engines must return the same checksum.

usage: ./run_bench.py [--runs 3] [--engines native,wasm3,wasm-interp,node]
                      [--kernels sha256,crc32] [--wasm3 PATH] [--json out.json]
                      [--cpu N]
--wasm3-bin NAME=PATH adds another wasm3 build as engine NAME (e.g. a GCC
build, or an instrumented one); --from-json re-renders a saved run.
"""
import argparse, json, math, os, re, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILT = os.environ.get("KERNELS_BUILT", HERE)  # where build.sh put wasm/ and native/
CPU = None  # pin every run to one core (taskset) to cut VM noise


def kernels():
    out = []
    for line in open(os.path.join(HERE, "kernels.txt")):
        if line.strip() and not line.startswith("#"):
            name, reps, desc = line.split(None, 2)
            out.append((name, int(reps), desc.strip()))
    return out


def run_proc(cmd, timeout):
    t0 = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    dt = (time.perf_counter() - t0) * 1e3
    if p.returncode != 0:
        raise RuntimeError(f"{cmd} failed ({p.returncode}): {p.stderr.strip()[:300]}")
    return p.stdout + "\n" + p.stderr, dt


WASM3_BINS = {}  # extra wasm3-compatible binaries: --wasm3-bin NAME=PATH


def engine_cmd(engine, wasm3, path_wasm, path_native):
    if engine in WASM3_BINS:
        return [WASM3_BINS[engine], "--func", "run", path_wasm], "wall"
    if engine == "native":
        return [path_native], "inproc"
    if engine == "node":
        return ["node", os.path.join(HERE, "src", "run_node.mjs"), path_wasm], "inproc"
    if engine == "wasm3":
        return [wasm3, "--func", "run", path_wasm], "wall"
    if engine == "wasm-interp":
        return ["wasm-interp", path_wasm, "--run-all-exports"], "wall"
    raise ValueError(engine)


def parse_result(engine, out):
    if engine in ("native", "node"):
        r, ms = out.split()[:2]
        return int(r), float(ms)
    if engine.startswith("wasm3"):
        m = re.search(r"Result:\s*(-?\d+)", out)
        return (int(m.group(1)) & 0xFFFFFFFF) if m else None, None
    if engine == "wasm-interp":
        m = re.search(r"run\(\) => i32:(\d+)", out)
        return (int(m.group(1)) & 0xFFFFFFFF) if m else None, None


def measure(engine, wasm3, k, variant, runs, timeout):
    sfx = ".setup" if variant == "setup" else ""
    cmd, mode = engine_cmd(engine, wasm3, os.path.join(BUILT, "wasm", k + sfx + ".wasm"),
                           os.path.join(BUILT, "native", k + sfx))
    if CPU is not None:
        cmd = ["taskset", "-c", str(CPU)] + cmd
    best, result = None, None
    for _ in range(runs):
        out, wall = run_proc(cmd, timeout)
        r, inproc = parse_result(engine, out)
        t = inproc if mode == "inproc" else wall
        result = r
        best = t if best is None else min(best, t)
    return best, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--engines", default="native,wasm3,wasm-interp,node")
    ap.add_argument("--kernels", default="")
    ap.add_argument("--wasm3", default=os.environ.get("WASM3", "wasm3"))
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--json", default="")
    ap.add_argument("--cpu", default="", help="pin every run to this core with taskset (default: no pinning)")
    ap.add_argument("--wasm3-bin", action="append", default=[],
                    help="NAME=PATH: another wasm3 build, usable as engine NAME")
    ap.add_argument("--from-json", default="",
                    help="only re-render the table from --json file(s); comma-separated files are merged (min)")
    a = ap.parse_args()
    global CPU
    CPU = a.cpu if a.cpu != "" else None
    for spec in a.wasm3_bin:
        n, p = spec.split("=", 1)
        WASM3_BINS[n] = p
    if a.from_json:
        # several files (comma-separated) are merged: best full and best setup time per kernel and engine
        rows = {}
        for path in a.from_json.split(","):
            for k, per in json.load(open(path)).items():
                for e, v in per.items():
                    cur = rows.setdefault(k, {}).get(e)
                    if cur is None:
                        rows[k][e] = dict(v)
                    else:
                        cur["full_ms"] = min(cur["full_ms"], v["full_ms"])
                        cur["setup_ms"] = min(cur["setup_ms"], v["setup_ms"])
                        if cur["result"] != v["result"]:
                            cur["result"] = "MISMATCH"
        for per in rows.values():
            for v in per.values():
                v["kernel_ms"] = max(v["full_ms"] - v["setup_ms"], 0.001)
        engines = [e for e in a.engines.split(",") if all(e in r for r in rows.values())]
        print_table(rows, engines, [k for k in kernels() if k[0] in rows])
        return
    engines = a.engines.split(",")
    ks = [k for k in kernels() if not a.kernels or k[0] in a.kernels.split(",")]
    rows = {}
    for name, reps, desc in ks:
        # runs are interleaved across engines so that machine-load drift hits all
        # engines alike; the minimum of each (engine, variant) is kept
        best = {}
        for _ in range(a.runs):
            for e in engines:
                for variant in ("full", "setup"):
                    t, res = measure(e, a.wasm3, name, variant, 1, a.timeout)
                    key = (e, variant)
                    if key not in best or t < best[key][0]:
                        best[key] = (t, res if variant == "full" else None)
        rows[name] = {}
        for e in engines:
            full, res = best[(e, "full")]
            setup = best[(e, "setup")][0]
            rows[name][e] = {"full_ms": full, "setup_ms": setup, "kernel_ms": max(full - setup, 0.001),
                             "result": res}
            print(f"{name:10s} {e:12s} full={full:10.1f} setup={setup:8.1f} kernel={full - setup:10.1f} ms result={res}",
                  file=sys.stderr, flush=True)
    print_table(rows, engines, ks)
    if a.json:
        json.dump(rows, open(a.json, "w"), indent=1)


def fmt_ratio(x):
    return f"{x:.2f}x" if x < 10 else f"{x:.1f}x"


def print_table(rows, engines, ks):
    base = "native" if "native" in engines else engines[0]
    print(f"\n| kernel | " + " | ".join(f"{e} ms" for e in engines) + " | " +
          " | ".join(f"{e}/{base}" for e in engines if e != base) + " | same result |")
    print("|---|" + "---:|" * (2 * len(engines) - 1) + "---|")
    for name, _, _ in ks:
        r = rows[name]
        same = len({r[e]["result"] for e in engines}) == 1
        cells = [f"{r[e]['kernel_ms']:.1f}" for e in engines]
        ratios = [fmt_ratio(r[e]['kernel_ms'] / r[base]['kernel_ms']) for e in engines if e != base]
        print(f"| {name} | " + " | ".join(cells) + " | " + " | ".join(ratios) + f" | {'yes' if same else 'NO'} |")
    gm = []
    for e in engines:
        if e == base:
            continue
        logs = [math.log(rows[n][e]["kernel_ms"] / rows[n][base]["kernel_ms"]) for n, _, _ in ks]
        gm.append(fmt_ratio(math.exp(sum(logs) / len(logs))))
    print("| **geomean** | " + " | ".join("" for _ in engines) + " | " + " | ".join(gm) + " | |")


if __name__ == "__main__":
    main()
