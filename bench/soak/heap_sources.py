"""The heap in use at each soak sample, split by where it was allocated, from heaptrack's
interpreted data (bench/soak/heaptrack.sh, or heaptrack's own .zst). A sample is the moment the
preloaded probe starts its answer; each allocation goes to the first source found walking its
backtrace up from malloc. Prints the table and each source's growth per loop after the third.
  heap_sources.py <heaptrack.gz|.zst>"""
import gzip
import subprocess
import sys

from growth import slope

# (source, test on a frame's "module function"); the first that matches from the leaf up wins.
SOURCES = [
    ("probe", lambda f: "soak_probe" in f),
    ("scene graph renderer and GL driver",
     lambda f: "_dri.so" in f or "libGLX" in f or "QSGBatchRenderer::" in f or "QRhi" in f),
    ("images", lambda f: "QImage" in f or "QQuickPixmap" in f),
    ("QML engine", lambda f: "libQt6Qml" in f),
    ("mpv and FFmpeg", lambda f: "libmpv" in f or "libav" in f or "libsw" in f),
    ("engine", lambda f: "libzelvik_engine" in f),
    ("app", lambda f: "libApp" in f or "/ZelvikTV " in f),
]
SHOWN = [name for name, _ in SOURCES[1:]] + ["other"]


def lines(path):
    if path.endswith(".zst"):
        return subprocess.Popen(["zstd", "-dc", path], stdout=subprocess.PIPE, text=True, errors="replace").stdout
    return gzip.open(path, "rt", errors="replace")


def main(path):
    strings, ips, traces, infos = [], [], [], []
    of_trace = {}  # trace -> (source, whether it is the probe's answer)

    def frame(ip):
        fields = ips[ip - 1]
        return (strings[fields[1] - 1] if fields[1] else "") + " " + (
            strings[fields[2] - 1] if len(fields) > 2 and fields[2] else "")

    def classify(trace):
        if trace not in of_trace:
            frames, t = [], trace
            while t:
                ip, t = traces[t - 1]
                frames.append(frame(ip))
            where = next((name for f in frames for name, test in SOURCES if test(f)), "other")
            of_trace[trace] = (where, where == "probe" and any("soak_probe" in f and "answer" in f for f in frames))
        return of_trace[trace]

    live = dict.fromkeys(SHOWN + ["probe"], 0)
    samples = []
    now, last_answer = 0, None
    for line in lines(path):
        mode = line[0]
        if mode == "+" or mode == "-":
            size, trace = infos[int(line[2:], 16)]
            where, answer = classify(trace)
            live[where] += size if mode == "+" else -size
            # One answer allocates many times; samples are tens of seconds apart.
            if answer:
                if last_answer is None or now - last_answer > 5000:
                    samples.append({k: v for k, v in live.items() if k != "probe"})
                last_answer = now
        elif mode == "c":
            now = int(line[2:], 16)
        elif mode == "a":
            size, trace = line[2:].split()
            infos.append((int(size, 16), int(trace, 16)))
        elif mode == "t":
            ip, parent = line[2:].split()
            traces.append((int(ip, 16), int(parent, 16)))
        elif mode == "i":
            ips.append([int(x, 16) for x in line[2:].split()])
        elif mode == "s":
            text = line[2:].rstrip("\n")
            strings.append(text.split(" ", 1)[1] if " " in text else "")

    print("heap in use (KiB) at each sample, by source:")
    print("loop " + " ".join("%12s" % name[:12] for name in SHOWN) + " %12s" % "total")
    for loop, s in enumerate(samples):
        print("%4d " % loop + " ".join("%12d" % (s[name] // 1024) for name in SHOWN) +
              " %12d" % (sum(s.values()) // 1024))
    after = list(enumerate(samples))[3:]
    if len(after) < 2:
        return
    x = [loop for loop, _ in after]
    print("growth per loop after loop 3 (least squares; loop 3 -> loop %d):" % x[-1])
    for name in SHOWN + ["total"]:
        y = [(sum(s.values()) if name == "total" else s[name]) / 1024 for _, s in after]
        print("  %-36s %+8.1f KiB/loop  %+9.0f KiB" % (name, slope(x, y), y[-1] - y[0]))


if __name__ == "__main__":
    main(sys.argv[1])
