// The desktop scripts that report the focused window, checked without their
// desktops: each file compiles, its metadata is what its desktop loads, and,
// run against stand-ins of KWin's scripting API and of GNOME Shell's imports,
// every D-Bus call it makes is ReportFocus as data/dbus/ describes it, with
// the names of the window given.
//
//   node desktop_scripts_test.js <data folder>
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const data = process.argv[2];
let failures = 0;
function check(name, fn) {
    try {
        fn();
        console.log(`ok   ${name}`);
    } catch (e) {
        failures++;
        console.log(`FAIL ${name}\n     ${e.stack || e}`);
    }
}

// ReportFocus as the shipped interface description has it.
const xml = fs.readFileSync(path.join(data, 'dbus', 'org.keyloom.Keyloom1.xml'), 'utf8');
const iface = /<interface name="([^"]+)"/.exec(xml)[1];
const method = /<method name="ReportFocus">([\s\S]*?)<\/method>/.exec(xml);
const argTypes = method ? [...method[1].matchAll(/<arg [^>]*type="([^"]+)"[^>]*direction="in"/g)].map(m => m[1]) : [];
const busName = iface;
const objectPath = '/' + iface.replace(/\./g, '/');

function assertReportFocus(call, names) {
    assert.deepStrictEqual([call.service, call.path, call.iface, call.method],
        [busName, objectPath, iface, 'ReportFocus']);
    assert.strictEqual(call.args.length, argTypes.length, 'argument count against the interface');
    call.args.forEach((a, i) => assert.strictEqual(argTypes[i] === 's' && typeof a, 'string', `argument ${i}`));
    // Arrays made inside the script's context are of another realm.
    assert.deepStrictEqual(Array.from(call.args), names);
}

check('the interface describes ReportFocus(sss)', () => {
    assert.deepStrictEqual(argTypes, ['s', 's', 's']);
});

// ---- KWin --------------------------------------------------------------------------
const kwinDir = path.join(data, 'desktop', 'kwin', 'keyloom-focus');
const kwinMeta = JSON.parse(fs.readFileSync(path.join(kwinDir, 'metadata.json'), 'utf8'));
const kwinMain = path.join(kwinDir, 'contents', kwinMeta['X-Plasma-MainScript'] || '');
check('KWin script metadata', () => {
    assert.strictEqual(kwinMeta.KPlugin.Id, path.basename(kwinDir));
    assert.strictEqual(kwinMeta.KPackageStructure, 'KWin/Script');
    assert.strictEqual(kwinMeta['X-Plasma-API'], 'javascript');
    assert.ok(kwinMeta.KPlugin.Name && kwinMeta.KPlugin.Description);
    assert.ok(fs.existsSync(kwinMain), kwinMain);
});

function signal() {
    const slots = [];
    return { connect: fn => slots.push(fn), disconnect: fn => slots.splice(slots.indexOf(fn), 1), emit: (...a) => slots.forEach(s => s(...a)), slots };
}

function runKWin(version) {
    const calls = [];
    const activated = signal();
    const game = { resourceName: 'game.bin', resourceClass: 'Game', desktopFileName: '' };
    const workspace = version === 6 ? { windowActivated: activated, activeWindow: game }
                                    : { clientActivated: activated, activeClient: game };
    const context = vm.createContext({
        workspace,
        callDBus: (service, p, i, m, ...args) => calls.push({ service, path: p, iface: i, method: m, args }),
    });
    new vm.Script(fs.readFileSync(kwinMain, 'utf8'), { filename: kwinMain }).runInContext(context);
    return { calls, activated };
}

for (const version of [5, 6]) {
    check(`KWin ${version}: the active window at load, then every activation`, () => {
        const { calls, activated } = runKWin(version);
        assert.strictEqual(activated.slots.length, 1);
        assert.strictEqual(calls.length, 1);
        assertReportFocus(calls[0], ['', 'game.bin', 'Game']);
        activated.emit({ resourceName: 'konsole', resourceClass: 'konsole', desktopFileName: 'org.kde.konsole' });
        activated.emit(null);  // the desktop itself
        activated.emit({ resourceName: undefined, resourceClass: 'x', desktopFileName: null });
        assert.strictEqual(calls.length, 4);
        assertReportFocus(calls[1], ['org.kde.konsole', 'konsole', 'konsole']);
        assertReportFocus(calls[2], ['', '', '']);
        assertReportFocus(calls[3], ['', '', 'x']);
    });
}

// ---- GNOME Shell -------------------------------------------------------------------
const uuid = 'keyloom-focus@keyloom.org';
const gnomeDir = path.join(data, 'desktop', 'gnome-shell', uuid);
const gnomeMeta = JSON.parse(fs.readFileSync(path.join(gnomeDir, 'metadata.json'), 'utf8'));
check('GNOME Shell extension metadata', () => {
    assert.strictEqual(gnomeMeta.uuid, path.basename(gnomeDir));
    assert.ok(Array.isArray(gnomeMeta['shell-version']) && gnomeMeta['shell-version'].length > 0);
    // Debian 12's shell, for which the extension is written (imports.gi, init()).
    assert.ok(gnomeMeta['shell-version'].includes('43'));
    assert.ok(gnomeMeta.name && gnomeMeta.description);
});

function runGnome() {
    const calls = [];
    const watches = [];
    const handlers = new Map();
    let nextId = 1;
    const WAYLAND = 0, X11 = 1;
    class Variant {
        constructor(signature, values) { this.signature = signature; this.values = values; }
    }
    const display = {
        focus_window: null,
        connect(sig, fn) { const id = nextId++; handlers.set(id, { sig, fn }); return id; },
        disconnect(id) { handlers.delete(id); },
        emit(sig) { for (const h of handlers.values()) if (h.sig === sig) h.fn(); },
    };
    const Gio = {
        BusType: { SESSION: 2 },
        BusNameWatcherFlags: { NONE: 0 },
        DBusCallFlags: { NONE: 0, NO_AUTO_START: 1 },
        bus_watch_name(type, name, flags, appeared) { watches.push({ type, name, appeared, id: nextId }); return nextId++; },
        bus_unwatch_name(id) { const i = watches.findIndex(w => w.id === id); if (i >= 0) watches.splice(i, 1); },
        DBus: {
            session: {
                call(service, p, i, m, params, replyType, flags, timeout) {
                    assert.ok(params instanceof Variant, 'parameters are a GLib.Variant');
                    assert.strictEqual(params.signature, '(' + argTypes.join('') + ')');
                    calls.push({ service, path: p, iface: i, method: m, args: params.values, flags, timeout });
                },
            },
        },
    };
    const context = vm.createContext({
        imports: { gi: { Gio, GLib: { Variant }, Meta: { WindowClientType: { WAYLAND, X11 } } } },
        global: { display },
    });
    const file = path.join(gnomeDir, 'extension.js');
    new vm.Script(fs.readFileSync(file, 'utf8') + '\n;init', { filename: file }).runInContext(context);
    const ext = vm.runInContext('init()', context);
    const win = (type, cls, inst) => ({ get_client_type: () => type, get_wm_class: () => cls, get_wm_class_instance: () => inst });
    return { ext, calls, watches, handlers, display, win, WAYLAND, X11 };
}

check('GNOME Shell: focus changes and Keyloom appearing are reported, disable lets go', () => {
    const g = runGnome();
    g.ext.enable();
    assert.strictEqual(g.watches.length, 1);
    assert.strictEqual(g.watches[0].name, busName);
    g.display.focus_window = g.win(g.X11, 'Game', 'game.bin');
    g.display.emit('notify::focus-window');
    g.display.focus_window = g.win(g.WAYLAND, 'org.gnome.Console', null);
    g.display.emit('notify::focus-window');
    g.display.focus_window = null;
    g.watches[0].appeared();  // Keyloom started: it hears the focus of now
    assert.strictEqual(g.calls.length, 3);
    assertReportFocus(g.calls[0], ['', 'game.bin', 'Game']);
    assertReportFocus(g.calls[1], ['org.gnome.Console', '', '']);
    assertReportFocus(g.calls[2], ['', '', '']);
    for (const c of g.calls) {
        assert.ok(c.flags & 1, 'never starts Keyloom');
        assert.ok(c.timeout > 0 && c.timeout <= 5000);
    }
    g.ext.disable();
    assert.strictEqual(g.handlers.size, 0);
    assert.strictEqual(g.watches.length, 0);
    g.display.emit('notify::focus-window');
    assert.strictEqual(g.calls.length, 3);
});

if (failures) {
    console.log(`${failures} failed`);
    process.exit(1);
}
