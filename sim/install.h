// Putting a simulated keyboard in place of the HID bus for the whole process:
// the program (--simulate), keyloomctl (--simulate) and tests call this
// before the first scan, and the process-wide DeviceManager then talks to
// the simulator.
#pragma once

#include <memory>
#include <string>

#include "sim/simulated_keyboard.h"

namespace sim {

// What --simulate= asks for: "TYPE[,MODE[,asleep]]". An empty text gives
// 201 on the cable. "asleep" puts the keyboard to sleep behind its receiver
// (SimulatedKeyboard::SetAsleep) and needs mode 1 or 2: the cable powers the
// keyboard.
struct SimulateChoice {
    int deviceType = 201;
    int mode = 0;
    bool asleep = false;
};
// False, leaving `choice` as it was, for anything else.
bool ParseSimulateOption(const std::string& text, SimulateChoice& choice);
// Several keyboards plugged in at once: choices joined by '+', as in
// "201,0+101,0". One keyboard of each type; false (leaving `choices` as it
// was) for a repeated type or any part ParseSimulateOption refuses. An empty
// text gives the one default keyboard.
bool ParseSimulateList(const std::string& text, std::vector<SimulateChoice>& choices);
// "TYPE[,MODE]" only: false when the text asks for more than these two hold.
bool ParseSimulateOption(const std::string& text, int& deviceType, int& mode);

// The connections of a keyboard type as config.xml in the program folder
// lists them (vendor and product id per mode; Bluetooth when the mode's
// interface pattern names the HID-over-GATT service). Empty when the file or
// the type is missing.
std::vector<SimConnection> ConnectionsFromConfig(int deviceType);

// The state file a simulated keyboard of this type keeps by default:
// $XDG_DATA_HOME/keyloom-sim/keyboard-<type>.state (the folder is created).
std::string DefaultStateFile(int deviceType);

// Builds a simulated bus with one keyboard of `deviceType` (connections from
// config.xml), attaches it in `mode` (-1: every mode it has), and makes it
// the default bus, so that DeviceManager::Instance() uses it. `stateFile`
// empty: no memory between runs. Null when config.xml has no such keyboard
// or no such mode. A second install replaces the first.
std::shared_ptr<SimulatedKeyboard> InstallSimulatedKeyboard(int deviceType, int mode, const std::string& stateFile);
// The same with a keyboard described by the caller.
std::shared_ptr<SimulatedKeyboard> InstallSimulatedKeyboard(const SimKeyboardSetup& setup, int mode);
// Several keyboards on one bus, each attached in its own mode (-1: all of
// its modes), the first one being what InstalledKeyboard() gives. Empty
// (nothing installed) when any of them has no such mode.
struct SimPlug {
    SimKeyboardSetup setup;
    int mode = 0;
};
std::vector<std::shared_ptr<SimulatedKeyboard>> InstallSimulatedKeyboards(const std::vector<SimPlug>& plugs);
// A keyboard as --simulate describes it: connections from config.xml, the
// default state file of its type. False when config.xml has no such type.
bool SetupFromChoice(const SimulateChoice& choice, SimKeyboardSetup& setup);

// What is installed, or null (the first keyboard when there are several).
std::shared_ptr<SimulatedKeyboard> InstalledKeyboard();
// Every installed keyboard in the order given.
std::vector<std::shared_ptr<SimulatedKeyboard>> InstalledKeyboards();
std::shared_ptr<SimulatedBus> InstalledBus();
// Puts the real bus back (the process-wide manager closes what it had open).
void UninstallSimulatedKeyboard();

}  // namespace sim
