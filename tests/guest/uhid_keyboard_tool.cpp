// keyloom-uhid-keyboard: a keyboard of config.xml on the real HID bus, for
// trying the program by hand in the guest (tests/guest/run-guest --shell).
//
//   keyloom-uhid-keyboard TYPE MODE [asleep]
//
// Prints its hidraw nodes and stays plugged in until SIGINT or SIGTERM
// arrives (or, on a terminal, Enter), then prints every transfer it saw (the
// simulator's trace format) and the firmware model's state.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "tests/guest/uhid_keyboard.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "asleep") != 0)) {
        std::cerr << "usage: keyloom-uhid-keyboard TYPE MODE [asleep]\n";
        return 2;
    }
    guest::UhidSetup setup;
    setup.deviceType = std::atoi(argv[1]);
    setup.mode = std::atoi(argv[2]);
    setup.asleep = argc == 4;
    guest::UhidKeyboard kb(setup);
    std::string why;
    if (!kb.Plug(&why)) {
        std::cerr << "keyloom-uhid-keyboard: " << why << "\n";
        return 1;
    }
    for (const std::string& node : kb.HidrawNodes()) std::cout << node << "\n";
    std::cout.flush();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const bool terminal = isatty(STDIN_FILENO) != 0;
    char buf[256];
    while (!stopRequested) {
        pollfd p{terminal ? STDIN_FILENO : -1, POLLIN, 0};
        if (poll(&p, 1, 200) > 0 && read(STDIN_FILENO, buf, sizeof buf) >= 0) break;
    }
    kb.Unplug();
    for (const std::string& line : kb.TraceLines()) std::cout << line << "\n";
    std::cout << kb.FirmwareSnapshot().Describe();
    return 0;
}
