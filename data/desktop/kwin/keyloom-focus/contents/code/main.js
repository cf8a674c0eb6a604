// Tells Keyloom which window has the focus. Keyloom loads this script through
// KWin's scripting interface when it starts on a Plasma session; it can also
// be enabled by hand under System Settings > Window Management > KWin Scripts.
//
// KWin 5 names the focused window a client, KWin 6 a window; both are served.
// The names sent: the Wayland app id (desktopFileName), then the X11
// WM_CLASS instance (resourceName) and class (resourceClass); empty strings
// where a window has none, three empty strings when no window has the focus.

function keyloomNames(win) {
    if (!win) return ["", "", ""];
    function text(v) { return v === undefined || v === null ? "" : String(v); }
    return [text(win.desktopFileName), text(win.resourceName), text(win.resourceClass)];
}

function keyloomReport(win) {
    var n = keyloomNames(win);
    // Nothing comes back: Keyloom may not run, and the call must never block KWin.
    callDBus("org.keyloom.Keyloom1", "/org/keyloom/Keyloom1", "org.keyloom.Keyloom1", "ReportFocus", n[0], n[1], n[2]);
}

if (workspace.windowActivated !== undefined) {
    workspace.windowActivated.connect(keyloomReport);
    keyloomReport(workspace.activeWindow);
} else {
    workspace.clientActivated.connect(keyloomReport);
    keyloomReport(workspace.activeClient);
}
