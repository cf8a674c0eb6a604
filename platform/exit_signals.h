// SIGTERM, SIGINT and SIGHUP as an orderly exit: the signal is taken by a
// tiny handler that only writes to a pipe, and the program's own exit code
// runs on a thread of its own, where it may take locks, release the virtual
// keys and end the keyboard grab before the process goes.
//
// SIGHUP comes when the terminal or the session that started the program
// goes away; a program started under nohup finds it ignored and keeps it so,
// as the user asked.
#pragma once

#include <functional>

namespace platform {

// Installs the handlers (again: replaces the function). `onSignal` gets the
// signal number; it normally ends the process. True when installed.
bool InstallExitSignalHandler(std::function<void(int signal)> onSignal);

}  // namespace platform
