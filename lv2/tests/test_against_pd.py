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


def on_inlets(**inlets):
    """Settings that reach the Pd object as constant signals on inlets."""
    def apply(case, obj, values):
        boxes = {}
        for sym, inlet in inlets.items():
            boxes[sym] = case.const(values[sym])
            case.connect(boxes[sym], 0, obj, inlet)

        def change(sym, value, block):
            case.send(boxes[sym], repr(float(np.float32(value))), block=block)
        return change
    return apply


# One entry per plugin: its URI, the Pd object it must equal, whether it
# takes an audio input, how a setting reaches the Pd object, rows of
# settings (every control given), and streams whose controls change at a
# frame (a multiple of Pd's block of 64).
PLUGINS = [
    dict(uri="urn:sillage:offsetcut", pd="offsetcut~", input=True, apply=on_inlets(),
         rows=[{}], changes=[]),
    dict(uri="urn:sillage:grainshift", pd="grainshift~ 2048", input=True, apply=on_inlets(speed=1),
         rows=[{"speed": 1}, {"speed": 0.5}, {"speed": 2}, {"speed": 1.37}, {"speed": 0},
               {"speed": -1}, {"speed": 3.999}],
         changes=[({"speed": 1}, [(4160, "speed", 0.7), (9984, "speed", 2.5)]),
                  ({"speed": 1.5}, [(4160, "speed", math.nan), (6400, "speed", math.inf)])]),
    dict(uri="urn:sillage:warpsine", pd="warpsine~", input=False, apply=on_inlets(frequency=0, slope=1),
         rows=[{"frequency": 441, "slope": 0}, {"frequency": 220, "slope": 5},
               {"frequency": 1000, "slope": -5}, {"frequency": -441, "slope": 2},
               {"frequency": 50000, "slope": 1}, {"frequency": 0, "slope": 3},
               {"frequency": 440, "slope": 800}, {"frequency": 12345.6, "slope": -0.25}],
         changes=[({"frequency": 440, "slope": 0}, [(4160, "slope", 4), (8192, "frequency", 97.5),
                                                    (8256, "frequency", -math.inf)])]),
]


def pd_run(spec, streams):
    """The Pd object's output for each (settings, changes) stream."""
    s = Session(sr=SR)
    caps = []
    x = test_signal()
    for values, changes in streams:
        c = s.case(blocks=FRAMES // 64)
        o = c.obj(spec["pd"])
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


class AgainstPd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.x = test_signal()
        cls.pd = {}
        for spec in PLUGINS:
            streams = [(row, []) for row in spec["rows"]] + list(spec["changes"])
            cls.pd[spec["uri"]] = list(zip(streams, pd_run(spec, streams)))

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
                self.assertTrue(np.isfinite(want).any())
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
                # (a slope beyond about 709.78 has no defined output)
                if values.get("frequency", 1) != 0 and abs(values.get("slope", 0)) < 700:
                    self.assertGreater(np.abs(want[-4096:]).max(), 0.01, (spec["uri"], values))


class NonFiniteControls(unittest.TestCase):
    """A control that is not a finite number from the start leaves the
    port's default in force."""

    def test_defaults_hold(self):
        scratch = Scratch()
        try:
            x = test_signal(4096)
            for uri, sym, others in [("urn:sillage:grainshift", "speed", {}),
                                     ("urn:sillage:warpsine", "frequency", {"slope": 2}),
                                     ("urn:sillage:warpsine", "slope", {"frequency": 300})]:
                kw = dict(x=x) if uri != "urn:sillage:warpsine" else dict(n=4096)
                plain = lv2run(scratch, uri, others, **kw)
                for bad in ("nan", "inf", "-inf"):
                    with self.subTest(uri=uri, sym=sym, value=bad):
                        got = lv2run(scratch, uri, dict(others, **{sym: float(bad)}), **kw)
                        self.assertIsNone(first_difference(got, plain))
        finally:
            scratch.cleanup()


if __name__ == "__main__":
    unittest.main()
