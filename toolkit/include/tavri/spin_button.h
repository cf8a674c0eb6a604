// Spin boxes: MSpinButton (a value with up and down buttons) and CSpinButton
// (the same with the value typed in place). A change sends code 28 with the
// new value in wParam.
//
// Keys, while the box has the focus or the mouse: Up/Down step, Page Up/Down
// ten steps, Home/End the ends of the range. CSpinButton also takes digits
// (and '-' when the range allows it), Backspace, Enter to commit and Escape
// to cancel; losing the focus commits.
#pragma once

#include "tavri/control.h"

class TAVRI_EXPORT MSpinButton : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    MSpinButton(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    int OnControlScroll(int kind, UINT direction, CPoint pt) override;
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;

    // A range with max < min is ignored; the value is clamped into it.
    void SetRange(int minimum, int maximum);
    void SetStep(int step) { m_step = step > 0 ? step : 1; }
    // Clamped; repaints; sends nothing.
    void SetValue(int value);
    int GetValue() const { return m_value; }
    int GetMin() const { return m_min; }
    int GetMax() const { return m_max; }

    CRect GetUpRect() const;
    CRect GetDownRect() const;
    CRect GetValueRect() const;

    static constexpr int kButtonWidth = 18;

protected:
    // Sets the clamped value; code 28 when it changed. 1 when it changed.
    int Change(int value);
    virtual CString ValueText() const;
    int HandleStepKey(UINT key);

    int m_min = 0;
    int m_max = 100;
    int m_step = 1;
    int m_value = 0;
    int m_hot = 0;      // 1 up, 2 down
    int m_pressed = 0;  // 1 up, 2 down
    int m_hover = 0;
};

class TAVRI_EXPORT CSpinButton : public MSpinButton {
public:
    CSpinButton(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;
    int SetControlFocus(int focus) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;

    int IsEditing() const { return m_editing; }
    CString GetEditText() const { return m_edit; }
    // Takes the typed text (clamped); 1 when the value changed.
    int Commit();

protected:
    CString ValueText() const override;

    int m_editing = 0;
    CString m_edit;
};
