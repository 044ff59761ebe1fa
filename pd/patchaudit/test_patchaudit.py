# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""patchaudit inside the real pd: which boxes it reports and in what order,
the canvas its depth argument picks, the top-level patches it skips, and
the console lines of "verbose". One pd process runs every case."""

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


if __name__ == "__main__":
    unittest.main()
