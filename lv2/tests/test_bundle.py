# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""The bundle as lilv's own tools see it: lv2ls lists every plugin, lv2info
describes each without a warning, with its name, class, ports in order and,
for each control, range, default, unit and toggle or integer property; a
host that offers no sample rate it can work at is refused."""

import os
import re
import unittest

from lv2harness import Scratch, run_tool

LV2 = "http://lv2plug.in/ns/lv2core#"
UNITS = "http://lv2plug.in/ns/extensions/units#"

# Per plugin: name, class, then the ports in index order:
# (symbol, kind, direction, (minimum, maximum, default) or None, unit, properties).
PLUGINS = {
    "urn:sillage:echoline": ("sillage echoline", "DelayPlugin", [
        ("in", "AudioPort", "InputPort", None, None, set()),
        ("out", "AudioPort", "OutputPort", None, None, set()),
        ("delay", "ControlPort", "InputPort", (0, 5000, 500), "ms", set()),
        ("feedback", "ControlPort", "InputPort", (-1, 1, 0.5), "coef", set()),
        ("filter", "ControlPort", "InputPort", (0, 1, 0), None, {"toggled"}),
        ("coef", "ControlPort", "InputPort", (0, 20, 0.5), "coef", set()),
        ("interpolate", "ControlPort", "InputPort", (0, 1, 1), None, {"toggled"}),
        ("protect", "ControlPort", "InputPort", (0, 1, 1), None, {"toggled"})]),
    "urn:sillage:curvemap": ("sillage curvemap", "WaveshaperPlugin", [
        ("in", "AudioPort", "InputPort", None, None, set()),
        ("out", "AudioPort", "OutputPort", None, None, set())] + [
        (f"h{k}", "ControlPort", "InputPort", (0, 1, 1 if k == 1 else 0), None, set()) for k in range(1, 9)]),
    "urn:sillage:harmtrain": ("sillage harmtrain", "OscillatorPlugin", [
        ("out", "AudioPort", "OutputPort", None, None, set()),
        ("frequency", "ControlPort", "InputPort", (0, 20000, 440), "hz", set()),
        ("width", "ControlPort", "InputPort", (0, 1, 0.5), "coef", set()),
        ("harmonics", "ControlPort", "InputPort", (1, 256, 8), None, {"integer"})]),
    "urn:sillage:offsetcut": ("sillage offsetcut", "HighpassPlugin", [
        ("in", "AudioPort", "InputPort", None, None, set()),
        ("out", "AudioPort", "OutputPort", None, None, set())]),
    "urn:sillage:grainshift": ("sillage grainshift", "PitchPlugin", [
        ("in", "AudioPort", "InputPort", None, None, set()),
        ("out", "AudioPort", "OutputPort", None, None, set()),
        ("speed", "ControlPort", "InputPort", (0, 4, 1), "coef", set())]),
    "urn:sillage:warpsine": ("sillage warpsine", "OscillatorPlugin", [
        ("out", "AudioPort", "OutputPort", None, None, set()),
        ("frequency", "ControlPort", "InputPort", (0, 20000, 440), "hz", set()),
        ("slope", "ControlPort", "InputPort", (-20, 20, 0), None, set())]),
}


def described(text):
    """The plugin's ports from `lv2info -p` (lilv's own Turtle writer, one
    statement per line), each as a dict of predicate to values."""
    body = text[text.index("lv2:port ["):]
    body = body[:body.index("\n\t] ;")]
    ports = []
    for block in body.split("] , ["):
        port, key = {}, None
        for raw in block.splitlines():
            line = raw.strip().rstrip(";,. ").strip()
            if not line or line.startswith("lv2:port ["):
                continue
            if raw.startswith("\t\t\t"):     # a further object of the previous predicate
                port[key].append(line)
                continue
            key, value = line.split(None, 1)
            port.setdefault(key, []).append(value)
        ports.append(port)
    return sorted(ports, key=lambda p: int(p["lv2:index"][0]))


class Bundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_listed(self):
        status, out, err = run_tool(["lv2ls"])
        self.assertEqual(status, 0, err)
        self.assertEqual(err, "")
        ours = sorted(l for l in out.split() if l.startswith("urn:sillage:"))
        self.assertEqual(ours, sorted(PLUGINS))

    def test_described_without_warnings(self):
        for uri, (name, klass, ports) in PLUGINS.items():
            with self.subTest(uri=uri):
                status, out, err = run_tool(["lv2info", uri])
                self.assertEqual(status, 0, err)
                self.assertEqual(err, "", "lv2info printed warnings")
                self.assertIn(f"Name:              {name}\n", out)
                self.assertIn("sillage.lv2/sillage.so", out)
                self.assertIn("hardRTCapable", out)
                # only curvemap asks for the worker, and only as an option
                self.assertEqual("worker#schedule" in out, uri == "urn:sillage:curvemap")
                self.assertNotIn("Required Features", out)
                for i, (symbol, *_rest) in enumerate(ports):
                    self.assertIn(f"Port {i}:", out)
                    self.assertIn(f"Symbol:      {symbol}\n", out)

    def test_classes_ports_ranges_units_and_properties(self):
        for uri, (name, klass, ports) in PLUGINS.items():
            with self.subTest(uri=uri):
                path = self.scratch.path(".ttl")
                status, _, err = run_tool(["lv2info", "-p", path, uri])
                self.assertEqual(status, 0, err)
                with open(path) as f:
                    text = f.read()
                os.remove(path)
                kinds = re.search(r"\n\ta ([^;]*);", text).group(1).replace(",", " ").split()
                self.assertEqual(sorted(kinds), sorted(["lv2:Plugin", f"lv2:{klass}"]))
                self.assertIn(f'doap:name "{name}"', text)
                got = described(text)
                self.assertEqual(len(got), len(ports))
                for port, (symbol, kind, direction, rng, unit, props) in zip(got, ports):
                    self.assertEqual(port["lv2:symbol"], [f'"{symbol}"'])
                    self.assertEqual(sorted(port["a"]), sorted([f"lv2:{kind}", f"lv2:{direction}"]))
                    self.assertTrue(port["lv2:name"][0].strip('"'))
                    if rng is None:
                        self.assertNotIn("lv2:default", port)
                    else:
                        found = tuple(float(port[k][0]) for k in ("lv2:minimum", "lv2:maximum", "lv2:default"))
                        self.assertEqual(found, tuple(float(v) for v in rng), symbol)
                    units = port.get(f"<{UNITS}unit>", [])
                    self.assertEqual(units, [f"<{UNITS}{unit}>"] if unit else [], symbol)
                    have = {p.replace("lv2:", "") for p in port.get("lv2:portProperty", [])}
                    self.assertEqual(have, props, symbol)

    def test_unusable_rates_refused(self):
        # lv2run instantiates at the rate it is given; lilv reports the refusal.
        for rate in ("0", "-44100", "nan"):
            with self.subTest(rate=rate):
                status, _, err = run_tool([os.environ["LV2RUN"], "urn:sillage:warpsine", "-n", "64",
                                           "-r", rate])
                self.assertEqual(status, 1)
                self.assertIn("cannot instantiate urn:sillage:warpsine", err)


if __name__ == "__main__":
    unittest.main()
