#!/usr/bin/env python3
"""Two builds of kelp side by side from Tcl: parse, XPath, serialize and
event parser benchmarks, alternating the builds benchmark by benchmark for
N rounds, then the median of every figure and the ratio B/A.

    python3 bench/compare_builds.py BUILD_A BUILD_B FILE [ROUNDS]

BUILD_A and BUILD_B are build directories (what TCLLIBPATH points at),
FILE a corpus document (e.g. xmark10.xml from shared/bench/gen_corpus.py).
Set BENCH_CPU to pin every run to that CPU with taskset.
"""
import os, re, statistics, subprocess, sys

here = os.path.dirname(os.path.abspath(__file__))
queries = os.path.join(here, "..", "..", "shared", "bench", "queries.tsv")
if not os.path.exists(queries):
    queries = "/work/shared/bench/queries.tsv"


def run(build, args):
    env = dict(os.environ, TCLLIBPATH=build)
    pin = ["taskset", "-c", os.environ["BENCH_CPU"]] if os.environ.get("BENCH_CPU") else []
    return subprocess.run(pin + ["tclsh"] + args, env=env, capture_output=True, text=True,
                          check=True).stdout


def measure(build, bench, corpus, add):
    if bench == "parse":
        out = run(build, [os.path.join(here, "parse_bench.tcl"), "-seconds", "1", corpus])
        for m in re.finditer(r"^\S+\s+(string|binary channel)\s+\S+\s+(\S+)$", out, re.M):
            add("parse " + m.group(1) + " (MB/s)", float(m.group(2)))
    elif bench == "xpath":
        out = run(build, [os.path.join(here, "xpath_bench.tcl"), queries, corpus])
        total = 0.0
        for m in re.finditer(r"^\| (q\d+) \| (\S+) \|", out, re.M):
            add("xpath " + m.group(1) + " (ms)", float(m.group(2)))
            total += float(m.group(2))
        add("xpath sum of the queries (ms)", total)
        for m in re.finditer(r"^short query, -cache (\d): (\S+) us", out, re.M):
            add("xpath short query -cache " + m.group(1) + " (us)", float(m.group(2)))
    elif bench == "serialize":
        out = run(build, [os.path.join(here, "serialize_bench.tcl"), corpus])
        for m in re.finditer(r"^(\S+) (\S+) ms$", out, re.M):
            add("serialize " + m.group(1) + " (ms)", float(m.group(2)))
    elif bench == "expat":
        out = run(build, [os.path.join(here, "expat_bench.tcl"), corpus, "3"])
        for m in re.finditer(r"^(Tcl set, single-command callbacks|Tcl set, script callbacks"
                             r"|kelp builder C handler set|dom parse)[^\n]*?(\d+\.\d+) s", out, re.M):
            add("event parser: " + m.group(1) + " (s)", float(m.group(2)))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    builds = {"A": sys.argv[1], "B": sys.argv[2]}
    corpus = sys.argv[3]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    figs = {name: {} for name in builds}
    for r in range(rounds):
        for bench in ("parse", "xpath", "serialize", "expat"):
            order = list(builds.items())
            if r % 2:
                order.reverse()
            for name, build in order:
                measure(build, bench, corpus,
                        lambda k, v, name=name: figs[name].setdefault(k, []).append(v))
        print("round", r + 1, "of", rounds, "done", file=sys.stderr)
    print("| figure | A | B | B/A |")
    print("|---|---|---|---|")
    for k, values in figs["A"].items():
        a = statistics.median(values)
        b = statistics.median(figs["B"][k])
        print(f"| {k} | {a:.3f} | {b:.3f} | {b / a if a else float('nan'):.3f} |")


main()
