// The values keyboard commands are built from, as the keyboard sees them and
// not as the profile database keeps them. The command encoders take these, so
// the wire format does not change when a table gains a column.
#pragma once

namespace core {

// The kinds of macro step that reach the keyboard; the rest (mouse buttons,
// pauses of their own) are played by the program only.
inline constexpr int kStepPress = 2;
inline constexpr int kStepRelease = 3;

// One step of a recorded macro.
struct MacroStep {
    int kind = 0;        // kStepPress, kStepRelease or another kind
    int virtualKey = 0;  // the key, as a virtual-key code
    int delayMs = 0;     // the pause after the step
};

// One lighting mode's settings.
struct LightSetting {
    int mode = 0;
    int brightness = 0;
    int speed = 0;
    int direction = 0;
    bool colourful = false;  // cycle through colours instead of colourValue
    int colourIndex = 0;     // the preset colour chosen in the mode's palette
    int colourValue = 0;     // 0x00BBGGRR
    int configFunc = 0;      // the mode's capability bits; 0x100: takes a per-key option
};

}  // namespace core
