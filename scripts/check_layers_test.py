#!/usr/bin/env python3
"""The layer check against planted faults: an upward include in a copy of the real tree, a cycle, and a file
that joins the control side to the engine side. Run by ctest."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
CHECK = os.path.join(HERE, "check_layers.py")


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="orvo-layers-")

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_the_tree_passes_and_a_planted_upward_include_fails_naming_its_line(self):
        for top in ("src", "apps", "bench"):
            shutil.copytree(os.path.join(REPO, top), os.path.join(self.root, top))
        self.assertEqual(run_check(self.root)[0], 0)
        chain = os.path.join(self.root, "src/audio/signal_chain.cpp")
        with open(chain) as f:
            lines = f.read().split("\n")
        at = next(i for i, line in enumerate(lines) if line.startswith("#include")) + 1
        lines.insert(at, '#include "ui/screens.h"')
        with open(chain, "w") as f:
            f.write("\n".join(lines))
        status, out = run_check(self.root)
        self.assertEqual(status, 1)
        self.assertIn(f"src/audio/signal_chain.cpp:{at + 1}: includes src/ui/screens.h: layer 'ui' is not "
                      "below 'engine'", out)

    def test_a_cycle_is_named_with_its_path(self):
        write(self.root, "src/dsp/a.h", '#pragma once\n#include "dsp/b.h"\n')
        write(self.root, "src/dsp/b.h", '#pragma once\n\n#include "dsp/a.h"\n')
        status, out = run_check(self.root)
        self.assertEqual(status, 1)
        self.assertIn("src/dsp/b.h:3: include cycle: src/dsp/a.h -> src/dsp/b.h -> src/dsp/a.h", out)

    def test_same_layer_in_another_folder_and_an_unknown_folder_fail(self):
        write(self.root, "src/panel/p.h", "#pragma once\n")
        write(self.root, "src/midi/m.cpp", '#include "panel/p.h"\n')
        write(self.root, "src/gadgets/g.cpp", "int g;\n")
        status, out = run_check(self.root)
        self.assertEqual(status, 1)
        self.assertIn("src/midi/m.cpp:1: includes src/panel/p.h: layer 'panel and midi' is not below "
                      "'panel and midi'", out)
        self.assertIn("src/gadgets/g.cpp:1: no layer is named for this file", out)

    def test_only_the_wiring_file_joins_the_control_and_engine_sides(self):
        write(self.root, "src/audio/chain.h", "#pragma once\n")
        write(self.root, "src/panel/link.h", "#pragma once\n")
        body = '#include "audio/chain.h"\n#include "panel/link.h"\n'
        write(self.root, "src/runtime/startup.cpp", body)
        write(self.root, "src/runtime/main_loop.cpp", body)
        status, out = run_check(self.root)
        self.assertEqual(status, 1)
        self.assertIn("src/runtime/main_loop.cpp:1: includes both the control side", out)
        self.assertNotIn("src/runtime/startup.cpp:", out)


if __name__ == "__main__":
    unittest.main()
