// keyloomctl while the program runs: the commands that have a counterpart on
// the program's session-bus interface go there, so that the program stays
// the only one writing to the keyboard. Output and exit status are those of
// the direct way.
#pragma once

#include <iosfwd>
#include <optional>

#include "cli/ctl.h"

namespace ctl {

// Runs the command over the bus when the program is there and the command
// has a bus form; nothing (and nothing printed) otherwise. Throws UsageError
// for bad arguments, as the direct way does. With --trace, says so on
// standard error (the direct way's trace is its transfers).
std::optional<int> RunOverBus(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace ctl
