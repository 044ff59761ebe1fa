#!/usr/bin/python3
# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Speed of each plugin of sillage.lv2 beside its Pd object, in ns per
sample of one instance.

    /usr/bin/python3 lv2/bench/lv2_bench.py [build folder] [seconds]

- plugin, lv2run: our lilv host runs the plugin over 65536 frames at 44100
  Hz again and again for about `seconds`, in runs of 64 frames (Pd's
  block), with the same settings and the same kind of input as the Pd
  object gets; the input and output stay in the cache as Pd's vectors do;
- plugin, lv2bench: lilv's own benchmark over 10 s of audio in blocks of 64
  (its own input, every control at its default);
- Pd object: the real pd in batch mode with 16 instances on shared inputs,
  the cost of pd's start and of the inputs left out (as in
  pd/bench/oscshape_bench.py).

The ratio is plugin (lv2run) / Pd object. Then the cost of making a
curvemap table inside run(), as a host without the worker extension has
it done: 8 positive weights, from two runs of lv2run that differ only in
weights changing twice per pass."""

import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "pd", "testing"))
sys.path.insert(0, os.path.join(SOURCE, "pd", "bench"))
sys.path.insert(0, os.path.join(SOURCE, "lv2", "tests"))

SR = 44100
FRAMES = 65536
LV2BENCH_FRAMES = 10 * SR
CURVE = {"h1": 1, "h2": 0, "h3": 0.5, "h4": 0, "h5": 0.25, "h6": 0, "h7": 0.125, "h8": 0}
CURVE_FULL = {f"h{k}": 1.0 / k for k in range(1, 9)}


def pd_sig(value, inlet):
    def make(c, o):
        c.connect(c.const(value), 0, o, inlet)
    return make


def pd_msg(text):
    def make(c, o):
        c.send(o, text)
    return make


def noise_input(c):
    return c.obj("noise~")


def sine_input(c):
    return c.obj("osc~ 100")


# plugin, its controls, its input (None, "noise" or "sine"), the Pd object,
# the Pd input maker, what else the Pd object is given
ROWS = [
    ("echoline", dict(delay=250, feedback=0.5, protect=0), "noise", "echoline~ 5000", noise_input,
     [pd_sig(250, 1), pd_sig(0.5, 2)]),
    ("grainshift", dict(speed=1.5), "noise", "grainshift~ 2048", noise_input, [pd_sig(1.5, 1)]),
    ("offsetcut", {}, "noise", "offsetcut~", noise_input, []),
    ("curvemap", CURVE, "sine", "curvemap~", sine_input,
     [pd_msg("list 0 " + " ".join(str(CURVE[f"h{k}"]) for k in range(1, 9)))]),
    ("harmtrain", dict(frequency=220, width=0.3, harmonics=8), None, "harmtrain~ 220 8", None,
     [pd_sig(0.3, 1)]),
    ("warpsine", dict(frequency=220, slope=3), None, "warpsine~", None, [pd_sig(220, 0), pd_sig(3, 1)]),
]


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 4
    os.environ.setdefault("PD_PROGRAM", "pd")
    os.environ.setdefault("PD_EXTERNALS_DIR", os.path.join(build, "pd-externals"))
    os.environ.setdefault("LV2_PATH", os.path.join(build, "lv2-bundles"))
    os.environ.setdefault("LV2RUN", os.path.join(build, "bin", "lv2run"))

    from lv2harness import Scratch, lv2run, tool_env
    from oscshape_bench import INSTANCES, slope
    from pdbench import ns_per_sample

    inputs = {"noise": np.random.default_rng(1).uniform(-1, 1, FRAMES).astype(np.float32),
              "sine": np.sin(2 * np.pi * 100 * np.arange(FRAMES) / SR).astype(np.float32)}
    scratch = Scratch()
    bases = {}
    try:
        print(f"ns per sample of one instance, 44100 Hz, runs of 64 frames; Pd: {INSTANCES} instances")
        print(f"{'plugin':12} {'lv2run':>8} {'lv2bench':>9}   {'Pd object':18} {'ns':>7}   plugin / Pd")
        for name, controls, inp, pd_text, pd_input, pd_setup in ROWS:
            uri = f"urn:sillage:{name}"
            kw = dict(x=inputs[inp]) if inp else dict(n=FRAMES)
            ours = lv2run(scratch, uri, controls, block=64, bench=seconds, **kw)
            out = subprocess.run(["lv2bench", "-b", "64", "-n", str(LV2BENCH_FRAMES), uri], env=tool_env(),
                                 capture_output=True, text=True, check=True).stdout.split()
            theirs = float(out[0]) / LV2BENCH_FRAMES * 1e9

            def make(c, src, pd_text=pd_text, pd_setup=pd_setup):
                o = c.obj(pd_text)
                if src is not None:
                    c.connect(src, 0, o, 0)
                for setup in pd_setup:
                    setup(c, o)
            if pd_input not in bases:
                bases[pd_input] = slope(seconds * 5, pd_input, None)
            pd_ns = ns_per_sample(slope(seconds * 5, pd_input, make) - bases[pd_input], INSTANCES, SR)
            print(f"{name:12} {ours:8.2f} {theirs:9.2f}   {pd_text:18} {pd_ns:7.2f}   {ours / pd_ns:5.2f}")

        # A table made inside run(): the weights change at mid-stream, and back at each pass's start.
        frames = FRAMES
        sine = inputs["sine"]
        steady = lv2run(scratch, "urn:sillage:curvemap", CURVE_FULL, x=sine, block=64, bench=seconds)
        moving = lv2run(scratch, "urn:sillage:curvemap", CURVE_FULL, x=sine, block=64, bench=seconds,
                        changes=[(frames // 2, "h2", 0.75)])
        ms = (moving - steady) * frames / 2 / 1e6
        print(f"curvemap: one table of 8 weights made inside run() costs {ms:.2f} ms "
              f"({ms * SR / 1000 / 64:.0f} blocks of 64 frames at 44100 Hz)")
    finally:
        scratch.cleanup()


if __name__ == "__main__":
    main()
