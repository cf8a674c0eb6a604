// The main window on the real keyboard or, with
// --simulate, on the simulated one; messages from later copies; the exit
// signals.
#pragma once

#include "app/startup.h"

// Runs the main window modally; returns when it is closed.
void RunMainWindow(const StartupOptions& options);
