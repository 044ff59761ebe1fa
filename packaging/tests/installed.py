# SPDX-FileCopyrightText: The sillage developers
# SPDX-License-Identifier: MIT
"""What the tests of this folder share: an install of the build tree into a
scratch prefix, and where things land in it."""

import os
import re
import subprocess
import tempfile

BUILD_DIR = os.environ["BUILD_DIR"]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


# How each program shows its usage text without doing any work.
USAGE_ARGS = {
    "fsconv": ["--help"], "centshift": ["--help"],
    "dspmount": ["--help"], "rollctl": ["--help"], "midirelay": ["--help"],
    "fontbanks": ["--help"],
    "iso-send-check": ["--help"], "iso-listen-check": ["--help"],
    "irconvert": ["-h"], "bankupgrade": ["-h"],
    "pairmerge": ["--help"],
    "plugmsg": ["--help"], "plugwatch": ["--help"], "descscan": ["--help"],
}

# An option as a usage text or a manual page spells it.
OPTION = re.compile(r"(?<![\w/.-])(--[A-Za-z0-9][\w-]*|-[A-Za-z?][\w-]*)")


def usage_text(program_path, name):
    """What `name` prints when asked for its usage, or None if it has no way."""
    if name not in USAGE_ARGS:
        return None
    r = subprocess.run([program_path] + USAGE_ARGS[name], capture_output=True, text=True,
                       errors="replace", timeout=20, stdin=subprocess.DEVNULL)
    return r.stdout + r.stderr


def plain_text(roff):
    """A page source with the escapes that hide an option's spelling removed."""
    text = roff.replace("\\-", "-").replace("\\(em", "-").replace("\\&", "")
    return re.sub(r"\\f(\[[^]]*\]|.)", "", text)


class Install:
    """`cmake --install` of the build tree into a fresh temporary prefix."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="sillage-install-")
        self.prefix = self._tmp.name
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", self.prefix],
                       check=True, stdout=subprocess.DEVNULL)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def files(self):
        """Every file and link installed, relative to the prefix."""
        out = []
        for root, dirs, names in os.walk(self.prefix):
            for n in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
                out.append(os.path.relpath(os.path.join(root, n), self.prefix))
        return sorted(out)

    def programs(self):
        d = self.path("bin")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def man_pages(self):
        d = self.path("share", "man", "man1")
        return sorted(os.listdir(d)) if os.path.isdir(d) else []

    def cleanup(self):
        self._tmp.cleanup()
