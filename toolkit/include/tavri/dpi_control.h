// DPIControl: one pointer-resolution stage of a mouse page: a check mark, a
// colour swatch and the resolution value. Stages with the same group name
// under one parent check one at a time. A press checks the stage and sends
// code 2 (wParam = value); the wheel changes the value by the step within
// the range and sends code 8 (wParam = value).
#pragma once

#include "tavri/panel.h"

class TAVRI_EXPORT DPIControl : public MPanel {
public:
    DPIControl(MObject* parent, UINT id, CRect rect, int visible);
    ~DPIControl() override;

    const wchar_t* GetClassNameW() override;  // "DPIControl"
    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlScroll(int kind, UINT direction, CPoint pt) override;

    void SetValue(int value);  // clamped into the range
    int GetValue() const { return m_value; }
    void SetRange(int minimum, int maximum, int step);
    void SetColor(COLORREF color);
    COLORREF GetColor() const { return m_color; }
    void SetGroupName(const wchar_t* name);
    CString GetGroupName() const { return m_group; }
    // Checking unchecks the group's other stages.
    void SetCheck(int check);
    int GetCheck() const { return m_check; }

    CRect GetCheckRect() const;
    CRect GetSwatchRect() const;

private:
    void UncheckGroup();

    int m_value = 800;
    int m_min = 100;
    int m_max = 16000;
    int m_step = 100;
    COLORREF m_color = RGB(255, 0, 0);
    CString m_group;
    int m_check = 0;
    int m_hot = 0;
};
