// MTabCtrl (tab strip) and MTabLayout (page container).
#include "tavri/tab_ctrl.h"

#include <algorithm>

#include "control_draw.h"
#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/manager.h"
#include "tavri/messages.h"

using namespace tavri;

TAVRI_REGISTER_CONTROL(MTabCtrl, "MTabCtrl", kFactoryBoth, new MTabCtrl(parent, id, rect, visible, enabled))
TAVRI_REGISTER_CONTROL(MTabLayout, "MTabLayout", kFactoryBoth, new MTabLayout(parent, id, rect, visible))

// ---- MTabLayout ------------------------------------------------------------
MTabLayout::MTabLayout(MObject* parent, UINT id, CRect rect, int visible) : MPanel(parent, id, rect, visible) {
    m_runTimer = 1;
}

// ---- MTabCtrl --------------------------------------------------------------
MTabCtrl::MTabCtrl(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {
    m_tabStop = 1;
    m_hAlign = 1;
}

MTabCtrl::~MTabCtrl() = default;

// frames < 0 means 3, and anything else is at least 1. A width of 0 lets Layout choose. The image
// loads only with a manager; a failed load leaves no image and frame size 0. Returns the new
// index; selection and page visibility are untouched.
int MTabCtrl::InsertItem(UINT id, const wchar_t* title, const wchar_t* imageFile, MControl* page, int frames,
                         int width) {
    auto item = std::make_unique<TabItemInfo>();
    item->id = id;
    item->title = title ? title : L"";
    item->page = page;
    item->frames = frames < 0 ? 3 : std::max(frames, 1);
    item->width = std::max(width, 0);
    item->imageFile = imageFile ? imageFile : L"";
    if (m_manager && !item->imageFile.empty()) {
        if (const ImgResInfo* info = m_manager->AddImgResInfo(item->imageFile.c_str(), item->frames)) {
            item->image = info;
            item->frameWidth = info->frameWidth;
            item->frameHeight = info->height;
        }
    }
    m_items.push_back(std::move(item));
    Layout();
    UpdateControl();
    return GetItemCount() - 1;
}

UINT MTabCtrl::GetItemID(int index) const {
    const TabItemInfo* item = GetItemInfo(index);
    // 0xFFFFFFFF marks an index outside the items.
    return item ? item->id : 0xFFFFFFFF;
}

TabItemInfo* MTabCtrl::GetItemInfo(int index) const {
    return index >= 0 && index < GetItemCount() ? m_items[static_cast<std::size_t>(index)].get() : nullptr;
}

// The same index or one out of range does nothing. Message 2 is sent before the pages switch, so
// handlers see the new m_cur and m_prev first. Then every other item's page is hidden and the new
// one shown.
void MTabCtrl::SetSelectItem(int index) {
    if (index == m_cur || index < 0 || index >= GetItemCount()) return;
    m_prev = m_cur;
    m_cur = index;
    tavri::AccNotify(this, tavri::AccEvent::Selection, index);
    SendMessageW(2, static_cast<WPARAM>(index), 0);
    // A handler may have changed the strip.
    if (index >= GetItemCount()) return;
    MControl* shown = m_items[static_cast<std::size_t>(index)]->page;
    for (const auto& item : m_items)
        if (item->page && item->page != shown) item->page->SetVisible(0);
    if (shown) shown->SetVisible(1);
    // The bar slides only with m_animate set, a previous selection and a manager. Otherwise the
    // step is set to the end and SelectionBar jumps straight to the new tab.
    if (m_animate && m_prev >= 0 && m_manager) {
        m_animStep = 0;
        SetTimer(kAnimTimer, kAnimPeriod);
    } else {
        m_animStep = kAnimSteps;
    }
    UpdateControl();
}

void MTabCtrl::SetItemTitle(int index, const wchar_t* title) {
    TabItemInfo* item = GetItemInfo(index);
    if (!item) return;
    item->title = title ? title : L"";
    tavri::AccNotify(this, tavri::AccEvent::Name, index);
    UpdateControl();
}

void MTabCtrl::SetItemVisible(int index, int visible) {
    TabItemInfo* item = GetItemInfo(index);
    if (!item) return;
    item->visible = visible ? 1 : 0;
    // Hiding the hovered tab clears hover. The selection is not moved off a hidden tab.
    if (m_hot == index && !visible) m_hot = -1;
    Layout();
    UpdateControl();
}

void MTabCtrl::SetItemWidth(int index, int width, int redraw) {
    width = std::max(width, 0);
    // A negative index sets the default and overwrites every item's width. An index matching no
    // item changes nothing.
    if (index < 0) {
        m_defaultWidth = width;
        for (auto& item : m_items) item->width = width;
    } else if (TabItemInfo* item = GetItemInfo(index)) {
        item->width = width;
    } else {
        return;
    }
    Layout();
    if (redraw) UpdateControl();
}

void MTabCtrl::SetItemHeight(int index, int height, int redraw) {
    height = std::max(height, 0);
    if (index < 0) {
        m_defaultHeight = height;
        for (auto& item : m_items) item->height = height;
    } else if (TabItemInfo* item = GetItemInfo(index)) {
        item->height = height;
    } else {
        return;
    }
    Layout();
    if (redraw) UpdateControl();
}

void MTabCtrl::SetLeftRightPading(int left, int right) {
    // m_left offsets the first tab, and m_right is the gap after each tab (see Layout).
    m_left = left;
    m_right = right;
    Layout();
    UpdateControl();
}

void MTabCtrl::SetTopBottomPading(int top, int bottom) {
    // m_top offsets the tabs downward; m_top and m_bottom together are taken off the control
    // height for automatic tab heights.
    m_top = top;
    m_bottom = bottom;
    Layout();
    UpdateControl();
}

void MTabCtrl::SetTabCtrlWidth(int width) {
    CRect r = m_rect;
    r.right = r.left + std::max(width, 0);
    SetRect(r);
}

void MTabCtrl::SetTabCtrlHeight(int height) {
    CRect r = m_rect;
    r.bottom = r.top + std::max(height, 0);
    SetRect(r);
}

void MTabCtrl::SetControlRect(CRect rect) {
    MControlFont::SetControlRect(rect);
    // Tab rects are absolute, so they must be rebuilt after any move.
    Layout();
}

// Tabs run left to right. The width is the item's own, else the image frame width, else the
// default. The height is the item's, else the default, else the control height less both paddings:
// height 40 with paddings 4 and 4 gives 32. Hidden tabs get an empty rect and take no room.
void MTabCtrl::Layout() {
    int x = m_rect.left + m_left;
    const int y = m_rect.top + m_top;
    for (auto& item : m_items) {
        if (!item->visible) {
            item->rect = CRect();
            continue;
        }
        int w = item->width;
        if (w <= 0) w = item->frameWidth > 0 ? item->frameWidth : m_defaultWidth;
        int h = item->height > 0 ? item->height : m_defaultHeight;
        if (h <= 0) h = std::max(m_rect.Height() - m_top - m_bottom, 0);
        item->rect = CRect(x, y, x + w, y + h);
        x += w + m_right;
    }
}

int MTabCtrl::TabFromPoint(CPoint pt) const {
    // Parts of tabs hanging past the control edge do not hit.
    if (!m_rect.PtInRect(pt)) return -1;
    for (int i = 0; i < GetItemCount(); ++i) {
        const TabItemInfo& item = *m_items[static_cast<std::size_t>(i)];
        if (item.visible && item.rect.PtInRect(pt)) return i;
    }
    return -1;
}

// Starts one step past `from` and returns -1 when no visible tab lies that way. Passing -1 or the
// count finds the first or last visible tab.
int MTabCtrl::NextVisible(int from, int step) const {
    const int n = GetItemCount();
    for (int i = from + step; i >= 0 && i < n; i += step)
        if (m_items[static_cast<std::size_t>(i)]->visible) return i;
    return -1;
}

int MTabCtrl::OnControlMouseMove(UINT, CPoint pt) {
    const int inside = m_rect.PtInRect(pt) ? 1 : 0;
    // A disabled strip shows no hover.
    const int hot = m_enabled ? TabFromPoint(pt) : -1;
    if (hot != m_hot) {
        m_hot = hot;
        UpdateControl();
    }
    return inside;
}

int MTabCtrl::OnControlSetCursor(UINT flags, CPoint pt) {
    if (m_enabled && TabFromPoint(pt) >= 0) {
        ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return 1;
    }
    return MControlFont::OnControlSetCursor(flags, pt);
}

int MTabCtrl::SetControlFocus(int focus) {
    const int cue = focus && draw::FocusByKeyboard() ? 1 : 0;
    if (cue != m_focusCue) {
        m_focusCue = cue;
        UpdateControl();
    }
    return MControlFont::SetControlFocus(focus);
}

// Message 9 is sent for every press on a tab, even the selected one. SetSelectItem then acts only
// on a change.
int MTabCtrl::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    const int index = TabFromPoint(pt);
    if (index < 0) return 0;
    m_focusCue = 0;
    if (m_manager && m_manager->GetFocusControl() != this) m_manager->SetFocusControl(this);
    SendMessageW(9, static_cast<WPARAM>(index), 0);
    SetSelectItem(index);
    return 1;
}

// A release is claimed only over a tab.
int MTabCtrl::OnControlLButtonUp(UINT, CPoint pt) { return TabFromPoint(pt) >= 0 ? 1 : 0; }

int MTabCtrl::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    if (!m_enabled || !m_visible || !m_focused || modifier != 0)
        return MControlFont::OnControlKeyDown(key, repeat, modifier);
    int next = -1;
    // Set without repainting here; a selection change repaints it.
    m_focusCue = 1;
    switch (key) {
    case VK_LEFT:
    // Left and Up both go back, Right and Down forward, skipping hidden tabs. At either end the
    // key is still claimed.
    case VK_UP: next = NextVisible(m_cur, -1); break;
    case VK_RIGHT:
    case VK_DOWN: next = NextVisible(m_cur, 1); break;
    case VK_HOME: next = NextVisible(-1, 1); break;
    case VK_END: next = NextVisible(GetItemCount(), -1); break;
    default: return MControlFont::OnControlKeyDown(key, repeat, modifier);
    }
    if (next >= 0) SetSelectItem(next);
    return 1;
}

int MTabCtrl::OnControlTimer() {
    // Each tick advances the slide one step and repaints. The timer is killed at the last step, or
    // right away if a tick arrives after the end.
    if (m_animStep >= kAnimSteps) {
        KillTimer(kAnimTimer);
        return 0;
    }
    if (++m_animStep >= kAnimSteps) KillTimer(kAnimTimer);
    UpdateControl();
    return 1;
}

// The page is built through the parent panel when there is one, else by the manager under its
// root. Returns null if neither works or the result is not an MTabLayout. The page is not added as
// a tab.
MTabLayout* MTabCtrl::CreatePanel(UINT id, CRect rect, int visible) {
    MControl* page = nullptr;
    if (auto* panel = dynamic_cast<MPanel*>(m_parent)) page = panel->CreateControl(L"MTabLayout", id, rect, L"", visible, 1);
    else if (m_manager) page = m_manager->CreateControl(1, m_manager->GetRootObject(), L"MTabLayout", id, rect, L"", visible, 1);
    return dynamic_cast<MTabLayout*>(page);
}

CRect MTabCtrl::SelectionBar() const {
    const TabItemInfo* cur = GetItemInfo(m_cur);
    if (!cur || !cur->visible) return CRect();
    // Under a tab picture the bar is as wide as the picture's rounded face,
    // which sits 4 px inside the tab.
    auto under = [](const TabItemInfo* t) {
        // The bar is 3 px high along the tab's bottom, inset 4 px for a picture tab wider than 16
        // px.
        const int inset = draw::Usable(t->image) && t->rect.Width() > 16 ? 4 : 0;
        return CRect(t->rect.left + inset, t->rect.bottom - 3, t->rect.right - inset, t->rect.bottom);
    };
    const CRect to = under(cur);
    const TabItemInfo* prev = GetItemInfo(m_prev);
    if (m_animStep >= kAnimSteps || !prev || !prev->visible) return to;
    const CRect from = under(prev);
    // Linear blend in integer steps. With four steps, at step 2 a left edge going from 10 to 90
    // gives 10 + 80 * 2 / 4 = 50.
    auto mix = [this](int a, int b) { return a + (b - a) * m_animStep / kAnimSteps; };
    return CRect(mix(from.left, to.left), mix(from.top, to.top), mix(from.right, to.right), mix(from.bottom, to.bottom));
}

void MTabCtrl::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const Font font = GetTextFontObject();
    g.Save();
    g.IntersectClip(m_rect);
    for (int i = 0; i < GetItemCount(); ++i) {
        const TabItemInfo& item = *m_items[static_cast<std::size_t>(i)];
        if (!item.visible || item.rect.IsRectEmpty()) continue;
        // State: 3 disabled, 2 selected, 1 hovered, 0 otherwise.
        const int state = !m_enabled ? 3 : i == m_cur ? 2 : i == m_hot ? 1 : 0;
        CRect r = item.rect;
        const bool picture = draw::Usable(item.image);
        // Text-only tabs get a rounded highlight when selected or hovered. Picture tabs rely on
        // their frames.
        if (!picture) {
            if (state == 2) MRender::DrawRoundRectange(g, r.left, r.top, r.Width(), r.Height(), 4, Manager::GetSelectColor());
            else if (state == 1) MRender::DrawRoundRectange(g, r.left, r.top, r.Width(), r.Height(), 4, 0x40FFFFFF);
        }
        CRect text = r;
        text.DeflateRect(2, 2);
        if (picture) {
            // The frame follows the state, capped at the last frame. Disabled uses frame 0 and
            // relies on the fade instead.
            const int frame = std::min(state == 3 ? 0 : state, item.image->frames - 1);
            const int w = std::min(item.image->frameWidth, r.Width());
            const int h = std::min(item.image->height, r.Height());
            const int x = r.left + (r.Width() - w) / 2;
            // With a title the picture sits at the top, the title below it; a
            // picture as high as the tab carries the title in its lower band.
            const bool overlay = !item.title.empty() && r.Height() - h < 16;
            const int y = item.title.empty() ? r.top + (r.Height() - h) / 2 : overlay ? r.top : r.top + 4;
            // Disabled: the picture faded (a veil over it showed its box).
            g.Save();
            if (state == 3) g.SetOpacity(0.4f);
            g.DrawImage(*item.image->image, CRect(x, y, x + w, y + h),
                        CRect(frame * item.image->frameWidth, 0, (frame + 1) * item.image->frameWidth, item.image->height));
            g.Restore();
            // The overlaid title band spans 46/80 to 72/80 of the picture height: h 80 gives y +
            // 46 to y + 72. Otherwise the title starts 2 px below the picture.
            if (overlay) text = CRect(r.left + 2, y + h * 46 / 80, r.right - 2, y + h * 72 / 80);
            else if (!item.title.empty()) text.top = std::min(y + h + 2, text.bottom);
        }
        const ARGB color = state == 3 ? draw::kDisabledText : state == 2 ? m_selectTextColor : m_textColor;
        draw::Caption(g, item.title, font, text, 1, 4, color);
    }
    const CRect bar = SelectionBar();
    // Drawn after all tabs so it lies on top of them.
    if (!bar.IsRectEmpty()) g.FillRect(bar, m_enabled ? draw::kAccent : draw::kDisabledText);
    if (m_focusCue && m_focused && m_enabled && GetItemInfo(m_cur)) {
        // Hugging the rounded face of a tab picture, which sits a little inside the tab.
        CRect cue = GetItemInfo(m_cur)->rect;
        const bool picture = draw::Usable(GetItemInfo(m_cur)->image);
        // The ring is drawn 2 px inside a picture tab, with a rounder corner.
        if (picture) cue.DeflateRect(2, 2);
        draw::FocusCue(g, cue, picture ? 10 : 5);
    }
    g.Restore();
}
