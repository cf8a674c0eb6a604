// Linked into every program and test of a thread-sanitizer build (the
// sanitizer reads these from the executable, not from a library).
//
// What the thread sanitizer cannot judge in a program on an uninstrumented Qt:
// - Qt's image routines split large scaling, conversion and loading work
//   over its own thread pool (whose tasks, wait conditions and buffers it
//   makes and deletes) and join it with locks of its own; the copies and
//   allocations its core library (and the GLib under it) make inside its
//   own threads are left unchecked;
// - the sound server's client library hands packets between its threads
//   under locks of its own;
// - a control's children lock and its window's control list lock are taken
//   in either order, but only ever on the UI thread (other threads reach
//   controls through posted calls).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Gui.so.6\n"
           "race:QRunnable::create\n"
           "race:QThreadPool\n"
           "race:QWaitCondition\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race:libpulsecommon\n"
           "deadlock:MPanel::DrawSubControls\n";
}

// The longest access history, so that the older side of a report (and with
// it the suppressions above) is found.
extern "C" const char* __tsan_default_options() { return "history_size=7"; }
