#!/usr/bin/env python3
"""scripts/bench on stand-in programs: the table, the exit status, the time
limit, names, --quick and the private X server."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "bench")

PROGRAMS = {
    # Human words around two figures, one met and one not.
    "alpha_bench": """echo "alpha: first paint 120 ms (target 250)"
printf 'BENCH\\tfirst paint, median\\t120\\tms\\tat most\\t250\\tmet\\n'
printf 'BENCH\\tsamples\\t12\\t1/s\\tat least\\t30\\tNOT met\\n'
echo done""",
    # Fails without a figure.
    "broken_bench": "echo starting; exit 3",
    # Reports, then hangs with a child holding the pipe.
    "slow_bench": """printf 'BENCH\\tsoon\\t1\\tms\\tat most\\t2\\tmet\\n'
sleep 300 &
echo $! > "$PIDFILE"
sleep 300""",
    # Says what it was given.
    "echo_bench": """printf 'BENCH\\targs [%s] quick [%s] display [%s]\\t1\\t-\\tat most\\t1\\tmet\\n' "$*" "$BENCH_QUICK" "$DISPLAY" """,
}


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class BenchScriptTest(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="bench-script-test-")
        self.bench = os.path.join(self.build, "bench")
        os.makedirs(self.bench)
        for name, body in PROGRAMS.items():
            path = os.path.join(self.bench, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, stat.S_IRWXU)
        # Not programs: no suffix, not executable.
        open(os.path.join(self.bench, "notes.txt"), "w").close()
        with open(os.path.join(self.bench, "unmarked_bench"), "w") as f:
            f.write("#!/bin/sh\nexit 9\n")
        self.pidfile = os.path.join(self.build, "child.pid")

    def tearDown(self):
        shutil.rmtree(self.build, ignore_errors=True)

    def run_bench(self, *args, env_extra=None):
        env = dict(os.environ, PIDFILE=self.pidfile, DISPLAY=":77")
        env.update(env_extra or {})
        env = {k: v for k, v in env.items() if v is not None}
        return subprocess.run([sys.executable, SCRIPT, "--no-build", "--build-dir", self.build, *args],
                              capture_output=True, text=True, env=env, timeout=120)

    def rows(self, out):
        lines = out.splitlines()
        start = next(i for i, l in enumerate(lines) if l.startswith("program"))
        rows = []
        for l in lines[start + 2:]:
            if not l.strip():
                break
            rows.append([c for c in l.split("  ") if c.strip()])
        return [[c.strip() for c in r] for r in rows]

    def test_one_table_of_every_program_with_status_and_limit(self):
        t0 = time.monotonic()
        r = self.run_bench("--timeout", "3")
        self.assertLess(time.monotonic() - t0, 60)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        rows = self.rows(r.stdout)
        self.assertIn(["alpha_bench", "first paint, median", "120 ms", "<= 250 ms", "yes"], rows)
        self.assertIn(["alpha_bench", "samples", "12 1/s", ">= 30 1/s", "NO"], rows)
        self.assertIn(["broken_bench", "(program)", "exit 3", "ok", "NO"], rows)
        # Stopped at its limit, with what it printed before kept, and its child gone.
        self.assertIn(["slow_bench", "soon", "1 ms", "<= 2 ms", "yes"], rows)
        self.assertIn(["slow_bench", "(program)", "stopped after 3 s", "ok", "NO"], rows)
        with open(self.pidfile) as f:
            child = int(f.read())
        time.sleep(0.5)
        self.assertFalse(alive(child))
        self.assertFalse(any(r[0] == "unmarked_bench" for r in rows))
        # The programs' own words are kept.
        with open(os.path.join(self.bench, "logs", "alpha_bench.txt")) as f:
            self.assertIn("alpha: first paint 120 ms (target 250)", f.read())

    def test_names_pick_programs_and_quick_reaches_them(self):
        r = self.run_bench("echo", "--quick")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        rows = self.rows(r.stdout)
        self.assertEqual(rows, [["echo_bench", "args [] quick [1] display [:77]", "1", "<= 1", "yes"]])
        r = self.run_bench("nosuch")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("nosuch", r.stderr)

    @unittest.skipIf(shutil.which("Xvfb") is None, "no Xvfb")
    def test_a_private_x_server_when_there_is_no_display(self):
        r = self.run_bench("echo_bench", env_extra={"DISPLAY": None})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        figure = self.rows(r.stdout)[0][1]
        self.assertRegex(figure, r"display \[:\d+\]")
        self.assertNotIn("display [:77]", figure)


if __name__ == "__main__":
    unittest.main()
