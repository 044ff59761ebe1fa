# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""patchaudit inside the real pd: which boxes it reports and in what order,
the canvas its depth argument picks, the top-level patches it skips, the
console lines of "verbose", and patches that delete what is reported (or the
auditor itself) while the reports go out."""

import unittest

from pdharness import Session

# Every broken box of the audited case patch, in patch order: the subpatch
# and the abstraction report at their place.
CASE_REPORTS = [
    ["not-found", "nosuch_a", 1.0, 2.0],
    ["not-found", "nosuch_inner", 5.0],
    ["not-created", "lowrec~", 1e9, 1e9],
    ["not-found"],
    ["not-found", "nosuch_abs", 7.0],
    ["not-found", "nosuch_z"],
]

# Boxes put into extra top-level patches: reported only by a whole-session
# audit, and only for the patches not named "..._template".
TOPLEVEL = {"foo_template": False, "_template": False, "template": True, "plate": True}


def audits(body, name, depths):
    """Patch lines: a [patchaudit d] per depth, banged through [r name_bang]
    and sending to [s name_d<i>]."""
    first = len(body)
    body.append(f"#X obj 10 200 r {name}_bang;")
    for i, d in enumerate(depths):
        body.append(f"#X obj 10 {230 + 30 * i} patchaudit {d};")
        body.append(f"#X obj 200 {230 + 30 * i} s {name}_d{i};")
        body.append(f"#X connect {first} 0 {first + 1 + 2 * i} 0;")
        body.append(f"#X connect {first + 1 + 2 * i} 0 {first + 2 + 2 * i} 0;")
    return body


class PatchAudit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = Session()
        with open(s.tmpfile("audit_abs.pd"), "w") as f:
            f.write("#N canvas 0 0 300 200 12;\n#X obj 10 10 nosuch_abs 7;\n"
                    "#X text 10 40 nosuch_abs_comment 8;\n")
        c = s.case(blocks=10)
        c.obj("nosuch_a 1 2")
        c.msg("nosuch_msg 4")
        c.subpatch("sub", audits(["#X text 10 10 nosuch_comment 3;", "#X obj 10 40 nosuch_inner 5;"],
                                 "sub", [0, 1, 2, 3]))
        c.obj("lowrec~ 1e9 1e9")
        c.obj("")
        c.obj("audit_abs")
        c.obj("nosuch_z")
        # A subpatch with nothing broken in it, comments and messages aside.
        c.subpatch("clean", audits([
            "#X obj 10 10 osc~ 440;", "#X obj 10 40 + 1;", "#X text 10 70 nosuch_clean 1;",
            "#X msg 10 100 nosuch_clean 2;", "#X obj 10 130 r clean_v;",
        ], "clean", [0]) + ["#X connect 4 0 6 0;"])

        # Patches of their own at the top level, each with one broken box.
        for name in TOPLEVEL:
            c.send_to("pd", f"menunew {name} /tmp")
            c.send_to(f"pd-{name}", f"obj 10 10 in{name}")

        cls.cap = {}
        for i in range(4):
            cls.cap[f"sub{i}"] = c.capture_messages(c.obj(f"r sub_d{i}"))
        cls.cap["clean"] = c.capture_messages(c.obj("r clean_d0"))
        sub_bang, clean_bang, clean_v = c.obj("s sub_bang"), c.obj("s clean_bang"), c.obj("s clean_v")
        c.send(sub_bang, "bang", block=1)
        for args in ["0", "1", "", "2", "-1", "0 0", "x", "0.9"]:
            box = c.obj(f"patchaudit {args}")
            cls.cap[args] = c.capture_messages(box)
            c.send(box, "bang", block=1)

        loud, half = c.obj("patchaudit 0"), c.obj("patchaudit 0")
        c.send(loud, "verbose 1")
        c.send(half, "verbose 0.7")
        c.mark("loud", block=2)
        c.send(loud, "bang", block=2)
        c.mark("half", block=3)
        c.send(half, "bang", block=3)
        c.mark("clean", block=4)
        c.send(clean_v, "verbose 1")
        c.send(clean_bang, "bang", block=4)
        c.mark("quiet", block=5)
        c.send(loud, "verbose NAN", block=5)
        c.send(loud, "bang", block=5)
        cls.cap["loud"] = c.capture_messages(loud)
        cls.res = s.run()

    def reports(self, name):
        return [atoms for _, atoms in self.res[self.cap[name]]]

    def assert_whole_session(self, got):
        # Every top-level patch: the session's own (holding the case) and
        # those not named "..._template", in the host's list order.
        extra = [["not-found", f"in{n}"] for n, audited in TOPLEVEL.items() if audited]
        own = [r for r in got if r not in extra]
        self.assertEqual(own, CASE_REPORTS)
        self.assertCountEqual([r for r in got if r in extra], extra)

    def test_own_patch_in_patch_order(self):
        for args in ["0", "0.9"]:
            with self.subTest(args=args):
                self.assertEqual(self.reports(args), CASE_REPORTS)

    def test_depth_from_a_subpatch(self):
        self.assertEqual(self.reports("sub0"), [["not-found", "nosuch_inner", 5.0]])
        self.assertEqual(self.reports("sub1"), CASE_REPORTS)
        self.assertEqual(self.reports("sub2"), CASE_REPORTS)   # the session patch holds only the case
        self.assertEqual(self.reports("1"), CASE_REPORTS)

    def test_whole_session_skips_template_patches(self):
        # No argument, a negative depth, other arguments, or a depth past the top.
        for args in ["", "-1", "0 0", "x", "2", "sub3"]:
            with self.subTest(args=args):
                self.assert_whole_session(self.reports(args))

    def test_verbose_prints_each_broken_box(self):
        self.assertEqual(self.res.console_after("loud"), [
            "error: [nosuch_a 1 2] broken object!",
            "error: [nosuch_inner 5] broken object!",
            "error: [lowrec~ 1e+09 1e+09] broken object!",
            "error: [] broken object!",
            "error: [nosuch_abs 7] broken object!",
            "error: [nosuch_z] broken object!",
        ])
        self.assertEqual(self.reports("loud"), CASE_REPORTS * 2)
        for label in ["half", "quiet"]:   # 0.7 and NaN truncate to off
            with self.subTest(label=label):
                self.assertEqual(self.res.console_after(label), [])

    def test_clean_patch_gives_nothing(self):
        self.assertEqual(self.reports("clean"), [])
        self.assertEqual(self.res.console_after("clean"), [])


class DeletingPatches(unittest.TestCase):
    """Whatever a report sets off may delete boxes: the reported boxes, a
    whole patch, or (once the sends are over) the patchaudit. Every report
    found by the walk still goes out, its atoms being copies. Under the
    sanitizer build, any use of freed memory fails the run."""

    @classmethod
    def setUpClass(cls):
        s = Session()
        cls.cap = {}

        # The first report clears the subpatch holding the broken boxes.
        c = s.case(blocks=4)
        c.subpatch("pa_victim", ["#X obj 10 10 nosuch_v1 1;", "#X obj 10 40 nosuch_v2 2;",
                                 "#X obj 10 70 nosuch_v3 3;"])
        audit, split, clear = c.obj("patchaudit 0"), c.obj("t b a"), c.msg("; pd-pa_victim clear")
        c.wire((audit, 0, split, 0), (split, 0, clear, 0))
        cls.cap["clear"] = c.capture_messages(split, 1)
        c.send(audit, "bang", block=1)
        c.send(audit, "bang", block=2)

        # The first report closes a top-level patch in the middle of the
        # walk over all of them.
        c = s.case(blocks=4)
        c.send_to("pd", "menunew pa_closeme /tmp")
        c.send_to("pd-pa_closeme", "obj 10 10 nosuch_c1")
        c.send_to("pd-pa_closeme", "obj 10 40 nosuch_c2")
        audit, split = c.obj("patchaudit"), c.obj("t b a")
        once, off, close = c.obj("spigot 1"), c.obj("t b b"), c.msg("; pd-pa_closeme menuclose 1")
        zero = c.msg("0")
        c.wire((audit, 0, split, 0), (split, 0, once, 0), (once, 0, off, 0), (off, 1, zero, 0),
               (zero, 0, once, 1), (off, 0, close, 0))
        cls.cap["close"] = c.capture_messages(split, 1)
        c.send(audit, "bang", block=1)
        c.send(audit, "bang", block=2)

        # The first report bangs the patchaudit again from inside its own
        # send, and asks for the patchaudit (with its whole subpatch) to be
        # deleted once the sends are over: deleting it right inside them is
        # beyond any object, as Pd's outlet loops would then read the freed
        # connections. A later bang finds nobody there.
        c = s.case(blocks=4)
        c.subpatch("pa_self", ["#X obj 10 10 r pa_self_bang;", "#X obj 10 40 patchaudit 0;",
                               "#X obj 10 70 nosuch_s1;", "#X obj 10 100 nosuch_s2;",
                               "#X obj 10 130 s pa_self_out;", "#X obj 10 160 s pa_self_report;",
                               "#X connect 0 0 1 0;", "#X connect 1 0 4 0;", "#X connect 1 0 5 0;"])
        once, split, zero = c.obj("spigot 1"), c.obj("t b b b"), c.msg("0")
        later, clear, again = c.obj("del 0"), c.msg("; pd-pa_self clear"), c.obj("s pa_self_bang")
        c.wire((c.obj("r pa_self_report"), 0, once, 0), (once, 0, split, 0), (split, 2, zero, 0),
               (zero, 0, once, 1), (split, 1, later, 0), (later, 0, clear, 0), (split, 0, again, 0))
        cls.cap["self"] = c.capture_messages(c.obj("r pa_self_out"))
        c.send(again, "bang", block=1)
        c.send(again, "bang", block=2)

        cls.res = s.run()

    def reports(self, name):
        return [atoms for _, atoms in self.res[self.cap[name]]]

    def test_clearing_the_reported_boxes(self):
        # All three found by the first bang go out; the second finds none.
        self.assertEqual(self.reports("clear"), [["not-found", "nosuch_v1", 1.0],
                                                 ["not-found", "nosuch_v2", 2.0],
                                                 ["not-found", "nosuch_v3", 3.0]])

    def test_closing_a_top_level_patch(self):
        got = self.reports("close")
        closed = [["not-found", "nosuch_c1"], ["not-found", "nosuch_c2"]]
        self.assertEqual([r for r in got if r in closed], closed)   # once, from the first bang

    def test_banged_again_while_reporting_then_deleted(self):
        s1, s2 = ["not-found", "nosuch_s1"], ["not-found", "nosuch_s2"]
        # The inner bang's reports nest; the bang after the deletion reaches nobody.
        self.assertEqual(self.reports("self"), [s1, s1, s2, s2])



if __name__ == "__main__":
    unittest.main()
