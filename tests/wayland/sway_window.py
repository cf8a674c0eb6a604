#!/usr/bin/env python3
"""The program as a native Wayland client of a headless sway (run inside
tests/wayland/with-sway): the main window floats at its own size with no
title bar of the compositor's, shows what the program draws, every top-level
has a user-facing title, "hide" takes the window away and the next start or
the tray brings it back, --quit ends it, and nothing it started outlives it.

Usage: sway_window.py --keyloom PATH [--tray]
Exit status: 0 passed, 1 failed, 77 skipped (no grim or ImageMagick).
"""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

FAILURES = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        FAILURES.append(what)
    return ok


def swaymsg(*args):
    out = subprocess.run(["swaymsg", *args], check=True, capture_output=True, text=True).stdout
    return json.loads(out) if out.strip().startswith(("{", "[")) else out


def views():
    """Every mapped window: (node, floating) pairs."""
    found = []

    def walk(node, floating):
        if node.get("pid") and node.get("type") in ("con", "floating_con"):
            found.append((node, floating))
        for child in node.get("nodes", []):
            walk(child, floating)
        for child in node.get("floating_nodes", []):
            walk(child, True)

    walk(swaymsg("-t", "get_tree"), False)
    return found


def wait_for(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def views_of(pid):
    return [(n, f) for n, f in views() if n.get("pid") == pid]


def processes():
    """pid -> command line of every process this session can see."""
    result = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if cmd and os.stat(f"/proc/{entry}").st_uid == os.getuid():
            result[int(entry)] = cmd
    return result


def read_ppm(data):
    """(width, height, bytes) of a binary P6 image."""
    parts = []
    pos = 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    pos += 1
    assert parts[0] == b"P6" and parts[3] == b"255"
    return int(parts[1]), int(parts[2]), data[pos:]


def compare_to_reference(rect, reference_png, work):
    """The share of the window's pixels that match the program's own picture."""
    shot = subprocess.run(["grim", "-t", "ppm", "-g", f"{rect['x']},{rect['y']} {rect['width']}x{rect['height']}", "-"],
                          check=True, capture_output=True).stdout
    w, h, got = read_ppm(shot)
    ref_ppm = os.path.join(work, "reference.ppm")
    subprocess.run(["convert", reference_png, "-alpha", "off", ref_ppm], check=True)
    with open(ref_ppm, "rb") as f:
        rw, rh, want = read_ppm(f.read())
    if (w, h) != (rw, rh):
        return 0.0, f"grim {w}x{h}, picture {rw}x{rh}"
    same = 0
    for i in range(0, len(got), 3):
        if abs(got[i] - want[i]) <= 8 and abs(got[i + 1] - want[i + 1]) <= 8 and abs(got[i + 2] - want[i + 2]) <= 8:
            same += 1
    return same / (w * h), f"{w}x{h}"


def settings_file(config_home):
    found = glob.glob(os.path.join(config_home, "*", "settings.ini"))
    return found[0] if found else None


def set_exit_mode(config_home, mode):
    path = settings_file(config_home)
    lines = open(path).read().splitlines() if path else ["[settings]"]
    lines = [l for l in lines if not l.startswith("exit_mode=")]
    at = lines.index("[settings]") + 1 if "[settings]" in lines else 0
    if at == 0:
        lines.insert(0, "[settings]")
        at = 1
    lines.insert(at, f"exit_mode={mode}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def tray_items():
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                          "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                          "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"],
                         capture_output=True, text=True).stdout
    return [line.split('"')[1] for line in out.splitlines() if line.strip().startswith("string")]


class Program:
    def __init__(self, keyloom, log):
        self.proc = subprocess.Popen([keyloom, "--simulate"], stdout=log, stderr=subprocess.STDOUT)

    @property
    def pid(self):
        return self.proc.pid

    def window(self, timeout=10.0):
        return wait_for(lambda: [n for n, f in views_of(self.pid) if n.get("name") != "" and n["rect"]["width"] >= 1000],
                        timeout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keyloom", required=True)
    parser.add_argument("--tray", action="store_true", help="a tray host runs (with-sway --tray)")
    args = parser.parse_args()
    for tool in ("grim", "convert"):
        if not shutil.which(tool):
            print(f"sway_window: {tool} is missing", file=sys.stderr)
            return 1 if os.environ.get("CI") == "true" else 77

    work = tempfile.mkdtemp(prefix="sway-window-")
    config_home = os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config"))
    log = open(os.path.join(work, "keyloom.log"), "w")
    shots = os.path.join(work, "shots")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    made = subprocess.run([args.keyloom, "--simulate", "--screenshots", shots], env=env, stdout=log,
                          stderr=subprocess.STDOUT, timeout=120)
    if not check(made.returncode == 0, "the program's own pictures are made"):
        return 1
    before = set(processes())
    output = swaymsg("-t", "get_outputs")[0]["rect"]

    first = Program(args.keyloom, log)
    found = first.window()
    if not check(bool(found), "the main window maps"):
        return 1
    win = found[0]
    floating = [f for n, f in views_of(first.pid) if n["id"] == win["id"]][0]
    check(floating, "the main window floats")
    check((win["rect"]["width"], win["rect"]["height"]) == (1280, 720),
          f"the main window keeps its size 1280x720 (got {win['rect']['width']}x{win['rect']['height']})")
    check(win["rect"]["width"] < output["width"], "the output is larger than the window (the size is the window's own)")
    check(win.get("border") in ("csd", "none") and win.get("deco_rect", {}).get("height", 0) == 0,
          f"client-side decorations: no title bar from the compositor (border {win.get('border')})")
    check(win.get("name") == "Keyloom", f"the main window's title is Keyloom (got {win.get('name')!r})")
    check(win.get("shell") == "xdg_shell", "native Wayland client, not through XWayland")

    # The page the program opens on, against the picture the program paints
    # of it without any display server (as on X11: the same surface).
    time.sleep(1.0)
    share, size = compare_to_reference(win["rect"], os.path.join(shots, "2-custom-key.png"), work)
    check(share >= 0.99, f"grim's picture of the window matches the program's own picture ({share:.4f} of {size})")

    # The compositor's close: the close question, a floating window of its
    # own with a title a user can read and the main window as its parent.
    swaymsg(f"[pid={first.pid}] kill")
    question = wait_for(lambda: [n for n, f in views_of(first.pid) if n["id"] != win["id"]], 5.0)
    if check(bool(question), "the compositor's close asks the close question"):
        titles = [n.get("name") for n in question]
        check(titles == ["Close button behavior"], f"the close question's title is user-facing (got {titles})")
        check(all(f for n, f in views_of(first.pid) if n["id"] != win["id"]), "the close question floats")
        swaymsg(f"[con_id={question[0]['id']}] kill")
        check(wait_for(lambda: len(views_of(first.pid)) == 1, 5.0), "closing the question unanswered keeps the window")

    # A second start shows the first copy and leaves.
    second = subprocess.run([args.keyloom, "--simulate"], stdout=log, stderr=subprocess.STDOUT, timeout=30)
    check(second.returncode == 0, f"a second start leaves with 0 (got {second.returncode})")
    check(len(views_of(first.pid)) == 1 and first.proc.poll() is None, "the first copy keeps its one window")

    # "Hide" (close to the tray): with a tray the window goes there, without
    # one it still goes away visibly (sway does not minimise).
    set_exit_mode(config_home, 1)
    swaymsg(f"[pid={first.pid}] kill")
    if not check(wait_for(lambda: not views_of(first.pid), 5.0), "closing with \"hide\" unmaps the window"):
        print(repr(open(settings_file(config_home)).read()), [(n.get("name"), f) for n, f in views_of(first.pid)])
    check(first.proc.poll() is None, "and the program keeps running")
    if args.tray:
        items = wait_for(tray_items, 5.0)
        check(bool(items), f"the tray host has the program's icon ({items})")
        if items:
            service, _, path = items[0].partition("/")
            activated = subprocess.run(["dbus-send", "--session", "--print-reply", f"--dest={service}",
                                        "/" + (path or "StatusNotifierItem"), "org.kde.StatusNotifierItem.Activate",
                                        "int32:0", "int32:0"], capture_output=True, text=True)
            check(activated.returncode == 0, f"the tray icon takes the activation ({activated.stderr.strip()})")
            check(bool(first.window(5.0)), "activating the tray icon shows the window")
    else:
        check(not tray_items(), "no tray host runs")
        second = subprocess.run([args.keyloom, "--simulate"], stdout=log, stderr=subprocess.STDOUT, timeout=30)
        check(second.returncode == 0 and bool(first.window(5.0)), "the next start brings the hidden window back")
    focused = wait_for(lambda: [n for n, f in views_of(first.pid) if n.get("focused")], 3.0)
    check(bool(focused), "the window that came back has the focus")

    # --quit ends it, and nothing the program started is left.
    quit_ = subprocess.run([args.keyloom, "--quit"], stdout=log, stderr=subprocess.STDOUT, timeout=30)
    check(quit_.returncode == 0, f"--quit is delivered (exit {quit_.returncode})")
    try:
        first.proc.wait(timeout=15)
        check(first.proc.returncode == 0, f"the program ends with 0 (got {first.proc.returncode})")
    except subprocess.TimeoutExpired:
        check(False, "the program ends after --quit")
        first.proc.kill()
    time.sleep(0.3)
    me = {os.getpid()}
    left = {pid: cmd for pid, cmd in processes().items() if pid not in before and pid not in me}
    check(not left, f"nothing the program started is left ({left})")

    log.close()
    if FAILURES:
        print(open(os.path.join(work, "keyloom.log")).read()[-4000:], file=sys.stderr)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
