# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""Runs Pd objects inside the real `pd` (no GUI, no audio device) from a
generated patch and gives back exact results.

How to write a test with it (see pd/tapnote~/test_tapnote.py for more):

    import unittest
    import numpy as np
    from pdharness import Session

    class Notes(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            s = Session(sr=44100)                   # one pd process for the whole group
            c = s.case(blocks=20)                   # independent sub-patch, 20 blocks of 64
            c.table("tab", np.arange(1000))         # named array with known contents
            o = c.obj("tapnote~ tab 1 10")          # the object under test
            c.connect(c.signal(np.ones(100)), 0, o, 0)  # sample-exact input from block 0
            c.send(o, "verbose 1")                  # a message to inlet 0 before block 0
            c.mark("bad", block=2)                  # prints "@@: bad" before block 2
            c.send(o, "list 0 1e6 1 1", block=2)    # NAN, INF, -INF stand for those floats
            cls.out = c.capture(o, 0)               # every sample of signal outlet 0
            cls.res = s.run()                       # runs pd once; raises on crash, sanitizer
                                                    # report or a run that did not finish
        def test_refused(self):
            self.assertEqual(self.res.console_after("bad"), ["tapnote~: bad end time"])
            self.assertTrue((self.res[self.out] == 0).all())   # numpy float32 array

Cases of one session run side by side in one pd process, each in its own
sub-patch with its own block size and upsampling (`block=`, `upsample=`);
the sample rate is the session's (`pd -r`). A message sent with block=k
reaches the object before its k-th block is computed (block 0 is the
first). Signal outlets are written with `tabwrite~` and saved as 32-bit
float WAVE files, so they are bit-exact: tabwrite~ keeps only magnitudes
from 2^-63 up to 2^65, so side channels record the samples scaled by 2^-100
and 2^100 and flag NaN and infinities, and every float comes back as it was
(a "finite" assertion on a capture can fail).
`capture_messages` gives control output with a sample time stamp at print
precision (%g); `capture_floats` keeps floats exactly. Every console line
(post, error, pd_error) is in `Result.console`. `Case.mark(label, block)`
prints "@@: label", and `Result.console_after(label)` returns the lines up
to the next mark of any case, so give marks of one session distinct
blocks. Each case prints "@@: <case name>" at load time, after every
object's creation lines.

Environment (set by add_pd_test in CMake): PD_PROGRAM, PD_EXTERNALS_DIR,
PD_SANITIZE with PD_ASAN_RUNTIME / PD_UBSAN_RUNTIME for externals built with
sanitizers (the runtimes are preloaded into the uninstrumented pd).
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile

import numpy as np

# Message tokens standing for non-finite floats, which patch text cannot
# spell; they are made at run time from 1e39, which Pd reads as +inf.
_SPECIAL = {"NAN", "INF", "-INF"}

# Side channels of a signal capture: (table suffix, power-of-two factor).
_SCALED = (("_hi", 2.0 ** -100), ("_lo", 2.0 ** 100))


def write_wav_float(path, values, sr=44100):
    """Mono 32-bit float WAVE file, as Pd's soundfiler reads it."""
    data = np.asarray(values, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, sr, sr * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav_float(path):
    """First channel of a 32-bit float WAVE file written by Pd."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAVE file")
    pos, channels, bits, tag, data = 12, 1, 32, 3, None
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if data is None or tag != 3 or bits != 32:
        raise ValueError(f"{path}: expected 32-bit float samples")
    return np.frombuffer(data, dtype="<f4").reshape(-1, channels)[:, 0].copy()


def _fmt(v):
    """A number as patch text that Pd parses back to the same float32."""
    if isinstance(v, str):
        return v
    f = float(np.float32(v))
    if np.isfinite(f) and f.is_integer() and abs(f) < 1e15:
        return str(int(f))
    return repr(f)


def _escape(text):
    return text.replace(",", " \\,").replace(";", " \\;").replace("$", "\\$")


class Box:
    def __init__(self, case, index):
        self.case, self.index = case, index


class Capture:
    def __init__(self, case, kind, name):
        self.case, self.kind, self.name = case, kind, name


class Case:
    def __init__(self, session, name, blocks, block, upsample):
        self.session, self.name, self.blocks, self.block = session, name, blocks, block
        self.upsample = upsample
        self.lines = []         # patch text of the boxes
        self.connects = []
        self.at_load = []       # boxes banged at load time, in this order
        self.captures = []
        self._n = 0
        self.obj(f"block~ {block} 1 {upsample}")
        self._print = self.obj("print @@")
        self._load_mark = self.msg(f"{name}")
        self.connect(self._load_mark, 0, self._print, 0)
        self.at_load.append(self._load_mark)

    # --- building the patch -------------------------------------------
    def _box(self, kind, text):
        y = 10 + 25 * self._n
        self.lines.append(f"#X {kind} 10 {y} {text};")
        self._n += 1
        return Box(self, self._n - 1)

    def obj(self, text):
        """Any Pd object box, e.g. obj("lowrec~ 128 1000")."""
        return self._box("obj", text)

    def msg(self, text):
        return self._box("msg", _escape(text))

    def subpatch(self, name, lines):
        """A subpatch box `pd name` holding the patch lines `lines` (e.g.
        "#X obj 10 10 sig~ 1;" and its own "#X connect ...;" lines)."""
        self.lines.append(f"#N canvas 0 0 400 300 {name} 0;")
        self.lines.extend(lines)
        return self._box("restore", f"pd {name}")

    def deleted_at(self, text, block, value=1):
        """The object `text`, fed the constant `value`, inside a subpatch
        that is cleared in the middle of block `block`: a trigevent~ armed
        in that block deletes it before the object's own clock can tick.
        Returns the capture of everything the object sent, for tests that
        a pending tick never reaches a deleted object."""
        name = f"{self.name}_victim"
        self.subpatch(name, [f"#X obj 10 10 sig~ {value};", f"#X obj 10 40 {text};",
                             f"#X obj 10 70 s {name}_out;",
                             "#X connect 0 0 1 0;", "#X connect 1 0 2 0;"])
        at = np.zeros((block + 1) * self.block, dtype=np.float32)
        at[block * self.block] = 1
        deleter, clear, send = self.obj("trigevent~"), self.msg("clear"), self.obj(f"s pd-{name}")
        self.wire((self.signal(at), 0, deleter, 0), (deleter, 0, clear, 0), (clear, 0, send, 0))
        return self.capture_messages(self.obj(f"r {name}_out"))

    def connect(self, src, outlet, dst, inlet):
        self.connects.append(f"#X connect {src.index} {outlet} {dst.index} {inlet};")

    def wire(self, *edges):
        """Several connections, each (src, outlet, dst, inlet)."""
        for edge in edges:
            self.connect(*edge)

    def table(self, name, values=None, size=None):
        """A named array: with `values` loaded exactly, else `size` zeros."""
        if values is None:
            self.obj(f"table {name} {size}")
            return
        path = self.session.tmpfile(f"{name}.wav")
        write_wav_float(path, values, self.session.sr)
        self.obj(f"table {name} {len(values)}")
        reader = self.obj("soundfiler")
        m = self.msg(f"read -resize {path} {name}")
        self.connect(m, 0, reader, 0)
        self.at_load.insert(1, m)   # before anything that uses it

    def signal(self, values):
        """A box whose outlet plays `values` sample-exact from block 0, then 0."""
        name = f"{self.name}_src{self._n}"
        self.table(name, values)
        play = self.obj(f"tabplay~ {name}")
        self.at_load.append(play)
        return play

    def noise(self, n, seed=0, amplitude=1.0):
        """Like signal(): n samples of uniform noise, the same for a given seed."""
        values = np.random.default_rng(seed).uniform(-amplitude, amplitude, n)
        return self.signal(values.astype(np.float32))

    def const(self, value):
        return self.obj(f"sig~ {_fmt(value)}")

    def _samples(self, block):
        """Host samples (at the session rate) before block `block` of this case."""
        return block * self.block // self.upsample

    def _at(self, block, target, inlet=0):
        """A delay firing before block `block`, driving `target`."""
        d = self.obj(f"delay {self._samples(block)} 1 samp")
        self.connect(d, 0, target, inlet)
        self.at_load.append(d)

    def send(self, dst, text, block=0, inlet=0):
        """Sends a message (e.g. "list 0 100 1 1", "0.5", "mute NAN") to an
        inlet of `dst` before block `block`. NAN, INF and -INF stand for those
        floats; one kind per message."""
        toks = text.split()
        special = {t for t in toks if t in _SPECIAL}
        if len(special) > 1:
            raise ValueError("one kind of special float per message")
        if not special:
            m = self.msg(text)
            self.connect(m, 0, dst, inlet)
            self._at(block, m)
            return
        kind = special.pop()
        body = self.msg(" ".join("$1" if t == kind else t for t in toks))
        self.connect(body, 0, dst, inlet)
        src = self.msg("1e39")
        chain = {"INF": [], "-INF": ["* -1"], "NAN": ["- 1e39"]}[kind]
        last = src
        for op in chain:
            box = self.obj(op)
            self.connect(last, 0, box, 0)
            last = box
        self.connect(last, 0, body, 0)
        self._at(block, src)

    def send_to(self, receiver, text, block=0):
        """Sends `text` to a receive name (an array, "pd", ...) before `block`."""
        m = self.msg(f"; {receiver} {text}")
        self._at(block, m)

    def mark(self, label, block):
        """Prints "@@label" before block `block` (ahead of same-time sends added later)."""
        m = self.msg(label)
        self.connect(m, 0, self._print, 0)
        self._at(block, m)

    def capture(self, src, outlet=0):
        """Every sample of signal outlet `outlet` over the case's run."""
        name = f"{self.name}_cap{self._n}"
        n = self.blocks * self.block
        self.obj(f"table {name} {n}")
        w = self.obj(f"tabwrite~ {name}")
        self.connect(src, outlet, w, 0)
        self.at_load.append(w)
        # tabwrite~ stores NaN and infinities as 0, so a second channel
        # records which samples were not finite: 1 NaN, 2 +inf, 3 -inf.
        self.obj(f"table {name}_nf {n}")
        flag = self.obj("expr~ ($v1 != $v1) + 2 * (($v1 - $v1) != 0 && $v1 > 0)"
                        " + 3 * (($v1 - $v1) != 0 && $v1 < 0)")
        wf = self.obj(f"tabwrite~ {name}_nf")
        self.connect(src, outlet, flag, 0)
        self.connect(flag, 0, wf, 0)
        self.at_load.append(wf)
        # tabwrite~ also stores every |x| >= 2^65 and every |x| < 2^-63 as 0.
        # Scaled by a power of two (exact), those land inside what it keeps:
        # one channel holds x * 2^-100, another x * 2^100.
        for suffix, scale in _SCALED:
            self.obj(f"table {name}{suffix} {n}")
            mul = self.obj(f"*~ {_fmt(scale)}")
            ws = self.obj(f"tabwrite~ {name}{suffix}")
            self.wire((src, outlet, mul, 0), (mul, 0, ws, 0))
            self.at_load.append(ws)
        cap = Capture(self, "signal", name)
        self.captures.append(cap)
        self.captures.append(Capture(self, "flags", name + "_nf"))
        for suffix, _ in _SCALED:
            self.captures.append(Capture(self, "scaled", name + suffix))
        return cap

    def capture_messages(self, src, outlet=0):
        """Every message from a control outlet as (sample time, [atoms])."""
        name = f"{self.name}_msg{self._n}"
        t = self.obj("t a b")
        timer = self.obj("timer 1 samp")
        prep = self.obj("list prepend")
        pr = self.obj(f"print {name}")
        self.wire((src, outlet, t, 0), (t, 1, timer, 1), (timer, 0, prep, 1),
                  (t, 0, prep, 0), (prep, 0, pr, 0))
        self.at_load.append(timer)
        return Capture(self, "messages", name)

    def capture_floats(self, src, outlet=0, max_count=4096):
        """Floats from a control outlet, exactly, in arrival order."""
        name = f"{self.name}_flt{self._n}"
        self.obj(f"table {name} {max_count}")
        self.obj(f"table {name}_n 1")
        t = self.obj("t f b")
        count = self.obj("f")
        plus = self.obj("+ 1")
        wr = self.obj(f"tabwrite {name}")
        wn = self.obj(f"tabwrite {name}_n")
        self.wire((src, outlet, t, 0), (t, 1, count, 0), (count, 0, plus, 0), (plus, 0, count, 1),
                  (count, 0, wr, 1), (plus, 0, wn, 0), (t, 0, wr, 0))
        cap = Capture(self, "floats", name)
        self.captures.append(cap)
        self.captures.append(Capture(self, "count", name + "_n"))
        return cap

    def _finish(self):
        end = self._samples(self.blocks)
        writer = self.obj("soundfiler")
        for cap in self.captures:
            path = self.session.tmpfile(cap.name + ".wav")
            m = self.msg(f"write -bytes 4 -wave {path} {cap.name}")
            self.connect(m, 0, writer, 0)
            d = self.obj(f"delay {end} 1 samp")
            self.connect(d, 0, m, 0)
            self.at_load.append(d)
        lb = self.obj("loadbang")
        trig = self.obj("t " + " ".join("b" for _ in self.at_load))
        self.connect(lb, 0, trig, 0)
        k = len(self.at_load)
        for i, box in enumerate(self.at_load):   # a trigger fires right to left
            self.connect(trig, k - 1 - i, box, 0)
        return end

    def text(self):
        return "\n".join([f"#N canvas 0 0 600 800 {self.name} 0;"] + self.lines + self.connects)


class Result:
    def __init__(self, session, console, values):
        self.session, self.console, self._values = session, console, values

    def __getitem__(self, cap):
        if cap.kind == "messages":
            out = []
            for line in self.console_all:
                if line.startswith(cap.name + ":"):
                    toks = line[len(cap.name) + 1:].split()
                    atoms = [_atom(t) for t in toks]
                    out.append((int(atoms[0]), atoms[1:]))
            return out
        if cap.kind == "floats":
            n = int(self._values[cap.name + "_n"][0])
            return self._values[cap.name][:n]
        y = self._values[cap.name].copy()
        # Where the plain channel says 0, a scaled one may know better; the
        # scaling back is exact in double and again in float32.
        for suffix, scale in _SCALED:
            scaled = self._values[cap.name + suffix]
            lost = (y == 0) & (scaled != 0)
            y[lost] = (scaled[lost].astype(np.float64) / scale).astype(np.float32)
        flags = self._values[cap.name + "_nf"]
        y[flags == 1] = np.nan
        y[flags == 2] = np.inf
        y[flags == 3] = -np.inf
        return y

    def console_after(self, label):
        """Console lines after "@@label" up to the next "@@" line."""
        out, on = [], False
        for line in self.console:
            if line.startswith("@@:"):
                on = line[3:].strip() == label
                continue
            if on:
                out.append(line)
        if not any(l.startswith("@@:") and l[3:].strip() == label for l in self.console):
            raise AssertionError(f"mark {label!r} was never printed")
        return out


def _atom(t):
    try:
        return float(t)
    except ValueError:
        return t


class PdFailure(AssertionError):
    pass


class Session:
    def __init__(self, sr=44100, externals=None, keep=False):
        self.sr = sr
        self.externals = externals or os.environ.get("PD_EXTERNALS_DIR", "")
        self.cases = []
        self.keep = keep
        self.dir = tempfile.mkdtemp(prefix="pdharness-")
        self.pre_lines = []

    def tmpfile(self, name):
        return os.path.join(self.dir, name)

    def case(self, blocks=16, block=64, upsample=1):
        """A sub-patch run with `block`-sample blocks, at `upsample` times the
        session's rate; its block k starts at k * block / upsample host samples."""
        if block * 1.0 / upsample < 64 and upsample != 1:
            raise ValueError("keep block / upsample at 64 or more")
        c = Case(self, f"case{len(self.cases)}", blocks, block, upsample)
        self.cases.append(c)
        return c

    def env(self):
        env = dict(os.environ)
        if os.environ.get("PD_SANITIZE") == "1":
            env["LD_PRELOAD"] = ":".join(
                p for p in (os.environ.get("PD_ASAN_RUNTIME"), os.environ.get("PD_UBSAN_RUNTIME")) if p)
            # Pd's own allocations are not ours to judge.
            env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0:exitcode=86"
            env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        return env

    def command(self, patch):
        return [os.environ.get("PD_PROGRAM", "pd"), "-nogui", "-nosound", "-batch", "-noprefs",
                "-stderr", "-r", str(self.sr), "-path", self.externals, "-open", patch]

    def run(self, timeout=60):
        ends = [c._finish() for c in self.cases]
        tail = max(ends, default=0) + 64
        lines = ["#N canvas 0 0 800 600 12;"]
        for i, c in enumerate(self.cases):
            lines.append(c.text())
            lines.append(f"#X restore 300 {10 + 25 * i} pd {c.name};")
        n = len(self.cases)
        lines += [
            "#X obj 10 10 loadbang;",
            "#X msg 10 40 \\; pd dsp 1;",
            f"#X obj 10 70 delay {tail} 1 samp;",
            "#X msg 10 100 \\; pd quit;",
            "#X obj 10 130 print @@;",
            "#X msg 10 160 end;",
            "#X obj 10 190 t b b;",
            f"#X connect {n} 0 {n + 1} 0;",
            f"#X connect {n} 0 {n + 2} 0;",
            f"#X connect {n + 2} 0 {n + 6} 0;",
            f"#X connect {n + 6} 0 {n + 3} 0;",
            f"#X connect {n + 6} 1 {n + 5} 0;",
            f"#X connect {n + 5} 0 {n + 4} 0;",
        ]
        patch = self.tmpfile("main.pd")
        with open(patch, "w") as f:
            f.write("\n".join(lines) + "\n")
        try:
            return self._run(patch, timeout)
        finally:
            if not self.keep:
                self.cleanup()

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def _run(self, patch, timeout):
        try:
            proc = subprocess.run(self.command(patch), env=self.env(), capture_output=True,
                                  text=True, errors="replace", timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise PdFailure(f"pd did not finish within {timeout} s\n{e.stderr}")
        console = proc.stderr.splitlines()
        text = proc.stderr
        if proc.returncode != 0 or "Sanitizer" in text or "runtime error:" in text:
            raise PdFailure(f"pd ended with status {proc.returncode}:\n{text[-6000:]}")
        if "@@: end" not in console:
            raise PdFailure(f"pd stopped before the end of the run:\n{text[-6000:]}")
        values = {}
        for c in self.cases:
            for cap in c.captures:
                values[cap.name] = read_wav_float(self.tmpfile(cap.name + ".wav"))
        own = [l for l in console if not re.match(r"case\d+_msg\d+:", l) and self.dir not in l]
        res = Result(self, own, values)
        res.console_all = console
        return res
