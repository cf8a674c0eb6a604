// The drop-down list: MComboBox (the closed face), CComboBoxList (the list
// body) shown in a "ComboWnd" popup window, and CColorCombo (a combo box
// whose face shows the chosen item's colour).
//
//   input on the face                       result
//   click                                   opens the list (a click while open closes it)
//   Up / Left, Down / Right (focused)       previous / next item: code 2 (index)
//   Home / End (focused)                    first / last item: code 2 (index)
//   Space, Enter, F4 (focused)              opens the list
//   input in the list
//   click on an item, Enter                 selection, list closed, code 2 (index)
//   Up / Down                               moves the highlighted item
//   Esc, a click outside, losing activation closes the list; the selection stays
//
// The face's skin strip has 4 frames (normal, hover, open, disabled) drawn as
// a nine-grid with corner 4; the drop-down arrow is always drawn by the
// control, so the picture carries none. Without a picture a flat face is drawn.
#pragma once

#include <vector>

#include "tavri/control.h"

class MPopupWnd;
class ComboPopup;
class MComboBox;

struct TAVRI_EXPORT ComboItem {
    CString text;
    long data = 0;
    CString image;   // icon file in the skin folder, may be empty
    ARGB color = 0;  // colour swatch; alpha 0 means none
};

class TAVRI_EXPORT CComboBoxList : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    int GetAccessibleItemCount() override;
    bool GetAccessibleItem(int index, tavri::AccItem& item) override;
    // An item chosen by a client, as a click on it chooses it.
    bool DoAccessibleAction(int item) override;
    CComboBoxList(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    ~CComboBoxList() override;

    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    int OnControlScroll(int kind, UINT direction, CPoint pt) override;
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;

    // The items and the selected one; the list scrolls so that it shows.
    void SetItems(const std::vector<ComboItem>& items, int selected);
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    void SetItemHeight(int height);
    int GetItemHeight() const { return m_itemHeight; }
    // The highlighted item (mouse or arrow keys), -1 for none.
    int GetHotItem() const { return m_hot; }
    int GetTopItem() const { return m_top; }
    // Item under a client point, -1 for none.
    int ItemFromPoint(CPoint pt) const;
    CRect GetItemRect(int index) const;
    // The box the list was opened from (null once it has let the list go):
    // the list is known by the box's name.
    void SetOwner(MComboBox* owner) { m_owner = owner; }
    MComboBox* Owner() const { return m_owner; }

private:
    int VisibleRows() const;
    void ScrollTo(int index);
    void Choose(int index);
    void ClosePopup();

    std::vector<ComboItem> m_items;
    int m_selected = -1;
    int m_hot = -1;
    int m_top = 0;
    int m_itemHeight = 28;
    int m_pressed = -1;
    MComboBox* m_owner = nullptr;
};

class TAVRI_EXPORT MComboBox : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    bool DoAccessibleAction(int item) override;
    MComboBox(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    ~MComboBox() override;

    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;
    int SetControlFocus(int focus) override;
    void SetControlEnabled(int enabled) override;
    void SetControlVisible(int visible) override;
    // The list's choice arrives here (through the popup).
    LRESULT OnBaseMessage(UINT controlId, UINT message, UINT wParam, LPARAM lParam) override;

    // Appends an item; returns its index.
    int AddItem(const wchar_t* text, long data, const wchar_t* image = nullptr, ARGB color = 0);
    // -1 clears the selection; other indexes out of range change nothing.
    // Returns the selection afterwards. Repaints; reports nothing.
    int SetCurSel(int index);
    int GetCurSel() const { return m_cur; }
    // Selects the first item carrying `data`: 1; 0 and no change when none does.
    int SelectData(long data);
    // Data of the selection, 0 without one.
    long GetCurData() const;
    // Out of range: nothing.
    void SetItemText(int index, const CString& text);
    CString GetItemText(int index) const;
    long GetItemData(int index) const;
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    void DelAllItems();

    void SetItemHeight(int height) { m_itemHeight = height > 0 ? height : 1; }
    void SetMaxVisibleItems(int rows) { m_maxRows = rows > 0 ? rows : 1; }
    // Opens (with at least one item) or closes the list; 1 when it is open afterwards.
    int ShowDropDown(int show);
    int IsDropped() const { return m_popup != nullptr; }
    // The open list's window, null while closed.
    MPopupWnd* GetPopup() const;
    CComboBoxList* GetListControl() const { return m_list; }
    static constexpr UINT kListId = 1;

protected:
    // The face's content between the border and the arrow.
    virtual void DrawFaceContent(Graphics& g, const CRect& box, int state);
    int GetState() const;
    void DrawArrow(Graphics& g, const CRect& box, int state);
    // Moves the selection by the keyboard: reported with code 2 when it moved.
    void KeySelect(int index);

    std::vector<ComboItem> m_items;
    int m_cur = -1;
    int m_hot = 0;
    int m_focusCue = 0;  // the focus came by keyboard
    int m_itemHeight = 28;
    int m_maxRows = 8;
    // A click on the face that closed the list by taking the focus away
    // must not open it again.
    int m_skipOpen = 0;
    // When the list last closed itself (lost activation). The click that
    // activated the window again may arrive after the list is gone; on the
    // face it must not open the list again.
    DWORD m_selfClosedAt = 0;
    ComboPopup* m_popup = nullptr;
    CComboBoxList* m_list = nullptr;

private:
    friend class ComboPopup;
    void OpenPopup();
    void ClosePopup();
    void PopupGone(ComboPopup* popup);
};

// A combo box whose face is the colour of the chosen item (AddItem's colour).
class TAVRI_EXPORT CColorCombo : public MComboBox {
public:
    CColorCombo(MObject* parent, UINT id, CRect rect, int visible, int enabled);

protected:
    void DrawFaceContent(Graphics& g, const CRect& box, int state) override;
};
