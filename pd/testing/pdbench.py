# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""What the Pd benchmarks share: a flat patch that runs DSP for a given
number of samples in batch pd and quits, the wall or CPU time of pd on it,
and figures in ns per instance per sample.

    from pdbench import Patch, wall_time, cpu_time, ns_per_sample, row, against_vanilla

pd, its externals folder and the sanitizer runtimes come from a
pdharness.Session (PD_PROGRAM, PD_EXTERNALS_DIR, ...), so a benchmark runs
pd exactly as the tests do."""

import os
import resource
import subprocess
import time

from pdharness import Session


class Patch:
    """A flat patch built box by box (indices in order of creation)."""

    def __init__(self):
        self.boxes, self.wires = [], []

    def _box(self, kind, text):
        self.boxes.append(f"#X {kind} 10 {10 + 20 * len(self.boxes)} {text};")
        return len(self.boxes) - 1

    def obj(self, text):
        return self._box("obj", text)

    def msg(self, text):
        return self._box("msg", text)

    def connect(self, a, outlet, b, inlet):
        self.wires.append(f"#X connect {a} {outlet} {b} {inlet};")

    def run_for(self, samples):
        """Boxes that turn DSP on at load and quit pd after `samples` samples;
        returns the loadbang, for other things to start with the run."""
        lb = self.obj("loadbang")
        on = self.msg("\\; pd dsp 1")
        stop = self.obj(f"delay {samples} 1 samp")
        off = self.msg("\\; pd quit")
        self.connect(lb, 0, on, 0)
        self.connect(lb, 0, stop, 0)
        self.connect(stop, 0, off, 0)
        return lb

    def text(self):
        return "\n".join(["#N canvas 0 0 800 600 12;"] + self.boxes + self.wires) + "\n"


def wall_time(session, text, name="bench", repeats=1):
    """Best wall time in seconds of `repeats` runs of pd on the patch text.
    A run that fails or prints an error ends the benchmark: its figure
    would mean nothing."""
    path = session.tmpfile(f"{name}.pd")
    with open(path, "w") as f:
        f.write(text)
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        proc = subprocess.run(session.command(path), env=session.env(), capture_output=True,
                              text=True, errors="replace", timeout=600)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0 or "error" in proc.stderr:
            raise SystemExit(f"pd failed on the {name} patch:\n{proc.stderr[-3000:]}")
        best = elapsed if best is None else min(best, elapsed)
    return best


def cpu_time(run):
    """CPU time in seconds (user and system) of the child processes that
    run() waits for: unlike wall time, it does not depend on what else the
    machine is doing."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def ns_per_sample(seconds, instances, samples):
    return seconds / (instances * samples) * 1e9


def row(label, ns, width=28, ratio=None, ratio_label="ratio"):
    """One line of figures: the label, ns per instance per sample and, if
    given, a ratio with what it compares."""
    line = f"{label:{width}s} {ns:7.2f} ns per instance per sample"
    if ratio is not None:
        line += f"  {ratio_label} {ratio:5.2f}"
    print(line)


def against_vanilla(argv, title, ours, vanilla, sr, seconds):
    """The command line `bench.py [PD_EXTERNALS_DIR] [N]` of a benchmark
    that sets N instances of one object against the same work patched from
    vanilla objects. `ours` and `vanilla` are (label, make) pairs where
    make(n) gives the text of a patch with n instances running for
    `seconds`; the run with the sources alone (ours with 0 instances) is
    subtracted, each patch is timed best of 3, and the ratio printed is
    vanilla / ours."""
    externals = argv[1] if len(argv) > 1 else os.environ.get("PD_EXTERNALS_DIR", "")
    n = int(argv[2]) if len(argv) > 2 else 32
    session = Session(sr=sr, externals=externals)
    try:
        base = wall_time(session, ours[1](0), "sources", repeats=3)
        ns = [ns_per_sample(wall_time(session, make(n), name, repeats=3) - base, n, sr * seconds)
              for name, make in (("ours", ours[1]), ("vanilla", vanilla[1]))]
    finally:
        session.cleanup()
    print(f"{n} instances, {seconds} s of audio at {sr} Hz, {title}")
    row(ours[0], ns[0])
    row(vanilla[0], ns[1], ratio=ns[1] / ns[0], ratio_label=f"vanilla / {ours[0].split()[0]}")
