// CGifPicture: an animated picture. Its frames are the frames of the image's
// time dimension (an animated GIF); the window's high-resolution tick moves
// it on one frame every fifth tick. A still picture simply stays.
#pragma once

#include "tavri/control.h"

class TAVRI_EXPORT CGifPicture : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    CGifPicture(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    ~CGifPicture() override;

    void InitControl(PaintManager* manager) override;
    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlTimer() override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;

    using MControlFont::SetImage;
    // From the window image cache; counts the frames. 1 when it loaded.
    int SetImage(const wchar_t* file, int frames) override;
    // Only for pictures with more than one frame: the frame (ignored when out
    // of range) and the running flag. 1 when applied.
    int SetRunState(int run, int frame);
    // The animation then runs only while the mouse is over the control.
    void SetMouseMoveActive(bool on);
    int IsAnimate() const { return m_frameCount > 1 ? 1 : 0; }

    int GetFrameCount() const { return m_frameCount; }
    int GetCurFrame() const { return m_current; }
    int IsRunning() const { return m_running; }
    CSize GetFrameSize() const { return CSize(m_frameWidth, m_frameHeight); }

    // Ticks per frame.
    static constexpr int kTicksPerFrame = 5;

private:
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_frameCount = 0;
    int m_current = 0;
    int m_tick = 0;
    int m_running = 0;
    bool m_mouseDriven = false;
    bool m_mouseOver = false;
};
