/*
 * Registers the main window's runner with start-up, then runs start-up with the command line.
 */
#include "app/main_window_runner.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    SetMainWindowRunner(RunMainWindow);
    return RunStartup(argc, argv);
}
