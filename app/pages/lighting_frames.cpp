/*
 * Maps a lighting mode's name key to a motion shape and turns a motion request plus key rectangles
 * into per-key alpha bytes that the keyboard picture animates. MakeFrames takes the keys' bounding
 * box, then for each frame time t in [0,1) gives every key an intensity from its motion, lifts it
 * above a dim floor and scales it by brightness. The output is frame after frame: frame f's bytes
 * start at f times the key count.
 */
#include "app/pages/lighting_frames.h"

#include <algorithm>
#include <cmath>

namespace lighting {

Motion MotionOfMode(int key, bool vertical) {
    switch (key) {
    case 502:  // breathing
    case 504:  // spectrum cycle
    case 512:  // flash
        return Motion::Pulse;
    case 503:  // wave
    case 509:  // snake
    case 510:  // neon
    case 511:  // aurora
    case 518:  // marquee
        return Motion::Sweep;
    case 507:  // raindrop
        return vertical ? Motion::Sweep : Motion::Twinkle;
    case 506:  // ripple
    case 519:  // fireworks
        return Motion::Ripple;
    case 508:  // starlight
        return Motion::Twinkle;
    default:
        return Motion::Steady;
    }
}

// max is raised to at least 1 so a zero max cannot divide by zero; each of the three colour bytes
// is scaled by b/max with integer division, e.g. 0xFF at 2 of 4 gives 127.
COLORREF Scaled(COLORREF colour, int brightness, int max) {
    max = std::max(1, max);
    const int b = std::clamp(brightness, 0, max);
    COLORREF out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int v = static_cast<int>((colour >> shift) & 0xFF) * b / max;
        out |= static_cast<COLORREF>(v) << shift;
    }
    return out;
}

std::vector<BYTE> MakeFrames(const FrameRequest& rq, const std::vector<CRect>& keys) {
    const int max = std::max(1, rq.brightnessMax);
    const double level = std::clamp(rq.brightness, 0, max) / static_cast<double>(max);
    // A steady mode yields a single frame, so the output holds exactly one byte per key.
    const int frames = rq.motion == Motion::Steady ? 1 : kAnimatedFrames;
    std::vector<BYTE> out(keys.size() * static_cast<std::size_t>(frames), 0);
    // No keys gives an empty vector, as 0 keys times any frame count is 0.
    if (keys.empty()) return out;
    CRect bounds = keys.front();
    for (const CRect& r : keys) bounds.UnionRect(bounds, r);
    // Raised to at least 1 so that one key, or keys in a single row or column, cannot divide by
    // zero.
    const double w = std::max(1, bounds.Width());
    const double h = std::max(1, bounds.Height());
    const CPoint centre = bounds.CenterPoint();
    const double radius = std::hypot(w, h) / 2.0;
    // A dim floor keeps unlit keys visible as outlines, as on the keyboard's
    // own backlight at rest.
    constexpr double kFloor = 0.12;
    for (int f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / frames;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const CPoint c = keys[i].CenterPoint();
            double a = 1.0;
            switch (rq.motion) {
            case Motion::Steady:
                break;
            case Motion::Pulse:
                a = 0.5 - 0.5 * std::cos(2.0 * M_PI * t);
                break;
            case Motion::Sweep: {
                double pos = rq.vertical ? (c.y - bounds.top) / h : (c.x - bounds.left) / w;
                if (rq.reverse) pos = 1.0 - pos;
                double d = std::fabs(pos - t);
                d = std::min(d, 1.0 - d);  // the band wraps round
                // The band's half-width is 0.25 of the keyboard; e.g. pos 0.9 at t 0.1 gives d
                // 0.8, wrapped to 0.2, so a is 0.2.
                a = std::max(0.0, 1.0 - d * 4.0);
                break;
            }
            case Motion::Ripple: {
                const double d = std::hypot(c.x - centre.x, c.y - centre.y) / radius;
                const double off = std::fabs(d - t);
                // The ring is lit within 0.2 of the radius either side of t.
                a = std::max(0.0, 1.0 - off * 5.0);
                break;
            }
            case Motion::Twinkle: {
                // Each key has its own phase, fixed by its place.
                const unsigned seed = static_cast<unsigned>(c.x * 7919 + c.y * 104729) % 97u;
                const double phase = std::fmod(t + seed / 97.0, 1.0);
                // A key lights only in the first quarter of its cycle, as a half sine peaking at
                // phase 0.125.
                a = phase < 0.25 ? std::sin(phase * 4.0 * M_PI) : 0.0;
                a = std::max(0.0, a);
                break;
            }
            }
            // At full brightness an unlit key gets 0.12 × 255 ≈ 31; brightness 0 gives 0 whatever
            // the motion.
            const double value = level * (kFloor + (1.0 - kFloor) * a);
            out[static_cast<std::size_t>(f) * keys.size() + i] = static_cast<BYTE>(std::lround(value * 255.0));
        }
    }
    return out;
}

}  // namespace lighting
