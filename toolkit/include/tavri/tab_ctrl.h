// The tab strip MTabCtrl, its items (TabItemInfo) and the page container
// MTabLayout.
//
// Tabs are laid out left to right: the first one `left` pixels from the
// strip's left edge and `top` pixels from its top, neighbours `right` pixels
// apart (SetLeftRightPading(left, right), SetTopBottomPading(top, bottom)).
// A tab is as wide as its own width, else its picture's frame, else the
// default width (SetItemWidth(-1, ...)), and as high as its own height, else
// the strip's height less the top and bottom paddings. Hidden tabs take no
// space.
//
// A tab's picture is a strip of `frames` frames (3 unless given): normal,
// hover, selected; it is drawn centred above the title. Without a picture the
// selected tab gets a filled face.
//
//   input                                  result
//   press on a tab                         code 9 (index), then the selection below
//   SetSelectItem(i), arrows (focused)     code 2 (i); exactly the page of tab i visible
//
// SetSelectItem ignores the current index and indexes out of range. With
// EnableAnimation(1) the selection bar slides to its new tab on a window
// timer (key 100, every 30 ms).
#pragma once

#include <memory>
#include <vector>

#include "tavri/panel.h"

struct TAVRI_EXPORT TabItemInfo {
    int visible = 1;
    const ImgResInfo* image = nullptr;
    int frameWidth = 0;
    int frameHeight = 0;
    int frames = 3;
    CRect rect;        // the tab's button rectangle
    CString title;
    UINT id = 0;
    int auxRect[4] = {0, 0, 0, 0};  // tooltip anchor
    MControl* page = nullptr;        // shown while this tab is selected (owned by its list)
    int width = 0;                   // 0: the picture's frame width or the default
    int height = 0;                  // 0: from the strip's height
    CString imageFile;
};

// A page container: a panel whose children get the window's tick.
class TAVRI_EXPORT MTabLayout : public MPanel {
public:
    MTabLayout(MObject* parent, UINT id, CRect rect, int visible);
};

class TAVRI_EXPORT MTabCtrl : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    int GetAccessibleItemCount() override;
    bool GetAccessibleItem(int index, tavri::AccItem& item) override;
    bool DoAccessibleAction(int item) override;
    MTabCtrl(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    ~MTabCtrl() override;

    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;
    int OnControlTimer() override;
    void SetControlRect(CRect rect) override;
    int SetControlFocus(int focus) override;

    // Appends a tab and lays the strip out; returns its index. frames -1
    // means 3; width 0 means the picture's frame width, or the default.
    int InsertItem(UINT id, const wchar_t* title, const wchar_t* imageFile, MControl* page, int frames = -1,
                   int width = 0);
    void SetSelectItem(int index);
    int GetSelectItem() const { return m_cur; }
    int GetPrevSelectItem() const { return m_prev; }
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    // 0xFFFFFFFF for an index out of range.
    UINT GetItemID(int index) const;
    // The tab's record (owned by the strip), null out of range.
    TabItemInfo* GetItemInfo(int index) const;
    void SetItemVisible(int index, int visible);
    // A new caption for a tab (a language refresh): repainted and announced.
    void SetItemTitle(int index, const wchar_t* title);
    // index -1: every tab and the default for tabs added later. The strip is
    // laid out again and, when `redraw`, repainted.
    void SetItemWidth(int index, int width, int redraw = 1);
    void SetItemHeight(int index, int height, int redraw = 1);
    void SetLeftRightPading(int left, int right);
    void SetTopBottomPading(int top, int bottom);
    void SetTabCtrlWidth(int width);
    void SetTabCtrlHeight(int height);
    // A page container beside the strip (in the strip's parent list), or null.
    MTabLayout* CreatePanel(UINT id, CRect rect, int visible = 0);
    void EnableAnimation(int on) { m_animate = on; }
    int IsAnimating() const { return m_animStep < kAnimSteps; }
    void SetSelectTextColor(ARGB color) { m_selectTextColor = color; }
    // Tab under a client point, -1 for none.
    int TabFromPoint(CPoint pt) const;
    void Layout();

    static constexpr UINT kAnimTimer = 100;
    static constexpr UINT kAnimPeriod = 30;
    static constexpr int kAnimSteps = 6;

private:
    int NextVisible(int from, int step) const;
    CRect SelectionBar() const;

    std::vector<std::unique_ptr<TabItemInfo>> m_items;
    int m_cur = -1;
    int m_prev = -1;
    int m_hot = -1;
    int m_focusCue = 0;  // the focus came by keyboard: the selected tab is outlined
    int m_defaultWidth = 80;
    int m_defaultHeight = 0;
    int m_left = 0;
    int m_right = 0;
    int m_top = 0;
    int m_bottom = 0;
    int m_animate = 0;
    int m_animStep = kAnimSteps;
    ARGB m_selectTextColor = 0xFFFFFFFF;
};
