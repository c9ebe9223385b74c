"""Growth per loop after the third: the least-squares slope of each column over loops 3..N, and
the last loop's value against loop 3's."""
import csv
import sys


def slope(x, y):
    """The least-squares slope of y over x."""
    mx, my = sum(x) / len(x), sum(y) / len(y)
    return sum((a - mx) * (b - my) for a, b in zip(x, y)) / sum((a - mx) ** 2 for a in x)


def main(path):
    rows = list(csv.DictReader(open(path), delimiter="\t"))
    after = [r for r in rows if int(r["loop"]) >= 3]
    if len(after) < 2:
        print("growth: fewer than two loops after the third")
        return
    x = [int(r["loop"]) for r in after]
    print("growth per loop after loop 3 (%d loops):" % (len(after) - 1))
    for column, unit in (("rss_kib", "KiB"), ("anon_kib", "KiB"), ("private_dirty_kib", "KiB"), ("fds", ""), ("threads", ""),
                         ("heap_kib", "KiB"), ("qobjects", ""), ("image_cache_kib", "KiB")):
        y = [int(r[column]) for r in after]
        print("  %-18s %+9.1f %s/loop (fit), loop 3 %d -> loop %d %d (%+.1f %%)"
              % (column, slope(x, y), unit, y[0], x[-1], y[-1], 100.0 * (y[-1] - y[0]) / max(y[0], 1)))
    heap = [int(r["heap_kib"]) for r in after]
    worst = max(range(len(heap)), key=lambda i: abs(heap[i] - heap[0]))
    print("  heap in use back at the home, farthest from loop 3: loop %d %d KiB (%+.1f %%)"
          % (x[worst], heap[worst], 100.0 * (heap[worst] - heap[0]) / max(heap[0], 1)))


if __name__ == "__main__":
    main(sys.argv[1])
