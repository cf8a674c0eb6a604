// What the program's benchmarks share: the headless display platform with
// the test screen, and the program folder of the build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tavri/host.h"
#include "test_support.h"

namespace appbench {

// Starts the toolkit's host on the offscreen platform; says why not when it
// cannot. `program` names the process to the platform.
inline bool StartHeadlessHost(const char* program) {
    const std::string screen = testsupport::SourceDir() + "/tests/toolkit/offscreen.json";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str(), 1);
    setenv("KEYLOOM_PROGRAM_DIR", testsupport::RuntimeDir().c_str(), 1);
    // The platform keeps the arguments for the whole run.
    static std::string name;
    name = program;
    static char* argv[] = {name.data(), nullptr};
    static int argc = 1;
    if (!HostInitialize(argc, argv)) {
        std::printf("the headless host does not start\n");
        return false;
    }
    return true;
}

}  // namespace appbench
