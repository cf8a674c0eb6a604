// MSlider: a horizontal slider with a track picture (SetImage) and a thumb
// picture (SetThumbImage).
//
//   input                         result
//   press on the track            the thumb jumps there: code 8 (position) when it moved
//   drag                          code 8 (position) for every change
//   release after a press         code 2 (position)
//   wheel notch                   one step (away from the user: up): code 2 when it moved
//   arrows, Home, End, PgUp/PgDn  (focused) as the wheel: code 2 when it moved
//
// The track strip: frame 0 is the empty track; a second frame, when there is
// one, is the filled part drawn up to the thumb. The thumb strip: with 4
// frames the thumb follows the button state (normal, hover, dragged,
// disabled), else frame 0. Without pictures a flat track and a round thumb
// are drawn.
#pragma once

#include "tavri/control.h"

class TAVRI_EXPORT MSlider : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    bool SetAccessibleValue(double value) override;
    MSlider(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    ~MSlider() override;

    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    int OnControlScroll(int kind, UINT direction, CPoint pt) override;
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;
    void SetControlEnabled(int enabled) override;
    int SetControlFocus(int focus) override;

    // Clamped to the maximum (and the minimum); a negative or unchanged
    // value is ignored. Repaints; reports nothing.
    void SetProgress(int position);
    int GetProgress() const { return m_pos; }
    // The range of positions (0..100 unless changed); a maximum below the
    // minimum becomes the minimum. The position is clamped into the new range.
    void SetRange(int minimum, int maximum);
    void SetMax(int maximum) { SetRange(m_min, maximum); }
    int GetMin() const { return m_min; }
    int GetMax() const { return m_max; }
    // Positions moved by one wheel notch or arrow key (at least 1).
    void SetStep(int step) { m_step = step > 0 ? step : 1; }
    int GetStep() const { return m_step; }
    // 1 on success; a missing picture leaves the drawn thumb.
    int SetThumbImage(const wchar_t* file, int frames = 1);
    CRect GetThumbRect() const;
    int IsDragging() const { return m_dragging; }
    // The position whose thumb centre is nearest to client x.
    int PositionFromX(int x) const;

private:
    CSize ThumbSize() const;
    // A move made by the user: clamped, repainted and reported with `code`
    // when it changed. 1 when it changed.
    int MoveTo(int position, UINT code);
    int ThumbState() const;

    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
    int m_step = 1;
    int m_dragging = 0;
    int m_dragOffset = 0;
    int m_hot = 0;
    int m_focusCue = 0;  // the focus came by keyboard: the thumb is outlined
    const ImgResInfo* m_thumb = nullptr;
};
