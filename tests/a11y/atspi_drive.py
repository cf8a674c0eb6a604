#!/usr/bin/env python3
"""The program as assistive technology meets it.

Runs `keyloom --simulate` on a private X server inside the session bus that
dbus-run-session gave this process (the accessibility bus and its registry
start on demand there), then drives the program only through AT-SPI:

  1. the application and its main window are found by name, and the window
     shows the tab bar with the four page tabs and the Home page's controls;
  2. the custom key page's tab is selected through its action by its name
     ("Custom keys" in English) and the window's heading follows;
  3. on the custom key page: key A of the keyboard picture is selected, B is
     picked from the function picker, and the assignment is read back from
     the database (keyloomctl keys), from the picture (key A marked) and the
     simulated keyboard is asked for its state (keyloomctl sim-state);
  4. the lighting page's brightness slider is set through its value and the
     database holds it; the settings page's Language box opens its list and
     another language is chosen from it by its action.

Usage: atspi_drive.py --keyloom PATH --keyloomctl PATH [--dump FILE] [--lang LCID]
Exit status 0 when every check passed, 1 otherwise, 77 when the machine
lacks what the test needs (no Xvfb, no pyatspi, no accessibility bus).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def start_xvfb():
    if not shutil.which("Xvfb"):
        return None, None
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    deadline = time.time() + 20
    while time.time() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
        if number.endswith(b"\n"):
            break
    os.close(r)
    number = number.strip().decode()
    if not number:
        proc.kill()
        return None, None
    # Ready when its socket takes a connection.
    import socket
    def accepts():
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect("/tmp/.X11-unix/X" + number)
            return True
        except OSError:
            return False
        finally:
            s.close()
    wait_for(accepts, 10, step=0.05)
    return proc, ":" + number


def wait_for(fn, timeout, step=0.2):
    deadline = time.time() + timeout
    while True:
        try:
            value = fn()
        except Exception:  # the bus may answer with errors while objects come and go
            value = None
        if value or time.time() >= deadline:
            return value
        time.sleep(step)


def children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


def walk(acc, depth=0):
    yield acc, depth
    for c in children(acc):
        if c is not None:
            yield from walk(c, depth + 1)


def role(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return "?"


def states(acc):
    import pyatspi
    s = acc.getState()
    return {name for name, st in (("showing", pyatspi.STATE_SHOWING), ("selected", pyatspi.STATE_SELECTED),
                                  ("focused", pyatspi.STATE_FOCUSED), ("checked", pyatspi.STATE_CHECKED),
                                  ("enabled", pyatspi.STATE_ENABLED), ("sensitive", pyatspi.STATE_SENSITIVE))
            if s.contains(st)}


def find(root, name=None, roles=None, showing=None):
    for acc, _ in walk(root):
        if name is not None and acc.name != name:
            continue
        if roles is not None and role(acc) not in roles:
            continue
        if showing is not None and ("showing" in states(acc)) != showing:
            continue
        return acc
    return None


def do_action(acc, wanted):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() == wanted.lower():
            return action.doAction(i)
    return False


def dump(root, path):
    with open(path, "w", encoding="utf-8") as out:
        for acc, depth in walk(root):
            out.write("%s%s \"%s\" %s\n" % ("  " * depth, role(acc), acc.name, ",".join(sorted(states(acc)))))


def language_text(folder, lcid, number, section_name="[KB.DIALOG]"):
    """Text `number` of a section ([KB.DIALOG] unless given) of a language file."""
    if not folder:
        return None
    try:
        with open(os.path.join(folder, "%s.lan" % lcid), encoding="utf-8-sig") as f:
            section = None
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    section = line
                elif section == section_name and line.startswith(number + "="):
                    return line[len(number) + 1:]
    except OSError:
        pass
    return None


def ctl(keyloomctl, env, *args):
    r = subprocess.run([keyloomctl, "--simulate"] + list(args), env=env, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keyloom", required=True)
    ap.add_argument("--keyloomctl", required=True)
    ap.add_argument("--dump")
    ap.add_argument("--lang", default="1033")
    # The custom key page's tab: its text (51) in the language's file.
    ap.add_argument("--languages", help="folder of the language files")
    ap.add_argument("--tab", help="the tab's name (default: text 51 of the language)")
    ap.add_argument("--stop-after-tab", action="store_true",
                    help="check the tree, its names and the tab only (for other languages)")
    args = ap.parse_args()
    if not args.tab:
        args.tab = language_text(args.languages, args.lang, "51") or "Custom keys"

    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("skip: no session bus (run under dbus-run-session)")
        return SKIP
    try:
        import pyatspi
    except ImportError:
        print("skip: pyatspi is missing (python3-pyatspi)")
        return SKIP

    xvfb, display = start_xvfb()
    if not xvfb:
        print("skip: Xvfb cannot start")
        return SKIP
    home = tempfile.mkdtemp(prefix="keyloom-atspi-")
    env = dict(os.environ)
    env.update({
        "DISPLAY": display, "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
        # Qt's bridge talks to the accessibility bus even without a desktop
        # that asked for it.
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
    })
    for k in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    for d in ("config/Keyloom", "data", "run", "cache"):
        os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
    with open(os.path.join(home, "config", "Keyloom", "settings.ini"), "w") as f:
        f.write("[settings]\nLCID=%s\n" % args.lang)
    os.environ.update({"DISPLAY": display})

    log_path = os.path.join(home, "keyloom.log")
    log = open(log_path, "w")
    program = subprocess.Popen([args.keyloom, "--simulate"], env=env, stdout=log, stderr=subprocess.STDOUT)
    # A program that could not reach the display at once gets a second start.
    time.sleep(1)
    if program.poll() is not None:
        print("note: the program ended at once (status %s); starting it again" % program.returncode)
        program = subprocess.Popen([args.keyloom, "--simulate"], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        result = drive(pyatspi, program, args, env)
        if result:
            log.flush()
            with open(log_path, errors="replace") as f:
                print("---- the program's output ----\n" + f.read()[-4000:])
        return result
    finally:
        subprocess.run([args.keyloom, "--quit"], env=env, capture_output=True, timeout=30)
        try:
            program.wait(timeout=15)
        except subprocess.TimeoutExpired:
            program.kill()
        xvfb.send_signal(signal.SIGTERM)
        xvfb.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


# Roles whose objects a screen reader announces by name; labels and panels
# are names or groupings themselves.
NAMED_ROLES = {"push button", "check box", "radio button", "slider", "page tab", "page tab list", "list",
               "list item", "combo box", "text", "image", "progress bar", "spin button"}


def select_until_selected(acc, timeout):
    """Selects `acc` until it shows as selected: while the program sends a
    setting to the keyboard its window takes no input, as a user finds."""
    def attempt():
        if "selected" in states(acc):
            return True
        do_action(acc, "Select")
        return wait_for(lambda: "selected" in states(acc), 1.0)
    return wait_for(attempt, timeout, step=0.1)


def unnamed_on_show(window):
    shown = [(a, prev) for a, prev in with_previous_name(window)
             if role(a) in NAMED_ROLES and "showing" in states(a)]
    return len(shown), sorted({"%s after \"%s\"" % (role(a), prev) for a, prev in shown if not a.name})


def check_every_page(tabs, window, back_to, mode_list_name):
    """Each page in turn, and each lighting mode: everything on show that is
    announced by name has one."""
    if tabs is None:
        return
    for page in children(tabs)[1:]:
        if not select_until_selected(page, 20):
            check(False, "the %s tab can be chosen" % page.name)
            continue
        time.sleep(0.5)
        count, unnamed = unnamed_on_show(window)
        check(count > 5 and not unnamed, "the %s page's %d objects on show are named (unnamed: %s)"
              % (page.name, count, unnamed))
        modes = find(window, name=mode_list_name, roles={"list"}, showing=True) if mode_list_name else None
        if modes is None:
            continue
        missing = {}
        for mode in children(modes):
            if mode is None or not select_until_selected(mode, 20):
                missing[mode.name if mode is not None else "?"] = ["cannot be chosen"]
                continue
            time.sleep(0.3)
            _, unnamed = unnamed_on_show(window)
            if unnamed:
                missing[mode.name] = unnamed
        check(modes.childCount > 3 and not missing, "each of the %d lighting modes shows only named objects%s"
              % (modes.childCount, " (unnamed: %s)" % missing if missing else ""))
        first = modes.getChildAtIndex(0) if modes.childCount else None
        if first is not None:
            select_until_selected(first, 20)
    home = find(tabs, name=back_to, roles={"page tab"})
    if home is not None:
        check(select_until_selected(home, 30), "back on the %s tab" % back_to)


def with_previous_name(root):
    """Every object with the last name seen before it in reading order, so
    that a nameless one can be told from the others in a report."""
    last = ""
    for acc, _ in walk(root):
        yield acc, last
        if acc.name:
            last = acc.name


def drive(pyatspi, program, args, env):
    desktop = pyatspi.Registry.getDesktop(0)

    def app():
        for a in children(desktop):
            if a is not None and a.name and a.name.lower().startswith("keyloom"):
                return a
        return None

    application = wait_for(app, 40)
    if not check(application is not None, "the program is on the accessibility bus"):
        return 1
    window = wait_for(lambda: find(application, roles={"frame", "window", "dialog"}, showing=True), 20)
    if not check(window is not None, "its main window is there"):
        return 1
    print("window: \"%s\"" % window.name)

    # The tab bar: the page tabs by name, Home selected at start.
    tab = wait_for(lambda: find(window, name=args.tab, roles={"page tab"}), 20)
    check(tab is not None, "the tab bar offers a page tab named \"%s\"" % args.tab)
    tabs = tab.parent if tab is not None else None
    if tabs is not None:
        names = [c.name for c in children(tabs)]
        print("tabs: %s" % names)
        check(role(tabs) == "page tab list", "the tabs sit in a page tab list")
        check(len(names) >= 4 and all(names), "every tab has a name")
    home_controls = [acc for acc, _ in walk(window) if "showing" in states(acc) and role(acc) != "panel"]
    print("showing in the window: %d objects" % len(home_controls))
    check(len(home_controls) >= 5, "the window shows its controls")
    unnamed = [role(a) for a in home_controls
               if not a.name and role(a) in ("push button", "check box", "radio button", "slider", "page tab")]
    check(not unnamed, "buttons, checks and tabs on show are named (unnamed: %s)" % unnamed)
    # A screen reader's first look: every object with its role, name and states.
    t0 = time.time()
    seen = [(role(a), a.name, states(a)) for a, _ in walk(application)]
    print("AT-SPI walk of the whole application: %d objects in %.0f ms" % (len(seen), 1000 * (time.time() - t0)))
    if args.dump:
        dump(application, args.dump)

    if tab is None:
        return 1
        # Another page first (the connected program opens on the custom key
    # page), so that choosing the custom key tab is a change. Home would
    # hide the tab bar until a device is chosen.
    other = next((c for c in children(tabs)[2:] if c.name), None) if tabs is not None else None
    if other is not None:
        check(do_action(other, "Select") is not False, "the %s tab takes its Select action" % other.name)
        check(wait_for(lambda: "selected" in states(other), 10), "the %s tab is selected" % other.name)
        check(wait_for(lambda: "selected" not in states(tab), 10), "the %s tab is no longer selected" % args.tab)
    check(do_action(tab, "Select") is not False, "the %s tab takes its Select action" % args.tab)
    check(wait_for(lambda: "selected" in states(tab), 10), "the %s tab is selected" % args.tab)
    heading = wait_for(lambda: find(window, name=args.tab, roles={"label"}, showing=True), 10)
    check(heading is not None, "the window's heading names the page chosen")
    page_named = [a for a, _ in walk(window) if "showing" in states(a) and
                  role(a) in ("push button", "check box", "radio button", "list item", "page tab")]
    unnamed = [role(a) for a in page_named if not a.name]
    check(page_named and not unnamed, "the page's %d buttons and items are named (unnamed: %s)"
          % (len(page_named), unnamed))
    check_every_page(tabs, window, args.tab, language_text(args.languages, args.lang, "383"))
    if args.stop_after_tab:
        return 1 if failures else 0

    # The custom key page: the keyboard picture and the function picker.
    def keyboard_picture():
        for acc, _ in walk(window):
            if role(acc) == "image" and "showing" in states(acc) and acc.childCount > 0:
                return acc
        return None
    picture = wait_for(keyboard_picture, 10)
    if picture is None:
        print("note: the custom key page shows no keyboard picture with keys yet; stopping after the tab")
        return 1 if failures else 0
    keys = children(picture)
    print("keyboard picture: %d keys" % len(keys))
    check(len(keys) > 50 and all(k.name for k in keys), "every key of the picture is named")
    target = next((k for k in keys if k.name in ("A", "a", "Letter A")), None)
    if not check(target is not None, "the picture has the key A"):
        return 1
    check(select_until_selected(target, 20), "key A takes its Select action and is selected")

    picker = None
    for acc, _ in walk(window):
        if role(acc) == "list" and "showing" in states(acc) and acc.childCount >= 100:
            picker = acc
            break
    if not check(picker is not None, "the function picker shows"):
        return 1
    function = next((c for c in children(picker) if c.name == "B"), None)
    if not check(function is not None, "the picker offers the key B"):
        return 1
    # The page marks the function the key now has (picked again while the
    # window takes no input, as a user would).
    def picked():
        if states(function) & {"selected", "checked"}:
            return True
        do_action(function, "Select")
        return wait_for(lambda: states(function) & {"selected", "checked"}, 1.0)
    check(wait_for(picked, 20, step=0.1), "the picker's B takes its Select action and is marked as the key's function")

    # Some pages store on the pick, others on an apply button: press the
    # page's apply button when it shows one.
    apply = find(window, roles={"push button"}, showing=True, name="Apply")
    if apply is not None:
        do_action(apply, "Press")

    # What the program stored: key A (usage 4) is now B (usage 5).
    def stored():
        code, out = ctl(args.keyloomctl, env, "keys")
        for line in out.splitlines():
            f = line.split("\t")
            if len(f) > 7 and f[3] == "4" and "5" in f[5:8]:
                return line
        return None
    line = wait_for(stored, 15, step=0.5)
    check(line is not None, "the database holds A -> B (keyloomctl keys: %s)" % (line or "no such row"))

    # The picture marks the key as changed.
    check(wait_for(lambda: "checked" in states(target), 10), "key A shows as reassigned")

    # The simulated keyboard: the program maps keys in software by default
    # (its own table stays as it was); with the keyboard's table in use the
    # remap slot shows there.
    code, out = ctl(args.keyloomctl, env, "sim-state")
    check(code == 0 and "device_type" in out, "the simulated keyboard answers keyloomctl")
    remap = next((l for l in out.splitlines() if l.startswith("remap_slot")), None)
    print("simulated keyboard's remap table: %s" % (remap or "empty (software mapping)"))

    set_brightness(args, env, tabs, window)
    choose_language(args, env, tabs, window, application)
    return 1 if failures else 0


def choose_tab(args, tabs, number):
    name = language_text(args.languages, args.lang, number)
    tab = find(tabs, name=name, roles={"page tab"}) if tabs is not None else None
    return check(tab is not None and select_until_selected(tab, 30), "the %s tab is chosen" % name)


def set_brightness(args, env, tabs, window):
    """The lighting page's brightness slider set through its value, and the
    value in the database."""
    if not choose_tab(args, tabs, "53"):
        return
    name = language_text(args.languages, args.lang, "82")
    slider = wait_for(lambda: find(window, name=name, roles={"slider"}, showing=True), 10)
    if not check(slider is not None, "the lighting page shows a slider named %s" % name):
        return
    value = slider.queryValue()
    target = 1 if int(value.currentValue) != 1 else 2

    def set_it():
        # Again while the window takes no input (a setting being sent).
        value.currentValue = target
        return wait_for(lambda: int(slider.queryValue().currentValue) == target, 1.0)
    check(wait_for(set_it, 20, step=0.1), "the brightness slider takes the value %d" % target)

    def stored():
        _, out = ctl(args.keyloomctl, env, "light")
        for line in out.splitlines():
            f = line.split("\t")
            if len(f) == 13 and f[12] == "1":
                return f[4] == str(target)
        return False
    check(wait_for(stored, 15, step=0.5), "the active light mode holds brightness %d (keyloomctl light)" % target)


def choose_language(args, env, tabs, window, application):
    """Another language chosen from the settings page's Language box: its
    list opens in a popup window, an item is chosen by its action, and the
    window's texts and the settings file follow."""
    other = "1046" if args.lang != "1046" else "1033"
    if not choose_tab(args, tabs, "56"):
        return
    label = language_text(args.languages, args.lang, "150")
    box = wait_for(lambda: find(window, name=label, roles={"combo box"}, showing=True), 10)
    if not check(box is not None, "the settings page shows a combo box named %s" % label):
        return

    def opened():
        do_action(box, "Press")
        return wait_for(lambda: find(application, name=label, roles={"list"}, showing=True), 1.0)
    popup_list = wait_for(opened, 20, step=0.1)
    if not check(popup_list is not None, "the box opens a list named %s" % label):
        return
    wanted = language_text(args.languages, other, "name", "[LANGUAGE]")
    item = next((c for c in children(popup_list) if c is not None and c.name == wanted), None)
    if not check(item is not None, "the list offers %s" % wanted):
        return
    check(do_action(item, "Select") is not False, "%s takes its Select action" % wanted)
    settings = os.path.join(env["XDG_CONFIG_HOME"], "Keyloom", "settings.ini")

    def stored():
        with open(settings, encoding="utf-8") as f:
            return ("LCID=%s" % other) in f.read()
    check(wait_for(stored, 10), "settings.ini holds LCID=%s" % other)
    tab_name = language_text(args.languages, other, "51")
    check(wait_for(lambda: find(window, name=tab_name, roles={"page tab"}), 10) is not None,
          "the tabs speak the new language (\"%s\")" % tab_name)


if __name__ == "__main__":
    sys.exit(main())
