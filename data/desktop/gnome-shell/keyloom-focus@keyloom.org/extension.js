/* Tells Keyloom which window has the focus, over Keyloom's D-Bus interface,
 * so that its per-application keyboard profiles follow it. Enable it once:
 *     gnome-extensions enable keyloom-focus@keyloom.org
 *
 * The names sent: the Wayland app id, or the X11 WM_CLASS instance and class;
 * three empty strings when no window has the focus. Keyloom starting later
 * hears the window focused then, as soon as its name appears on the bus. */
'use strict';

const { Gio, GLib, Meta } = imports.gi;

const BUS_NAME = 'org.keyloom.Keyloom1';
const OBJECT_PATH = '/org/keyloom/Keyloom1';
const INTERFACE = 'org.keyloom.Keyloom1';

function focusNames(win) {
    if (!win)
        return ['', '', ''];
    const wmClass = win.get_wm_class() || '';
    // Under Wayland the shell gives the app id as the window's class.
    if (win.get_client_type() === Meta.WindowClientType.WAYLAND)
        return [wmClass, '', ''];
    return ['', win.get_wm_class_instance() || '', wmClass];
}

class Extension {
    constructor() {
        this._focusId = 0;
        this._watchId = 0;
    }

    enable() {
        this._focusId = global.display.connect('notify::focus-window', () => this._report());
        this._watchId = Gio.bus_watch_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameWatcherFlags.NONE,
            () => this._report(), null);
    }

    disable() {
        if (this._focusId)
            global.display.disconnect(this._focusId);
        if (this._watchId)
            Gio.bus_unwatch_name(this._watchId);
        this._focusId = 0;
        this._watchId = 0;
    }

    _report() {
        // Never starts Keyloom, never waits for it: the shell must not stall.
        Gio.DBus.session.call(BUS_NAME, OBJECT_PATH, INTERFACE, 'ReportFocus',
            new GLib.Variant('(sss)', focusNames(global.display.focus_window)), null,
            Gio.DBusCallFlags.NO_AUTO_START, 1000, null, null);
    }
}

function init() {
    return new Extension();
}
