// Drawing shared by the standard controls: clipped captions and the flat
// faces drawn when a skin picture is missing.
#pragma once

#include <algorithm>

#include "tavri/host.h"
#include "tavri/messages.h"
#include "tavri/paint_manager.h"
#include "tavri/render.h"

namespace tavri::draw {

constexpr ARGB kDisabledText = 0xFF808080;
// Flat faces per state: normal, hover, pressed / checked, disabled.
constexpr ARGB kFace[4] = {0xFF3A4654, 0xFF4C5D70, 0xFF27313C, 0xFF2C2F33};
constexpr ARGB kFaceBorder[4] = {0xFF5C6E82, 0xFF7A90A8, 0xFF4A90D9, 0xFF45494E};
// The accent of the shipped skin (its palette's "accent"), so that marks the
// controls draw themselves (tab bar, focus ring, plain check marks) match the
// pictures around them.
constexpr ARGB kAccent = 0xFF2BB0E8;

// Text inside `box` only: long captions are cut with an ellipsis (or wrapped)
// and never paint outside the box.
inline void Caption(Graphics& g, const CString& text, const Font& font, const CRect& box, int hAlign, int vAlign,
                    ARGB color, bool wrap = false) {
    if (text.empty() || box.IsRectEmpty()) return;
    g.Save();
    g.IntersectClip(box);
    StringFormat f(hAlign, vAlign, wrap);
    f.ellipsis = !wrap;
    g.DrawString(text, font, box, f, color);
    g.Restore();
}

inline void FlatFace(Graphics& g, const CRect& r, int state, int radius = 4) {
    if (r.IsRectEmpty()) return;
    const int s = state < 0 ? 0 : state > 3 ? 3 : state;
    MRender::DrawRoundRectange(g, r.left, r.top, r.Width(), r.Height(), radius, kFaceBorder[s], 1, true, kFace[s]);
}

// Focus that arrives without a mouse button held (Tab, the program, arrow
// keys moving through a group) is shown; focus taken by a click is not.
inline bool FocusByKeyboard() { return ::GetKeyState(VK_LBUTTON) >= 0 && ::GetKeyState(VK_RBUTTON) >= 0; }

// The focus cue: a rounded accent ring just inside `r`, following the skin's
// rounded faces (a dotted square looked foreign on them).
inline void FocusCue(Graphics& g, CRect r, int radius = 5) {
    r.DeflateRect(1, 1);
    if (r.Width() < 4 || r.Height() < 4) return;
    g.Save();
    g.SetAntiAlias(true);
    g.DrawRoundRect(r, std::min({radius, r.Width() / 2, r.Height() / 2}), 0xE0FFFFFF & kAccent, 1.5f);
    g.Restore();
}

// Frame `state` of a skin strip, the last frame standing in for missing ones.
inline int FrameFor(const ImgResInfo* info, int state) {
    if (!info) return 0;
    return std::clamp(state, 0, std::max(info->frames - 1, 0));
}

// A usable skin strip: loaded and not empty.
inline bool Usable(const ImgResInfo* info) {
    return info && info->image && !info->image->IsNull() && info->frameWidth > 0 && info->height > 0;
}

}  // namespace tavri::draw
