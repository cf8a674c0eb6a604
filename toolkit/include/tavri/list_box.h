// Scrolling row lists of the MPanel family.
//
//   MRowList   what the lists share: rows of one height under the panel's
//              vertical bar (id 1), hover and selection, wheel scrolling, and
//              an in-place text field for editing one row
//   DListBox   named items with item data and an optional icon; in-place
//              renaming ("DListBox", panel level)
//   MListBox   a plain list box on the same rows ("MListBox", both levels)
//
// Rows: row i covers (0, i * rowHeight, view width, (i + 1) * rowHeight) in
// list coordinates; on the window it moves with the list's top-left and up
// by the scroll offset. Only the visible rows are drawn, every paint.
//
// DListBox notifications (to the parent, with the list's id):
//   1  (row, 0)        left press on a row (it becomes the selection)
//   2  (row, 0)        left release on a row after a press in the list
//   5  (selection, 0)  right release inside (a row under the pointer is selected first)
//   29 (0, row)        a rename was committed with a changed text
// Renaming: ShowEdit() opens the field over the selected row's text; Enter
// or a press anywhere else commits, Esc cancels, scrolling commits. Changes
// to the items made by the program while the field is open close it
// without committing.
//
// MListBox sends 1 on a press on a row, 3 (row, 0) on a double click on a
// row (which also opens the field when editing is enabled), 5 as above and
// 29 (0, row) for a committed rename.
//
// Every operation takes indexes that may be out of range and then does
// nothing and returns what the operation documents for a bad index.
#pragma once

#include <mutex>
#include <vector>

#include "tavri/panel.h"
#include "tavri/text_field.h"

class MImageList;

class TAVRI_EXPORT MRowList : public MPanel {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    bool DoAccessibleAction(int item) override;
    MRowList(MObject* parent, UINT id, CRect rect, int visible, int rowHeight);
    ~MRowList() override;

    virtual int GetItemCount() const = 0;

    int GetCurSel() const { return m_selected; }
    // -1 .. count - 1 are accepted (else 0); the same selection returns 1
    // without a repaint; otherwise it is set, repainted, and 1 returned.
    int SetCurSel(int index);
    int GetHoverIndex() const { return m_hover; }
    int GetEditIndex() const { return m_editIndex; }
    void SetItemHeight(int height);
    int GetItemHeight() const { return m_rowHeight; }
    // List coordinates; an empty rect for a bad index.
    CRect GetItemRect(int index) const;
    // The row under a window point, or -1.
    int RowAt(CPoint windowPt) const;
    void SetImageList(MImageList* list);
    MImageList* GetImageList() const { return m_imageList; }
    void EnableShowEdit(int enable) { m_editEnabled = enable; }
    int IsShowEditEnabled() const { return m_editEnabled; }
    void SetHoverColor(ARGB color);
    void SetSelectColor(ARGB color);
    void SetEditBackColor(COLORREF color) { m_editBack = color; }
    // The in-place field, null until the first edit.
    MTextField* GetTextField() const { return m_field; }
    // Closes an open field: committing (as Enter) or silently.
    void CloseEdit(bool commit);
    // Scrolls by whole pixels as the wheel and the bar do (an open field is
    // committed first).
    void ScrollTo(int y);

    void InitControl(PaintManager* manager) override;
    void DrawControl(HDC& hdc, CRect clip) override;
    LRESULT OnBaseMessage(UINT controlId, UINT message, UINT wParam, LPARAM lParam) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlScroll(int kind, UINT direction, CPoint pt) override;
    // Focused: Up, Down, Home, End, Page Up and Page Down move the selection
    // as a click on the row would.
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;
    // Focus that came by keyboard is outlined (around the selected row).
    int SetControlFocus(int focus) override;
    void SetControlRect(CRect rect) override;
    void SetControlVisible(int visible) override;
    void SetControlEnabled(int enabled) override;

    // The in-place field's id among the list's children.
    static constexpr UINT kFieldId = 0x7FFE;

protected:
    // A row chosen by key or by an assistive client: selected, brought into
    // view and reported as a click on it would be.
    virtual void OnRowActivated(int row);
    // One row into the window at `row` (window coordinates, clipped to the view).
    virtual void DrawRow(Graphics& g, int index, const CRect& row) = 0;
    // The field ended with a commit for row `index` (still valid).
    virtual void CommitEdit(int index, const CString& text) = 0;
    // Sets what the field accepts and how it aligns, before it opens.
    virtual void PrepareField(MTextField& field);
    // The row's rect on the window, and in content coordinates (the field's).
    CRect RowWindowRect(int index) const;
    CRect RowContentRect(int index) const;
    // Height of the field for the font size: size + 4 for 8, + 8 for 16, else + 6.
    int FieldHeight() const;
    // Opens the field over `content` with `text`, caret at the end, focused.
    void OpenEdit(int index, CRect content, const CString& text);
    // Rows changed: the bar's range follows; optionally the view goes to the end.
    void RowsChanged(bool toEnd);
    // Brings a row fully into view.
    void ScrollRowIntoView(int index);
    // Structural changes close an open field without committing.
    void DropEdit();
    void SetHover(int index);

    mutable std::recursive_mutex m_itemLock;
    int m_rowHeight;
    int m_hover = -1;
    int m_selected = -1;
    int m_editIndex = -1;
    int m_focusCue = 0;
    int m_editEnabled = 0;
    COLORREF m_editBack = 0x00351806;
    ARGB m_hoverColor;
    ARGB m_selectColor;
    MImageList* m_imageList = nullptr;
    MTextField* m_field = nullptr;
    CPoint m_lastMouse{-1, -1};

private:
    void OnFieldEnd(MTextField& field, MTextField::EndReason how);
};

class TAVRI_EXPORT DListBox : public MRowList {
public:
    int GetAccessibleItemCount() override;
    bool GetAccessibleItem(int index, tavri::AccItem& item) override;
    DListBox(MObject* parent, UINT id, CRect rect, int visible);
    ~DListBox() override;

    int AddString(const wchar_t* text, long data, int image);
    int AddString(const wchar_t* text, int image);
    // -1 appends, 0 .. count - 1 inserts before; anything else returns -1 and
    // adds nothing. Then the view goes to the end. Returns the new item's index.
    int InsertString(int index, const wchar_t* text, int image, long data);
    // Clears hover and selection; 0 for a bad index, else 1.
    int DeleteItem(int index);
    int DeleteAllItems();
    int GetItemCount() const override;
    CString GetItemText(int index) const;  // empty for a bad index
    long GetItemData(int index) const;     // 0 for a bad index
    void SetItemData(int index, long data);
    int GetItemImage(int index) const;  // -1 for a bad index
    int ModifyItemString(int index, const wchar_t* text);  // 0 for a bad index
    // A second text drawn smaller and grey at the row's right end (the
    // profile list's linked applications); empty draws nothing. 0 for a bad index.
    int SetItemDetail(int index, const wchar_t* text);
    CString GetItemDetail(int index) const;  // empty for a bad index
    int FindString(const wchar_t* text) const;             // first exact match or -1
    int FindItemData(long data) const;
    // Selects the first item with the data: its index, or -1 (selection unchanged).
    int SetCurData(long data);
    int GetCurData() const;  // 0 without a selection
    // The icon strip: frame 0 normal, frame 1 selected.
    int SetImage(const wchar_t* fileName, int count) override;
    using MRowList::SetImage;
    // The frame drawn around the row being edited (4 frames, nine-grid corner
    // 6); 0 when the file does not load.
    int SetEditImage(const wchar_t* file, int frames);
    void SetTextIndent(int indent);
    int GetTextIndent() const { return m_indent; }
    // Renames the selected item in place (editing enabled, list enabled, a selection).
    void ShowEdit();
    // 1 when two valid, different items were swapped; 0 otherwise.
    int SwapItem(int a, int b);

    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    int OnControlRButtonUp(UINT flags, CPoint pt) override;

protected:
    struct Item {
        CString text;
        int image = -1;
        long data = 0;
        CString detail;
    };
    void DrawRow(Graphics& g, int index, const CRect& row) override;
    void CommitEdit(int index, const CString& text) override;
    void OnRowActivated(int row) override;
    // Where a row's text starts, from the row's left edge.
    int TextLeft() const;
    // Whether a release sends code 2.
    virtual bool NotifiesRelease() const { return true; }

    std::vector<Item> m_items;
    int m_indent = 50;
    int m_pressedRow = -2;  // -2: no press inside the list
    const ImgResInfo* m_editImage = nullptr;
};

class TAVRI_EXPORT MListBox : public DListBox {
public:
    MListBox(MObject* parent, UINT id, CRect rect, int visible);
    int OnControlLButtonDblClk(UINT flags, CPoint pt) override;

protected:
    bool NotifiesRelease() const override { return false; }
};
