// KeyFuncControl: a fixed on-screen keyboard from which the user picks the
// function for a key: a row of 18 media, system and browser buttons with
// icons (codes 232..249) and a full-size keyboard whose items carry the
// keyboard-page usage code of their key.
//
// Skin: the control's image (SetImage) is a strip whose frames 0, 1 and 2
// are drawn for normal, hovered and checked/selected items. Without a skin
// the items are drawn as flat boxes.
//
// Notification: 1 on a left press inside (index of the item under the
// mouse or -1, 0); the pressed item becomes the selected one.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "tavri/panel.h"

struct TAVRI_EXPORT KeyFuncItem {
    CString desc;       // drawn on the item and used as its tooltip
    int itemData = 0;   // usage code, or 232..249 for the function buttons
    int data2 = 0;
    int data3 = 0;
    std::unique_ptr<Image> icon;  // function buttons only; null when missing
    CRect rect;         // control coordinates
};

class TAVRI_EXPORT KeyFuncControl : public MPanel {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    int GetAccessibleItemCount() override;
    bool GetAccessibleItem(int index, tavri::AccItem& item) override;
    bool DoAccessibleAction(int item) override;
    static constexpr int kItemCount = 122;

    KeyFuncControl(MObject* parent, UINT id, CRect rect, int visible);
    ~KeyFuncControl() override;

    const wchar_t* GetClassNameW() override;  // "KeyFuncControl"
    void InitControl(PaintManager* manager) override;
    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    // Focused: arrows move the hover mark to the nearest item that way;
    // Space and Enter pick the marked item as a press on it would.
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;
    // What a press on item `index` does (-1: a press beside the items).
    void PickItem(int index);

    // Clears the items and builds the built-in table, icons from the skin folder.
    void InitItemInfo();
    void ClearItems();
    // Desc of the first item with that code.
    void SetItemDesc(int itemData, CString desc);
    // Clears check and selection; a non-zero code checks the first item whose
    // three codes all match.
    void SetItemCheckByItemData(int itemData, int data2, int data3);
    // The item picked by the last click: false (outputs untouched) when none.
    // `reserved` is never written.
    bool GetCurItemData(int& reserved, int& itemData, int& data2, int& data3, CString& desc);

    int GetItemCount();
    // A copy of item `index`'s codes, desc and rect; false when out of range.
    bool GetItem(int index, int& itemData, CString& desc, CRect& rect, bool& hasIcon);
    int GetHoverIndex() const { return m_hoverIndex; }
    int GetSelectedIndex() const { return m_selectedIndex; }
    int GetCheckedIndex() const { return m_checkedIndex; }
    int GetTooltipIndex() const { return m_tooltipIndex; }

private:
    // An item's rectangle in the window's client coordinates.
    CRect ClientRectOf(const CRect& itemRect) const;
    int HitTestLocked(CPoint pt) const;
    void AddItem(const wchar_t* desc, int itemData, CRect rect, const wchar_t* iconFile);
    void DrawItems(Graphics& g);

    std::vector<std::unique_ptr<KeyFuncItem>> m_items;
    mutable std::recursive_mutex m_itemLock;
    int m_hoverIndex = -1;
    int m_tooltipIndex = -1;
    int m_selectedIndex = -1;
    int m_checkedIndex = -1;
};
