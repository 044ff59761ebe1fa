# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Every plugin of the bundle against its Pd object in the real pd: for each
row of settings, lv2apply (effects; one frame per run) and our host lv2run
at 1, 64 and 4096 frames per run give exactly the samples the Pd object
gives, also when a control changes in the middle of the stream; a control
that is not a finite number is never taken."""

import math
import unittest

import numpy as np

from lv2harness import Scratch, first_difference, lv2apply, lv2run
from pdharness import Session

SR = 44100
FRAMES = 16384          # 256 Pd blocks; longer than grainshift's record of 8192
BLOCK_SIZES = (1, 64, 4096)


def test_signal(n=FRAMES, seed=7):
    """Noise, a sine and a constant offset, with a stretch of silence in
    which the filters' state decays towards subnormal numbers."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = 0.4 * rng.uniform(-1, 1, n) + 0.5 * np.sin(2 * np.pi * 220 * t / SR) + 0.1
    x[n // 2:n // 2 + 3000] = 0
    return x.astype(np.float32)


def inlets_and_messages(inlets, messages=None, created_with=()):
    """Settings that reach the Pd object as constant signals on inlets
    (symbol: inlet) or as messages to its left inlet (symbol: selector);
    those in `created_with` are creation arguments, and only their changes
    are messages."""
    messages = messages or {}

    def apply(case, obj, values):
        boxes = {}
        for sym, inlet in inlets.items():
            boxes[sym] = case.const(values[sym])
            case.connect(boxes[sym], 0, obj, inlet)
        for sym, selector in messages.items():
            if sym not in created_with:
                case.send(obj, f"{selector} {pd_number(values[sym])}")

        def change(sym, value, block):
            if sym in boxes:
                case.send(boxes[sym], pd_number(value), block=block)
            else:
                case.send(obj, f"{messages[sym]} {pd_number(value)}", block=block)
        return change
    return apply


def pd_number(v):
    return repr(float(np.float32(v)))


def curvemap_weights(case, obj, values):
    """The weights h1 ... h8 as the list "0 h1 ... h8", after the list "0 1"
    that gives the Pd object the function the plugin starts with."""
    current = dict(values)

    def send(block):
        case.send(obj, "list 0 " + " ".join(pd_number(current[f"h{k}"]) for k in range(1, 9)), block=block)
    case.send(obj, "list 0 1")
    send(0)

    def change(sym, value, block):
        current[sym] = value
        send(block)
    return change


CURVEMAP_DEFAULT = {f"h{k}": 1 if k == 1 else 0 for k in range(1, 9)}


def weights(**given):
    return dict(CURVEMAP_DEFAULT, **given)


def echoline(delay, feedback, filter=0, coef=0.5, interpolate=1, protect=1):
    return dict(delay=delay, feedback=feedback, filter=filter, coef=coef, interpolate=interpolate,
                protect=protect)


# One entry per plugin: its URI, the Pd object it must equal (its box text,
# or a function of the settings giving it), whether it takes an audio input,
# how a setting reaches the Pd object, rows of settings (every control
# given), streams whose controls change at a frame (a multiple of Pd's block
# of 64), and which settings rightly give silence.
PLUGINS = [
    dict(uri="urn:sillage:echoline", pd="echoline~ 5000", input=True,
         apply=inlets_and_messages({"delay": 1, "feedback": 2},
                                   {"filter": "filter", "coef": "coef", "interpolate": "interpolate",
                                    "protect": "protect"}),
         rows=[echoline(500, 0.5), echoline(123.4, 0.9, filter=1, coef=2, protect=0),
               echoline(10, -0.7, interpolate=0), echoline(37.77, 1.0, filter=1),
               echoline(10, 1.5, protect=0), echoline(0.01, 0.3), echoline(4999.9, 0.5),
               echoline(61.3, 0.8, filter=1, coef=0)],
         changes=[(echoline(250, 0.6), [(4160, "delay", 100), (8192, "filter", 1), (8192, "coef", 3),
                                        (9984, "interpolate", 0), (12032, "protect", 0),
                                        (12032, "feedback", 1.2)]),
                  (echoline(80, 0.7, filter=1), [(4160, "feedback", math.nan), (6400, "delay", math.inf),
                                                 (7040, "coef", -math.inf)])],
         # a delay beyond the stream, or under one sample (which reads the
         # line's far end): nothing comes back within the stream
         silent=lambda v: not 1 <= v["delay"] * SR / 1000 < FRAMES),
    dict(uri="urn:sillage:offsetcut", pd="offsetcut~", input=True, apply=inlets_and_messages({}),
         rows=[{}], changes=[]),
    dict(uri="urn:sillage:curvemap", pd="curvemap~", input=True, apply=curvemap_weights,
         rows=[weights(), weights(h1=0.33, h2=0.33, h3=0.33), weights(h1=0, h2=1),
               weights(h3=0.5, h5=0.25, h7=0.125), weights(h1=0.2, h4=0.9, h8=0.6),
               weights(h1=0), weights(h1=0.5, h2=-0.5, h6=0.7), weights(h3=0.5), weights(h1=0, h3=0.5)],
         changes=[(weights(), [(4160, "h3", 0.5), (8192, "h1", 0), (12032, "h2", math.nan)])]),
    dict(uri="urn:sillage:harmtrain", pd=lambda v: f"harmtrain~ 0 {v['harmonics']}", input=False,
         apply=inlets_and_messages({"frequency": 0, "width": 1}, {"harmonics": "harmonics"},
                                   created_with=("harmonics",)),
         rows=[dict(frequency=440, width=0.5, harmonics=8), dict(frequency=220, width=0.3, harmonics=1),
               dict(frequency=1000, width=0.25, harmonics=256), dict(frequency=-300, width=0.7, harmonics=13),
               dict(frequency=15000, width=0.5, harmonics=64), dict(frequency=100, width=1.3, harmonics=5),
               dict(frequency=55.5, width=-0.2, harmonics=3)],
         changes=[(dict(frequency=440, width=0.5, harmonics=8),
                   [(4160, "harmonics", 20), (8192, "width", 0.2), (9984, "frequency", 261.6),
                    (12032, "harmonics", 2), (12032, "width", math.nan)])],
         # width 0 or 1 weighs every harmonic by about 0
         silent=lambda v: v["frequency"] == 0 or not 0 < v["width"] < 1),
    dict(uri="urn:sillage:grainshift", pd="grainshift~ 2048", input=True,
         apply=inlets_and_messages({"speed": 1}),
         rows=[{"speed": 1}, {"speed": 0.5}, {"speed": 2}, {"speed": 1.37}, {"speed": 0},
               {"speed": -1}, {"speed": 3.999}],
         changes=[({"speed": 1}, [(4160, "speed", 0.7), (9984, "speed", 2.5)]),
                  ({"speed": 1.5}, [(4160, "speed", math.nan), (6400, "speed", math.inf)])]),
    dict(uri="urn:sillage:warpsine", pd="warpsine~", input=False,
         apply=inlets_and_messages({"frequency": 0, "slope": 1}),
         rows=[{"frequency": 441, "slope": 0}, {"frequency": 220, "slope": 5},
               {"frequency": 1000, "slope": -5}, {"frequency": -441, "slope": 2},
               {"frequency": 50000, "slope": 1}, {"frequency": 0, "slope": 3},
               {"frequency": 440, "slope": 800}, {"frequency": 12345.6, "slope": -0.25}],
         changes=[({"frequency": 440, "slope": 0}, [(4160, "slope", 4), (8192, "frequency", 97.5),
                                                    (8256, "frequency", -math.inf)])],
         # a slope beyond about 709.78 has no defined output
         silent=lambda v: v["frequency"] == 0 or abs(v["slope"]) > 700),
]


def pd_run(spec, streams):
    """The Pd object's output for each (settings, changes) stream."""
    s = Session(sr=SR)
    caps = []
    x = test_signal()
    for values, changes in streams:
        c = s.case(blocks=FRAMES // 64)
        o = c.obj(spec["pd"](values) if callable(spec["pd"]) else spec["pd"])
        if spec["input"]:
            c.connect(c.signal(x), 0, o, 0)
        change = spec["apply"](c, o, values)
        for frame, sym, v in changes:
            assert frame % 64 == 0
            if math.isfinite(v):        # the plugin never takes the others
                change(sym, v, frame // 64)
        caps.append(c.capture(o))
    res = s.run(timeout=120)
    return [res[cap] for cap in caps]


_pd_outputs = {}


def pd_outputs():
    """((settings, changes), output) of every stream of every plugin, per
    URI; pd runs once per plugin, the first time this is asked."""
    if not _pd_outputs:
        for spec in PLUGINS:
            streams = [(row, []) for row in spec["rows"]] + list(spec["changes"])
            _pd_outputs[spec["uri"]] = list(zip(streams, pd_run(spec, streams)))
    return _pd_outputs


class AgainstPd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.x = test_signal()
        cls.pd = pd_outputs()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def check(self, label, got, want):
        i = first_difference(got, want)
        if i is not None:
            self.fail(f"{label}: sample {i}: plugin {got[i] if i < len(got) else '-'} "
                      f"Pd {want[i] if i < len(want) else '-'}")

    def run_plugin(self, spec, values, block, changes=()):
        if spec["input"]:
            return lv2run(self.scratch, spec["uri"], values, x=self.x, block=block, changes=changes)
        return lv2run(self.scratch, spec["uri"], values, n=FRAMES, block=block, changes=changes)

    def test_host_block_sizes(self):
        for spec in PLUGINS:
            for (values, changes), want in self.pd[spec["uri"]]:
                for block in BLOCK_SIZES:
                    with self.subTest(uri=spec["uri"], values=values, changes=changes, block=block):
                        got = self.run_plugin(spec, values, block, changes)
                        self.check(f"{spec['uri']} {values} {changes} block {block}", got, want)

    def test_lv2apply(self):
        for spec in PLUGINS:
            if not spec["input"]:
                continue
            for (values, changes), want in self.pd[spec["uri"]]:
                if changes:
                    continue
                with self.subTest(uri=spec["uri"], values=values):
                    got = lv2apply(self.scratch, spec["uri"], self.x, values)
                    self.check(f"lv2apply {spec['uri']} {values}", got, want)

    def test_output_is_not_trivial(self):
        # The comparisons above mean something only if the objects make sound.
        for spec in PLUGINS:
            for (values, changes), want in self.pd[spec["uri"]]:
                if not spec.get("silent", lambda v: False)(values):
                    self.assertGreater(np.abs(want[-4096:]).max(), 0.01, (spec["uri"], values))


def run_starts(frames, block, cuts):
    """Where lv2run starts each run: every `block` frames, and at each cut."""
    starts, done = [], 0
    while done < frames:
        starts.append(done)
        m = min(block, frames - done)
        inside = [c for c in cuts if done < c < done + m]
        done += (inside[0] - done) if inside else m
    return starts


class CurveMapWorker(unittest.TestCase):
    """With the host's worker, new weights are built off the audio thread:
    each run plays the function of the weights the run before it saw (the
    first run the ports' defaults), which is the Pd object's output for
    those weights."""

    def test_function_follows_one_run_late(self):
        spec = next(p for p in PLUGINS if p["uri"] == "urn:sillage:curvemap")
        by_weights = {tuple(sorted(v.items())): y for (v, ch), y in pd_outputs()[spec["uri"]] if not ch}
        default = weights()
        scratch = Scratch()
        try:
            x = test_signal()
            for start, changes in [(weights(h3=0.5, h5=0.25, h7=0.125), []),
                                   (default, [(4160, "h3", 0.5), (8192, "h1", 0), (12032, "h2", math.nan)])]:
                for block in BLOCK_SIZES:
                    with self.subTest(start=start, changes=changes, block=block):
                        got = lv2run(scratch, spec["uri"], start, x=x, block=block, changes=changes,
                                     worker=True)
                        starts = run_starts(FRAMES, block, [c[0] for c in changes]) + [FRAMES]
                        want = np.empty(FRAMES, dtype=np.float32)
                        for j in range(len(starts) - 1):
                            seen = default
                            if j > 0:
                                seen = dict(start)
                                for frame, sym, v in changes:
                                    if frame <= starts[j - 1] and math.isfinite(v):
                                        seen[sym] = v
                            want[starts[j]:starts[j + 1]] = by_weights[tuple(sorted(seen.items()))][
                                starts[j]:starts[j + 1]]
                        i = first_difference(got, want)
                        self.assertIsNone(i, f"sample {i}")
        finally:
            scratch.cleanup()


class HarmonicCount(unittest.TestCase):
    """The harmonics control is taken as the creation argument is,
    truncated, and held within 1 ... 256."""

    def test_truncated_and_held(self):
        scratch = Scratch()
        try:
            run = lambda h: lv2run(scratch, "urn:sillage:harmtrain",
                                   {"frequency": 300, "width": 0.4, "harmonics": h}, n=2048)
            for given, taken in [(7.9, 7), (0, 1), (-5, 1), (0.5, 1), (1000, 256), (256.7, 256)]:
                with self.subTest(given=given):
                    self.assertIsNone(first_difference(run(given), run(taken)))
        finally:
            scratch.cleanup()


class NonFiniteControls(unittest.TestCase):
    """A control that is not a finite number from the start leaves the
    port's default in force, for every control of every plugin."""

    def test_defaults_hold(self):
        scratch = Scratch()
        try:
            x = test_signal(4096)
            for spec in PLUGINS:
                kw = dict(x=x) if spec["input"] else dict(n=4096)
                for sym in spec["rows"][0]:
                    others = {k: v for k, v in spec["rows"][0].items() if k != sym}
                    plain = lv2run(scratch, spec["uri"], others, **kw)   # the host sets the default
                    for bad in (math.nan, math.inf, -math.inf):
                        with self.subTest(uri=spec["uri"], sym=sym, value=bad):
                            got = lv2run(scratch, spec["uri"], dict(others, **{sym: bad}), **kw)
                            self.assertIsNone(first_difference(got, plain))
        finally:
            scratch.cleanup()


if __name__ == "__main__":
    unittest.main()
