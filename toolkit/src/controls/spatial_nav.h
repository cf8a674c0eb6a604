// Arrow keys over items laid out in two dimensions (keys of the keyboard
// picture, the picker's keys): the nearest item in the arrow's direction.
#pragma once

#include <climits>
#include <cstdlib>
#include <vector>

#include "tavri/messages.h"
#include "tavri/types.h"

namespace tavri::nav {

// The item an arrow key moves to from `from` (-1: none yet, which gives the
// first item); `from` itself when nothing lies that way; -1 for no items.
// Items in the arrow's direction are ranked by the distance along it plus
// twice the distance across it, so that Right stays on the row.
inline int Nearest(const std::vector<CRect>& rects, int from, UINT key) {
    if (rects.empty()) return -1;
    if (from < 0 || from >= static_cast<int>(rects.size())) return 0;
    int dx = 0, dy = 0;
    switch (key) {
    case VK_LEFT: dx = -1; break;
    case VK_RIGHT: dx = 1; break;
    case VK_UP: dy = -1; break;
    case VK_DOWN: dy = 1; break;
    default: return from;
    }
    const CRect& a = rects[static_cast<std::size_t>(from)];
    const int ax = a.left + a.right, ay = a.top + a.bottom;  // doubled centres
    int best = from;
    long bestScore = LONG_MAX;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const CRect& r = rects[i];
        if (static_cast<int>(i) == from || r.IsRectEmpty()) continue;
        const int cx = r.left + r.right - ax, cy = r.top + r.bottom - ay;
        const int along = dx ? cx * dx : cy * dy;
        const int across = dx ? std::abs(cy) : std::abs(cx);
        if (along <= 0) continue;
        const long score = static_cast<long>(along) + 2L * across;
        if (score < bestScore) {
            bestScore = score;
            best = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace tavri::nav
