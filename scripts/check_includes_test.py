#!/usr/bin/env python3
"""Checks that the include checker refuses what breaks the layer order (run by ctest)."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")


class IncludeCheckerTest(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, "src", path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as out:
                    out.write(text)
            done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_allowed_includes_pass(self):
        code, out = self.run_on({
            "core/money/decimal.h": "#include <string>\n",
            "kernel/compile.cpp": '#include "core/money/decimal.h"\n#include <vector>\n',
            "portfolio/ledger/x.h": '#include "kernel/compile.h"\n#include <QString>\n',
            "features/accounts/data/a.cpp": '#include "features/limits/data/l.h"\n#include "portfolio/ledger/x.h"\n',
            "features/accounts/presentation/p.cpp": '#include "features/accounts/presentation/q.h"\n',
            "app/router.cpp": '#include "features/dashboard/presentation/d.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_each_broken_rule_is_named(self):
        cases = [
            ("core/widgets/w.cpp", '#include "platform/state/provider.h"\n', "core may not include the platform"),
            ("portfolio/data/d.cpp", '#include "features/sync/data/s.h"\n', "portfolio may not include the features"),
            ("features/limits/data/l.cpp", '#include "features/accounts/data/a.h"\n',
             "limits comes before accounts"),
            ("features/dashboard/presentation/d.cpp", '#include "features/sync/presentation/ring.h"\n',
             "another feature's presentation/"),
            ("kernel/k.cpp", "#include <QString>\n", "the kernel layer uses no Qt"),
            ("core/text/t.h", "#include <QtCore/QString>\n", "the values layer uses no Qt"),
            ("features/newthing/data/n.cpp", "\n", "not in the declared order"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                code, out = self.run_on({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn(path, out)

    def test_tests_are_not_checked(self):
        code, out = self.run_on({"kernel/k_test.cpp": '#include <QString>\n#include "app/x.h"\n'})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
