// CRecordList: the list of recorded macro events ("CRecordList", panel
// level): key down, key up and the delay after each, with in-place editing
// of a delay.
//
// Row look: the event's text (x 0-160), "Key Down" / "Key Up" for types 2
// and 3 (x 180-280; not translated) and the delay in milliseconds
// (x 300-420), each centred in its column; a 1 px outline marks the
// selected and the hovered row. Only the visible rows are drawn.
//
// Notifications (to the parent, with the list's id):
//   1  (selection, 0)  left press inside: the row under it becomes the
//                      selection (-1 on empty space)
//   5  (row, 0)        right release over a row, which becomes the selection
//   29 (0, row)        a delay was edited to a new value
// A left press in the delay column of a row opens the delay field; Enter or
// a press elsewhere commits, Esc cancels, scrolling commits. The field takes
// at most kMaxDelayDigits digits; an empty text counts as 10 ms and values
// above kMaxDelay are stored as kMaxDelay.
#pragma once

#include <vector>

#include "tavri/list_box.h"

struct TAVRI_EXPORT RecordItem {
    CString text;
    int type = 0;  // 2 key down, 3 key up, others: no action text
    int keyCode = 0;
    int delay = 0;  // milliseconds after the event
    CRect rect;     // list coordinates of its row
};

class TAVRI_EXPORT CRecordList : public MRowList {
public:
    int GetAccessibleItemCount() override;
    bool GetAccessibleItem(int index, tavri::AccItem& item) override;
    CRecordList(MObject* parent, UINT id, CRect rect, int visible);
    ~CRecordList() override;

    // Appends; the view goes to the end. Returns the new index.
    int AddString(CString text, int type, int keyCode, int delay);
    // The last event's delay; false when the list is empty.
    bool UpdateDelayTime(int delay);
    // Clears hover and selection; 0 for a bad index, else 1.
    int DeleteItem(int index);
    int DeleteAllItems();
    int GetItemCount() const override;
    // 1 when two valid, different events were swapped; 0 otherwise.
    int SwapItem(int a, int b);
    // The events in order; they stay owned by the list.
    std::vector<RecordItem*> GetRecordItems() const;
    RecordItem* GetRecordItem(int index) const;  // null for a bad index
    // Opens the delay field over the hovered event's delay.
    void ShowEdit();

    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlRButtonUp(UINT flags, CPoint pt) override;

    static constexpr int kRowHeight = 41;
    static constexpr int kTextLeft = 0, kTextRight = 160;
    static constexpr int kActionLeft = 180, kActionRight = 280;
    static constexpr int kDelayLeft = 300, kDelayRight = 420;
    static constexpr int kEmptyDelay = 10;
    static constexpr int kMaxDelay = 31000;
    static constexpr int kMaxDelayDigits = 5;

protected:
    void DrawRow(Graphics& g, int index, const CRect& row) override;
    void CommitEdit(int index, const CString& text) override;
    void PrepareField(MTextField& field) override;  // digits, at most five, centred

private:
    std::vector<RecordItem*> m_items;
};
