// CDeviceCtrl: the device strip. One row per connected device: the current
// ones (state 1) first, then the other connected ones (state 2); devices that
// are not connected (state 0) take no row.
//
// Threads: AddDevice, SetDeviceState, ResetAllState and ClearList may be
// called from any thread. They change the entries under the entry lock and
// ask for the repaint through UpdateControl after letting the lock go.
#pragma once

#include <mutex>
#include <vector>

#include "tavri/control.h"

class TAVRI_EXPORT CDeviceCtrl : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    int GetAccessibleItemCount() override;
    bool GetAccessibleItem(int index, tavri::AccItem& item) override;
    bool DoAccessibleAction(int item) override;
    struct Entry {
        CString name;
        int a = 0;  // two values the program keeps with the entry; not used here
        int b = 0;
        int deviceType = 0;
        int state = 0;  // 0 not connected, 1 connected and current, 2 connected
        bool initial = true;
        CRect row;  // where the row was last painted
    };

    static constexpr int kRowHeight = 38;
    static constexpr int kRowPitch = 50;
    static constexpr int kCorner = 12;
    static constexpr ARGB kOtherText = 0xFF808080;

    CDeviceCtrl(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    ~CDeviceCtrl() override;

    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;

    // Appends an entry, state 2 when connected else 0; no repaint.
    void AddDevice(CString name, int a, int b, int deviceType, bool connected);
    // Every entry of that type gets `state` (0..2; others are ignored); for a
    // non-zero state the last such entry becomes the current one.
    void SetDeviceState(int deviceType, int state);
    void ResetAllState();
    // 0 without a current entry or while no entry is in state 1.
    int GetCurDeviceType();
    int GetConnectCount();
    void ClearList();

    int GetDeviceCount();
    int GetCurIndex();
    int GetHoverIndex() const;
    // A copy of an entry; false for an index out of range.
    bool GetEntry(int index, Entry* out);

private:
    // Entry indexes in row order with their row rects (entry lock held).
    std::vector<std::pair<int, CRect>> LayoutRows() const;
    int RowAt(CPoint pt);
    void RecountLocked();

    std::vector<Entry> m_entries;
    int m_connectCount = 0;
    int m_hover = -1;
    int m_current = -1;
    int m_pitch = kRowPitch;
    mutable std::mutex m_entryLock;
};
