// Display and level controls: MProgress (a progress bar), MLevelCtrl (a row
// of level bars the user picks from) and CSliderPicture (a picture strip that
// slides along with the window's high-resolution tick).
#pragma once

#include "tavri/control.h"

class TAVRI_EXPORT MProgress : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    MProgress(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;

    // A range with max <= min is ignored; the position is clamped into it.
    void SetRange(int minimum, int maximum);
    void SetPos(int pos);
    int GetPos() const { return m_pos; }
    int GetMin() const { return m_min; }
    int GetMax() const { return m_max; }
    // The filled part of the bar in window coordinates.
    CRect GetFillRect() const;

private:
    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
};

class TAVRI_EXPORT MLevelCtrl : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    MLevelCtrl(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;

    // Levels run from 0 (nothing lit) to the count; out of range is ignored.
    void SetLevelCount(int count);
    int GetLevelCount() const { return m_count; }
    void SetLevel(int level);
    int GetLevel() const { return m_level; }
    int GetHoverLevel() const { return m_hover; }
    // Bar `index` (0-based; level index + 1) in window coordinates.
    CRect GetBarRect(int index) const;

private:
    int BarAt(CPoint pt) const;
    void Choose(int level);

    int m_count = 5;
    int m_level = 0;
    int m_hover = 0;  // level under the mouse, 0 for none
};

class TAVRI_EXPORT CSliderPicture : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    CSliderPicture(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    void InitControl(PaintManager* manager) override;
    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlTimer() override;

    // Pixels the strip moves per tick (negative: to the right); 0 stops it.
    void SetStep(int pixels) { m_step = pixels; }
    int GetStep() const { return m_step; }
    void SetRunState(int run) { m_running = run ? 1 : 0; }
    int IsRunning() const { return m_running; }
    int GetOffset() const { return m_offset; }

    // Period of the plain stripes drawn without a picture.
    static constexpr int kPlainPeriod = 20;

private:
    int Period() const;

    int m_step = 1;
    int m_offset = 0;
    int m_running = 1;
};
