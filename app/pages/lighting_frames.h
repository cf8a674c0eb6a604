// The lighting page's preview frames: what the keyboard picture animates in
// its lighting mode (one alpha byte per key and frame) so that the picture
// moves the way the keyboard's own effect does.
#pragma once

#include <vector>

#include "tavri/types.h"

namespace lighting {

enum class Motion {
    Steady,     // one frame
    Pulse,      // every key brightens and fades together
    Sweep,      // a band travels across the keyboard (left/right or up/down)
    Ripple,     // a ring grows from the centre
    Twinkle,    // scattered keys light and fade
};

// The motion of a mode, from its name's text key (the modes are named by the
// effect they make).
Motion MotionOfMode(int nameTextKey, bool vertical);

struct FrameRequest {
    Motion motion = Motion::Steady;
    int brightness = 4;     // 0 .. brightnessMax
    int brightnessMax = 4;
    bool reverse = false;   // sweep right-to-left or bottom-to-top
    bool vertical = false;  // sweep along the rows
};

constexpr int kAnimatedFrames = 24;

// `colour` (0x00BBGGRR) at `brightness` of `brightnessMax`.
COLORREF Scaled(COLORREF colour, int brightness, int brightnessMax);

// Frames for keys at `keyRects` (any coordinates): key count x frame count
// bytes, frame after frame. Brightness 0 gives dark keys.
std::vector<BYTE> MakeFrames(const FrameRequest& request, const std::vector<CRect>& keyRects);

}  // namespace lighting
