// Starting other programs. Always with an argument vector: nothing here
// ever hands a command line to a shell.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts `path` with `args` (not including argv[0]); returns the process id,
// or -1 when it could not be started.
pid_t StartProcess(const std::string& path, const std::vector<std::string>& args);
// Starts and waits; returns the exit code, or -1 when it could not be started
// or did not exit normally.
int RunProcess(const std::string& path, const std::vector<std::string>& args);
// Opens a file or an address with the desktop's handler (xdg-open).
bool ShellOpen(const std::string& target);
// The running executable's full path.
std::string ExecutablePath();

// When no session bus can be reached without starting one (no
// DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus socket), sets
// DBUS_SESSION_BUS_ADDRESS to "disabled:" for this process and the programs it
// starts: otherwise the window system's accessibility bridge would have
// libdbus autolaunch a bus daemon that outlives the program. True when it did.
bool DisableSessionBusAutolaunch();

}  // namespace platform
