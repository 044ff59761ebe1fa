# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Every plugin's run() with hostile audio (NaN, infinities, huge and
subnormal samples) and hostile controls (not finite, far out of range,
changing between runs), at 1, 64 and 4096 frames per run, curvemap with and
without a worker. Nothing may crash, and nothing inside run() may allocate
or release memory (our host counts it); built with the real-time sanitizer,
where run() is marked nonblocking, any lock, wait or system call ends the
host with a report, and under the address and undefined-behaviour
sanitizers every access and float-to-integer conversion is checked."""

import math
import unittest

import numpy as np

from lv2harness import Scratch, lv2run

FRAMES = 8192
INF, NAN = math.inf, math.nan


def hostile_signal():
    rng = np.random.default_rng(3)
    x = rng.uniform(-1, 1, FRAMES).astype(np.float32)
    x[100:110] = np.nan
    x[500] = np.inf
    x[501] = -np.inf
    x[1000:1100] = 1e30
    x[2000:2100] = 1e-42            # subnormal
    x[3000:4000] = 0                # silence: the filters decay
    x[5000:5010] = -3e38
    return x


# Per plugin: its controls at the start, then changes (frame, symbol, value)
# that a host might send, sane or not.
CASES = {
    "urn:sillage:echoline": ({"delay": 10, "feedback": 0.9, "filter": 1, "coef": 0.5, "protect": 0},
                             [(640, "feedback", 1e30), (1280, "coef", -1), (1920, "coef", -0.5),
                              (2560, "delay", -100), (3200, "delay", 1e9), (3840, "delay", NAN),
                              (4480, "feedback", -INF), (5120, "coef", 1e38), (5760, "interpolate", NAN),
                              (6400, "filter", 0), (7040, "delay", 4999.99)]),
    "urn:sillage:grainshift": ({"speed": 1}, [(640, "speed", 1e30), (1280, "speed", -1), (1920, "speed", NAN),
                                              (2560, "speed", 1e-30), (3200, "speed", INF)]),
    "urn:sillage:offsetcut": ({}, []),
    "urn:sillage:curvemap": ({"h1": 1, "h3": 0.5}, [(640, "h2", 1e30), (1280, "h2", 3e38), (1920, "h5", NAN),
                                                    (2560, "h1", 0), (2560, "h3", 0), (3200, "h8", 1),
                                                    (3840, "h4", -INF), (4480, "h1", 1e-30)]),
    "urn:sillage:harmtrain": ({"frequency": 440, "width": 0.5, "harmonics": 256},
                              [(640, "frequency", 1e30), (1280, "frequency", -1e30), (1920, "width", NAN),
                               (2560, "harmonics", 1e9), (3200, "harmonics", -7), (3840, "frequency", INF),
                               (4480, "width", 1e30), (5120, "harmonics", NAN), (5760, "frequency", 3e-39)]),
    "urn:sillage:warpsine": ({"frequency": 440, "slope": 3},
                             [(640, "slope", 800), (1280, "slope", -800), (1920, "frequency", 1e30),
                              (2560, "slope", NAN), (3200, "frequency", -INF), (3840, "slope", 1e-45),
                              (4480, "frequency", 44100), (5120, "slope", 0)]),
}


class RealTime(unittest.TestCase):
    def test_hostile_runs(self):
        scratch = Scratch()
        try:
            x = hostile_signal()
            for uri, (start, changes) in CASES.items():
                has_input = uri not in ("urn:sillage:harmtrain", "urn:sillage:warpsine")
                for block in (1, 64, 4096):
                    for worker in ((False, True) if uri == "urn:sillage:curvemap" else (False,)):
                        with self.subTest(uri=uri, block=block, worker=worker):
                            kw = dict(x=x) if has_input else dict(n=FRAMES)
                            y = lv2run(scratch, uri, start, block=block, changes=changes, worker=worker, **kw)
                            self.assertEqual(len(y), FRAMES)
        finally:
            scratch.cleanup()


if __name__ == "__main__":
    unittest.main()
